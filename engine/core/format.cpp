// The engine's text formatter: one interpreter, instantiated per character
// width and output mode. See format.h for the conversions it knows.
#include "engine/core/format.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/assert.h"
#include "engine/core/fast_math.h"
#include "engine/core/looks_like_utf8.h"
#include "engine/core/text_convert.h"
#include "engine/core/types.h"

namespace vmk {

namespace {

// Working storage for the text of one number (terminator included).
constexpr int k_fixed_text = 256;
constexpr int k_exp_text = 128;

// Digits actually computed after the point: the fraction is held in a 64-bit
// integer, so further digits are written as zeros.
constexpr u32 k_fraction_digits = 18;
// Largest precisions whose text still fits the working storage: "-" plus 19
// integer digits, ".", digits (fixed form); "-10." digits "e+308" (exponent
// form; a mantissa that rounds up to 10 is not renormalised).
constexpr u32 k_max_fixed_precision = k_fixed_text - 1 - 21;
constexpr u32 k_max_exp_precision = k_exp_text - 1 - 9;
// Precision digits beyond this are not read any further (the value only
// serves to compare against the two limits above).
constexpr u32 k_precision_parse_cap = 100000;

constexpr double k_two_pow_63 = 9223372036854775808.0;

// ---- output ---------------------------------------------------------------

enum class mode { count, unbounded, bounded };

// Where the characters go. `pos` counts every character produced; in bounded
// mode it never passes `bound` (the caller's size minus one), and the first
// character that would pass it stops the formatting.
template <class Ch, mode M>
struct sink {
    Ch* out = nullptr;
    u64 pos = 0;
    u64 bound = UINT64_MAX;

    // Each returns false when the output was cut (bounded mode only).
    bool put(Ch c) {
        if constexpr (M == mode::bounded) {
            if (pos >= bound) {
                return false;
            }
        }
        if constexpr (M != mode::count) {
            out[pos] = c;
        }
        ++pos;
        return true;
    }

    bool write(const Ch* s, u64 n) {
        bool whole = true;
        if constexpr (M == mode::bounded) {
            if (n > bound - pos) {
                n = bound - pos;
                whole = false;
            }
        }
        if constexpr (M != mode::count) {
            std::memcpy(out + pos, s, static_cast<std::size_t>(n) * sizeof(Ch));
        }
        pos += n;
        return whole;
    }

    // Narrow ASCII text (numbers), widened for the wide forms.
    bool write_ascii(const char* s, u64 n) {
        if constexpr (sizeof(Ch) == 1) {
            return write(s, n);
        } else {
            bool whole = true;
            if constexpr (M == mode::bounded) {
                if (n > bound - pos) {
                    n = bound - pos;
                    whole = false;
                }
            }
            if constexpr (M != mode::count) {
                for (u64 i = 0; i < n; ++i) {
                    out[pos + i] = static_cast<Ch>(static_cast<unsigned char>(s[i]));
                }
            }
            pos += n;
            return whole;
        }
    }

    bool fill(Ch c, u64 n) {
        bool whole = true;
        if constexpr (M == mode::bounded) {
            if (n > bound - pos) {
                n = bound - pos;
                whole = false;
            }
        }
        if constexpr (M != mode::count) {
            if constexpr (sizeof(Ch) == 1) {
                std::memset(out + pos, c, static_cast<std::size_t>(n));
            } else {
                for (u64 i = 0; i < n; ++i) {
                    out[pos + i] = c;
                }
            }
        }
        pos += n;
        return whole;
    }
};

// ---- scanning -------------------------------------------------------------

// The first '%' or the terminating NUL.
template <class Ch>
const Ch* find_percent(const Ch* s) {
    if constexpr (sizeof(Ch) == 1) {
        return ::strchrnul(s, '%');  // vectorised by the C library
    } else {
        while (*s != Ch('%') && *s != Ch(0)) {
            ++s;
        }
        return s;
    }
}

template <class Ch>
std::size_t text_length(const Ch* s) {
    if constexpr (sizeof(Ch) == 1) {
        return std::strlen(s);
    } else {
        return std::char_traits<Ch>::length(s);
    }
}

// ---- number text ----------------------------------------------------------

// Decimal digits of v, most significant first; returns their count.
int decimal_digits(char* buf, u64 v) {
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i) {
        buf[i] = tmp[n - 1 - i];
    }
    return n;
}

int hex_digits(char* buf, u64 v, const char* digits, int min_digits) {
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = digits[v & 15];
        v >>= 4;
    } while (v != 0);
    while (n < min_digits) {
        tmp[n++] = '0';
    }
    for (int i = 0; i < n; ++i) {
        buf[i] = tmp[n - 1 - i];
    }
    return n;
}

