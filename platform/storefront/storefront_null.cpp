#include <atomic>

#include "platform/storefront/storefront.h"

namespace platform::storefront {
namespace {

bool null_init() { return true; }
void null_shutdown() {}
void null_run_callbacks() {}
bool null_controller_init() { return true; }
void null_controller_shutdown() {}
const char* null_language() { return "english"; }
bool null_big_screen_mode() { return false; }

const backend k_null{"null",
                     null_init,
                     null_shutdown,
                     null_run_callbacks,
                     null_controller_init,
                     null_controller_shutdown,
                     null_language,
                     null_big_screen_mode};
std::atomic<const backend*> g_backend{&k_null};

}  // namespace

const backend& current() { return *g_backend.load(std::memory_order_acquire); }
const backend& null_backend() { return k_null; }

const backend* set_backend(const backend* b) {
    const backend* previous =
        g_backend.exchange(b != nullptr ? b : &k_null, std::memory_order_acq_rel);
    return previous == &k_null ? nullptr : previous;
}

bool init() {
    const backend& b = current();
    return b.init != nullptr && b.init();
}

void shutdown() {
    const backend& b = current();
    if (b.shutdown != nullptr) {
        b.shutdown();
    }
}

void run_callbacks() {
    const backend& b = current();
    if (b.run_callbacks != nullptr) {
        b.run_callbacks();
    }
}

bool controller_init() {
    const backend& b = current();
    return b.controller_init != nullptr && b.controller_init();
}

void controller_shutdown() {
    const backend& b = current();
    if (b.controller_shutdown != nullptr) {
        b.controller_shutdown();
    }
}

bool big_screen_mode() {
    const backend& b = current();
    return b.big_screen_mode != nullptr && b.big_screen_mode();
}

const char* current_game_language() {
    const backend& b = current();
    const char* text = b.current_game_language != nullptr ? b.current_game_language() : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace platform::storefront
