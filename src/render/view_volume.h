// The view volume of the camera applied last, the global culling switch and
// the view-volume tests of points, spheres and oriented boxes.
//
// View space looks along negative z: everything in front of the camera has a
// negative z. Matrices are four rows applied to row vectors (a point is
// x row0 + y row1 + z row2 + row3, a direction leaves row3 out). A box is a
// centre and three half-axis vectors (already rotated and scaled), a sphere a
// centre and a radius; the fourth lane of centres and axes is ignored.
//
// Every test answers 0 outside (cull), 1 visible or partly visible, 2 while
// the culling switch is 0 (draw as if visible). The optional `depth` (may be
// null) receives the view-space z of the tested centre before the switch is
// looked at. A bound whose nearest point lies exactly on a side plane counts
// as visible; a bound wholly between the eye and the near plane, or wholly
// beyond the far plane, is outside. Bounds with a NaN answer 0.
//
// Threads: the thread that applies the camera calls setup (and the near
// override); any thread may test afterwards. No lock is taken: readers rely on
// the frame's phase order (the camera phase ends before bounds are tested).
// The switch is written once per frame by the main thread.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/render/cull_math.h"

class cview_volume {
public:
    virtual ~cview_volume() = default;

    // Rebuilds the volume: fov the vertical field of view as a 16-bit angle
    // (0x10000 a full turn), near and far positive distances, aspect the
    // width over the height. Clears a near override.
    void setup(vmk::s32 fov, float near_distance, float far_distance, float aspect);

    // A temporary near distance: the first override saves the bound in force,
    // so nested overrides restore the outermost one's. Restore does nothing
    // when no override is in force.
    void override_near(float value);
    void restore_near();

    // Unit outward normals of the side planes (w 0); every plane passes
    // through the eye, so a point is outside when dot(normal, p) exceeds the
    // allowed margin.
    vmk::vec4 right;
    vmk::vec4 left;
    vmk::vec4 bottom;
    vmk::vec4 top;
    // -near and -far in all four lanes.
    vmk::vec4 near_bound;
    vmk::vec4 far_bound;
    // The x, y and z components of the four side planes in the order right,
    // left, bottom, top, so that one multiply-add sequence tests all four.
    vmk::vec4 plane_x;
    vmk::vec4 plane_y;
    vmk::vec4 plane_z;
    vmk::vec4 saved_near;
    vmk::s32 near_overridden = 0;
    // plane_x + plane_y: the right and left planes have no y component and
    // the bottom and top planes no x component, so the four dots of a point
    // p are plane_xy * (p.x, p.x, p.y, p.y) + plane_z * p.z, the same values
    // with one multiply-add less.
    vmk::vec4 plane_xy;
};

// A box axis-aligned in model space: centre and half extents (32 bytes).
struct cull_box_record {
    vmk::vec4 centre;
    vmk::vec4 extents;
};

// A box placed by a pose: position, half extents and the rotation quaternion
// (x, y, z, w) (48 bytes).
struct cull_box_pose {
    vmk::vec4 position;
    vmk::vec4 extents;
    vmk::vec4 rotation;
};

