// Number parsers over narrow and wide text. One template reads both widths,
// either NUL-terminated (pointer forms) or bounded by a length (view forms);
// every look-ahead checks the units before it, so no read passes the
// terminator or the length.
#include "engine/core/parse.h"

#include <cmath>
#include <limits>

#include "engine/core/fast_math.h"

namespace vmk {
namespace {

inline u32 unit(char c) { return static_cast<unsigned char>(c); }
inline u32 unit(char16_t c) { return c; }

// A read position. With Bounded, `limit` is one past the last readable unit
// and the position reads as a terminator there.
template <typename Ch, bool Bounded>
struct cursor {
    const Ch* p;
    const Ch* limit;

    u32 peek() const {
        if constexpr (Bounded) {
            if (p >= limit) {
                return 0;
            }
        }
        return unit(*p);
    }
    // The unit i places ahead; the caller has seen units 0..i-1 and none
    // of them was a terminator.
    u32 peek_at(std::size_t i) const {
        if constexpr (Bounded) {
            if (static_cast<std::size_t>(limit - p) <= i) {
                return 0;
            }
        }
        return unit(p[i]);
    }
    void advance(std::size_t n = 1) { p += n; }
};

// " \t\n\v\f\r"
inline bool is_space6(u32 u) { return u == ' ' || (u >= '\t' && u <= '\r'); }

inline u32 decimal_digit(u32 u) { return u - '0'; }  // 0..9 when a digit

inline u32 any_digit(u32 u) {
    if (u - '0' <= 9u) {
        return u - '0';
    }
    if (u - 'a' <= 25u) {
        return u - 'a' + 10;
    }
    if (u - 'A' <= 25u) {
        return u - 'A' + 10;
    }
    return 99;
}

template <typename U>
struct magnitude {
    U value = 0;
    bool negative = false;
    bool overflow = false;
    bool any = false;
};

template <typename C>
bool read_sign(C& c) {
    const u32 ch = c.peek();
    if (ch == '-') {
        c.advance();
        return true;
    }
    if (ch == '+') {
        c.advance();
    }
    return false;
}

// Signed results: overflow clamps by sign; otherwise magnitudes past the
// range clamp too.
template <typename S, typename U>
S signed_result(const magnitude<U>& m) {
    constexpr U min_magnitude = static_cast<U>(std::numeric_limits<S>::max()) + 1;
    if (!m.any) {
        return 0;
    }
    if (m.overflow) {
        return m.negative ? std::numeric_limits<S>::min() : std::numeric_limits<S>::max();
    }
    if (m.negative) {
        if (m.value >= min_magnitude) {
            return std::numeric_limits<S>::min();
        }
        return static_cast<S>(U(0) - m.value);
    }
    if (m.value > static_cast<U>(std::numeric_limits<S>::max())) {
        return std::numeric_limits<S>::max();
    }
    return static_cast<S>(m.value);
}

// Unsigned results: overflow gives all ones (negated: 1); otherwise the
// magnitude, negated modulo the width for a minus sign.
template <typename U>
U unsigned_result(const magnitude<U>& m) {
    if (!m.any) {
        return 0;
    }
    if (m.overflow) {
        return m.negative ? U(1) : std::numeric_limits<U>::max();
    }
    return m.negative ? U(0) - m.value : m.value;
}

template <typename U, typename C>
magnitude<U> read_decimal(C c) {
    constexpr U cutoff = std::numeric_limits<U>::max() / 10;
    constexpr u32 cutdigit = static_cast<u32>(std::numeric_limits<U>::max() % 10);
    magnitude<U> m;
    while (is_space6(c.peek())) {
        c.advance();
    }
    m.negative = read_sign(c);
    for (;;) {
        const u32 d = decimal_digit(c.peek());
        if (d > 9) {
            break;
        }
        m.any = true;
        if (m.value > cutoff || (m.value == cutoff && d > cutdigit)) {
            m.overflow = true;
            break;
        }
        m.value = m.value * 10 + d;
        c.advance();
    }
    return m;
}

// Parser with a base. `keep_reading` (an end is wanted) reads the digits after
// an overflow so the end lands after them. Returns the end position.
template <typename U, typename C>
auto read_based(C c, int base, bool keep_reading, magnitude<U>& m) -> decltype(c.p) {
    const auto start = c.p;
    if (base < 0 || base > 36) {
        return start;
    }
    while (is_space6(c.peek())) {
        c.advance();
    }
    m.negative = read_sign(c);
    if (base == 1) {
        return start;
    }
    if (c.peek() == '0') {
        const u32 next = c.peek_at(1);
        const bool hex_prefix = next == 'x' || next == 'X';
        if (base == 0) {
            base = hex_prefix ? 16 : 8;
        }
        if (base == 16 && hex_prefix) {
            c.advance(2);
        }
    } else if (base == 0) {
        base = 10;
    }
    const U ubase = static_cast<U>(base);
    const U cutoff = std::numeric_limits<U>::max() / ubase;
    const u32 cutdigit = static_cast<u32>(std::numeric_limits<U>::max() % ubase);
    for (;;) {
        const u32 d = any_digit(c.peek());
        if (d >= static_cast<u32>(base)) {
            break;
        }
        m.any = true;
        if (!m.overflow) {
            if (m.value > cutoff || (m.value == cutoff && d > cutdigit)) {
                m.overflow = true;
                if (!keep_reading) {
                    break;
                }
            } else {
                m.value = m.value * ubase + d;
            }
        }
        c.advance();
    }
    return m.any ? c.p : start;
}

// Fraction digits stop counting once the fraction reaches this size: later
// digits weigh less than 1e-290 of the value, and the fraction and its scale
// stay finite and non-zero however long the text is.
constexpr double k_fraction_limit = 1e290;

template <typename C>
double read_double(C& c) {
    while (c.peek() == ' ' || c.peek() == '\t') {
        c.advance();
    }
    const bool negative = read_sign(c);
    const u32 first = c.peek();
    if (first == 'i' || first == 'n') {
        const char* word = first == 'i' ? "inf" : "nan";
        if (c.peek_at(1) == static_cast<u32>(word[1]) &&
            c.peek_at(2) == static_cast<u32>(word[2])) {
            c.advance(3);
            if (first == 'i') {
                return negative ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::infinity();
            }
            const double nan = std::numeric_limits<double>::quiet_NaN();
            return negative ? -nan : nan;
        }
    }
    double integer = 0.0;
    for (;;) {
        const u32 d = decimal_digit(c.peek());
        if (d > 9) {
            break;
        }
        integer = integer * 10.0 + static_cast<double>(d);
        c.advance();
    }
    double fraction = 0.0;
    if (c.peek() == '.') {
        c.advance();
        double scale = 1.0;
        for (;;) {
            const u32 d = decimal_digit(c.peek());
            if (d > 9) {
                break;
            }
            if (fraction < k_fraction_limit) {
                fraction = fraction * 10.0 + static_cast<double>(d);
                scale = scale * 0.1;
            }
            c.advance();
        }
        fraction = fraction * scale;
    }
    double value = integer + fraction;
    if (negative) {
        value = -value;
    }
    const u32 e = c.peek();
    if (e == 'e' || e == 'E') {
        c.advance();
        const bool exp_negative = read_sign(c);
        double exponent = 0.0;
        for (;;) {
            const u32 d = decimal_digit(c.peek());
            if (d > 9) {
                break;
            }
            exponent = exponent * 10.0 + static_cast<double>(d);
            c.advance();
        }
        // Zero stays zero (10^E may be infinite). A huge positive exponent
        // saturates through the power function; negative exponents go in
        // steps of at most 256 and end once the value is 0 or infinite, so a
        // huge exponent ends after a few steps.
        if (value != 0.0) {
            if (!exp_negative) {
                value = value * fast_pow64(10.0, exponent);
            } else {
                while (exponent != 0.0 && value != 0.0 && std::isfinite(value)) {
                    const double m = exponent < 256.0 ? exponent : 256.0;
                    value = value * fast_pow64(10.0, -m);
                    exponent = exponent - m;
                }
            }
        }
    }
    return value;
}

// ---------------------------------------------------------------------------
// Entry helpers for both text forms.

template <typename Ch>
using nul_cursor = cursor<Ch, false>;
template <typename Ch>
using view_cursor = cursor<Ch, true>;

template <typename S, typename U, typename Ch>
S quick_signed(const Ch* text) {
    if (text == nullptr) {
        return 0;
    }
    return signed_result<S>(read_decimal<U>(nul_cursor<Ch>{text, nullptr}));
}

template <typename U, typename Ch>
U quick_unsigned(const Ch* text) {
    if (text == nullptr) {
        return 0;
    }
    return unsigned_result(read_decimal<U>(nul_cursor<Ch>{text, nullptr}));
}

template <typename S, typename U, typename Ch>
S quick_signed(std::basic_string_view<Ch> text) {
    return signed_result<S>(
        read_decimal<U>(view_cursor<Ch>{text.data(), text.data() + text.size()}));
}

template <typename U, typename Ch>
U quick_unsigned(std::basic_string_view<Ch> text) {
    return unsigned_result(
        read_decimal<U>(view_cursor<Ch>{text.data(), text.data() + text.size()}));
}

template <typename U, typename Ch>
magnitude<U> based(const Ch* text, const Ch** end, int base) {
    magnitude<U> m;
    if (end != nullptr) {
        *end = text;
    }
    if (text == nullptr) {
        return m;
    }
    const Ch* stop = read_based<U>(nul_cursor<Ch>{text, nullptr}, base, end != nullptr, m);
    if (end != nullptr) {
        *end = stop;
    }
    return m;
}

template <typename U, typename Ch>
magnitude<U> based(std::basic_string_view<Ch> text, std::size_t* used, int base) {
    magnitude<U> m;
    if (used != nullptr) {
        *used = 0;
    }
    const Ch* begin = text.data();
    if (begin == nullptr) {
        return m;
    }
    const Ch* stop =
        read_based<U>(view_cursor<Ch>{begin, begin + text.size()}, base, used != nullptr, m);
    if (used != nullptr) {
        *used = static_cast<std::size_t>(stop - begin);
    }
    return m;
}

template <typename Ch>
double to_double(const Ch* text, const Ch** end) {
    if (text == nullptr) {
        if (end != nullptr) {
            *end = text;
        }
        return 0.0;
    }
    nul_cursor<Ch> c{text, nullptr};
    const double v = read_double(c);
    if (end != nullptr) {
        *end = c.p;
    }
    return v;
}

template <typename Ch>
double to_double(std::basic_string_view<Ch> text, std::size_t* used) {
    if (used != nullptr) {
        *used = 0;
    }
    if (text.data() == nullptr) {
        return 0.0;
    }
    view_cursor<Ch> c{text.data(), text.data() + text.size()};
    const double v = read_double(c);
    if (used != nullptr) {
        *used = static_cast<std::size_t>(c.p - text.data());
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Quick decimal parsers.

s32 str_to_int(const char* text) { return quick_signed<s32, u32>(text); }
u32 str_to_uint(const char* text) { return quick_unsigned<u32>(text); }
s64 str_to_int64(const char* text) { return quick_signed<s64, u64>(text); }
u64 str_to_uint64(const char* text) { return quick_unsigned<u64>(text); }
s32 wstr_to_int(const char16_t* text) { return quick_signed<s32, u32>(text); }
u32 wstr_to_uint(const char16_t* text) { return quick_unsigned<u32>(text); }
s64 wstr_to_int64(const char16_t* text) { return quick_signed<s64, u64>(text); }
u64 wstr_to_uint64(const char16_t* text) { return quick_unsigned<u64>(text); }

s32 str_to_int(std::string_view text) { return quick_signed<s32, u32>(text); }
u32 str_to_uint(std::string_view text) { return quick_unsigned<u32>(text); }
s64 str_to_int64(std::string_view text) { return quick_signed<s64, u64>(text); }
u64 str_to_uint64(std::string_view text) { return quick_unsigned<u64>(text); }
s32 wstr_to_int(std::u16string_view text) { return quick_signed<s32, u32>(text); }
u32 wstr_to_uint(std::u16string_view text) { return quick_unsigned<u32>(text); }
s64 wstr_to_int64(std::u16string_view text) { return quick_signed<s64, u64>(text); }
u64 wstr_to_uint64(std::u16string_view text) { return quick_unsigned<u64>(text); }

// ---------------------------------------------------------------------------
// Parsers with a base.

s32 str_parse_int(const char* text, const char** end, int base) {
    return signed_result<s32>(based<u32>(text, end, base));
}
u32 str_parse_uint(const char* text, const char** end, int base) {
    return unsigned_result(based<u32>(text, end, base));
}
s64 str_parse_int64(const char* text, const char** end, int base) {
    return signed_result<s64>(based<u64>(text, end, base));
}
u64 str_parse_uint64(const char* text, const char** end, int base) {
    return unsigned_result(based<u64>(text, end, base));
}
s32 wstr_parse_int(const char16_t* text, const char16_t** end, int base) {
    return signed_result<s32>(based<u32>(text, end, base));
}
u32 wstr_parse_uint(const char16_t* text, const char16_t** end, int base) {
    return unsigned_result(based<u32>(text, end, base));
}
s64 wstr_parse_int64(const char16_t* text, const char16_t** end, int base) {
    return signed_result<s64>(based<u64>(text, end, base));
}
u64 wstr_parse_uint64(const char16_t* text, const char16_t** end, int base) {
    return unsigned_result(based<u64>(text, end, base));
}

s32 str_parse_int(const char* text, int base, const char** end) {
    return str_parse_int(text, end, base);
}
u32 str_parse_uint(const char* text, int base, const char** end) {
    return str_parse_uint(text, end, base);
}
s64 str_parse_int64(const char* text, int base, const char** end) {
    return str_parse_int64(text, end, base);
}
u64 str_parse_uint64(const char* text, int base, const char** end) {
    return str_parse_uint64(text, end, base);
}
s32 wstr_parse_int(const char16_t* text, int base, const char16_t** end) {
    return wstr_parse_int(text, end, base);
}
u32 wstr_parse_uint(const char16_t* text, int base, const char16_t** end) {
    return wstr_parse_uint(text, end, base);
}
s64 wstr_parse_int64(const char16_t* text, int base, const char16_t** end) {
    return wstr_parse_int64(text, end, base);
}
u64 wstr_parse_uint64(const char16_t* text, int base, const char16_t** end) {
    return wstr_parse_uint64(text, end, base);
}

s32 str_parse_int(std::string_view text, std::size_t* used, int base) {
    return signed_result<s32>(based<u32>(text, used, base));
}
u32 str_parse_uint(std::string_view text, std::size_t* used, int base) {
    return unsigned_result(based<u32>(text, used, base));
}
s64 str_parse_int64(std::string_view text, std::size_t* used, int base) {
    return signed_result<s64>(based<u64>(text, used, base));
}
u64 str_parse_uint64(std::string_view text, std::size_t* used, int base) {
    return unsigned_result(based<u64>(text, used, base));
}
s32 wstr_parse_int(std::u16string_view text, std::size_t* used, int base) {
    return signed_result<s32>(based<u32>(text, used, base));
}
u32 wstr_parse_uint(std::u16string_view text, std::size_t* used, int base) {
    return unsigned_result(based<u32>(text, used, base));
}
s64 wstr_parse_int64(std::u16string_view text, std::size_t* used, int base) {
    return signed_result<s64>(based<u64>(text, used, base));
}
u64 wstr_parse_uint64(std::u16string_view text, std::size_t* used, int base) {
    return unsigned_result(based<u64>(text, used, base));
}

// ---------------------------------------------------------------------------
// Floating-point parsers.

double str_to_double(const char* text, const char** end) { return to_double(text, end); }
double str_to_double(const char* text) { return to_double<char>(text, nullptr); }
float str_to_float(const char* text, const char** end) {
    return static_cast<float>(to_double(text, end));
}
float str_to_float(const char* text) { return static_cast<float>(to_double<char>(text, nullptr)); }

double wstr_to_double(const char16_t* text, const char16_t** end) { return to_double(text, end); }
double wstr_to_double(const char16_t* text) { return to_double<char16_t>(text, nullptr); }
float wstr_to_float(const char16_t* text, const char16_t** end) {
    return static_cast<float>(to_double(text, end));
}
float wstr_to_float(const char16_t* text) {
    return static_cast<float>(to_double<char16_t>(text, nullptr));
}

double str_to_double(std::string_view text, std::size_t* used) { return to_double(text, used); }
float str_to_float(std::string_view text, std::size_t* used) {
    return static_cast<float>(to_double(text, used));
}
double wstr_to_double(std::u16string_view text, std::size_t* used) { return to_double(text, used); }
float wstr_to_float(std::u16string_view text, std::size_t* used) {
    return static_cast<float>(to_double(text, used));
}

}  // namespace vmk
