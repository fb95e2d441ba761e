// Cutting a text to a byte limit without splitting a UTF-8 sequence.
#pragma once

#include <cstddef>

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

}  // namespace platform::system_info::detail
