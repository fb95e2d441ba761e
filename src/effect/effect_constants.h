// Constants of the effect units: the default half floats and packed colours
// (computed at start-up), and the up and gravity vectors of the units.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace effect {

struct effect_defaults {
    vmk::u16 half_eight;  // 8.0 as a half float
    vmk::u16 half_one;    // 1.0
    vmk::u32 zero;
    vmk::u32 white;  // ARGB, alpha in the top byte
    vmk::u32 blue;   // red 0, green 0, blue 0.125, alpha 1
};
extern effect_defaults kEffectDefaults;

// A colour from float channels, each clamped to 0..1, times 255, rounded.
vmk::u32 pack_argb(float r, float g, float b, float a);

inline constexpr vmk::vec4 kUpVector{0, 1, 0, 0};
inline constexpr vmk::vec4 kGravityVector{0, -10, 0, 0};

}  // namespace effect
