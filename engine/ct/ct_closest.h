// Register forms of the kernels that other kernels of engine/ct call inside
// their loops. Internal to engine/ct.
#pragma once

#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_simd.h"

namespace vmk {
VMK_CT_KERNELS_BEGIN
namespace ct_detail {

using ct_simd::f4;
using ct_simd::seg4;

// Corner `code` (bit i selects +half_i) of a box.
f4 box_corner(f4 centre, f4 half, u32 code);
// Face 0..5 of a box: four corners counter-clockwise about the outward normal,
// V0's w holding the plane offset.
void box_face(f4 centre, f4 half, u32 face, f4* corners, f4* normal);
// Squared distance (broadcast) between two segments, lengths from the w lane
// of their end rows.
f4 closest_segment_segment(f4* on_a, f4* on_b, const seg4& a, const seg4& b);

// Ray {o, d} against the box {c (bounding radius in w), h}: the entry point.
bool ray_aabox(f4* out, f4 c, f4 h, f4 o, f4 d);
// Segment against the sphere {centre, radius in w}: the entry point.
bool intersect_segment_sphere(f4* out, f4 sphere, const seg4& s);
bool intersect_segment_capsule(f4* out, const seg4& s, const seg4& capsule);
// Segment against a polygon: the point where it meets it.
template <int N>
bool intersect_segment_polygon(f4* out, const seg4& s, const ct_simd::polygon<N>& poly);
// Segment a -> b against the box {c, h} (separating axes).
bool overlap_box_segment(f4 a, f4 b, f4 c, f4 h);

// Box {c, h} against a capsule.
bool overlap_aabox_capsule(f4 c, f4 h, const seg4& capsule);
// Box {c, h} against a polygon.
template <int N>
bool overlap_aabox_polygon(f4 c, f4 h, const ct_simd::polygon<N>& poly);
// The bounds of a polygon's vertices.
template <int N>
void polygon_bounds(const ct_simd::polygon<N>& poly, f4* centre, f4* half);
// Boxes {ca with radius, ha} and {cb with radius, hb}, B's axes the columns of
// r and its centre t in A's frame.
bool overlap_box_box(f4 ca, f4 ha, f4 cb, f4 hb, const ct_simd::mat3& r, f4 t);

}  // namespace ct_detail
VMK_CT_KERNELS_END
}  // namespace vmk
