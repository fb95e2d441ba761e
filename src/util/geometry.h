// Small geometry on four-float vectors (y up; ground-plane angles from +Z
// toward +X): turning one direction onto another as a quaternion, the heading
// of an orientation, a cubic Hermite curve, the crossing of two lines seen
// from above, and points against oriented boxes.
//
// Quaternions are (x, y, z, w), w the scalar part, applied as v' = v + w t +
// q x t with t = 2 (q x v). Unless stated, functions read x, y, z and answer
// w = 0. Pure functions: nothing allocates or locks; any thread may call.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace util {

using vmk::mat4;
using vmk::s32;
using vmk::vec4;

// Centre, half extents (not negative) and rotation quaternion.
struct oriented_box {
    vec4 centre;
    vec4 half;
    vec4 rotation;
};

inline constexpr float k_sqrt_half = 0.70710677f;

// The shortest rotation turning the unit vector `from` onto the unit vector
// `to` (inputs are not normalised): the identity when they agree (dot above
// 0.99999), a half turn about an axis perpendicular to `from` when they are
// opposite (dot below -0.99999). Stored in *out and returned.
vec4* quat_from_to(vec4* out, const vec4& from, const vec4& to);
// The rotation turning +Z onto the unit `direction`; a direction within 2^-16
// of -Z gives the half turn about +Y.
vec4 quat_from_z(const vec4& direction);
// The turn of +Z onto -Y, (sqrt 1/2, 0, 0, sqrt 1/2).
inline constexpr vec4 quat_z_to_neg_y() { return {k_sqrt_half, 0.0f, 0.0f, k_sqrt_half}; }
// The turn of +Z onto -Z: the half turn about +Y.
inline constexpr vec4 quat_z_to_neg_z() { return {0.0f, 1.0f, 0.0f, 0.0f}; }

// v turned by the quaternion q; w = 0.
vec4 quat_rotate(const vec4& q, const vec4& v);

// The heading of q's turned +Z axis, in signed 16-bit angle units
// (-0x8000 ... 0x8000) and in radians (-pi, pi].
s32 forward_yaw16(const vec4& q);
float forward_yaw(const vec4& q);

// The cubic Hermite curve from p0 (tangent m0) to p1 (tangent m1) at t; w = 0.
vec4 hermite(const vec4& p0, const vec4& m0, const vec4& p1, const vec4& m1, float t);

// Where the ground-plane lines a + s dir_a and b + s dir_b cross, (x, 0, z, 0).
// Parallel lines, or a direction with x = 0, give NaN or infinite lanes.
vec4 line_intersect_xz(const vec4& a, const vec4& dir_a, const vec4& b, const vec4& dir_b);

// The box's world transform: rotation rows of its quaternion, translation the
// centre. Stored in *out and returned.
mat4* transform_from_box(mat4* out, const oriented_box& box);
// The point in the box's own frame, w = 1.
vec4 world_to_box_local(const vec4& point, const oriented_box& box);
// True when the point lies strictly inside the box (a point on a face is out).
bool point_in_box(const vec4& point, const oriented_box& box);

}  // namespace util