// "inf", "nan" or "-inf"/"-nan" when x is not finite; returns the length, or
// 0 for a finite x.
int special_text(char* buf, double x) {
    const u64 bits = std::bit_cast<u64>(x);
    if (((bits >> 52) & 0x7FF) != 0x7FF) {
        return 0;
    }
    int n = 0;
    if ((bits >> 63) != 0) {
        buf[n++] = '-';
    }
    // Any fraction bit makes a NaN (signalling ones included).
    const char* word = (bits & 0x000FFFFFFFFFFFFFull) != 0 ? "nan" : "inf";
    std::memcpy(buf + n, word, 3);
    return n + 3;
}

int exponent_text(char* buf, double x, u32 precision, char letter);

// Fixed form of a finite x with `precision` digits after the point; `sign` is
// the character of the sign mode ('+', ' ' or 0). Needs k_fixed_text bytes.
int fixed_text(char* buf, double x, u32 precision, char sign) {
    if (precision > k_max_fixed_precision) {
        precision = k_max_fixed_precision;
    }
    const bool neg = std::signbit(x);
    const double mag = neg ? -x : x;
    if (mag >= k_two_pow_63) {
        // The integer part no longer fits the 64-bit integer it is built
        // from: such magnitudes are written in the exponent form.
        return exponent_text(buf, x, precision, 'e');
    }
    s64 ip = static_cast<s64>(x);
    const u32 computed = precision < k_fraction_digits ? precision : k_fraction_digits;
    double scale = 1.0;
    for (u32 i = 0; i < computed; ++i) {
        scale *= 10.0;
    }
    const double ip_mag = static_cast<double>(ip < 0 ? -ip : ip);
    u64 frac = static_cast<u64>(scale * (mag - ip_mag) + 0.5);
    if (frac == static_cast<u64>(scale + 0.5)) {
        // The fraction rounded up to a whole unit: half away from zero.
        frac = 0;
        ip = neg ? ip - 1 : ip + 1;
    }
    int n = 0;
    if (ip == 0) {
        if (neg) {
            buf[n++] = '-';
        } else if (sign != 0) {
            buf[n++] = sign;
        }
        buf[n++] = '0';
    } else if (ip < 0) {
        buf[n++] = '-';
        n += decimal_digits(buf + n, 0 - static_cast<u64>(ip));
    } else {
        if (sign != 0) {
            buf[n++] = sign;
        }
        n += decimal_digits(buf + n, static_cast<u64>(ip));
    }
    if (precision > 0) {
        buf[n++] = '.';
        char digits[20];
        const int len = decimal_digits(digits, frac);
        for (int i = len; i < static_cast<int>(computed); ++i) {
            buf[n++] = '0';
        }
        std::memcpy(buf + n, digits, static_cast<std::size_t>(len));
        n += len;
        for (u32 i = computed; i < precision; ++i) {
            buf[n++] = '0';
        }
    }
    return n;
}

