// The engine's printf-style text formatter.
//
// One interpreter of a format string, instantiated for narrow text (bytes,
// copied unchanged: Shift-JIS and UTF-8 alike) and wide text (char16_t), and
// for three output modes: bounded (into a buffer of a given size), unbounded
// (the caller's buffer is trusted to be large enough) and counting.
//
// It is deliberately not the C library's printf; other code depends on its
// exact output (file names, INI values, screen text):
//   - flags "#", "-", "+", " " in any order (the last sign flag wins), then at
//     most one "0", then width (digits and/or "*"), then "." precision (no "*");
//   - "l" and no length modifier read 32 bits, "ll" 64, "h" 16, "hh" 8;
//   - precision is ignored for integers and strings;
//   - "%f" has a default precision of 3; "%g" counts digits after the point
//     (never significant digits) and keeps trailing zeros;
//   - "%e" writes a three-digit exponent ("1.500000e+003") and takes no width;
//   - "%p" is always 16 hexadecimal digits;
//   - unknown conversions (including "%n", "%o", "%z", "%I64d") print "%" and
//     the character; a null "%s" prints "(nullptr)".
//
// Nothing is allocated and no lock is taken; every function is reentrant.
// Bounded forms never write past `size` and always store a NUL when there is
// room for one; a result that does not fit is cut and the result is size-1.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace vmk {

// Scratch size of the UTF-8 forms: a converted format or "%s" argument longer
// than this minus one byte is cut.
inline constexpr std::size_t k_format_utf8_scratch = 3072;

// ---- narrow --------------------------------------------------------------

// Unbounded: writes the text and a NUL; returns the length without the NUL.
int str_printf(char* out, const char* format, ...);
int str_vprintf(char* out, const char* format, std::va_list args);

// Bounded: at most size-1 characters, then a NUL. Returns the characters
// stored (size-1 when cut). size 0 writes nothing and returns 0.
int str_nprintf(char* out, std::size_t size, const char* format, ...);
int str_vnprintf(char* out, std::size_t size, const char* format, std::va_list args);

// Counting: the length str_printf would produce (saturated at INT_MAX).
int str_count(const char* format, ...);
int str_vcount(const char* format, std::va_list args);

// As str_nprintf / str_count, but the format and every "%s" argument are first
// made UTF-8: text that already looks like UTF-8 is used as it is, anything
// else is read as Shift-JIS and converted.
int str_nprintf_utf8(char* out, std::size_t size, const char* format, ...);
int str_vnprintf_utf8(char* out, std::size_t size, const char* format, std::va_list args);
int str_count_utf8(const char* format, ...);
int str_vcount_utf8(const char* format, std::va_list args);

// Returns `text` when it looks like UTF-8, otherwise converts it from
// Shift-JIS into `buffer` (cut at k_format_utf8_scratch-1 bytes, always
// terminated) and returns `buffer`. A null `text` is returned unchanged.
const char* str_ensure_utf8(char (&buffer)[k_format_utf8_scratch], const char* text);

// ---- wide (char16_t) -----------------------------------------------------

int wstr_printf(char16_t* out, const char16_t* format, ...);
int wstr_vprintf(char16_t* out, const char16_t* format, std::va_list args);

// `size` in characters.
int wstr_nprintf(char16_t* out, std::size_t size, const char16_t* format, ...);
int wstr_vnprintf(char16_t* out, std::size_t size, const char16_t* format, std::va_list args);

// `size` in bytes: at most size/2-1 characters, then a NUL; below 2 bytes
// nothing is written and the result is 0.
int wstr_nprintf_bytes(char16_t* out, std::size_t size, const char16_t* format, ...);
int wstr_vnprintf_bytes(char16_t* out, std::size_t size, const char16_t* format, std::va_list args);

int wstr_count(const char16_t* format, ...);
int wstr_vcount(const char16_t* format, std::va_list args);

}  // namespace vmk
