#include "src/file/format_amount.h"

#include <cstring>

#include "src/file/file_services.h"

using vmk::s64;
using vmk::u32;
using vmk::u64;

namespace {

const char* unit_of(u32 kind, bool english) {
    switch (kind) {
        case 0:
        case 5:
            return english ? "" : "円";
        case 1:
        case 9:
        case 12:
        case 19:
            return english ? "" : "枚";
        case 2:
        case 3:
        case 6:
        case 10:
            return english ? " pts" : "点";
        case 11:
            return english ? " shots" : "発";
        case 4:
        case 13:
        case 18:
            return english ? " P" : "Ｐ";
        default:
            return "";
    }
}

// Appends `text` while it fits, whole UTF-8 characters only.
void append(char* out, std::size_t size, std::size_t& length, const char* text) {
    for (std::size_t i = 0; text[i] != '\0';) {
        std::size_t n = 1;
        while (((static_cast<unsigned char>(text[i + n]) & 0xC0u) == 0x80u)) {
            ++n;
        }
        if (length + n + 1 > size) {
            return;
        }
        std::memcpy(out + length, text + i, n);
        length += n;
        i += n;
    }
}

}  // namespace

std::size_t FormatAmountIn(char* out, std::size_t size, s64 value, u32 kind, u32 language) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    const bool english = language >= 3;
    // |value| without overflow: the most negative value's magnitude is 2^63.
    const u64 magnitude = value < 0 ? 0u - static_cast<u64>(value) : static_cast<u64>(value);
    char reversed[32];
    std::size_t n = 0;
    u64 rest = magnitude;
    do {
        if (n % 4 == 3) {
            reversed[n++] = ',';
        }
        reversed[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    char digits[32];
    for (std::size_t i = 0; i < n; ++i) {
        digits[i] = reversed[n - 1 - i];
    }
    digits[n] = '\0';

    std::size_t length = 0;
    out[0] = '\0';
    if (value < 0) {
        append(out, size, length, "-");
    }
    if (english && (kind == 0 || kind == 5)) {
        append(out, size, length, "\\");
    }
    append(out, size, length, digits);
    append(out, size, length, unit_of(kind, english));
    out[length] = '\0';
    return length;
}

std::size_t FormatAmount(char* out, std::size_t size, s64 value, u32 kind) {
    return FormatAmountIn(out, size, value, kind, file_text_language());
}