namespace culling {

// The one view volume of the run (null before start-up and after shutdown;
// the camera skips its set-up while it is null).
inline constinit cview_volume* g_view_volume = nullptr;

// The culling switch: 1 at start; 0 while culling is switched off. Relaxed
// loads: the value only changes between frames.
inline constinit std::atomic<vmk::s32> g_enabled{1};

// The tangent of half of `fov` (a 16-bit angle), from the engine's table.
float half_fov_tangent(vmk::s32 fov);

// The view-space and one-matrix forms are defined inline below.

// A model-space box given by a pose, placed by `matrix`: axis k is row k of
// the quaternion's rotation times extent k.
vmk::s32 frustum_test_box_pose(const cview_volume& view, float* depth, const cull_box_pose& pose,
                               const vmk::mat4& matrix);

// Placed by `a` and then `b` (their affine product).
vmk::s32 frustum_test_box_record2(const cview_volume& view, float* depth,
                                  const cull_box_record& box, const vmk::mat4& a,
                                  const vmk::mat4& b);
vmk::s32 frustum_test_box_extents2(const cview_volume& view, float* depth, const vmk::vec4& centre,
                                   const vmk::vec4& extents, const vmk::mat4& a,
                                   const vmk::mat4& b);
vmk::s32 frustum_test_box_axes2(const cview_volume& view, float* depth, const vmk::vec4& centre,
                                const vmk::vec4& axis0, const vmk::vec4& axis1,
                                const vmk::vec4& axis2, const vmk::mat4& a, const vmk::mat4& b);

// Many boxes at once: box i placed by matrices[i]. results[i] is what
// frustum_test_box_record answers for that box (bit for bit the same
// computation) and depths[i] (depths may be null) its centre's view z. The
// boxes are taken four at a time, each lane of the four-lane code one box;
// a count that is no multiple of four ends with single tests. Nothing is
// written for a count of 0.
void frustum_test_box_records(const cview_volume& view, const cull_box_record* boxes,
                              const vmk::mat4* matrices, vmk::u32 count, vmk::s32* results,
                              float* depths);

// The rotation rows of a quaternion (x, y, z, w); w lanes 0.
void quaternion_rows(const vmk::vec4& q, vmk::vec4* row0, vmk::vec4* row1, vmk::vec4* row2);

namespace detail {
namespace simd = culling::simd;

// The four side planes for one point or direction: lane k is dot(plane k, p).
inline __m128 side_dots(const cview_volume& v, __m128 p) {
    return _mm_add_ps(_mm_mul_ps(vmk::to_m128(v.plane_xy), _mm_shuffle_ps(p, p, 0x50)),
                      _mm_mul_ps(vmk::to_m128(v.plane_z), simd::splat_z(p)));
}

inline bool enabled() { return culling::g_enabled.load(std::memory_order_relaxed) != 0; }

// The core box test in view space. The near and far checks use lane z of
// c -/+ (|a0| + |a1| + |a2|); every comparison is written as the "inside"
// one, so that a NaN bound is outside.
inline vmk::s32 box_core(const cview_volume& v, float* depth, __m128 c, __m128 a0, __m128 a1,
                         __m128 a2) {
    if (depth != nullptr) {
        _mm_store_ss(depth, simd::splat_z(c));
    }
    if (!enabled()) {
        return 2;
    }
    const __m128 reach = _mm_add_ps(_mm_add_ps(simd::abs(a0), simd::abs(a1)), simd::abs(a2));
    const __m128 z_in = _mm_and_ps(_mm_cmple_ps(_mm_sub_ps(c, reach), vmk::to_m128(v.near_bound)),
                                   _mm_cmpge_ps(_mm_add_ps(c, reach), vmk::to_m128(v.far_bound)));
    const __m128 d = side_dots(v, c);
    const __m128 r =
        _mm_add_ps(_mm_add_ps(simd::abs(side_dots(v, a0)), simd::abs(side_dots(v, a1))),
                   simd::abs(side_dots(v, a2)));
    return (_mm_movemask_ps(_mm_cmple_ps(d, r)) == 0xF) & ((_mm_movemask_ps(z_in) >> 2) & 1);
}

inline vmk::s32 sphere_core(const cview_volume& v, float* depth, __m128 c, float radius) {
    if (depth != nullptr) {
        _mm_store_ss(depth, simd::splat_z(c));
    }
    if (!enabled()) {
        return 2;
    }
    const __m128 r = _mm_set1_ps(radius);
    const __m128 z_in = _mm_and_ps(_mm_cmple_ps(_mm_sub_ps(c, r), vmk::to_m128(v.near_bound)),
                                   _mm_cmpge_ps(_mm_add_ps(c, r), vmk::to_m128(v.far_bound)));
    const __m128 d = side_dots(v, c);
    return (_mm_movemask_ps(_mm_cmple_ps(d, r)) == 0xF) & ((_mm_movemask_ps(z_in) >> 2) & 1);
}

inline vmk::s32 box_record_core(const cview_volume& v, float* depth, const cull_box_record& box,
                                const vmk::mat4& m) {
    const __m128 e = vmk::to_m128(box.extents);
    return box_core(v, depth, simd::point(m, vmk::to_m128(box.centre)),
                    _mm_mul_ps(simd::splat_x(e), vmk::to_m128(m.row[0])),
                    _mm_mul_ps(simd::splat_y(e), vmk::to_m128(m.row[1])),
                    _mm_mul_ps(simd::splat_z(e), vmk::to_m128(m.row[2])));
}

}  // namespace detail

// View-space bounds.
inline vmk::s32 frustum_test_box(const cview_volume& view, float* depth, const vmk::vec4& centre,
                                 const vmk::vec4& axis0, const vmk::vec4& axis1,
                                 const vmk::vec4& axis2) {
    return detail::box_core(view, depth, vmk::to_m128(centre), vmk::to_m128(axis0),
                            vmk::to_m128(axis1), vmk::to_m128(axis2));
}

inline vmk::s32 frustum_test_point(const cview_volume& view, float* depth, const vmk::vec4& point) {
    return detail::sphere_core(view, depth, vmk::to_m128(point), 0.0f);
}

inline vmk::s32 frustum_test_view_sphere(const cview_volume& view, float* depth,
                                         const vmk::vec4& centre, float radius) {
    return detail::sphere_core(view, depth, vmk::to_m128(centre), radius);
}

// Model-space bounds placed by `matrix`: the centre is transformed as a
// point, the radius is kept, the axes are transformed as directions.
inline vmk::s32 frustum_test_sphere(const cview_volume& view, float* depth, const vmk::vec4& centre,
                                    float radius, const vmk::mat4& matrix) {
    return detail::sphere_core(view, depth, culling::simd::point(matrix, vmk::to_m128(centre)),
                               radius);
}

// `sphere`: x, y, z, radius.
inline vmk::s32 frustum_test_sphere_record(const cview_volume& view, float* depth,
                                           const vmk::vec4& sphere, const vmk::mat4& matrix) {
    return detail::sphere_core(view, depth, culling::simd::point(matrix, vmk::to_m128(sphere)),
                               sphere.w);
}

inline vmk::s32 frustum_test_box_record(const cview_volume& view, float* depth,
                                        const cull_box_record& box, const vmk::mat4& matrix) {
    return detail::box_record_core(view, depth, box, matrix);
}

inline vmk::s32 frustum_test_box_axes(const cview_volume& view, float* depth,
                                      const vmk::vec4& centre, const vmk::vec4& axis0,
                                      const vmk::vec4& axis1, const vmk::vec4& axis2,
                                      const vmk::mat4& matrix) {
    return detail::box_core(view, depth, culling::simd::point(matrix, vmk::to_m128(centre)),
                            culling::simd::direction(matrix, vmk::to_m128(axis0)),
                            culling::simd::direction(matrix, vmk::to_m128(axis1)),
                            culling::simd::direction(matrix, vmk::to_m128(axis2)));
}

}  // namespace culling
