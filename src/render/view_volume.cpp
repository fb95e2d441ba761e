#include "src/render/view_volume.h"

#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/mtx.h"
#include "src/render/cull_math.h"

using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::vec4;
namespace simd = culling::simd;

void cview_volume::setup(s32 fov, float near_distance, float far_distance, float aspect) {
    const float t = culling::half_fov_tangent(fov);
    near_overridden = 0;
    const float tx = t * aspect;
    const float ty = t;
    right = simd::normalised3({1.0f, 0.0f, tx, 0.0f});
    left = simd::normalised3({-1.0f, 0.0f, tx, 0.0f});
    bottom = simd::normalised3({0.0f, -1.0f, ty, 0.0f});
    top = simd::normalised3({0.0f, 1.0f, ty, 0.0f});
    near_bound = vec4::splat(-near_distance);
    far_bound = vec4::splat(-far_distance);
    plane_x = {right.x, left.x, bottom.x, top.x};
    plane_y = {right.y, left.y, bottom.y, top.y};
    plane_z = {right.z, left.z, bottom.z, top.z};
    plane_xy = plane_x + plane_y;
}

void cview_volume::override_near(float value) {
    if (near_overridden == 0) {
        saved_near = near_bound;
    }
    near_overridden = 1;
    near_bound = vec4::splat(-value);
}

void cview_volume::restore_near() {
    if (near_overridden != 0) {
        near_bound = saved_near;
        near_overridden = 0;
    }
}

namespace culling {

float half_fov_tangent(s32 fov) {
    // The half angle keeps its sign (arithmetic shift); past a quarter turn
    // the tangent is negative, mirrored about the quarter turn.
    const u32 h = static_cast<u32>(fov >> 1);
    const u32 i = h & 0x3FFFu;
    return (h & 0x4000u) == 0 ? vmk::tan_table[i] : -vmk::tan_table[0x4000u - i];
}

void quaternion_rows(const vec4& q, vec4* row0, vec4* row1, vec4* row2) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    *row0 = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f};
    *row1 = {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f};
    *row2 = {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f};
}

s32 frustum_test_box_pose(const cview_volume& view, float* depth, const cull_box_pose& pose,
                          const mat4& matrix) {
    vec4 r0, r1, r2;
    quaternion_rows(pose.rotation, &r0, &r1, &r2);
    return frustum_test_box_axes(view, depth, pose.position, r0 * pose.extents.x,
                                 r1 * pose.extents.y, r2 * pose.extents.z, matrix);
}

s32 frustum_test_box_record2(const cview_volume& view, float* depth, const cull_box_record& box,
                             const mat4& a, const mat4& b) {
    mat4 m;
    vmk::mtx_mul_affine(&m, a, b);
    return frustum_test_box_record(view, depth, box, m);
}

s32 frustum_test_box_extents2(const cview_volume& view, float* depth, const vec4& centre,
                              const vec4& extents, const mat4& a, const mat4& b) {
    return frustum_test_box_record2(view, depth, cull_box_record{centre, extents}, a, b);
}

s32 frustum_test_box_axes2(const cview_volume& view, float* depth, const vec4& centre,
                           const vec4& axis0, const vec4& axis1, const vec4& axis2, const mat4& a,
                           const mat4& b) {
    mat4 m;
    vmk::mtx_mul_affine(&m, a, b);
    return frustum_test_box_axes(view, depth, centre, axis0, axis1, axis2, m);
}

}  // namespace culling
