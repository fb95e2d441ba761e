// The storefront platform: start-up and shutdown, its callback pump, the
// controller interface, the game language the user chose there, and whether
// it runs in its big-screen mode.
//
// The built-in backend is the null storefront: it starts, runs no callbacks,
// reports the language "english" and is never in big-screen mode. The local storefront backend and
// the scripted test backends install themselves over it.
#pragma once

namespace platform::storefront {

struct backend {
    const char* name = "";
    // True when the storefront came up.
    bool (*init)() = nullptr;
    void (*shutdown)() = nullptr;
    // Runs the callbacks that are due, on the calling thread.
    void (*run_callbacks)() = nullptr;
    bool (*controller_init)() = nullptr;
    void (*controller_shutdown)() = nullptr;
    // The current game language's name ("english", "japanese", ...); never null.
    const char* (*current_game_language)() = nullptr;
    // The storefront runs in its big-screen (television) mode.
    bool (*big_screen_mode)() = nullptr;
};

// The backend in use (never null) and the null one.
const backend& current();
const backend& null_backend();
// Installs a backend (null restores the null one); returns the previous one,
// null when that was the null backend.
const backend* set_backend(const backend* b);

bool init();
void shutdown();
void run_callbacks();
bool controller_init();
void controller_shutdown();
// "" when the backend has no answer.
const char* current_game_language();
// False when the backend has no answer.
bool big_screen_mode();

}  // namespace platform::storefront
