// Number parsing: the engine's own locale-free text -> number parsers, for
// narrow text (bytes) and wide text (char16_t).
//
// - Quick decimal parsers (str_to_int and forms): skip the six white-space
//   characters " \t\n\v\f\r", take one sign, read decimal digits and clamp.
// - Parsers with a base (str_parse_int and forms), in the manner of strtol:
//   base 0 or 2..36, optional end position, clamped results.
// - Floating-point parsers (str_to_double, str_to_float): skip spaces and tabs,
//   one sign, "inf" / "nan", digits, a fraction and an exponent. The result
//   is rounded in double at each step, not correctly rounded.
//
// Unsigned results of a text with a minus sign are the two's complement
// negation of the magnitude. No parser reports an error: a text without a
// number gives 0. Null texts give 0. The pointer forms read a NUL-terminated
// text and never read past its terminator; the string-view forms read no
// further than the view (a NUL inside it ends the number too) and report the
// number of units consumed through `used`, where the pointer forms store an
// end pointer. `end` / `used` may be null.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/core/types.h"

namespace vmk {

// Quick decimal parsers, clamped.
s32 str_to_int(const char* text);
u32 str_to_uint(const char* text);
s64 str_to_int64(const char* text);
u64 str_to_uint64(const char* text);
s32 wstr_to_int(const char16_t* text);
u32 wstr_to_uint(const char16_t* text);
s64 wstr_to_int64(const char16_t* text);
u64 wstr_to_uint64(const char16_t* text);

s32 str_to_int(std::string_view text);
u32 str_to_uint(std::string_view text);
s64 str_to_int64(std::string_view text);
u64 str_to_uint64(std::string_view text);
s32 wstr_to_int(std::u16string_view text);
u32 wstr_to_uint(std::u16string_view text);
s64 wstr_to_int64(std::u16string_view text);
u64 wstr_to_uint64(std::u16string_view text);

// Parsers with a base (0 = from the text: "0x" hexadecimal, "0" octal, else
// decimal). When no digit is read the result is 0 and the end is the start.
s32 str_parse_int(const char* text, const char** end, int base);
u32 str_parse_uint(const char* text, const char** end, int base);
s64 str_parse_int64(const char* text, const char** end, int base);
u64 str_parse_uint64(const char* text, const char** end, int base);
s32 wstr_parse_int(const char16_t* text, const char16_t** end, int base);
u32 wstr_parse_uint(const char16_t* text, const char16_t** end, int base);
s64 wstr_parse_int64(const char16_t* text, const char16_t** end, int base);
u64 wstr_parse_uint64(const char16_t* text, const char16_t** end, int base);

// The same with the arguments in the order (text, base, end).
s32 str_parse_int(const char* text, int base, const char** end);
u32 str_parse_uint(const char* text, int base, const char** end);
s64 str_parse_int64(const char* text, int base, const char** end);
u64 str_parse_uint64(const char* text, int base, const char** end);
s32 wstr_parse_int(const char16_t* text, int base, const char16_t** end);
u32 wstr_parse_uint(const char16_t* text, int base, const char16_t** end);
s64 wstr_parse_int64(const char16_t* text, int base, const char16_t** end);
u64 wstr_parse_uint64(const char16_t* text, int base, const char16_t** end);

s32 str_parse_int(std::string_view text, std::size_t* used, int base);
u32 str_parse_uint(std::string_view text, std::size_t* used, int base);
s64 str_parse_int64(std::string_view text, std::size_t* used, int base);
u64 str_parse_uint64(std::string_view text, std::size_t* used, int base);
s32 wstr_parse_int(std::u16string_view text, std::size_t* used, int base);
u32 wstr_parse_uint(std::u16string_view text, std::size_t* used, int base);
s64 wstr_parse_int64(std::u16string_view text, std::size_t* used, int base);
u64 wstr_parse_uint64(std::u16string_view text, std::size_t* used, int base);

// Floating-point parsers. The end lands after everything consumed, leading
// spaces, tabs and a sign included even when no digit follows.
double str_to_double(const char* text, const char** end);
double str_to_double(const char* text);
float str_to_float(const char* text, const char** end);
float str_to_float(const char* text);
double wstr_to_double(const char16_t* text, const char16_t** end);
double wstr_to_double(const char16_t* text);
float wstr_to_float(const char16_t* text, const char16_t** end);
float wstr_to_float(const char16_t* text);

double str_to_double(std::string_view text, std::size_t* used);
float str_to_float(std::string_view text, std::size_t* used);
double wstr_to_double(std::u16string_view text, std::size_t* used);
float wstr_to_float(std::u16string_view text, std::size_t* used);

}  // namespace vmk
