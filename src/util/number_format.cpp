#include "src/util/number_format.h"

#include <cstdio>
#include <cstring>

#include "platform/text/utf8_cut.h"
#include "src/core/language.h"

namespace util {
namespace {

constexpr unit_word_table k_default_words = {
    "\xE5\x86\x86",  // 円
    "\xE4\xB8\x87",  // 万
    "\xE5\x84\x84",  // 億
    "\xE7\x82\xB9",  // 点
    "\xE7\x82\xB9",  // 点
    "\xE7\x82\xB9",  // 点
    "\xE6\x9E\x9A",  // 枚
    "\xEF\xBC\xB0",  // Ｐ
    "\xE7\x99\xBA",  // 発
};

inline const char* word(const char* w) { return w != nullptr ? w : ""; }

inline bool is_money(s32 kind) { return kind == 0 || kind == 5; }

// Appends into the caller's buffer, cutting at a UTF-8 boundary once the
// buffer is full; the text stays NUL-terminated throughout.
class text_out {
public:
    text_out(char* out, std::size_t size) : out_(out), size_(out != nullptr ? size : 0) {
        if (size_ > 0) {
            out_[0] = '\0';
        }
    }

    text_out& operator<<(const char* s) {
        if (full_ || size_ == 0) {
            return *this;
        }
        const std::size_t room = size_ - 1 - length_;
        const std::size_t n = std::strlen(s);
        const std::size_t keep = platform::text::utf8_cut(s, n, room);
        std::memcpy(out_ + length_, s, keep);
        length_ += keep;
        out_[length_] = '\0';
        full_ = keep < n;
        return *this;
    }
    text_out& number(u32 v, bool four_digits) {
        char digits[16];
        std::snprintf(digits, sizeof digits, four_digits ? "%04u" : "%u", v);
        return *this << digits;
    }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
    bool full_ = false;
};

// The digits of `magnitude` with a comma before every group of three from the
// right: 1234567 -> "1,234,567". Magnitudes of 32-bit values take at most 14
// bytes with the NUL ("2,147,483,648"); `out` holds at least 14.
void group_thousands(char* out, u32 magnitude) {
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%u", magnitude);
    char* o = out;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) {
            *o++ = ',';
        }
        *o++ = digits[i];
    }
    *o = '\0';
}

// |value|, 2^31 for the most negative value.
inline u32 magnitude(s32 value) {
    const u32 v = static_cast<u32>(value);
    return value < 0 ? 0u - v : v;
}

// The unit word of a non-money kind in languages 0-2.
const char* count_word(s32 kind, bool grouped) {
    const unit_word_table& w = g_unit_words;
    switch (kind) {
        case 1:
        case 9:
        case 12:
            return word(w.sheets);
        case 11:
            return word(w.shots);
        case 4:
        case 13:
            return word(w.p);
        case 19:
            return grouped ? word(w.sheets) : word(w.points1);
        case 18:
            return grouped ? word(w.p) : word(w.points1);
        default:
            return word(w.points1);
    }
}

// Languages 0-2 of format_amount (four_digits) and format_amount_plain.
std::size_t amount_grouped_by_10k(char* out, std::size_t size, u32 value, s32 kind, s32 omit_zero,
                                  bool four_digits) {
    const unit_word_table& w = g_unit_words;
    text_out t(out, size);
    if (!is_money(kind)) {
        if (value < 10000u) {
            t.number(value, false) << count_word(kind, false);
        } else {
            t.number(value / 10000u, false) << word(w.man);
            t.number(value % 10000u, four_digits) << count_word(kind, false);
        }
        return t.length();
    }
    const u32 o = value / 100000000u;
    const u32 m = value % 100000000u / 10000u;
    const u32 r = value % 10000u;
    if (value < 10000u) {
        t.number(r, false);
    } else if (value < 100000000u) {
        t.number(m, false) << word(w.man);
        if (!(omit_zero && r == 0)) {
            t.number(r, four_digits);
        }
    } else {
        t.number(o, false) << word(w.oku);
        if (omit_zero && r == 0) {
            if (m != 0) {
                t.number(m, four_digits) << word(w.man);
            }
        } else {
            t.number(m, four_digits) << word(w.man);
            t.number(r, four_digits);
        }
    }
    t << word(w.yen);
    return t.length();
}

