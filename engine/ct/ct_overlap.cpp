// Box overlaps (against capsules, boxes and polygons) and polygon overlaps
// (against spheres, capsules and polygons).
#include "engine/ct/ct_closest.h"

namespace vmk {
VMK_CT_KERNELS_BEGIN

using namespace ct_simd;

namespace ct_detail {

// Box {c, h} against a capsule; the capsule is a sphere of radius rho moving
// from p0 to p1 through the box grown by rho.
bool overlap_aabox_capsule(f4 c, f4 h, const seg4& cap) {
    const f4 rho = bw(cap.p0);
    const f4 grown = h + rho;
    f4 g;
    if (!ray_aabox(&g, with_w(c, vsqrt(dot3(grown, grown))), grown, cap.p0, cap.axis)) return false;
    if (!all(dot3(cap.p0 - g, cap.p1 - g) <= zero())) return false;
    const u32 u = bits(g < c - h) & 7;
    const u32 v = bits(g > c + h) & 7;
    const u32 m = u | v;
    if (m == 0 || (m & (m - 1)) == 0) return true;
    const f4 r2 = rho * rho;
    auto edge_within = [&](u32 from, u32 to) {
        f4 pa, pb;
        const seg4 e = edge_segment(box_corner(c, h, from), box_corner(c, h, to));
        return all(closest_segment_segment(&pa, &pb, cap, e) <= r2);
    };
    if (m != 7) return edge_within(u ^ 7, v);
    return edge_within(v, v ^ 1) || edge_within(v, v ^ 2) || edge_within(v, v ^ 4);
}

// The bounds of a polygon's vertices: centre and half extents.
template <int N>
void polygon_bounds(const polygon<N>& poly, f4* centre, f4* half) {
    f4 lo = poly.v[0], hi = poly.v[0];
    for (int i = 1; i < N; ++i) {
        lo = vmin(lo, poly.v[i]);
        hi = vmax(hi, poly.v[i]);
    }
    *centre = (lo + hi) * 0.5f;
    *half = (hi - lo) * 0.5f;
}

template <int N>
bool overlap_aabox_polygon(f4 c, f4 h, const polygon<N>& poly) {
    if (!all(vabs(dot3(poly.n, c) - poly.d) <= dot3(vabs(poly.n), h))) return false;
    f4 pc, ph;
    polygon_bounds(poly, &pc, &ph);
    if (!all3(vabs(pc - c) <= h + ph)) return false;
    for (int i = 0; i < N; ++i) {
        if (overlap_box_segment(poly.v[i], poly.v[(i + 1) % N], c, h)) return true;
    }
    // The twelve box edges: from each corner without bit `axis` to the corner with it.
    for (u32 axis = 1; axis < 8; axis <<= 1) {
        for (u32 code = 0; code < 8; ++code) {
            if (code & axis) continue;
            f4 x;
            const seg4 e = edge_segment(box_corner(c, h, code), box_corner(c, h, code | axis));
            if (intersect_segment_polygon(&x, e, poly)) return true;
        }
    }
    return false;
}
template bool overlap_aabox_polygon(f4, f4, const polygon<3>&);
template bool overlap_aabox_polygon(f4, f4, const polygon<4>&);
template void polygon_bounds(const polygon<3>&, f4*, f4*);
template void polygon_bounds(const polygon<4>&, f4*, f4*);

// Fifteen-axis separating test of box A {ha} against box B {hb} whose axes in
// A's frame are the columns of r and whose centre is at t.
bool overlap_boxes_sat(f4 ha, f4 hb, const mat3& r, f4 t) {
    const f4 a0 = vabs(r.r0), a1 = vabs(r.r1), a2 = vabs(r.r2);
    // A's axes.
    const f4 rb_a = bx(hb) * vabs(r.c0) + by(hb) * vabs(r.c1) + bz(hb) * vabs(r.c2);
    if (!all3(vabs(t) <= ha + rb_a)) return false;
    // B's axes.
    const f4 tb = bx(t) * r.r0 + by(t) * r.r1 + bz(t) * r.r2;
    const f4 ra_b = bx(ha) * a0 + by(ha) * a1 + bz(ha) * a2;
    if (!all3(vabs(tb) <= ra_b + hb)) return false;
    // A_i x B_j, j over the lanes.
    const f4 hb1 = swizzle<1, 0, 0, 3>(hb), hb2 = swizzle<2, 2, 1, 3>(hb);
    auto rb = [&](f4 ai) { return hb1 * swizzle<2, 2, 1, 3>(ai) + hb2 * swizzle<1, 0, 0, 3>(ai); };
    const f4 tx = bx(t), ty = by(t), tz = bz(t);
    if (!all3(vabs(tz * r.r1 - ty * r.r2) <= by(ha) * a2 + bz(ha) * a1 + rb(a0))) return false;
    if (!all3(vabs(tx * r.r2 - tz * r.r0) <= bx(ha) * a2 + bz(ha) * a0 + rb(a1))) return false;
    if (!all3(vabs(ty * r.r0 - tx * r.r1) <= bx(ha) * a1 + by(ha) * a0 + rb(a2))) return false;
    return true;
}

bool overlap_box_box(f4 ca, f4 ha, f4 cb, f4 hb, const mat3& r, f4 t) {
    const f4 ra = bw(ca), rb = bw(cb);
    const f4 d2 = distance_sq(ca, cb);
    if (!all((ra + rb) * (ra + rb) >= d2)) return false;
    const f4 inner = hmin3(ha) + hmin3(hb);
    if (all(d2 <= inner * inner)) return true;
    return overlap_boxes_sat(ha, hb, r, t);
}

}  // namespace ct_detail

using namespace ct_detail;

u8 ct_overlap_aabox_capsule(const ct_aabox& box, const ct_capsule& capsule) {
    if (!valid(box) || !valid(capsule)) return 0;
    return overlap_aabox_capsule(load(box.centre), load(box.half), load(capsule));
}

u8 ct_overlap_orbox_capsule(const ct_orbox& box, const ct_capsule& capsule) {
    if (!valid(box) || !valid(capsule)) return 0;
    const mat3 r = quat_to_matrix(load(box.rotation));
    const f4 c = load(box.centre);
    const f4 p0 = load(capsule.p0);
    const f4 a = with_w(mul_transposed(r, p0 - c), p0);
    const f4 b = mul_transposed(r, load(capsule.p1) - c);
    const f4 e = b - a;
    const seg4 local = {a, safe_normalize(e), with_w(b, vsqrt(dot3(e, e)))};
    return overlap_aabox_capsule(with_w(zero(), c), load(box.half), local);
}

u8 ct_overlap_aabox_orbox(const ct_aabox& a, const ct_orbox& b) {
    if (!valid(a) || !valid(b)) return 0;
    const mat3 r = quat_to_matrix(load(b.rotation));
    const f4 ca = load(a.centre), cb = load(b.centre);
    return overlap_box_box(ca, load(a.half), cb, load(b.half), r, cb - ca);
}

u8 ct_overlap_orbox_orbox(const ct_orbox& a, const ct_orbox& b) {
    if (!valid(a) || !valid(b)) return 0;
    const mat3 ra = quat_to_matrix(load(a.rotation));
    const mat3 rb = quat_to_matrix(load(b.rotation));
    // B's axes in A's frame: R = Ra^T * Rb, column j = Ra^T * (column j of Rb).
    const f4 c0 = mul_transposed(ra, rb.c0), c1 = mul_transposed(ra, rb.c1),
             c2 = mul_transposed(ra, rb.c2);
    const float m[3][3] = {{lane(c0, 0), lane(c1, 0), lane(c2, 0)},
                           {lane(c0, 1), lane(c1, 1), lane(c2, 1)},
                           {lane(c0, 2), lane(c1, 2), lane(c2, 2)}};
    const f4 ca = load(a.centre), cb = load(b.centre);
    return overlap_box_box(ca, load(a.half), cb, load(b.half), make_mat3(m),
                           mul_transposed(ra, cb - ca));
}

u8 ct_overlap_aabox_quadrangle(const ct_aabox& box, const ct_quadrangle& q) {
    if (!valid(box) || !valid(q)) return 0;
    return overlap_aabox_polygon(load(box.centre), load(box.half), load(q));
}

u8 ct_overlap_aabox_triangle(const ct_aabox& box, const ct_triangle& t) {
    if (!valid(box) || !valid(t)) return 0;
    return overlap_aabox_polygon(load(box.centre), load(box.half), load(t));
}

namespace {

// The polygon taken into the box's frame, the box then an aabox at the origin.
template <int N>
bool overlap_orbox_polygon(const ct_orbox& box, polygon<N> poly) {
    const mat3 r = quat_to_matrix(load(box.rotation));
    const f4 c = load(box.centre);
    poly.n = mul_transposed(r, poly.n);
    for (int i = 0; i < N; ++i) poly.v[i] = mul_transposed(r, poly.v[i] - c);
    poly.d = dot3(poly.v[0], poly.n);
    poly.v[0] = with_w(poly.v[0], poly.d);
    return overlap_aabox_polygon(with_w(zero(), c), load(box.half), poly);
}

template <int N>
bool overlap_sphere_polygon(f4 s, const polygon<N>& poly) {
    const f4 rho = bw(s);
    const f4 delta = poly.d - dot3(s, poly.n);
    if (!all(delta * delta <= rho * rho)) return false;
    if (inside_polygon(s + delta * poly.n, poly.v, N)) return true;
    for (int i = 0; i < N; ++i) {
        if (all(distance_sq(s, closest_on_edge(s, poly.v[i], poly.v[(i + 1) % N])) <= rho * rho)) {
            return true;
        }
    }
    return false;
}

template <int N>
bool overlap_capsule_edges(const seg4& cap, const polygon<N>& poly) {
    const f4 r2 = bw(cap.p0) * bw(cap.p0);
    for (int i = 0; i < N; ++i) {
        f4 pa, pb;
        if (all(closest_segment_segment(&pa, &pb, edge_segment(poly.v[i], poly.v[(i + 1) % N]),
                                        cap) <= r2)) {
            return true;
        }
    }
    return false;
}

template <int N>
bool overlap_capsule_polygon(const seg4& cap, const polygon<N>& poly) {
    const f4 rho = bw(cap.p0);
    if (overlap_sphere_polygon(cap.p0, poly)) return true;
    const f4 f = dot3(cap.axis, poly.n);
    const f4 g = dot3(cap.p0, poly.n);
    if (all(vabs(f) <= splat(ct_eps_parallel))) {
        const f4 h = poly.d - g;
        if (!all(vabs(h) <= rho)) return false;
        if (inside_polygon(cap.p0 + h * poly.n, poly.v, N)) return true;
        return overlap_capsule_edges(cap, poly);
    }
    // The plane shifted by rho toward P0's side.
    const f4 o = select(g - poly.d >= zero(), rho * poly.n, -rho * poly.n);
    const f4 d_shift = dot3(poly.v[0] + o, poly.n);
    const f4 x = cap.p0 + ((d_shift - g) / f) * cap.axis;
    if (inside_polygon(x - o, poly.v, N) && all(dot3(cap.p0 - x, cap.p1 - x) <= zero()))
        return true;
    return overlap_capsule_edges(cap, poly);
}

template <int A, int B>
bool overlap_polygons(const polygon<A>& a, const polygon<B>& b,
                      bool (*coplanar)(const void*, const void*), const void* ra, const void* rb) {
    f4 ca, ha, cb, hb;
    polygon_bounds(a, &ca, &ha);
    polygon_bounds(b, &cb, &hb);
    // The slack lets polygons that count as coplanar (within 2^-16 of each
    // other's plane) pass the bounds of flat, axis-aligned outlines.
    if (!all3(vabs(ca - cb) <= ha + hb + splat(ct_eps_point))) return false;
    if (all(vabs(dot3(a.n, b.n)) > splat(ct_parallel_dot))) {
        return all(vabs(b.d - dot3(a.v[0], b.n)) <= splat(ct_eps_point)) && coplanar(ra, rb);
    }
    f4 x;
    for (int i = 0; i < A; ++i) {
        if (intersect_segment_polygon(&x, edge_segment(a.v[i], a.v[(i + 1) % A]), b)) return true;
    }
    for (int i = 0; i < B; ++i) {
        if (intersect_segment_polygon(&x, edge_segment(b.v[i], b.v[(i + 1) % B]), a)) return true;
    }
    return false;
}

}  // namespace

u8 ct_overlap_orbox_quadrangle(const ct_orbox& box, const ct_quadrangle& q) {
    if (!valid(box) || !valid(q)) return 0;
    return overlap_orbox_polygon(box, load(q));
}
u8 ct_overlap_orbox_triangle(const ct_orbox& box, const ct_triangle& t) {
    if (!valid(box) || !valid(t)) return 0;
    return overlap_orbox_polygon(box, load(t));
}
u8 ct_overlap_sphere_quadrangle(const ct_sphere& sphere, const ct_quadrangle& q) {
    if (!valid(sphere) || !valid(q)) return 0;
    return overlap_sphere_polygon(load(sphere.centre), load(q));
}
u8 ct_overlap_sphere_triangle(const ct_sphere& sphere, const ct_triangle& t) {
    if (!valid(sphere) || !valid(t)) return 0;
    return overlap_sphere_polygon(load(sphere.centre), load(t));
}
u8 ct_overlap_capsule_quadrangle(const ct_capsule& capsule, const ct_quadrangle& q) {
    if (!valid(capsule) || !valid(q)) return 0;
    return overlap_capsule_polygon(load(capsule), load(q));
}
u8 ct_overlap_capsule_triangle(const ct_capsule& capsule, const ct_triangle& t) {
    if (!valid(capsule) || !valid(t)) return 0;
    return overlap_capsule_polygon(load(capsule), load(t));
}
u8 ct_overlap_capsule_quadrangle_edges(const ct_capsule& capsule, const ct_quadrangle& q) {
    if (!valid(capsule) || !valid(q)) return 0;
    return overlap_capsule_edges(load(capsule), load(q));
}
u8 ct_overlap_capsule_triangle_edges(const ct_capsule& capsule, const ct_triangle& t) {
    if (!valid(capsule) || !valid(t)) return 0;
    return overlap_capsule_edges(load(capsule), load(t));
}

u8 ct_overlap_quadrangle_quadrangle(const ct_quadrangle& a, const ct_quadrangle& b) {
    if (!valid(a) || !valid(b)) return 0;
    return overlap_polygons(
        load(a), load(b),
        [](const void* x, const void* y) {
            return bool(ct_overlap_coplanar_quadrangles(*static_cast<const ct_quadrangle*>(x),
                                                        *static_cast<const ct_quadrangle*>(y)));
        },
        &a, &b);
}

u8 ct_overlap_triangle_triangle(const ct_triangle& a, const ct_triangle& b) {
    if (!valid(a) || !valid(b)) return 0;
    return overlap_polygons(
        load(a), load(b),
        [](const void* x, const void* y) {
            return bool(ct_overlap_coplanar_triangles(*static_cast<const ct_triangle*>(x),
                                                      *static_cast<const ct_triangle*>(y)));
        },
        &a, &b);
}

u8 ct_overlap_triangle_quadrangle(const ct_triangle& a, const ct_quadrangle& b) {
    if (!valid(a) || !valid(b)) return 0;
    return overlap_polygons(
        load(a), load(b),
        [](const void* x, const void* y) {
            return bool(ct_overlap_coplanar_triangle_quadrangle(
                *static_cast<const ct_triangle*>(x), *static_cast<const ct_quadrangle*>(y)));
        },
        &a, &b);
}

VMK_CT_KERNELS_END
}  // namespace vmk
