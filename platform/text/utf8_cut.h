// Cutting UTF-8 text to a byte limit without splitting a character.
//
// A text longer than the limit is cut at the limit, or before it where the
// byte at the limit continues a character (10xxxxxx): the cut then steps back
// over at most three such bytes, the most a character has, so that a whole
// character is kept or dropped whole. Text that is not UTF-8 (a run of more
// than three continuation bytes) loses no more than those three bytes.
//
// Header-only and stateless: any thread may call. Texts are read, never
// written, except `out`; a null text reads as empty.
#pragma once

#include <cstddef>
#include <cstring>

namespace platform::text {

// Whether `byte` continues a UTF-8 sequence.
constexpr bool utf8_continues(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// The bytes of the first `length` bytes of `text` that are kept when they are
// cut to at most `limit` bytes. Reads text[limit] only when length > limit.
constexpr std::size_t utf8_cut(const char* text, std::size_t length, std::size_t limit) {
    if (length <= limit) {
        return length;
    }
    std::size_t n = limit;
    for (int i = 0; i < 3 && n > 0 && utf8_continues(text[n]); ++i) {
        --n;
    }
    return n;
}

// The same for a NUL-terminated text; reads at most limit + 1 bytes of it.
inline std::size_t utf8_cut_length(const char* text, std::size_t limit) {
    if (text == nullptr) {
        return 0;
    }
    // One byte past the limit tells whether the text goes on.
    std::size_t length = 0;
    while (length <= limit && text[length] != '\0') {
        ++length;
    }
    return utf8_cut(text, length, limit);
}

// Copies the first `length` bytes of `text`, cut to at most size - 1 bytes,
// into `out` (`size` bytes) and ends them with a NUL. Returns the bytes copied
// before the NUL; writes nothing and returns 0 when `size` is 0.
inline std::size_t utf8_copy_cut(char* out, std::size_t size, const char* text,
                                 std::size_t length) {
    if (size == 0) {
        return 0;
    }
    const std::size_t n = text != nullptr ? utf8_cut(text, length, size - 1) : 0;
    if (n > 0) {
        std::memmove(out, text, n);
    }
    out[n] = '\0';
    return n;
}

// The same for a NUL-terminated text.
inline std::size_t utf8_copy_cut(char* out, std::size_t size, const char* text) {
    if (size == 0) {
        return 0;
    }
    return utf8_copy_cut(out, size, text, utf8_cut_length(text, size - 1));
}

}  // namespace platform::text