// Exponent form: the mantissa in fixed form with `precision` digits, the
// letter, the exponent's sign and at least three exponent digits. The
// mantissa comes from repeated division or multiplication by ten and is not
// renormalised when it rounds up ("10.00e+000"). Needs k_exp_text bytes.
int exponent_text(char* buf, double x, u32 precision, char letter) {
    const int special = special_text(buf, x);
    if (special != 0) {
        return special;
    }
    if (precision > k_max_exp_precision) {
        precision = k_max_exp_precision;
    }
    double mantissa = x;
    char exp_sign = '+';
    u32 exp = 0;
    if (x != 0.0) {
        double mag = std::signbit(x) ? -x : x;
        if (mag >= 10.0) {
            while (mag >= 10.0) {
                mag /= 10.0;
                ++exp;
            }
        } else if (mag < 1.0) {
            while (mag < 1.0) {
                mag *= 10.0;
                ++exp;
            }
            exp_sign = '-';
        }
        mantissa = std::signbit(x) ? -mag : mag;
    }
    // The mantissa is below 11, so its fixed text is short.
    int n = fixed_text(buf, mantissa, precision, 0);
    buf[n++] = letter;
    buf[n++] = exp_sign;
    char digits[20];
    const int len = decimal_digits(digits, exp);
    for (int i = len; i < 3; ++i) {
        buf[n++] = '0';
    }
    std::memcpy(buf + n, digits, static_cast<std::size_t>(len));
    return n + len;
}

// ---- one conversion -------------------------------------------------------

struct conversion {
    bool left = false;
    bool alt = false;
    bool zero = false;
    char sign = 0;  // sign mode: '+', ' ' or none
    u32 width = 0;
    s32 precision = -1;  // -1: unset
    int size = 32;
};

// Writes head + body padded to the width. Right-justified text is preceded
// by the pad characters; `head_first` puts the head (a sign or "0x") in front
// of them instead. Left-justified text is followed by spaces.
template <class Ch, mode M, class Body>
bool emit(sink<Ch, M>& out, const conversion& sp, Ch pad, bool head_first, const char* head,
          u64 head_len, const Body* body, u64 body_len) {
    const u64 len = head_len + body_len;
    const u64 gap = sp.width > len ? sp.width - len : 0;
    auto put_body = [&] {
        if constexpr (sizeof(Body) == 1) {
            return out.write_ascii(reinterpret_cast<const char*>(body), body_len);
        } else {
            return out.write(body, body_len);
        }
    };
    if (sp.left) {
        return out.write_ascii(head, head_len) && put_body() && out.fill(Ch(' '), gap);
    }
    if (head_first) {
        return out.write_ascii(head, head_len) && out.fill(pad, gap) && put_body();
    }
    return out.fill(pad, gap) && out.write_ascii(head, head_len) && put_body();
}

// Fixed-form text of `x` (made in `text`, k_fixed_text bytes) with its
// padding: with the zero flag only a minus sign goes in front of the zeros;
// non-finite values pad with spaces.
template <class Ch, mode M>
bool emit_fixed(sink<Ch, M>& out, const conversion& sp, char* text, double x, u32 precision) {
    int len = special_text(text, x);
    const bool finite = len == 0;
    if (finite) {
        len = fixed_text(text, x, precision, sp.sign);
    }
    const Ch pad = (sp.zero && finite) ? Ch('0') : Ch(' ');
    if (pad == Ch('0') && len > 0 && text[0] == '-') {
        return emit(out, sp, pad, true, text, 1, text + 1, static_cast<u64>(len - 1));
    }
    return emit(out, sp, pad, false, "", 0, text, static_cast<u64>(len));
}

// ---- the interpreter ------------------------------------------------------

