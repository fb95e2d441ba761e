// Shift-JIS (code page 932) tables of the double-byte codes with lead bytes
// 0x81-0x9F and 0xE0-0xEF. The data is generated (cp932_tables.cpp, made by
// tools/gen_cp932/gen_cp932.py).
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk::cp932 {

// One UTF-16 value per code, 192 trail bytes (0x40-0xFF) per lead byte;
// 0 marks a code the code page leaves undefined.
inline constexpr std::size_t k_decode_count = 9024;

// Every defined code as (UTF-16 value, lead, trail), sorted by value. Ten
// characters have two codes; the pair that the encoder's binary search finds
// comes first in the search's path.
inline constexpr std::size_t k_encode_count = 7336;

struct encode_entry {
    char16_t unit;
    u8 lead;
    u8 trail;
};

extern const char16_t k_decode[k_decode_count];
extern const encode_entry k_encode[k_encode_count];

inline constexpr bool is_lead(u8 byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEF);
}

// Index of (lead, trail) in k_decode; the lead must pass is_lead and the
// trail must be 0x40 or above.
inline constexpr std::size_t decode_index(u8 lead, u8 trail) {
    const std::size_t row = lead <= 0x9F ? lead - 0x81u : lead - 0xE0u + 31u;
    return row * 192u + (trail - 0x40u);
}

}  // namespace vmk::cp932
