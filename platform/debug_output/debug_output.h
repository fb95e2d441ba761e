// Debug output: text meant for the developer, not the player.
//
// By default it goes to standard error; a program or a test may install a sink
// of its own (to capture it, or to drop it).
#pragma once

namespace platform::debug_output {

// Writes a NUL-terminated text as it stands (no newline is added).
void write(const char* text);

using sink = void (*)(const char* text, void* user);

// Installs a sink (null restores standard error); returns the previous one.
sink set_sink(sink s, void* user);

}  // namespace platform::debug_output