// Formats `f` into `out`; stops early when bounded output is cut. With
// `Utf8`, every "%s" argument is made UTF-8 before it is printed.
template <class Ch, mode M, bool Utf8>
void format_core(sink<Ch, M>& out, const Ch* f, std::va_list& ap) {
    for (;;) {
        const Ch* q = find_percent(f);
        if (q != f && !out.write(f, static_cast<u64>(q - f))) {
            return;
        }
        if (*q == 0) {
            return;
        }
        f = q + 1;

        conversion sp;
        Ch c = *f;
        for (;; c = *++f) {
            if (c == Ch('#')) {
                sp.alt = true;
            } else if (c == Ch('-')) {
                sp.left = true;
            } else if (c == Ch('+')) {
                sp.sign = '+';
            } else if (c == Ch(' ')) {
                sp.sign = ' ';
            } else {
                break;
            }
        }
        if (c == Ch('0')) {
            sp.zero = true;
            c = *++f;
        }
        for (;; c = *++f) {
            if (c >= Ch('0') && c <= Ch('9')) {
                sp.width = sp.width * 10 + static_cast<u32>(c - Ch('0'));
            } else if (c == Ch('*')) {
                const int w = va_arg(ap, int);
                if (w < 0) {
                    sp.left = true;
                    sp.width = 0u - static_cast<u32>(w);
                } else {
                    sp.width = static_cast<u32>(w);
                }
            } else {
                break;
            }
        }
        if (c == Ch('.')) {
            sp.precision = 0;
            for (c = *++f; c >= Ch('0') && c <= Ch('9'); c = *++f) {
                if (static_cast<u32>(sp.precision) < k_precision_parse_cap) {
                    sp.precision = sp.precision * 10 + static_cast<s32>(c - Ch('0'));
                }
            }
        }
        if (c == Ch('h')) {
            sp.size = 16;
            c = *++f;
            if (c == Ch('h')) {
                sp.size = 8;
                c = *++f;
            }
        } else if (c == Ch('l')) {
            c = *++f;
            if (c == Ch('l')) {
                sp.size = 64;
                c = *++f;
            }
        }
        if (c == 0) {
            // The format ends inside the conversion.
            out.put(Ch('%'));
            return;
        }
        ++f;  // past the conversion character

        char num[k_fixed_text];
        switch (c) {
            case Ch('%'):
                if (!out.put(Ch('%'))) {
                    return;
                }
                break;

            case Ch('c'): {
                const u64 v = sp.size == 64 ? static_cast<u64>(va_arg(ap, long long))
                                            : static_cast<u64>(va_arg(ap, int));
                if (!out.put(static_cast<Ch>(v))) {
                    return;
                }
                break;
            }

            case Ch('s'): {
                const Ch* s = va_arg(ap, const Ch*);
                if (s == nullptr) {
                    static constexpr Ch k_null[] = {'(', 'n', 'u', 'l', 'l', 'p', 't', 'r', ')', 0};
                    s = k_null;
                }
                const Ch pad = sp.zero ? Ch('0') : Ch(' ');
                if constexpr (Utf8) {
                    char scratch[k_format_utf8_scratch];
                    s = str_ensure_utf8(scratch, s);
                    if (!emit(out, sp, pad, false, "", 0, s, text_length(s))) {
                        return;
                    }
                } else {
                    if (!emit(out, sp, pad, false, "", 0, s, text_length(s))) {
                        return;
                    }
                }
                break;
            }

            case Ch('d'):
            case Ch('i'): {
                s64 v;
                if (sp.size == 64) {
                    v = va_arg(ap, long long);
                } else {
                    const int t = va_arg(ap, int);
                    v = sp.size == 8 ? static_cast<s8>(t) : sp.size == 16 ? static_cast<s16>(t) : t;
                }
                char head = v < 0 ? '-' : sp.sign;
                const u64 mag = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
                const int len = decimal_digits(num, mag);
                if (!emit(out, sp, sp.zero ? Ch('0') : Ch(' '), sp.zero, &head, head != 0 ? 1 : 0,
                          num, static_cast<u64>(len))) {
                    return;
                }
                break;
            }

            case Ch('u'):
            case Ch('x'):
            case Ch('X'): {
                u64 v;
                if (sp.size == 64) {
                    v = va_arg(ap, unsigned long long);
                } else {
                    const unsigned t = va_arg(ap, unsigned);
                    v = sp.size == 8 ? (t & 0xFFu) : sp.size == 16 ? (t & 0xFFFFu) : t;
                }
                int len;
                const char* head = "";
                if (c == Ch('u')) {
                    len = decimal_digits(num, v);
                } else {
                    const bool upper = c == Ch('X');
                    len = hex_digits(num, v, upper ? "0123456789ABCDEF" : "0123456789abcdef", 1);
                    if (sp.alt && v != 0) {
                        head = upper ? "0X" : "0x";
                    }
                }
                if (!emit(out, sp, sp.zero ? Ch('0') : Ch(' '), sp.zero, head, std::strlen(head),
                          num, static_cast<u64>(len))) {
                    return;
                }
                break;
            }

            case Ch('p'): {
                const auto v = reinterpret_cast<std::uintptr_t>(va_arg(ap, const void*));
                const int len = hex_digits(num, v, "0123456789abcdef", 16);
                if (!emit(out, sp, Ch(' '), false, sp.alt ? "0x" : "", sp.alt ? 2 : 0, num,
                          static_cast<u64>(len))) {
                    return;
                }
                break;
            }

            case Ch('f'): {
                const double x = va_arg(ap, double);
                const u32 precision = sp.precision < 0 ? 3 : static_cast<u32>(sp.precision);
                if (!emit_fixed(out, sp, num, x, precision)) {
                    return;
                }
                break;
            }

            case Ch('e'):
            case Ch('E'): {
                const double x = va_arg(ap, double);
                const u32 precision = sp.precision < 0 ? 6 : static_cast<u32>(sp.precision);
                const int len = exponent_text(num, x, precision, static_cast<char>(c));
                if (!out.write_ascii(num, static_cast<u64>(len))) {
                    return;
                }
                break;
            }

            case Ch('g'):
            case Ch('G'): {
                const double x = va_arg(ap, double);
                u32 precision = sp.precision < 0 ? 6 : static_cast<u32>(sp.precision);
                if (precision > k_max_fixed_precision) {
                    precision = k_max_fixed_precision;
                }
                const double mag = std::signbit(x) ? -x : x;
                if (mag < 0.0001 || mag > fast_pow64(10.0, static_cast<double>(precision))) {
                    const char letter = c == Ch('g') ? 'e' : 'E';
                    const int len = exponent_text(num, x, precision, letter);
                    if (!out.write_ascii(num, static_cast<u64>(len))) {
                        return;
                    }
                } else {
                    if (!emit_fixed(out, sp, num, x, precision)) {
                        return;
                    }
                }
                break;
            }

            default:
                // Unknown conversion: "%" and the character; the rest of the
                // conversion is dropped.
                if (!out.put(Ch('%')) || !out.put(c)) {
                    return;
                }
                break;
        }
    }
}

