// View volumes and the bound records of the frame's drawables.
//
// Frustum: the six planes of a view-projection matrix (row vectors), in the
// order x <= w, x >= -w, y <= w, y >= -w, z <= w, z >= -w (column 3 minus and
// plus columns 0, 1 and 2), each normalised by the length of its normal; a
// plane's sign mask has all-ones lanes where its coefficient is negative.
// The tests read the planes in four-lane columns: planes 0-3, then 4, 5, 4, 5.
//
// Bound records: 32 bytes, the centre (w: radius once transformed) and the
// half extents (w: the category mask as a 32-bit word). Bit 31 of the mask
// word marks an oriented record, which takes two slots: the second slot's
// first 16 bytes are its rotation quaternion. The array is filled from slot 0
// by the scene each frame (the front); fitting writes transformed copies from
// the last slot downwards (the back). Registrations that do not fit, and
// copies that would meet the front, are dropped and counted.
#pragma once

#include <bit>

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

struct alignas(16) gs_box {
    vec4 centre;
    vec4 half;
};

struct alignas(16) gs_frustum {
    vec4 planes[6];
    vec4 signs[6];  // lane bit patterns: all ones where the coefficient is negative
    vec4 corners[8];
    // Planes 0-3 as x, y, z, w columns, then planes 4, 5, 4, 5 the same way.
    vec4 columns[8];
    vec4 column_signs[8];
};

// Builds the frustum of `m`: non-zero when a corner of the last pair (6, 7)
// had no single meeting point (|determinant| <= 2^-16; that corner is zero).
u32 gs_frustum_build(gs_frustum* frustum, const mat4& m);
// 0 outside, 1 inside, 2 crossing.
u32 gs_frustum_test_box(const gs_frustum& frustum, const gs_box& box);
// 1 when no plane has the centre farther than the radius (w) on its outer side.
u32 gs_frustum_test_sphere(const gs_frustum& frustum, const vec4& sphere);
// 1 when the sphere moving along `direction` (t >= 0) touches the volume.
u32 gs_frustum_test_sweep(const gs_frustum& frustum, const vec4& sphere, const vec4& direction);

// ---------------------------------------------------------------- bound records

inline constexpr u32 k_bound_oriented = 0x80000000u;
inline constexpr u32 k_bound_records_default = 32768;

using gs_bound_record = gs_box;

struct gs_bound_array {
    gs_bound_record* records = nullptr;
    u32 capacity = 0;
    u32 front = 0;
    u32 back = 0;
    u32 dropped = 0;  // registrations and copies refused for want of room (this run)
};

gs_bound_array& gs_bounds();
// Allocates n records (128-byte aligned) from the graphics allocator, both
// counts 0: false without a graphics context or memory.
bool gs_bounds_create(u32 n);
// Frees the array; capacity and counts 0.
void gs_bounds_destroy();
void gs_bounds_reset();
// The stored record, or null (counted as dropped) when the array is full.
gs_bound_record* gs_bounds_add_box(const gs_bound_record& record, u32 mask);
// `record` spans two slots (the box, then the quaternion in the first vector).
gs_bound_record* gs_bounds_add_orbox(const gs_bound_record* record, u32 mask);

inline u32 gs_bound_mask(const gs_bound_record& r) { return std::bit_cast<u32>(r.half.w); }

// The exit point of a ray {origin, direction} from the box (see the .cpp).
vec4 gs_ray_box_point(const gs_box& box, const gs_box& ray);
// Centre as a point through m; half extents through |m's rotation rows|;
// w of the centre the length of the new half extents.
void gs_transform_box(gs_box* out, const gs_box& box, const mat4& m);

}  // namespace vmk
