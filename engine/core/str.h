// In-place string helpers for names, keys and paths: ASCII case mapping,
// character replacement, reversal and wildcard matching. Narrow forms work on
// bytes, wide forms (wstr_) on 16-bit units. None allocates or keeps state.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Texts or patterns this long or longer are refused by the compares (-1).
inline constexpr u32 k_compare_max_chars = 260;

// "a"-"z" become "A"-"Z"; nothing else changes. Returns text.
char* str_upper(char* text);
char16_t* wstr_upper(char16_t* text);

// "A"-"Z" become "a"-"z"; nothing else changes. Returns text.
char* str_lower(char* text);
char16_t* wstr_lower(char16_t* text);

// Every character equal to `from` becomes `to`; a NUL `from` changes nothing.
char* str_replace_char(char* text, char from, char to);
char16_t* wstr_replace_char(char16_t* text, char16_t from, char16_t to);

// Reverses the characters (bytes, or 16-bit units) in place. Returns text.
char* str_reverse(char* text);
char16_t* wstr_reverse(char16_t* text);

// Matches text against a pattern of "*" and "?" ignoring ASCII case: 0 on a
// match, -1 when text or pattern has 260 characters or more, another value
// otherwise. A "*" takes the text up to the LAST occurrence of the literal run
// that follows it (no backtracking); "?" right after a "*" take that many
// characters before the run; a "?" at the end of the text matches nothing.
int str_wildcard_compare(const char* text, const char* pattern);
int wstr_wildcard_compare(const char16_t* text, const char16_t* pattern);

// Matches a file name against a file pattern, base name and extension (after
// the last ".") separately. A pattern whose only "." is its first character is
// matched whole; a pattern without "." matches no name (result 1).
int str_filename_compare(const char* name, const char* pattern);
int wstr_filename_compare(const char16_t* name, const char16_t* pattern);

}  // namespace vmk
