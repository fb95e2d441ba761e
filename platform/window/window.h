// The main window and its message queue.
//
// A backend provides the window: its creation, showing and hiding, a message
// queue read one message at a time, message boxes, and the few desktop
// services the shell asks for. Message numbers are the desktop's own
// (k_msg_*), so a window procedure written for them reads these unchanged.
//
// The built-in backend is the null window: no window appears, a message box is
// written to standard error, the queue holds what was posted to it, and an
// interrupt (SIGINT, SIGTERM) arrives as one quit message. A backend may leave
// any operation null; a null operation reads as failure (or as nothing done).
#pragma once

#include <cstdint>

namespace platform::window {

using handle = std::uint64_t;
inline constexpr handle k_no_window = 0;

inline constexpr std::uint32_t k_msg_destroy = 0x0002;
inline constexpr std::uint32_t k_msg_close = 0x0010;
inline constexpr std::uint32_t k_msg_quit = 0x0012;

struct message {
    handle window = k_no_window;
    std::uint32_t id = 0;
    std::uint64_t wparam = 0;  // the exit code for k_msg_quit
    std::int64_t lparam = 0;
};

struct window_desc {
    const char* title = "";
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topmost = false;
};

// The program's window procedure; backends hand every dispatched message to it.
using procedure = std::int64_t (*)(const message& m);

struct backend {
    const char* name = "";
    // Registers the window classes of the program; false when refused.
    bool (*register_classes)() = nullptr;
    // Creates the main window, hidden; k_no_window when refused.
    handle (*create_main)(const window_desc& desc) = nullptr;
    void (*destroy)(handle w) = nullptr;
    void (*show)(handle w, bool visible) = nullptr;
    // Paints what is due at once.
    void (*update)(handle w) = nullptr;
    // Takes at most one message off the calling thread's queue; false when none.
    bool (*peek)(message* out) = nullptr;
    // Hands a message to the window procedure (translation included).
    void (*dispatch)(const message& m) = nullptr;
    // Queues a message; any thread.
    bool (*post)(const message& m) = nullptr;
    // Queues the quit message with its exit code (taken after every other message).
    void (*post_quit)(int exit_code) = nullptr;
    // A modal box with an OK button.
    void (*message_box)(handle owner, const char* text, const char* caption) = nullptr;
    // While on, the display does not blank or sleep.
    void (*keep_display_awake)(bool on) = nullptr;
    bool (*has_focus)(handle w) = nullptr;
    // The keyboard layout's language word.
    std::uint16_t (*keyboard_layout)() = nullptr;
};

// The backend in use (never null) and the null one.
const backend& current();
const backend& null_backend();
// Installs a backend (null restores the null one); returns the previous one,
// null when that was the null backend. The backend must outlive its use.
const backend* set_backend(const backend* b);

// The window procedure that dispatch calls; null for none. Returns the previous one.
procedure set_procedure(procedure p);
procedure current_procedure();

bool register_classes();
handle create_main(const window_desc& desc);
void destroy(handle w);
void show(handle w, bool visible);
void update(handle w);
bool peek(message* out);
void dispatch(const message& m);
bool post(const message& m);
void post_quit(int exit_code);
void message_box(handle owner, const char* text, const char* caption);
void keep_display_awake(bool on);
bool has_focus(handle w);
std::uint16_t keyboard_layout();

// The null window's state, for tests: empties its queue and forgets a pending
// quit or interrupt.
void null_reset();

}  // namespace platform::window
