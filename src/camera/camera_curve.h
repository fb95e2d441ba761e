// Bezier curves of camera control points, evaluated by de Casteljau's
// construction: repeated linear interpolation between neighbouring points
// until one point is left. Curves carry at most 16 control points (the
// sub-cameras of a camera data file); further points are not read. No
// control points give the zero point.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace camera {

inline constexpr vmk::u32 k_max_curve_points = 16;

vmk::vec4 bezier_point(const vmk::vec4* points, vmk::u32 count, float t);
float bezier_value(const float* values, vmk::u32 count, float t);

}  // namespace camera
