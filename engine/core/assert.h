// Engine assertions: name the source file and line.
//
// A failed assertion reports through the installed handler. The default
// handler writes the report to the debug output and stops the program; tests
// install a handler that records the report and returns, so the code after an
// assertion must leave everything in a safe state.
#pragma once

namespace vmk {

using assert_handler = void (*)(const char* file, int line, const char* message);

// Reports a failed assertion through the current handler.
void assert_failed(const char* file, int line, const char* message);

// Installs a handler (null restores the default); returns the previous one.
assert_handler set_assert_handler(assert_handler handler);

// Stops the program after writing `message` to standard error: for states the
// engine cannot go on from.
[[noreturn]] void fatal(const char* file, int line, const char* message);

}  // namespace vmk

#define VMK_ASSERT(cond, message)                                \
    do {                                                         \
        if (!(cond)) [[unlikely]] {                              \
            ::vmk::assert_failed(__FILE__, __LINE__, (message)); \
        }                                                        \
    } while (0)

#define VMK_FATAL(message) ::vmk::fatal(__FILE__, __LINE__, (message))
