// The collision kernels: small pure functions over the shape records of
// ct_records.h that answer a flag, a squared distance, a hit point or a first
// contact. Written for four-lane registers; no state, allocation, lock or
// exception, so any thread may call them.
//
// Conventions:
// - Boolean kernels return 1 (overlap or hit; touching counts) or 0.
// - Distance kernels return the squared distance in all four lanes and write
//   closest points through out pointers (their w lane means nothing).
// - Hit kernels write the hit or entry point; it means something only when
//   the kernel returns 1 (or 2). Sweep kernels return 0 (no contact during the
//   motion), 1 (contact) or 2 (already touching at the start) and write
//   nothing on 0 unless said otherwise.
// - A ray is the first two rows of a capsule record {origin; direction}; a
//   segment is a whole capsule record, its radius ignored.
// - A NaN anywhere in the input makes a test fail: such input finds no hit.
//   Polygons and planes whose normal is not of unit length never count as
//   lying in the plane of anything.
#pragma once

#include "engine/ct/ct_records.h"

// The kernels live in an inline namespace named for their arithmetic, so that
// the scalar form (VMK_CT_SCALAR) can be linked beside the vector form and
// compared with it.
#if defined(VMK_CT_SCALAR)
#define VMK_CT_KERNELS_BEGIN inline namespace ct_scalar {
#else
#define VMK_CT_KERNELS_BEGIN inline namespace ct_sse {
#endif
#define VMK_CT_KERNELS_END }

