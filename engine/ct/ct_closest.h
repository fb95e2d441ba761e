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

// Records free of NaN and infinity in every lane the kernels read (w lanes
// that carry no scalar are left out). Every public kernel that answers a hit
// checks its records first: min and max drop a NaN lane, and a test over some
// of the lanes would miss one, so the check keeps such input from finding
// anything. Coordinates whose sum overflows are refused the same way.
inline f4 xyz(f4 a) { return ct_simd::with_w(a, ct_simd::zero()); }
inline bool valid(const ct_sphere& s) { return ct_simd::finite(ct_simd::load(s.centre)); }
inline bool valid_ray(const ct_capsule& r) {
    return ct_simd::finite3(ct_simd::load(r.p0) + ct_simd::load(r.axis));
}
// A segment's radius lane is ignored.
inline bool valid_segment(const ct_capsule& c) {
    using namespace ct_simd;
    return finite(xyz(load(c.p0)) + xyz(load(c.axis)) + load(c.p1));
}
inline bool valid(const ct_capsule& c) {
    using namespace ct_simd;
    return finite(load(c.p0) + xyz(load(c.axis)) + load(c.p1));
}
inline bool valid(const ct_sweep& s) {
    using namespace ct_simd;
    return valid(static_cast<const ct_capsule&>(s)) && finite3(load(s.motion));
}
inline bool valid(const ct_aabox& b) {
    using namespace ct_simd;
    return finite(load(b.centre) + xyz(load(b.half)));
}
inline bool valid(const ct_orbox& b) {
    using namespace ct_simd;
    return finite(load(b.centre) + xyz(load(b.half)) + load(b.rotation));
}
inline bool valid(const ct_triangle& t) {
    using namespace ct_simd;
    return finite(xyz(load(t.normal)) + load(t.v[0]) + xyz(load(t.v[1])) + xyz(load(t.v[2])));
}
inline bool valid(const ct_quadrangle& q) {
    using namespace ct_simd;
    return finite(xyz(load(q.normal)) + load(q.v[0]) + xyz(load(q.v[1])) + xyz(load(q.v[2])) +
                  xyz(load(q.v[3])));
}
inline bool valid(const ct_plane& p) {
    using namespace ct_simd;
    return finite(xyz(load(p.normal)) + load(p.point));
}
inline bool valid(const ct_moving_aabox& b) {
    using namespace ct_simd;
    return finite3(load(b.centre) + load(b.half) + load(b.motion));
}

}  // namespace ct_detail
VMK_CT_KERNELS_END
}  // namespace vmk
