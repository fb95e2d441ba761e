// The arithmetic the stage and special cameras share: the axis of a stage
// event area and a point's place along it, de Casteljau curves, bilinear
// weights over an area, the unset point, the springs of the cliff, snow-mobile
// and death cameras and the death camera's fade.
//
// Pure functions over values (the springs change only their record); nothing
// allocates or locks, any thread may call. Every answer is finite for finite
// input; degenerate shapes (an axis of length 0, a curve of no points) give
// the documented fallback instead of a division by zero.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace camera {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

// A stage event area: centre, half extents, rotation quaternion (x, y, z, w)
// and shape (0 box, 1 box turned by the rotation about the centre).
struct event_area {
    vec4 centre;
    vec4 half;
    vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};
    s32 shape = 0;
};

// The axis of an area runs from end a to end b; `across` is the corner
// beside a at the far x side, so a -> across and a -> b span the area's floor.
struct area_axis {
    vec4 a{};
    vec4 b{};
    vec4 across{};
};

// a = (cx - hx, cy - hy, cz + hz), b = centre - half, across = (cx + hx,
// cy - hy, cz + hz); all turned about the centre by the rotation for shape 1.
// w = 0.
area_axis make_area_axis(const event_area& area);

// v turned by the quaternion q (x, y, z, w); w of the answer is 0. A zero
// quaternion leaves v as it is.
vec4 quat_rotate(const vec4& q, const vec4& v);

// The point's place along the axis: its projection from a onto a-b over the
// axis length, limited to 0 ... 1. An axis of length 0 answers 0.
float axis_param(const area_axis& axis, const vec4& point);

// The point of the Bezier curve of `count` control points at t (de
// Casteljau's construction); count 0 gives the zero vector, count 1 the point.
// At most 16 control points take part.
inline constexpr u32 k_curve_max_points = 16;
vec4 curve_point(const vec4* points, u32 count, float t);
float curve_value(const float* values, u32 count, float t);

// The point every stage camera point starts as: (-100, -100, -100, -100).
inline constexpr vec4 k_unset_point{-100.0f, -100.0f, -100.0f, -100.0f};
// Within 2^-16 of the unset point in every component.
bool is_unset_point(const vec4& p);

// Bilinear weights of the point in the area spanned from corner c1 along the
// edges c1 -> c2 and c1 -> c3: with u and v the point's places along the two
// edges (limited to 0 ... 1), the weights of the four stored values are
// (1-u)(1-v), u(1-v), (1-u)v and uv.
struct bilinear {
    float w[4];
};
bilinear bilinear_weights(const vec4& c1, const vec4& c2, const vec4& c3, const vec4& point);

// One spring of a vector or a scalar.
struct vec_spring {
    vec4 value;
    vec4 goal;
    vec4 velocity;
    float stiffness = 0.0f;
    float damping = 0.0f;
};
struct scalar_spring {
    float value = 0.0f;
    float goal = 0.0f;
    float velocity = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
};

// velocity = (goal - value) * stiffness + velocity; velocity -= damping *
// velocity; a velocity component of magnitude not above 2^-126 becomes 0; the
// value lands on the goal component by component when value + velocity comes
// within 2^-16 of it, else moves by the velocity.
void spring_step(vec_spring* s);
// The same for a scalar; a velocity of magnitude below 2^-121 becomes 0.
void spring_step(scalar_spring* s);

// The game-over fade's alpha after `frames` frames: min(frames / 240, 1) x
// 160 for the first 240 frames, then min(160 + (frames - 240) / 180 x 100,
// 255), truncated.
u32 death_fade_alpha(u32 frames);

}  // namespace camera
