// How a loader says why it refused its input.
//
// A loader that refuses input writes exactly one line to the debug output,
// at the place that refuses; the callers above it add none:
//
//   "<what> refused: <check> (byte <offset> of <size>, <source>)\n"
//
// `what` names the loader and its input ("parc: archive"), `check` the check
// that failed, `offset` the byte where the field or range it read starts and
// `size` the bytes the loader had. The source is the file's path or name when
// the loader knows it, else "block 0x" and the block's address.
//
// Any thread may report; the line is formatted on the stack (texts beyond 511
// bytes are cut) and written in one call. Result codes are the loaders' own:
// reporting changes none of them.
#pragma once

#include <cstdint>

namespace platform::debug_output {

// What a check found wrong, and where; an empty refusal (no check) is a pass.
struct refusal {
    const char* check = nullptr;
    std::uint64_t offset = 0;

    explicit operator bool() const { return check != nullptr; }
};

// Writes the refusal's line. `file` (null or empty: not known) names the
// source, else `block`.
void report_refusal(const char* what, const refusal& why, std::uint64_t size, const char* file,
                    const void* block);

}  // namespace platform::debug_output
