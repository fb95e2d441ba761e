// Numbers and amounts as the player reads them, one rule per text language
// (core::get_language(): 0 Japanese, 1 traditional Chinese, 2 Korean, 3 any
// other), and two hexadecimal parsers and a Shift-JIS upper-casing.
//
// Languages 0-2 write large numbers in groups of four digits with the unit
// words for 10^4 and 10^8; language 3 groups by thousands with commas and
// writes money with a leading backslash.
//
// The unit words are UTF-8 texts of the string table (outside data: any
// length), read at every call. The formatters take the size of the caller's
// buffer and never write past it: a text that does not fit is cut at a UTF-8
// character boundary and always NUL-terminated (size 0 writes nothing). They
// return the length of the text written.
//
// Amount kinds: 0 and 5 money; 1, 9, 12 sheets; 2, 3, 6, 10 points; 4, 13 P;
// 11 shots; other kinds a plain number (see number_format.cpp for the words
// each language uses).
//
// format_number answers a buffer of the calling thread, overwritten by its
// next call; everything else keeps no state and may run on any thread.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace util {

using vmk::s32;
using vmk::u32;

// Pointers to UTF-8 texts, set by the string table when it binds its strings
// (on the main thread, before the formatters run elsewhere); the compiled-in
// values are the Japanese words. A null word reads as empty.
struct unit_word_table {
    const char* yen;
    const char* man;  // 10^4
    const char* oku;  // 10^8
    const char* points1;
    const char* points2;
    const char* points3;
    const char* sheets;
    const char* p;
    const char* shots;
};
extern unit_word_table g_unit_words;
// The compiled-in words.
const unit_word_table& default_unit_words();

// The number's text: language 3 groups by thousands ("-1,000"), others plain.
const char* format_number(s32 value);

// The amount's text. In languages 0-2 `value` is read as unsigned; in
// language 3 as signed. With `omit_zero` set, languages 0-2 leave out zero
// groups of money below the highest one (1万円 instead of 1万0000円).
std::size_t format_amount(char* out, std::size_t size, s32 value, s32 kind, s32 omit_zero);
// As format_amount, but the lower digit groups have no leading zeros in
// languages 0-2 (1万500円).
std::size_t format_amount_plain(char* out, std::size_t size, s32 value, s32 kind, s32 omit_zero);
// Thousands grouping with unit words in languages 0-2 (kinds 18 and 19 add
// P and sheets); language 3 as format_amount with omit_zero 0.
std::size_t format_amount_grouped(char* out, std::size_t size, s32 value, s32 kind);

// The hexadecimal value of `text` (null gives 0): a leading "0x" is skipped
// when more follows; every further character shifts the value by 4 bits and
// adds its digit (0 for a character that is none); only the last eight digits
// count.
u32 parse_hex(const char* text);
// The comma-separated hexadecimal values of the first 511 characters of
// `text` into values[0 ...]: runs of commas are one separator, empty pieces
// are skipped, at most `capacity` values are written. Returns the number
// written; null text or values gives 0.
u32 parse_hex_list(u32* values, u32 capacity, const char* text);

// Upper-cases a to z in NUL-terminated Shift-JIS text in place, skipping both
// bytes of every double-byte character (a lead byte has its top bit set); a
// NUL right after a lead byte ends the text. Null does nothing. Returns 0.
s32 upper_ascii_sjis(char* text);

}  // namespace util
