// Quaternion routines. Quaternions are four floats (x, y, z, w), w the scalar
// part; rotation matrices are rows in the row-vector convention (row i holds
// the image of axis i).
#pragma once

#include "engine/core/vec.h"

namespace vmk {

// The quaternion of the rotation rows r0, r1, r2, not normalised: the trace
// case when the trace is not negative, else the case of the largest diagonal
// element (ties to x, then y). A degenerate matrix gives the zero quaternion.
vec4 quat_from_matrix(const vec4& r0, const vec4& r1, const vec4& r2);

}  // namespace vmk

namespace vmk::math {

// Spherical interpolation from q0 to q1 at t along the shorter arc, not
// normalised. A dot product below 2^-23 in magnitude counts as 0; when the
// two lie within about 0.6 degrees of each other (|dot| >= 0.99998474) the
// weights are linear, 1 - t and t. When the dot product is negative, q1's
// weight is negated.
vec4 quat_slerp(const vec4& q0, const vec4& q1, float t);

}  // namespace vmk::math
