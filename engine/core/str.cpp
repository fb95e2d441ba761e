#include "engine/core/str.h"

#include <nmmintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <cstring>

namespace vmk {
namespace {

// ---------------------------------------------------------------------------
// Narrow block mapping: 16 bytes per step. The length is taken first, so whole
// blocks are loaded only where the string has 16 more bytes; the last partial
// block is mapped in a zero-padded copy and only its string bytes are stored
// back. Nothing past the terminating NUL is read or written.

template <class Op>
char* map_blocks(char* text, Op op) {
    const size_t length = std::strlen(text);
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(text + i);
        _mm_storeu_si128(at, op(_mm_loadu_si128(at)));
    }
    if (i < length) {
        alignas(16) char tail[16] = {};
        std::memcpy(tail, text + i, length - i);
        __m128i* at = reinterpret_cast<__m128i*>(tail);
        _mm_store_si128(at, op(_mm_load_si128(at)));
        std::memcpy(text + i, tail, length - i);
    }
    return text;
}

// Adds `delta` to every byte in the range [first, last]; the packed range
// compare stops at a NUL, so padding bytes are never changed.
char* shift_range(char* text, char first, char last, char delta) {
    const __m128i range = _mm_setr_epi8(first, last, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i step = _mm_set1_epi8(delta);
    return map_blocks(text, [&](__m128i block) {
        const __m128i mask =
            _mm_cmpistrm(range, block, _SIDD_UBYTE_OPS | _SIDD_CMP_RANGES | _SIDD_UNIT_MASK);
        return _mm_add_epi8(block, _mm_and_si128(mask, step));
    });
}

template <class C>
size_t length_of(const C* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Length, but stops counting at `cap` (so an over-long text is not walked).
template <class C>
size_t length_capped(const C* text, size_t cap) {
    size_t n = 0;
    while (n < cap && text[n] != 0) {
        ++n;
    }
    return n;
}

template <class C>
C* reverse_units(C* text) {
    const size_t n = length_of(text);
    for (size_t i = 0, j = n; i + 1 < j; ++i) {
        --j;
        const C c = text[i];
        text[i] = text[j];
        text[j] = c;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Wildcard matching.

template <class C>
C fold(C c) {
    return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c + 0x20) : c;
}

// The difference of the characters where matching stopped: signed bytes for
// narrow text, unsigned 16-bit values for wide text.
inline int unit_diff(char a, char b) {
    return static_cast<int>(static_cast<signed char>(a)) -
           static_cast<int>(static_cast<signed char>(b));
}
inline int unit_diff(char16_t a, char16_t b) { return static_cast<int>(a) - static_cast<int>(b); }

// Text and pattern are folded to lower case, NUL-terminated and shorter than
// the compare limit.
template <class C>
int match_folded(const C* text, const C* pattern) {
    const size_t text_len = length_of(text);
    size_t t = 0;
    size_t k = 0;
    while (pattern[k] != 0) {
        const C c = pattern[k];
        if (c == C('*')) {
            // A run of "*" acts as one.
            size_t seg = k + 1;
            while (pattern[seg] == C('*')) {
                ++seg;
            }
            // "?" directly after the "*" stand for that many characters just
            // before the literal run (the "*" alone has no run to look for).
            size_t skip = 0;
            while (pattern[seg] == C('?')) {
                ++seg;
                ++skip;
            }
            if (pattern[seg] == 0) {
                return 0;  // trailing wildcards take whatever text remains
            }
            if (pattern[seg] == C('*')) {
                // "*?*": the "?" take their characters here (none past the end).
                t += skip < text_len - t ? skip : text_len - t;
                k = seg;
                continue;
            }
            size_t seg_end = seg;
            while (pattern[seg_end] != 0 && pattern[seg_end] != C('*') &&
                   pattern[seg_end] != C('?')) {
                ++seg_end;
            }
            const size_t seg_len = seg_end - seg;
            // The LAST occurrence of the run in the rest of the text (after the
            // characters the "?" take).
            bool found = false;
            size_t at = 0;
            if (text_len - t >= skip + seg_len) {
                for (size_t p = text_len - seg_len + 1; p-- > t + skip;) {
                    if (text[p] == pattern[seg] && text[p + seg_len - 1] == pattern[seg_end - 1] &&
                        std::equal(text + p, text + p + seg_len, pattern + seg)) {
                        found = true;
                        at = p;
                        break;
                    }
                }
            }
            if (!found) {
                // No match. The characters at the stop may be equal (a literal
                // "*" in the text), so never report that as 0.
                const int r = unit_diff(text[t], pattern[k]);
                return r != 0 ? r : 1;
            }
            t = at + seg_len;
            k = seg_end;
            continue;
        }
        if (c == C('?')) {
            if (text[t] != 0) {
                ++t;  // at the end of the text a "?" matches nothing
            }
            ++k;
            continue;
        }
        if (c != text[t]) {
            break;
        }
        ++t;
        ++k;
    }
    return unit_diff(text[t], pattern[k]);
}

template <class C>
int wildcard_compare(const C* text, const C* pattern) {
    const size_t text_len = length_capped(text, k_compare_max_chars);
    const size_t pattern_len = length_capped(pattern, k_compare_max_chars);
    if (text_len >= k_compare_max_chars || pattern_len >= k_compare_max_chars) {
        return -1;
    }
    C folded_text[272];
    C folded_pattern[272];
    for (size_t i = 0; i <= text_len; ++i) {
        folded_text[i] = fold(text[i]);
    }
    for (size_t i = 0; i <= pattern_len; ++i) {
        folded_pattern[i] = fold(pattern[i]);
    }
    return match_folded(folded_text, folded_pattern);
}

// Index of the last '.' of a text of length n, or n when there is none.
template <class C>
size_t last_dot(const C* text, size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (text[i] == C('.')) {
            return i;
        }
    }
    return n;
}

template <class C>
int filename_compare(const C* name, const C* pattern) {
    const size_t name_len = length_capped(name, k_compare_max_chars);
    const size_t pattern_len = length_capped(pattern, k_compare_max_chars);
    if (name_len >= k_compare_max_chars || pattern_len >= k_compare_max_chars) {
        return -1;
    }
    const size_t pattern_dot = last_dot(pattern, pattern_len);
    if (pattern_dot == 0 && pattern_len > 0) {
        // ".txt", ".": the only '.' leads the pattern, so compare whole names.
        return wildcard_compare(name, pattern);
    }
    C name_copy[272];
    C pattern_copy[272];
    std::memcpy(name_copy, name, (name_len + 1) * sizeof(C));
    std::memcpy(pattern_copy, pattern, (pattern_len + 1) * sizeof(C));

    const size_t name_dot = last_dot(name_copy, name_len);
    const C* name_ext = name_copy + name_len;  // "" when the name has no '.'
    if (name_dot < name_len) {
        name_copy[name_dot] = 0;
        name_ext = name_copy + name_dot + 1;
    }
    const C* pattern_ext = nullptr;  // none when the pattern has no '.'
    if (pattern_dot < pattern_len) {
        pattern_copy[pattern_dot] = 0;
        pattern_ext = pattern_copy + pattern_dot + 1;
    }
    const int base = wildcard_compare<C>(name_copy, pattern_copy);
    if (base != 0) {
        return base;
    }
    if (pattern_ext == nullptr) {
        return 1;
    }
    return wildcard_compare(name_ext, pattern_ext);
}

template <class C>
C* shift_units(C* text, C first, C last, int delta) {
    for (C* p = text; *p != 0; ++p) {
        if (*p >= first && *p <= last) {
            *p = static_cast<C>(*p + delta);
        }
    }
    return text;
}

}  // namespace

char* str_upper(char* text) { return shift_range(text, 'a', 'z', -0x20); }
char* str_lower(char* text) { return shift_range(text, 'A', 'Z', 0x20); }

char16_t* wstr_upper(char16_t* text) { return shift_units<char16_t>(text, u'a', u'z', -0x20); }
char16_t* wstr_lower(char16_t* text) { return shift_units<char16_t>(text, u'A', u'Z', 0x20); }

char* str_replace_char(char* text, char from, char to) {
    if (from == 0) {
        return text;
    }
    const __m128i match = _mm_set1_epi8(from);
    const __m128i with = _mm_set1_epi8(to);
    return map_blocks(text, [&](__m128i block) {
        return _mm_blendv_epi8(block, with, _mm_cmpeq_epi8(block, match));
    });
}

char16_t* wstr_replace_char(char16_t* text, char16_t from, char16_t to) {
    if (from == 0) {
        return text;
    }
    for (char16_t* p = text; *p != 0; ++p) {
        if (*p == from) {
            *p = to;
        }
    }
    return text;
}

char* str_reverse(char* text) { return reverse_units(text); }
char16_t* wstr_reverse(char16_t* text) { return reverse_units(text); }

int str_wildcard_compare(const char* text, const char* pattern) {
    return wildcard_compare(text, pattern);
}
int wstr_wildcard_compare(const char16_t* text, const char16_t* pattern) {
    return wildcard_compare(text, pattern);
}

int str_filename_compare(const char* name, const char* pattern) {
    return filename_compare(name, pattern);
}
int wstr_filename_compare(const char16_t* name, const char16_t* pattern) {
    return filename_compare(name, pattern);
}

}  // namespace vmk
