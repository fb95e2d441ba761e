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

namespace {

// The side planes come in mirrored pairs: right and left are (a, 0, b) and
// (-a, 0, b), bottom and top (0, -c, d) and (0, c, d), as set-up builds them.
// Then a pair's two dots are q + p and q - p with p = a x and q = b z, the
// very values the single test rounds to (negating a product is exact).
struct plane_pairs {
    __m128 a, b, c, d;
    __m128 near_bound, far_bound;
};

bool mirrored_pairs(const cview_volume& v, plane_pairs* out) {
    const vec4& h = v.plane_xy;
    const vec4& z = v.plane_z;
    if (!(h.y == -h.x && z.y == z.x && h.z == -h.w && z.z == z.w)) {
        return false;
    }
    out->a = _mm_set1_ps(h.x);
    out->b = _mm_set1_ps(z.x);
    out->c = _mm_set1_ps(h.w);
    out->d = _mm_set1_ps(z.w);
    out->near_bound = _mm_set1_ps(v.near_bound.z);
    out->far_bound = _mm_set1_ps(v.far_bound.z);
    return true;
}

// One mirrored pair over four boxes: lanes where both planes let the box
// through. `u` and `w` are the pair's in-plane component (x or y) and the z
// component of the centre, `u0`..`u2` and `w0`..`w2` those of the three
// axes. Written out rather than looped so that everything stays in
// registers.
struct pair_terms {
    __m128 plus;
    __m128 minus;
};
inline pair_terms pair_dots(__m128 k_in, __m128 k_z, __m128 u, __m128 w) {
    const __m128 p = _mm_mul_ps(k_in, u);
    const __m128 q = _mm_mul_ps(k_z, w);
    return {_mm_add_ps(q, p), _mm_sub_ps(q, p)};
}
inline __m128 pair_inside(__m128 k_in, __m128 k_z, __m128 u, __m128 w, __m128 u0, __m128 w0,
                          __m128 u1, __m128 w1, __m128 u2, __m128 w2) {
    const pair_terms d = pair_dots(k_in, k_z, u, w);
    const pair_terms a0 = pair_dots(k_in, k_z, u0, w0);
    const pair_terms a1 = pair_dots(k_in, k_z, u1, w1);
    const pair_terms a2 = pair_dots(k_in, k_z, u2, w2);
    const __m128 r_plus =
        _mm_add_ps(_mm_add_ps(simd::abs(a0.plus), simd::abs(a1.plus)), simd::abs(a2.plus));
    const __m128 r_minus =
        _mm_add_ps(_mm_add_ps(simd::abs(a0.minus), simd::abs(a1.minus)), simd::abs(a2.minus));
    return _mm_and_ps(_mm_cmple_ps(d.plus, r_plus), _mm_cmple_ps(d.minus, r_minus));
}

// Lanes x, y and z of four vectors, one vector a lane.
struct lanes3 {
    __m128 x, y, z;
};
inline lanes3 transpose3(__m128 v0, __m128 v1, __m128 v2, __m128 v3) {
    const __m128 t0 = _mm_unpacklo_ps(v0, v1);  // x0 x1 y0 y1
    const __m128 t1 = _mm_unpacklo_ps(v2, v3);  // x2 x3 y2 y3
    const __m128 t2 = _mm_unpackhi_ps(v0, v1);  // z0 z1 w0 w1
    const __m128 t3 = _mm_unpackhi_ps(v2, v3);  // z2 z3 w2 w3
    return {_mm_movelh_ps(t0, t1), _mm_movehl_ps(t1, t0), _mm_movelh_ps(t2, t3)};
}
inline lanes3 row_lanes(const mat4* m, u32 row) {
    return transpose3(vmk::to_m128(m[0].row[row]), vmk::to_m128(m[1].row[row]),
                      vmk::to_m128(m[2].row[row]), vmk::to_m128(m[3].row[row]));
}

// Four boxes, one a lane: the operations of detail::box_record_core in the
// same order, so that every lane rounds as the single test does. The
// answers (1 inside, 0 outside) go to `results`, one a box.
inline void four_boxes(const plane_pairs& v, const cull_box_record* b, const mat4* m, s32* results,
                       float* depths) {
    const lanes3 c = transpose3(vmk::to_m128(b[0].centre), vmk::to_m128(b[1].centre),
                                vmk::to_m128(b[2].centre), vmk::to_m128(b[3].centre));
    const lanes3 r0 = row_lanes(m, 0);
    const lanes3 r1 = row_lanes(m, 1);
    const lanes3 r2 = row_lanes(m, 2);
    const lanes3 r3 = row_lanes(m, 3);
    // The centre as a point: (x row0 + y row1) + (z row2 + row3).
    const auto point = [&](__m128 k0, __m128 k1, __m128 k2, __m128 k3) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.x, k0), _mm_mul_ps(c.y, k1)),
                          _mm_add_ps(_mm_mul_ps(c.z, k2), k3));
    };
    const __m128 px = point(r0.x, r1.x, r2.x, r3.x);
    const __m128 py = point(r0.y, r1.y, r2.y, r3.y);
    const __m128 pz = point(r0.z, r1.z, r2.z, r3.z);
    if (depths != nullptr) {
        _mm_storeu_ps(depths, pz);
    }
    // Axis j is extent j times row j.
    const lanes3 e = transpose3(vmk::to_m128(b[0].extents), vmk::to_m128(b[1].extents),
                                vmk::to_m128(b[2].extents), vmk::to_m128(b[3].extents));
    const __m128 a0z = _mm_mul_ps(e.x, r0.z);
    const __m128 a1z = _mm_mul_ps(e.y, r1.z);
    const __m128 a2z = _mm_mul_ps(e.z, r2.z);
    // Near and far on the reach along z; "inside" comparisons, so that NaN
    // lanes are outside.
    const __m128 reach = _mm_add_ps(_mm_add_ps(simd::abs(a0z), simd::abs(a1z)), simd::abs(a2z));
    __m128 in = _mm_and_ps(_mm_cmple_ps(_mm_sub_ps(pz, reach), v.near_bound),
                           _mm_cmpge_ps(_mm_add_ps(pz, reach), v.far_bound));
    in = _mm_and_ps(in, pair_inside(v.a, v.b, px, pz, _mm_mul_ps(e.x, r0.x), a0z,
                                    _mm_mul_ps(e.y, r1.x), a1z, _mm_mul_ps(e.z, r2.x), a2z));
    in = _mm_and_ps(in, pair_inside(v.c, v.d, py, pz, _mm_mul_ps(e.x, r0.y), a0z,
                                    _mm_mul_ps(e.y, r1.y), a1z, _mm_mul_ps(e.z, r2.y), a2z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(results),
                     _mm_and_si128(_mm_castps_si128(in), _mm_set1_epi32(1)));
}

}  // namespace

void frustum_test_box_records(const cview_volume& view, const cull_box_record* boxes,
                              const mat4* matrices, u32 count, s32* results, float* depths) {
    u32 i = 0;
    plane_pairs pairs;
    if (detail::enabled() && mirrored_pairs(view, &pairs)) {
        for (; i + 4 <= count; i += 4) {
            four_boxes(pairs, boxes + i, matrices + i, results + i,
                       depths != nullptr ? depths + i : nullptr);
        }
    }
    for (; i < count; ++i) {
        results[i] = frustum_test_box_record(view, depths != nullptr ? depths + i : nullptr,
                                             boxes[i], matrices[i]);
    }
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