namespace vmk {
VMK_CT_KERNELS_BEGIN

// Shared helpers.
vec4 ct_dot3(const vec4& a, const vec4& b);  // broadcast
vec4 ct_safe_normalize(const vec4& v);       // zero vector for |v| = 0
vec4 ct_closest_on_edge(const vec4& p, const vec4& a, const vec4& b);
ct_capsule ct_edge_record(const vec4& a, const vec4& b);
// x lies strictly inside the convex polygon v[0..count), count 3 or 4.
u8 ct_inside_polygon(const vec4& x, const vec4* v, u32 count);
void ct_quat_to_matrix(vec4 rows[3], const vec4& q);
inline constexpr vec4 ct_splat3() { return vec4::splat(3.0f); }

// The quadrangle of face 0..5 of a box {centre; half extents}: axis face / 2,
// normal +1 on that axis for even faces and -1 for odd ones, corners
// counter-clockwise about the normal, V0's w = dot(V0, normal). Returns out.
ct_quadrangle* ct_aabox_face(const ct_aabox& box, ct_quadrangle* out, u32 face);
// The point of the oriented box nearest to point.
vec4 orbox_closest_point(const vec4& point, const ct_orbox& box);

// Closest points and distances.
vec4 ct_closest_segment_segment(vec4* on_a, vec4* on_b, const ct_capsule& a, const ct_capsule& b);
vec4 ct_closest_ray_ray(vec4* on_a, vec4* on_b, const ct_capsule& a, const ct_capsule& b);
vec4 ct_closest_ray_segment(vec4* on_ray, vec4* on_segment, const ct_capsule& ray,
                            const ct_capsule& segment);
vec4 ct_closest_point_quadrangle(vec4* out, const vec4& p, const ct_quadrangle& q);
vec4 ct_closest_point_triangle(vec4* out, const vec4& p, const ct_triangle& t);
vec4 ct_distance_sq_point_quadrangle(const vec4& p, const ct_quadrangle& q);
vec4 ct_distance_sq_point_triangle(const vec4& p, const ct_triangle& t);
u8 ct_nearer_by_w(const vec4& a, const vec4& b);  // b.w < a.w

// Rays and segments.
u8 ct_ray_aabox(vec4* out, const ct_aabox& box, const ct_capsule& ray);
u8 ct_ray_orbox(vec4* out, const ct_orbox& box, const ct_capsule& ray);
u8 ct_test_ray_orbox(const ct_orbox& box, const ct_capsule& ray);
u8 ct_intersect_segment_sphere(vec4* out, const ct_sphere& sphere, const ct_capsule& segment);
u8 ct_intersect_segment_capsule(vec4* out, const ct_capsule& segment, const ct_capsule& capsule);
u8 ct_intersect_segment_quadrangle(vec4* out, const ct_capsule& segment, const ct_quadrangle& q);
u8 ct_intersect_segment_triangle(vec4* out, const ct_capsule& segment, const ct_triangle& t);
u8 ct_overlap_segment_quadrangle(const ct_capsule& segment, const ct_quadrangle& q);
u8 ct_overlap_segment_triangle(const ct_capsule& segment, const ct_triangle& t);
u8 ct_overlap_aabox_segment(const ct_capsule& segment, const ct_aabox& box);
u8 ct_overlap_orbox_segment(const ct_orbox& box, const ct_capsule& segment);
u8 ct_overlap_plane_quadrangle(const ct_plane& plane, const ct_quadrangle& q);
u8 ct_overlap_plane_triangle(const ct_plane& plane, const ct_triangle& t);

// Segment hits that report a start inside the solid: 0 no hit, 1 entry at
// out, 2 the start lies inside (out = start). The front kernels accept only
// segments heading against the normal and return 0 or 1.
u32 ct_hit_segment_aabox(vec4* out, const ct_capsule& segment, const ct_aabox& box);
u32 ct_hit_segment_orbox(vec4* out, const ct_capsule& segment, const ct_orbox& box);
u32 ct_hit_segment_sphere(vec4* out, const ct_capsule& segment, const ct_sphere& sphere);
u32 ct_hit_segment_capsule(vec4* out, const ct_capsule& segment, const ct_capsule& capsule);
u32 ct_hit_segment_plane_front(vec4* out, const ct_capsule& segment, const ct_plane& plane);
u32 ct_hit_segment_quadrangle_front(vec4* out, const ct_capsule& segment, const ct_quadrangle& q);
u32 ct_hit_segment_triangle_front(vec4* out, const ct_capsule& segment, const ct_triangle& t);
u32 ct_intersect_segment_plane(vec4* out, const ct_capsule& segment, const ct_plane& plane);

// Coplanar clipping: the subject lies in the clipping polygon's plane (not
// checked), the clipping polygon runs counter-clockwise about its normal.
u8 ct_clip_segment_quadrangle(vec4* out, const ct_capsule& segment, const ct_quadrangle& q);
u8 ct_clip_segment_triangle(vec4* out, const ct_capsule& segment, const ct_triangle& t);
u8 ct_overlap_coplanar_segment_quadrangle(const ct_capsule& segment, const ct_quadrangle& q);
u8 ct_overlap_coplanar_segment_triangle(const ct_capsule& segment, const ct_triangle& t);
u8 ct_clip_face_quadrangle(vec4* out, const ct_quadrangle& subject, const ct_quadrangle& clip);
u8 ct_clip_face_triangle(vec4* out, const ct_triangle& subject, const ct_quadrangle& clip);
u8 ct_clip_triangle_triangle(vec4* out, const ct_triangle& subject, const ct_triangle& clip);
u8 ct_overlap_coplanar_quadrangles(const ct_quadrangle& subject, const ct_quadrangle& clip);
u8 ct_overlap_coplanar_triangles(const ct_triangle& subject, const ct_triangle& clip);
u8 ct_overlap_coplanar_triangle_quadrangle(const ct_triangle& subject, const ct_quadrangle& clip);

// Box overlaps.
u8 ct_overlap_aabox_capsule(const ct_aabox& box, const ct_capsule& capsule);
u8 ct_overlap_orbox_capsule(const ct_orbox& box, const ct_capsule& capsule);
u8 ct_overlap_aabox_orbox(const ct_aabox& a, const ct_orbox& b);
u8 ct_overlap_orbox_orbox(const ct_orbox& a, const ct_orbox& b);
u8 ct_overlap_aabox_quadrangle(const ct_aabox& box, const ct_quadrangle& q);
u8 ct_overlap_aabox_triangle(const ct_aabox& box, const ct_triangle& t);
u8 ct_overlap_orbox_quadrangle(const ct_orbox& box, const ct_quadrangle& q);
u8 ct_overlap_orbox_triangle(const ct_orbox& box, const ct_triangle& t);

// Polygon overlaps.
u8 ct_overlap_sphere_quadrangle(const ct_sphere& sphere, const ct_quadrangle& q);
u8 ct_overlap_sphere_triangle(const ct_sphere& sphere, const ct_triangle& t);
u8 ct_overlap_capsule_quadrangle(const ct_capsule& capsule, const ct_quadrangle& q);
u8 ct_overlap_capsule_triangle(const ct_capsule& capsule, const ct_triangle& t);
u8 ct_overlap_capsule_quadrangle_edges(const ct_capsule& capsule, const ct_quadrangle& q);
u8 ct_overlap_capsule_triangle_edges(const ct_capsule& capsule, const ct_triangle& t);
u8 ct_overlap_quadrangle_quadrangle(const ct_quadrangle& a, const ct_quadrangle& b);
u8 ct_overlap_triangle_triangle(const ct_triangle& a, const ct_triangle& b);
u8 ct_overlap_triangle_quadrangle(const ct_triangle& a, const ct_quadrangle& b);

// Moving spheres: out centre at contact and contact point (the sphere kernels
// write the time in place of the point).
u32 ct_sweep_sphere_aabox(vec4* centre, vec4* contact, const ct_sweep& s, const ct_aabox& box);
u32 ct_sweep_sphere_orbox(vec4* centre, vec4* contact, const ct_sweep& s, const ct_orbox& box);
u32 ct_sweep_sphere_capsule(vec4* centre, vec4* contact, const ct_sweep& s, const ct_capsule& c);
u32 ct_sweep_sphere_segment(vec4* centre, vec4* contact, const ct_sweep& s,
                            const ct_capsule& segment);
u32 ct_sweep_sphere_plane(vec4* centre, vec4* contact, const ct_sweep& s, const ct_plane& plane);
u32 ct_sweep_sphere_quadrangle(vec4* centre, vec4* contact, const ct_sweep& s,
                               const ct_quadrangle& q);
u32 ct_sweep_sphere_triangle(vec4* centre, vec4* contact, const ct_sweep& s, const ct_triangle& t);
u32 ct_sweep_sphere_quadrangle_edges(vec4* centre, vec4* contact, const ct_sweep& s,
                                     const ct_quadrangle& q);
u32 ct_sweep_sphere_triangle_edges(vec4* centre, vec4* contact, const ct_sweep& s,
                                   const ct_triangle& t);
u32 ct_sweep_sphere_quadrangle_face(vec4* centre, vec4* contact, const ct_sweep& s,
                                    const ct_quadrangle& q);
u32 ct_sweep_sphere_triangle_face(vec4* centre, vec4* contact, const ct_sweep& s,
                                  const ct_triangle& t);
u32 ct_sweep_sphere_sphere(vec4* centre, vec4* time, const ct_sweep& s, const ct_sphere& sphere);
u32 ct_sweep_moving_spheres(vec4* centre_a, vec4* centre_b, vec4* time, const ct_sweep& a,
                            const ct_sweep& b);
u32 ct_sweep_sphere_moving_aabox(vec4* sphere_centre, vec4* box_centre, vec4* time,
                                 const ct_sweep& s, const ct_moving_aabox& box);

// Moving boxes: out centre at contact, contact point, time in [0, 1].
u32 ct_sweep_aabox_aabox(vec4* centre_a, vec4* centre_b, vec4* time, const ct_moving_aabox& a,
                         const ct_moving_aabox& b);
u32 ct_sweep_aabox_plane(vec4* centre, vec4* contact, vec4* time, const ct_moving_aabox& box,
                         const ct_plane& plane);
u32 ct_sweep_aabox_orbox(vec4* centre, vec4* contact, vec4* time, const ct_moving_aabox& box,
                         const ct_orbox& still);
u32 ct_sweep_aabox_quadrangle(vec4* centre, vec4* contact, vec4* time, const ct_moving_aabox& box,
                              const ct_quadrangle& q);
u32 ct_sweep_aabox_triangle(vec4* centre, vec4* contact, vec4* time, const ct_moving_aabox& box,
                            const ct_triangle& t);
// Polygon corners meeting the box's leading faces and box edges meeting
// polygon edges only: 1 with the earliest such contact, else 0.
u32 ct_sweep_aabox_quadrangle_features(vec4* centre, vec4* contact, vec4* time,
                                       const ct_moving_aabox& box, const ct_quadrangle& q);
u32 ct_sweep_aabox_triangle_features(vec4* centre, vec4* contact, vec4* time,
                                     const ct_moving_aabox& box, const ct_triangle& t);

VMK_CT_KERNELS_END
}  // namespace vmk
