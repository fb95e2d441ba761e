#include "platform/window/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstdint>

namespace platform::window::interrupts {
namespace {

// Lock-free, so the handler may touch them.
std::atomic<std::uint32_t> g_seen{0};
std::atomic<std::uint32_t> g_taken{0};
std::atomic<bool> g_installed{false};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void set_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns to its caller
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

extern "C" void on_interrupt(int) {
    g_seen.fetch_add(1, std::memory_order_relaxed);
    // The next interrupt, of either kind, takes the default action.
    set_action(SIG_DFL);
}

}  // namespace

void install() {
    if (!g_installed.exchange(true)) {
        set_action(on_interrupt);
    }
}

bool take() {
    const std::uint32_t seen = g_seen.load(std::memory_order_relaxed);
    if (seen == g_taken.load(std::memory_order_relaxed)) {
        return false;
    }
    g_taken.store(seen, std::memory_order_relaxed);
    return true;
}

void reset() {
    g_taken.store(g_seen.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (g_installed.load()) {
        set_action(on_interrupt);
    }
}

}  // namespace platform::window::interrupts