int clamp_result(u64 n) { return n > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Writes into `out` with room for `size` characters (the NUL included).
template <class Ch, bool Utf8>
int run_bounded(Ch* out, std::size_t size, const Ch* format, std::va_list args) {
    if (size == 0) {
        return 0;
    }
    if (out == nullptr) {
        VMK_ASSERT(false, "formatting into a null buffer");
        return 0;
    }
    sink<Ch, mode::bounded> s;
    s.out = out;
    s.bound = size - 1;
    if (format != nullptr) {
        std::va_list ap;
        va_copy(ap, args);
        if constexpr (Utf8) {
            char scratch[k_format_utf8_scratch];
            format_core<Ch, mode::bounded, true>(s, str_ensure_utf8(scratch, format), ap);
        } else {
            format_core<Ch, mode::bounded, false>(s, format, ap);
        }
        va_end(ap);
    }
    out[s.pos] = 0;
    return clamp_result(s.pos);
}

template <class Ch>
int run_unbounded(Ch* out, const Ch* format, std::va_list args) {
    if (out == nullptr) {
        VMK_ASSERT(false, "formatting into a null buffer");
        return 0;
    }
    sink<Ch, mode::unbounded> s;
    s.out = out;
    if (format != nullptr) {
        std::va_list ap;
        va_copy(ap, args);
        format_core<Ch, mode::unbounded, false>(s, format, ap);
        va_end(ap);
    }
    out[s.pos] = 0;
    return clamp_result(s.pos);
}

template <class Ch, bool Utf8>
int run_count(const Ch* format, std::va_list args) {
    sink<Ch, mode::count> s;
    if (format != nullptr) {
        std::va_list ap;
        va_copy(ap, args);
        if constexpr (Utf8) {
            char scratch[k_format_utf8_scratch];
            format_core<Ch, mode::count, true>(s, str_ensure_utf8(scratch, format), ap);
        } else {
            format_core<Ch, mode::count, false>(s, format, ap);
        }
        va_end(ap);
    }
    return clamp_result(s.pos);
}

}  // namespace

