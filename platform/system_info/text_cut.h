// Cutting a text to a byte limit without splitting a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstring>

namespace platform::system_info::detail {

// The length of the first `length` bytes of `text` cut to at most `max` bytes,
// stepping back over at most three continuation bytes so that the cut falls
// before a lead byte.
inline std::size_t cut_length(const char* text, std::size_t length, std::size_t max) {
    if (length <= max) {
        return length;
    }
    std::size_t n = max;
    for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u; ++i) {
        --n;
    }
    return n;
}

// Copies the first `length` bytes of `text`, cut as above to at most `max`
// bytes, into `out` (room for max + 1) and ends them with a NUL.
inline void copy_cut(const char* text, std::size_t length, std::size_t max, char* out) {
    const std::size_t n = cut_length(text, length, max);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace platform::system_info::detail