std::size_t amount_language3(char* out, std::size_t size, s32 value, s32 kind) {
    const unit_word_table& w = g_unit_words;
    char digits[16];
    group_thousands(digits, magnitude(value));
    text_out t(out, size);
    if (value < 0) {
        t << "-";
    }
    const char* unit = nullptr;
    switch (kind) {
        case 0:
        case 5:
            t << "\\" << digits;
            return t.length();
        case 1:
        case 9:
        case 12:
            unit = word(w.sheets)[0] != '\0' ? w.sheets : nullptr;
            break;
        case 2:
        case 10:
            unit = word(w.points2);
            break;
        case 3:
            unit = word(w.points3);
            break;
        case 6:
            unit = word(w.points1);
            break;
        case 11:
            unit = word(w.shots);
            break;
        case 4:
        case 13:
            unit = word(w.p);
            break;
        default:
            break;
    }
    t << digits;
    if (unit != nullptr) {
        t << " " << unit;
    }
    return t.length();
}

u32 parse_hex_n(const char* text, std::size_t n) {
    if (n > 2 && text[0] == '0' && text[1] == 'x') {
        text += 2;
        n -= 2;
    }
    u32 v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        u32 digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<u32>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<u32>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<u32>(c - 'A' + 10);
        }
        v = (v << 4) + digit;
    }
    return v;
}

}  // namespace

unit_word_table g_unit_words = k_default_words;

const unit_word_table& default_unit_words() { return k_default_words; }

const char* format_number(s32 value) {
    thread_local char grouped[16];
    thread_local char plain[12];
    if (core::get_language() == core::k_language_other) {
        // "-2,147,483,648" is the longest: 14 characters and the NUL.
        grouped[0] = '-';
        group_thousands(grouped + (value < 0 ? 1 : 0), magnitude(value));
        return grouped;
    }
    std::snprintf(plain, sizeof plain, "%d", value);
    return plain;
}

std::size_t format_amount(char* out, std::size_t size, s32 value, s32 kind, s32 omit_zero) {
    if (core::get_language() == core::k_language_other) {
        return amount_language3(out, size, value, kind);
    }
    return amount_grouped_by_10k(out, size, static_cast<u32>(value), kind, omit_zero, true);
}

std::size_t format_amount_plain(char* out, std::size_t size, s32 value, s32 kind, s32 omit_zero) {
    if (core::get_language() == core::k_language_other) {
        return amount_language3(out, size, value, kind);
    }
    return amount_grouped_by_10k(out, size, static_cast<u32>(value), kind, omit_zero, false);
}

std::size_t format_amount_grouped(char* out, std::size_t size, s32 value, s32 kind) {
    if (core::get_language() == core::k_language_other) {
        return amount_language3(out, size, value, kind);
    }
    const unit_word_table& w = g_unit_words;
    char digits[16];
    group_thousands(digits, magnitude(value));
    text_out t(out, size);
    if (value < 0) {
        t << "-";
    }
    t << digits;
    switch (kind) {
        case 0:
        case 5:
            t << word(w.yen);
            break;
        case 1:
        case 9:
        case 12:
        case 19:
        case 2:
        case 3:
        case 6:
        case 10:
        case 11:
        case 4:
        case 13:
        case 18:
            t << count_word(kind, true);
            break;
        default:
            break;
    }
    return t.length();
}

u32 parse_hex(const char* text) {
    return text != nullptr ? parse_hex_n(text, std::strlen(text)) : 0;
}

u32 parse_hex_list(u32* values, u32 capacity, const char* text) {
    if (text == nullptr || values == nullptr) {
        return 0;
    }
    const std::size_t n = strnlen(text, 511);
    u32 count = 0;
    std::size_t i = 0;
    while (i < n && count < capacity) {
        while (i < n && text[i] == ',') {
            ++i;
        }
        const std::size_t start = i;
        while (i < n && text[i] != ',') {
            ++i;
        }
        if (i > start) {
            values[count++] = parse_hex_n(text + start, i - start);
        }
    }
    return count;
}

s32 upper_ascii_sjis(char* text) {
    if (text == nullptr) {
        return 0;
    }
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) {
        if (*p & 0x80u) {
            if (p[1] == 0) {
                break;
            }
            ++p;
        } else if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<unsigned char>(*p - 0x20);
        }
    }
    return 0;
}

}  // namespace util
