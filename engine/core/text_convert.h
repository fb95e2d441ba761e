// Text conversion between Shift-JIS (code page 932), UTF-8, UTF-16 and plain
// 8-bit text (each byte one code point 0-255).
//
// Every conversion takes (destination, capacity in destination units,
// NUL-terminated source) and returns a count:
// - destination null or capacity 0: writes nothing and returns the number of
//   units the whole source converts to, without the terminator;
// - otherwise writes at most capacity - 1 units and a terminator and returns
//   the number of units written. A character whose encoding does not fit in
//   the space left is not written and ends the conversion.
// A null source reads as the empty text. Characters that cannot be
// represented become '?'. Wide text is UTF-16 in char16_t units.
//
// The conversions that pass through UTF-16 do so in a small fixed buffer,
// piece by piece, so their stack use does not grow with the text.
#pragma once

#include <cstddef>

#include "engine/core/packed_string.h"
#include "engine/core/types.h"

namespace vmk {

std::size_t utf8_to_utf16(char16_t* out, std::size_t capacity, const char* text);
std::size_t utf16_to_utf8(char* out, std::size_t capacity, const char16_t* text);
std::size_t sjis_to_utf16(char16_t* out, std::size_t capacity, const char* text);
std::size_t utf16_to_sjis(char* out, std::size_t capacity, const char16_t* text);
std::size_t sjis_to_utf8(char* out, std::size_t capacity, const char* text);
std::size_t utf8_to_sjis(char* out, std::size_t capacity, const char* text);
std::size_t utf8_to_latin1(char* out, std::size_t capacity, const char* text);
std::size_t utf16_to_latin1(char* out, std::size_t capacity, const char16_t* text);
std::size_t latin1_to_utf16(char16_t* out, std::size_t capacity, const char* text);
std::size_t latin1_to_utf8(char* out, std::size_t capacity, const char* text);

// Copies at most capacity - 1 bytes and a NUL; returns the length copied
// (the source's length when `out` is null or `capacity` is 0).
std::size_t copy_text_bounded(char* out, std::size_t capacity, const char* text);

// Packed-handle forms. The handle is overwritten without being freed; every
// result is released with packed_string_free (packed_string.h).
//
// A wide packed string has the 8-bit layout with UTF-16 text: a 32-bit length
// in units, the units and a 16-bit NUL, in a 16-byte aligned block of
// (2 x length + 6) rounded up to 16 bytes. Text too long for the handle's
// 20-bit size field is cut at the last whole character that fits.
packed_string* wide_handle_make(packed_string* handle, const char16_t* text);
packed_string* utf8_to_wide_handle(packed_string* handle, const char* text);
packed_string* sjis_to_wide_handle(packed_string* handle, const char* text);
packed_string* latin1_to_wide_handle(packed_string* handle, const char* text);

// Forms that build an 8-bit packed string.
packed_string* utf8_to_latin1_handle(packed_string* handle, const char* text);
packed_string* utf8_to_sjis_handle(packed_string* handle, const char* text);
packed_string* sjis_to_utf8_handle(packed_string* handle, const char* text);
packed_string* latin1_to_utf8_handle(packed_string* handle, const char* text);
packed_string* utf16_to_utf8_handle(packed_string* handle, const char16_t* text);
packed_string* utf16_to_latin1_handle(packed_string* handle, const char16_t* text);

// The text of a wide packed string (u"" for the empty handle); its length is
// packed_string_length.
const char16_t* wide_handle_text(packed_string handle);

}  // namespace vmk
