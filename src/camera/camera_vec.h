// Small vector helpers the camera classes share: dot and cross products over
// x, y and z, and the view direction with its degenerate answer.
#pragma once

#include "engine/core/vec.h"

namespace camera {

inline float dot3(const vmk::vec4& a, const vmk::vec4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline vmk::vec4 cross3(const vmk::vec4& a, const vmk::vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

inline vmk::vec4 xyz(const vmk::vec4& v) { return {v.x, v.y, v.z, 0.0f}; }

// The unit direction from `from` to `to` (reciprocal square root estimate
// refined once); (0, 0, 1) when the two coincide or the length has no
// finite reciprocal.
vmk::vec4 unit_direction(const vmk::vec4& from, const vmk::vec4& to);

}  // namespace camera
