#include "engine/core/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_output/debug_output.h"

namespace vmk {
namespace {

void write_report(const char* kind, const char* file, int line, const char* message) {
    char text[512];
    std::snprintf(text, sizeof(text), "%s(%d): %s: %s\n", file != nullptr ? file : "?", line, kind,
                  message != nullptr ? message : "");
    platform::debug_output::write(text);
}

void default_handler(const char* file, int line, const char* message) {
    write_report("assertion failed", file, line, message);
    std::abort();
}

std::atomic<assert_handler> g_handler{default_handler};

}  // namespace

void assert_failed(const char* file, int line, const char* message) {
    g_handler.load(std::memory_order_acquire)(file, line, message);
}

assert_handler set_assert_handler(assert_handler handler) {
    assert_handler previous = g_handler.exchange(handler != nullptr ? handler : default_handler);
    return previous == default_handler ? nullptr : previous;
}

void fatal(const char* file, int line, const char* message) {
    std::fprintf(stderr, "%s(%d): fatal: %s\n", file != nullptr ? file : "?", line,
                 message != nullptr ? message : "");
    std::fflush(stderr);
    std::abort();
}

}  // namespace vmk
