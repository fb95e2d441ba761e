// Moving spheres: the first contact of a sphere moving along a segment with
// every shape, and of two moving spheres or a sphere and a moving box.
#include "engine/ct/ct_closest.h"

namespace vmk {
VMK_CT_KERNELS_BEGIN

using namespace ct_simd;
using namespace ct_detail;

namespace {

// The sweep's start, direction, end (with its length) and radius.
struct moving_sphere {
    seg4 s;
    f4 rho;
};

moving_sphere load_sweep(const ct_sweep& sw) {
    const seg4 s = load(static_cast<const ct_capsule&>(sw));
    return {s, bw(s.p0)};
}

inline bool on_segment(f4 g, const seg4& s) { return all(dot3(s.p0 - g, s.p1 - g) <= zero()); }

u32 sweep_sphere_box(f4* centre, f4* contact, const moving_sphere& m, f4 c, f4 h) {
    const seg4& s = m.s;
    const f4 lo = c - h, hi = c + h;
    const f4 p = clamp(s.p0, lo, hi);
    if (all(distance_sq(p, s.p0) <= m.rho * m.rho) && finite3(p)) {
        *centre = s.p0;
        *contact = p;
        return 2;
    }
    const f4 grown = h + m.rho;
    f4 g;
    if (!ray_aabox(&g, with_w(c, vsqrt(dot3(grown, grown))), grown, s.p0, s.axis)) return 0;
    if (!on_segment(g, s)) return 0;
    const u32 v = bits(g > hi) & 7;
    const u32 u = bits(g < lo) & 7;
    const u32 mask = u | v;
    if (mask == 0 || (mask & (mask - 1)) == 0) {
        *centre = g;
        *contact = clamp(g, lo, hi);
        return 1;
    }
    // Edge or corner region: the box edges as capsules of radius rho.
    bool found = false;
    f4 best_centre = zero(), best_contact = zero();
    auto try_edge = [&](u32 from, u32 to) {
        const f4 a = box_corner(c, h, from), b = box_corner(c, h, to);
        seg4 e = edge_segment(a, b);
        e.p0 = with_w(e.p0, m.rho);
        f4 x;
        if (!intersect_segment_capsule(&x, s, e)) return;
        if (found && !all(distance_sq(x, s.p0) < distance_sq(best_centre, s.p0))) return;
        found = true;
        best_centre = x;
        best_contact = closest_on_edge(x, a, b);
    };
    if (mask != 7) {
        try_edge(u ^ 7, v);
    } else {
        try_edge(v, v ^ 1);
        try_edge(v, v ^ 2);
        try_edge(v, v ^ 4);
    }
    if (!found) return 0;
    *centre = best_centre;
    *contact = best_contact;
    return 1;
}

template <int N>
u32 sweep_sphere_edges(f4* centre, f4* contact, const moving_sphere& m, const polygon<N>& poly) {
    bool found = false;
    f4 best_centre = zero(), best_contact = zero();
    for (int i = 0; i < N; ++i) {
        const f4 a = poly.v[i], b = poly.v[(i + 1) % N];
        seg4 e = edge_segment(a, b);
        e.p0 = with_w(e.p0, m.rho);
        f4 x;
        if (!intersect_segment_capsule(&x, m.s, e)) continue;
        if (found && !all(distance_sq(x, m.s.p0) < distance_sq(best_centre, m.s.p0))) continue;
        found = true;
        best_centre = x;
        best_contact = closest_on_edge(x, a, b);
    }
    if (!found) return 0;
    *centre = best_centre;
    *contact = best_contact;
    return all(distance_sq(best_centre, m.s.p0) <= splat(ct_eps_on_edge_sq)) ? 2 : 1;
}

// The face steps; `edges` says whether a miss of the face goes on to the edges.
template <int N>
u32 sweep_sphere_polygon(f4* centre, f4* contact, const moving_sphere& m, const polygon<N>& poly,
                         bool edges) {
    const seg4& s = m.s;
    const f4 sd = dot3(s.p0, poly.n) - poly.d;
    if (all(vabs(sd) <= m.rho)) {
        const f4 p = s.p0 - sd * poly.n;
        if (inside_polygon(p, poly.v, N)) {
            *centre = s.p0;
            *contact = p;
            return 2;
        }
    } else {
        const f4 a = dot3(s.axis, poly.n);
        if (all(vabs(a) <= splat(ct_eps_parallel))) return 0;
        const f4 k = select(sd >= zero(), m.rho * poly.n, -m.rho * poly.n);
        const f4 g = s.p0 + ((dot3(poly.v[0] + k, poly.n) - dot3(s.p0, poly.n)) / a) * s.axis;
        if (on_segment(g, s) && inside_polygon(g - k, poly.v, N)) {
            *centre = g;
            *contact = g - k;
            return 1;
        }
    }
    return edges ? sweep_sphere_edges(centre, contact, m, poly) : 0;
}

template <typename Poly>
u32 polygon_record(vec4* centre, vec4* contact, const ct_sweep& sw, const Poly& poly, int mode) {
    f4 c, p;
    const moving_sphere m = load_sweep(sw);
    const u32 r = mode == 1   ? sweep_sphere_edges(&c, &p, m, load(poly))
                  : mode == 2 ? sweep_sphere_polygon(&c, &p, m, load(poly), false)
                              : sweep_sphere_polygon(&c, &p, m, load(poly), true);
    if (r) {
        store(centre, c);
        store(contact, p);
    }
    return r;
}

// Two spheres: D = start offset, M = relative motion, R = sum of the radii.
u32 sweep_spheres(f4* t_out, f4 d, f4 m, f4 r) {
    const f4 a = dot3(m, m);
    const f4 c = dot3(d, d);
    if (all(a > splat(ct_eps_point))) {
        const f4 b = dot3(d, m);
        const f4 disc = b * b - (c - r * r) * a;
        if (all(disc < zero())) return 0;
        const f4 t = (-b - vsqrt(disc)) / a;
        if (all(t < zero())) {
            if (!all(c <= r * r)) return 0;
            *t_out = zero();
            return 2;
        }
        if (!all(t <= splat(1.0f))) return 0;
        *t_out = t;
        return 1;
    }
    if (!all(c <= r * r)) return 0;
    *t_out = zero();
    return 2;
}

}  // namespace

u32 ct_sweep_sphere_aabox(vec4* centre, vec4* contact, const ct_sweep& s, const ct_aabox& box) {
    if (!valid(s) || !valid(box)) return 0;
    f4 c, p;
    const u32 r = sweep_sphere_box(&c, &p, load_sweep(s), load(box.centre), load(box.half));
    if (r) {
        store(centre, c);
        store(contact, p);
    }
    return r;
}

u32 ct_sweep_sphere_orbox(vec4* centre, vec4* contact, const ct_sweep& s, const ct_orbox& box) {
    if (!valid(s) || !valid(box)) return 0;
    const mat3 r = quat_to_matrix(load(box.rotation));
    const f4 c = load(box.centre);
    const moving_sphere m = load_sweep(s);
    const f4 a = with_w(mul_transposed(r, m.s.p0 - c), m.rho);
    const f4 b = mul_transposed(r, m.s.p1 - c);
    const f4 e = b - a;
    const moving_sphere local = {{a, safe_normalize(e), with_w(b, vsqrt(dot3(e, e)))}, m.rho};
    f4 lc, lp;
    const u32 res = sweep_sphere_box(&lc, &lp, local, with_w(zero(), c), load(box.half));
    if (res) {
        store(centre, mul(r, lc) + c);
        store(contact, mul(r, lp) + c);
    }
    return res;
}

u32 ct_sweep_sphere_capsule(vec4* centre, vec4* contact, const ct_sweep& sw,
                            const ct_capsule& cap) {
    if (!valid(sw) || !valid(cap)) return 0;
    const moving_sphere m = load_sweep(sw);
    const seg4 c = load(cap);
    const f4 r = bw(c.p0);
    const f4 big = m.rho + r;
    f4 pa, pb;
    if (!all(closest_segment_segment(&pa, &pb, m.s, c) <= big * big)) return 0;
    const f4 h = c.p0 + clamp(dot3(m.s.p0 - c.p0, c.axis), zero(), bw(c.p1)) * c.axis;
    const f4 hs = m.s.p0 - h;
    if (all(dot3(hs, hs) <= big * big)) {
        const f4 dir = all(dot3(hs, hs) <= splat(ct_eps_point)) ? -m.s.axis : safe_normalize(hs);
        store(centre, m.s.p0);
        store(contact, h + r * dir);
        return 2;
    }
    seg4 grown = c;
    grown.p0 = with_w(c.p0, big);
    f4 g;
    if (!intersect_segment_capsule(&g, m.s, grown)) return 0;
    const f4 q = c.p0 + clamp(dot3(g - c.p0, c.axis), zero(), bw(c.p1)) * c.axis;
    store(centre, g);
    store(contact, g + m.rho * safe_normalize(q - g));
    return 1;
}

u32 ct_sweep_sphere_segment(vec4* centre, vec4* contact, const ct_sweep& sw,
                            const ct_capsule& segment) {
    if (!valid(sw) || !valid_segment(segment)) return 0;
    const moving_sphere m = load_sweep(sw);
    const seg4 q = load(segment);
    f4 x;
    if (intersect_segment_sphere(&x, with_w(m.s.p0, m.rho), q)) {
        store(centre, m.s.p0);
        store(contact, x);
        return 2;
    }
    seg4 grown = q;
    grown.p0 = with_w(q.p0, m.rho);
    f4 g;
    if (!intersect_segment_capsule(&g, m.s, grown)) return 0;
    store(centre, g);
    store(contact, q.p0 + clamp(dot3(g - q.p0, q.axis), zero(), bw(q.p1)) * q.axis);
    return 1;
}

u32 ct_sweep_sphere_plane(vec4* centre, vec4* contact, const ct_sweep& sw, const ct_plane& plane) {
    if (!valid(sw) || !valid(plane)) return 0;
    const moving_sphere m = load_sweep(sw);
    const f4 n = load(plane.normal), q = load(plane.point);
    const f4 sd = dot3(m.s.p0, n) - bw(q);
    if (all(vabs(sd) <= m.rho)) {
        store(centre, m.s.p0);
        store(contact, m.s.p0 - sd * n);
        return 2;
    }
    const f4 a = dot3(m.s.axis, n);
    if (!all(vabs(a) > splat(ct_eps_parallel))) return 0;
    const f4 k = select(sd >= zero(), m.rho * n, -m.rho * n);
    const f4 g = m.s.p0 + ((dot3(q + k, n) - dot3(m.s.p0, n)) / a) * m.s.axis;
    if (!on_segment(g, m.s)) return 0;
    store(centre, g);
    store(contact, g - k);
    return 1;
}

u32 ct_sweep_sphere_quadrangle(vec4* centre, vec4* contact, const ct_sweep& s,
                               const ct_quadrangle& q) {
    if (!valid(s) || !valid(q)) return 0;
    return polygon_record(centre, contact, s, q, 0);
}
u32 ct_sweep_sphere_triangle(vec4* centre, vec4* contact, const ct_sweep& s, const ct_triangle& t) {
    if (!valid(s) || !valid(t)) return 0;
    return polygon_record(centre, contact, s, t, 0);
}
u32 ct_sweep_sphere_quadrangle_edges(vec4* centre, vec4* contact, const ct_sweep& s,
                                     const ct_quadrangle& q) {
    if (!valid(s) || !valid(q)) return 0;
    return polygon_record(centre, contact, s, q, 1);
}
u32 ct_sweep_sphere_triangle_edges(vec4* centre, vec4* contact, const ct_sweep& s,
                                   const ct_triangle& t) {
    if (!valid(s) || !valid(t)) return 0;
    return polygon_record(centre, contact, s, t, 1);
}
u32 ct_sweep_sphere_quadrangle_face(vec4* centre, vec4* contact, const ct_sweep& s,
                                    const ct_quadrangle& q) {
    if (!valid(s) || !valid(q)) return 0;
    return polygon_record(centre, contact, s, q, 2);
}
u32 ct_sweep_sphere_triangle_face(vec4* centre, vec4* contact, const ct_sweep& s,
                                  const ct_triangle& t) {
    if (!valid(s) || !valid(t)) return 0;
    return polygon_record(centre, contact, s, t, 2);
}

u32 ct_sweep_sphere_sphere(vec4* centre, vec4* time, const ct_sweep& sw, const ct_sphere& sphere) {
    if (!valid(sw) || !valid(sphere)) return 0;
    const f4 s = load(sw.p0), m = load(sw.motion), c = load(sphere.centre);
    f4 t;
    const u32 r = sweep_spheres(&t, s - c, m, bw(s) + bw(c));
    if (r) {
        store(centre, s + t * m);
        store(time, t);
    }
    return r;
}

u32 ct_sweep_moving_spheres(vec4* centre_a, vec4* centre_b, vec4* time, const ct_sweep& a,
                            const ct_sweep& b) {
    if (!valid(a) || !valid(b)) return 0;
    const f4 sa = load(a.p0), ma = load(a.motion), sb = load(b.p0), mb = load(b.motion);
    f4 t;
    const u32 r = sweep_spheres(&t, sa - sb, ma - mb, bw(sa) + bw(sb));
    if (r) {
        store(centre_a, sa + t * ma);
        store(centre_b, sb + t * mb);
        store(time, t);
    }
    return r;
}

u32 ct_sweep_sphere_moving_aabox(vec4* sphere_centre, vec4* box_centre, vec4* time,
                                 const ct_sweep& sw, const ct_moving_aabox& box) {
    if (!valid(sw) || !valid(box)) return 0;
    const f4 s = load(sw.p0), rho = bw(s);
    const f4 n = load(box.motion);
    const f4 rel = load(sw.motion) - n;
    const f4 len = vsqrt(dot3(rel, rel));
    const f4 u = safe_normalize(rel);
    const moving_sphere m = {{s, u, with_w(s + rel, len)}, rho};
    f4 g, p;
    const u32 r = sweep_sphere_box(&g, &p, m, load(box.centre), load(box.half));
    if (!r) return 0;
    f4 t = zero();
    if (r == 1) {
        const f4 div = hmax3(vabs(len * u));
        if (all(div > splat(ct_eps_point))) t = hmax3(vabs(g - s)) / div;
    }
    store(sphere_centre, g + t * n);
    store(box_centre, load(box.centre) + t * n);
    store(time, t);
    return r;
}

VMK_CT_KERNELS_END
}  // namespace vmk
