// The place tables of the map and game-flow screens: display names of some
// places, and how far from an entrance point the player may stand at some
// places, both by the place's stage key. The name rows lead to bound-string
// pointers of the string table (several rows share one), so a change of
// language reaches them without touching the table.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace stage {

struct PlaceNameRow {
    vmk::HashedName key;
    const char* const* name;  // a bound-string pointer
};

struct PlaceEntranceRow {
    vmk::HashedName key;
    float scale;
};

inline constexpr vmk::u32 k_place_names = 21;
inline constexpr vmk::u32 k_place_entrances = 9;

extern const PlaceNameRow kPlaceNameTable[k_place_names];
extern const PlaceEntranceRow kPlaceEntranceTable[k_place_entrances];

// The text the first row with an equal key leads to now; null when no row has it.
const char* place_name(const vmk::HashedName& key);
// The scale of the first row with an equal key; false (scale untouched) when none.
bool place_entrance_scale(const vmk::HashedName& key, float* scale);

}  // namespace stage