const char* str_ensure_utf8(char (&buffer)[k_format_utf8_scratch], const char* text) {
    if (text == nullptr || str::looks_like_utf8(text)) {
        return text;
    }
    sjis_to_utf8(buffer, k_format_utf8_scratch, text);
    buffer[k_format_utf8_scratch - 1] = 0;
    return buffer;
}

// ---- narrow ---------------------------------------------------------------

int str_vprintf(char* out, const char* format, std::va_list args) {
    return run_unbounded<char>(out, format, args);
}

int str_printf(char* out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_unbounded<char>(out, format, args);
    va_end(args);
    return n;
}

int str_vnprintf(char* out, std::size_t size, const char* format, std::va_list args) {
    return run_bounded<char, false>(out, size, format, args);
}

int str_nprintf(char* out, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_bounded<char, false>(out, size, format, args);
    va_end(args);
    return n;
}

int str_vcount(const char* format, std::va_list args) {
    return run_count<char, false>(format, args);
}

int str_count(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_count<char, false>(format, args);
    va_end(args);
    return n;
}

int str_vnprintf_utf8(char* out, std::size_t size, const char* format, std::va_list args) {
    return run_bounded<char, true>(out, size, format, args);
}

int str_nprintf_utf8(char* out, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_bounded<char, true>(out, size, format, args);
    va_end(args);
    return n;
}

int str_vcount_utf8(const char* format, std::va_list args) {
    return run_count<char, true>(format, args);
}

int str_count_utf8(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_count<char, true>(format, args);
    va_end(args);
    return n;
}

// ---- wide -----------------------------------------------------------------

int wstr_vprintf(char16_t* out, const char16_t* format, std::va_list args) {
    return run_unbounded<char16_t>(out, format, args);
}

int wstr_printf(char16_t* out, const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_unbounded<char16_t>(out, format, args);
    va_end(args);
    return n;
}

int wstr_vnprintf(char16_t* out, std::size_t size, const char16_t* format, std::va_list args) {
    return run_bounded<char16_t, false>(out, size, format, args);
}

int wstr_nprintf(char16_t* out, std::size_t size, const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_bounded<char16_t, false>(out, size, format, args);
    va_end(args);
    return n;
}

int wstr_vnprintf_bytes(char16_t* out, std::size_t size, const char16_t* format,
                        std::va_list args) {
    if (size < 2) {
        return 0;
    }
    return run_bounded<char16_t, false>(out, size / 2, format, args);
}

int wstr_nprintf_bytes(char16_t* out, std::size_t size, const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = wstr_vnprintf_bytes(out, size, format, args);
    va_end(args);
    return n;
}

int wstr_vcount(const char16_t* format, std::va_list args) {
    return run_count<char16_t, false>(format, args);
}

int wstr_count(const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = run_count<char16_t, false>(format, args);
    va_end(args);
    return n;
}

}  // namespace vmk
