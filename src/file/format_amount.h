// FormatAmount: a player's value as the item texts show it.
//
// |value| is written with a ',' every three digits from the right, a leading
// '-' for a negative value, and the unit of the value's kind. In Japanese,
// Chinese and Korean (text languages 0-2) the unit follows the digits:
// "円" for kinds 0 and 5, "枚" for 1, 9, 12 and 19, "点" for 2, 3, 6 and 10,
// "発" for 11, "Ｐ" for 4, 13 and 18, none for the others. In English
// (text language 3, file_text_language) money is written "\1,234" (the
// yen sign of the game's fonts, after the '-'), points "1,234 pts",
// P "1,234 P", shots "1,234 shots", and the other kinds as the bare number.
//
// The result is UTF-8, cut (never in the middle of a character) to fit
// `size` bytes and always NUL-terminated; size 0 writes nothing. Returns the
// bytes written without the NUL. Keeps no state; any thread may call.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

std::size_t FormatAmount(char* out, std::size_t size, vmk::s64 value, vmk::u32 kind);
// The same in the given text language (0-3; above 3 reads as 3).
std::size_t FormatAmountIn(char* out, std::size_t size, vmk::s64 value, vmk::u32 kind,
                           vmk::u32 language);
