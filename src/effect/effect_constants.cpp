#include "src/effect/effect_constants.h"

#include <cmath>

#include "engine/core/fast_math.h"

namespace effect {

namespace {
vmk::u32 channel(float v) {
    if (!(v > 0.0f)) {
        return 0;  // also NaN
    }
    return v >= 1.0f ? 255u : static_cast<vmk::u32>(std::lround(v * 255.0f));
}
}  // namespace

vmk::u32 pack_argb(float r, float g, float b, float a) {
    return channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

effect_defaults kEffectDefaults = {vmk::float_to_half(8.0f), vmk::float_to_half(1.0f), 0,
                                   pack_argb(1, 1, 1, 1), pack_argb(0, 0, 0.125f, 1)};

}  // namespace effect
