// libFuzzer target for the text helpers that read settings and table text:
// the hexadecimal list parser and the Shift-JIS upper-casing.
//
// The first input byte is the list's capacity (0 ... 255); the rest is the
// text. The parser must write no more than the capacity (the array is guarded
// on both sides), agree with parse_hex piece by piece, and leave the text
// alone. The upper-casing must change only bytes a-z outside double-byte
// characters, and only by 0x20.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/util/number_format.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t capacity = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string before = text;

    constexpr std::uint32_t k_guard = 0xA5A5A5A5u;
    std::vector<std::uint32_t> values(capacity + 2, k_guard);
    const std::uint32_t n = util::parse_hex_list(values.data() + 1, capacity, text.c_str());
    check(n <= capacity);
    check(values.front() == k_guard && values.back() == k_guard);
    check(text == before);

    // The pieces again, one by one, through parse_hex.
    const std::size_t limit = strnlen(text.c_str(), 511);
    std::uint32_t count = 0;
    std::size_t i = 0;
    while (i < limit && count < n) {
        if (text[i] == ',') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < limit && text[i] != ',') {
            ++i;
        }
        check(values[1 + count] == util::parse_hex(text.substr(start, i - start).c_str()));
        ++count;
    }
    check(count == n);

    std::string upper = text;
    check(util::upper_ascii_sjis(upper.data()) == 0);
    const std::size_t length = std::strlen(text.c_str());
    bool second_byte = false;
    for (std::size_t k = 0; k < upper.size(); ++k) {
        const unsigned char a = static_cast<unsigned char>(text[k]);
        const unsigned char b = static_cast<unsigned char>(upper[k]);
        if (k >= length) {
            check(a == b);  // past the NUL
        } else if (second_byte) {
            check(a == b);
            second_byte = false;
        } else if (a & 0x80u) {
            check(a == b);
            second_byte = true;
        } else {
            check(b == ((a >= 'a' && a <= 'z') ? a - 0x20 : a));
        }
    }
    return 0;
}
