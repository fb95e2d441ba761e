#include "src/basic/script/script.h"

#include <cstdlib>
#include <cstring>
#include <string>

using vmk::s32;
using vmk::u32;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// [first, last) without blanks at either end.
void trim(const char*& first, const char*& last) {
    while (first < last && blank(*first)) {
        ++first;
    }
    while (last > first && blank(last[-1])) {
        --last;
    }
}

// Copies [first, last) lower-cased, cut to k_name_chars.
void store_name(char (&out)[script::k_name_chars + 1], const char* first, const char* last) {
    u32 n = 0;
    for (; first < last && n < script::k_name_chars; ++first) {
        out[n++] = lower(*first);
    }
    out[n] = '\0';
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An integer: [+-]digits, or [+-]0x hex digits; the value wraps to 32 bits.
bool read_integer(const char* first, const char* last, s32* out) {
    const char* p = first;
    bool negative = false;
    if (p < last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == last) {
        return false;
    }
    u32 value = 0;
    if (last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; p < last; ++p) {
            if (!hex_digit(*p)) {
                return false;
            }
            const char c = lower(*p);
            value = value * 16 + static_cast<u32>(digit(c) ? c - '0' : c - 'a' + 10);
        }
    } else {
        for (; p < last; ++p) {
            if (!digit(*p)) {
                return false;
            }
            value = value * 10 + static_cast<u32>(*p - '0');
        }
    }
    *out = static_cast<s32>(negative ? 0u - value : value);
    return true;
}

// A real: [+-]digits[.digits][(e|E)[+-]digits][f], with at least one digit
// in the mantissa and a '.' or an exponent.
bool read_real(const char* first, const char* last, float* out) {
    if (last > first && (last[-1] == 'f' || last[-1] == 'F')) {
        --last;
    }
    const char* p = first;
    if (p < last && (*p == '+' || *p == '-')) {
        ++p;
    }
    bool digits = false;
    bool point = false;
    bool exponent = false;
    for (; p < last && digit(*p); ++p) {
        digits = true;
    }
    if (p < last && *p == '.') {
        point = true;
        for (++p; p < last && digit(*p); ++p) {
            digits = true;
        }
    }
    if (digits && p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < last && (*p == '+' || *p == '-')) {
            ++p;
        }
        const char* const exponent_digits = p;
        for (; p < last && digit(*p); ++p) {
        }
        exponent = p > exponent_digits;
        if (!exponent) {
            return false;
        }
    }
    if (p != last || !digits || (!point && !exponent)) {
        return false;
    }
    // strtof needs a terminated text; the number is short.
    const std::string number(first, last);
    *out = std::strtof(number.c_str(), nullptr);
    return true;
}

void read_value(script::value& v, const char* first, const char* last) {
    if (last - first >= 2 && *first == '"' && last[-1] == '"') {
        v.kind = script::value_kind::name;
        store_name(v.text, first + 1, last - 1);
    } else if (read_integer(first, last, &v.integer)) {
        v.kind = script::value_kind::integer;
        v.real = static_cast<float>(v.integer);
    } else if (read_real(first, last, &v.real)) {
        v.kind = script::value_kind::real;
    } else {
        v.kind = script::value_kind::name;
        store_name(v.text, first, last);
    }
}

void read_statement(script::statement_list& out, const char* first, const char* last) {
    const char* const equals = static_cast<const char*>(std::memchr(first, '=', last - first));
    if (equals == nullptr) {
        return;
    }
    const char* name_first = first;
    const char* name_last = equals;
    trim(name_first, name_last);
    if (name_first == name_last) {
        return;
    }
    const char* value_first = equals + 1;
    const char* value_last = last;
    trim(value_first, value_last);
    script::statement s;
    store_name(s.name, name_first, name_last);
    read_value(s.v, value_first, value_last);
    out.push_back(s);
}

}  // namespace

script::statement_list script_text_parse(const char* text) {
    script::statement_list out;
    if (text == nullptr) {
        return out;
    }
    const char* start = text;
    bool quoted = false;
    u32 depth = 0;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c == '\0' || (c == ';' && !quoted && depth == 0)) {
            read_statement(out, start, p);
            if (c == '\0') {
                break;
            }
            start = p + 1;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            ++depth;
        } else if (!quoted && c == ')' && depth > 0) {
            --depth;
        }
    }
    return out;
}

const script::value* script_value_find(const script::statement_list& set, const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    char key[script::k_name_chars + 1];
    store_name(key, name, name + std::strlen(name));
    for (const script::statement& s : set) {
        if (std::strcmp(s.name, key) == 0) {
            return &s.v;
        }
    }
    return nullptr;
}
