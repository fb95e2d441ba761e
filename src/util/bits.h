// Bit counts on member masks, a clamped inverse interpolation, an in-place
// sort of (value, key) pairs by key, and two small queries.
//
// Member masks are often kept most-significant-bit first (member i is bit
// 63 - i), so that count_leading_zeros64 yields the first member.
//
// No state; any thread may call (is_main_town_stage asks the stage).
#pragma once

#include <bit>
#include <cstddef>

#include "engine/core/types.h"

namespace util {

using vmk::s32;
using vmk::u32;
using vmk::u64;

inline s32 popcount64(u64 mask) { return std::popcount(mask); }
inline s32 popcount32(u32 mask) { return std::popcount(mask); }
// 63 - index of the highest set bit; 64 for 0.
inline s32 count_leading_zeros64(u64 mask) { return std::countl_zero(mask); }
// 31 - index of the highest set bit; 32 for 0.
inline s32 count_leading_zeros32(u32 mask) { return std::countl_zero(mask); }

// (clamp(value, min(a, b), max(a, b)) - a) / (b - a): 0 at a, 1 at b, in
// either order; a value outside the range gives 0 or 1 exactly. a == b gives
// NaN (0/0).
float normalize_in_range(float value, float a, float b);

// 8 bytes: an opaque value and its key.
struct sort_element {
    u32 value;
    float key;
};
static_assert(sizeof(sort_element) == 8);

// Sorts the first `count` elements ascending by key in place (a quicksort on
// the mean of the end keys; not stable). It recurses into the smaller part
// only, so the depth stays below 32 whatever the keys. Keys are compared as
// floats: NaN keys end up somewhere but the sort still ends.
void sort_by_key(sort_element* elements, u32 count);

// True when the stage action is live and its current stage index is 0 to 4.
bool is_main_town_stage();

// Writes an empty name for the address: a NUL in the first byte when `size`
// is at least 1, nothing otherwise.
void address_name(const void* address, char* buffer, std::size_t size);

}  // namespace util
