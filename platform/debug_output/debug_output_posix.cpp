#include "platform/debug_output/debug_output.h"

#include <unistd.h>
#include <atomic>
#include <cstring>

namespace platform::debug_output {
namespace {

void stderr_sink(const char* text, void*) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(2, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::atomic<sink> g_sink{stderr_sink};
std::atomic<void*> g_user{nullptr};

}  // namespace

void write(const char* text) {
    if (text != nullptr) {
        g_sink.load(std::memory_order_acquire)(text, g_user.load(std::memory_order_acquire));
    }
}

sink set_sink(sink s, void* user) {
    g_user.store(user, std::memory_order_release);
    sink previous = g_sink.exchange(s != nullptr ? s : stderr_sink);
    return previous == stderr_sink ? nullptr : previous;
}

}  // namespace platform::debug_output
