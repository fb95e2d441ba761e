// Ray and segment tests, and the segment hits that report a start inside.
#include "engine/ct/ct_closest.h"

namespace vmk {
VMK_CT_KERNELS_BEGIN

using namespace ct_simd;

namespace ct_detail {

// Bounding-sphere rejection of a ray {o, d} against centre c with radius r:
// false when the origin is outside the sphere, heads toward it and the line
// misses it. The discriminant is scaled by |d|^2, so a short direction is
// judged by its line like a unit one.
inline bool sphere_may_hit(f4 o, f4 d, f4 c, f4 r) {
    const f4 m = o - c;
    const f4 cc = dot3(m, m) - r * r;
    const f4 b = dot3(m, d);
    return !(all(cc > zero()) && all(b <= zero()) && all(b * b - dot3(d, d) * cc <= zero()));
}

// Slab entry of a ray with origin m relative to the box centre, direction d,
// half extents h: false on a miss, else the entry parameter (broadcast).
inline bool slab_entry(f4* t_enter, f4 m, f4 d, f4 h) {
    const m4 parallel = vabs(d) <= splat(ct_eps_point);
    const f4 dd = select(parallel, splat(1.0f), d);
    const f4 t1 = (-m - h) / dd;
    const f4 t2 = (-m + h) / dd;
    // Lane w takes no part: neutral values.
    const m4 par_w = parallel | (set(0, 0, 0, 1) > zero());
    const f4 enter = select(par_w, splat(-FLT_MAX), vmin(t1, t2));
    const f4 exit = select(par_w, splat(FLT_MAX), vmax(t1, t2));
    const f4 te = hmax3(enter);
    const f4 tx = hmin3(exit);
    if (!all(tx >= te) || !all(tx >= zero())) return false;
    // A parallel axis keeps the ray in its slab or misses (on the face counts).
    if (bits(parallel & (vabs(m) > h)) & 7) return false;
    // A NaN in the origin or the box fails every comparison above but this one.
    if (!finite3(m) || !finite3(h)) return false;
    *t_enter = te;
    return true;
}

bool ray_aabox(f4* out, f4 c, f4 h, f4 o, f4 d) {
    if (!sphere_may_hit(o, d, c, bw(c))) return false;
    f4 te;
    if (!slab_entry(&te, o - c, d, h)) return false;
    *out = o + vmax(te, zero()) * d;
    return true;
}

bool intersect_segment_sphere(f4* out, f4 sphere, const seg4& s) {
    const f4 m = s.p0 - sphere;
    const f4 r = bw(sphere);
    const f4 b = dot3(m, s.axis);
    const f4 c = dot3(m, m) - r * r;
    if (all(b > zero()) && all(c > zero())) return false;
    const f4 disc = b * b - c;
    if (!all(disc >= zero())) return false;
    const f4 t = vmax(-b - vsqrt(disc), zero());
    if (!all(t <= bw(s.p1))) return false;
    *out = s.p0 + t * s.axis;
    return true;
}

bool intersect_segment_capsule(f4* out, const seg4& s, const seg4& cap) {
    const f4 rho = bw(cap.p0);
    const f4 sphere0 = cap.p0;
    const f4 sphere1 = with_w(cap.p1, rho);
    if (bits(cap.axis == zero()) == 0xf) return intersect_segment_sphere(out, sphere0, s);
    f4 pa, pb;
    if (!all(closest_segment_segment(&pa, &pb, s, cap) <= rho * rho)) return false;
    const f4 d = cap.p1 - cap.p0;
    const f4 m = s.p0 - cap.p0;
    const f4 n = s.p1 - s.p0;
    const f4 md = dot3(m, d), nd = dot3(n, d), dd = dot3(d, d);
    if (all(md < zero()) && all(md + nd < zero())) return intersect_segment_sphere(out, sphere0, s);
    if (all(md > dd) && all(md + nd > dd)) return intersect_segment_sphere(out, sphere1, s);
    const f4 nn = dot3(n, n), mn = dot3(m, n);
    const f4 a = dd * nn - nd * nd;
    const f4 c = dd * (dot3(m, m) - rho * rho) - md * md;
    if (all(vabs(a) <= splat(ct_eps_point))) {
        if (all(c > zero())) return false;
        if (all(md < zero())) return intersect_segment_sphere(out, sphere0, s);
        if (all(md <= dd)) {
            *out = s.p0;
            return true;
        }
        return intersect_segment_sphere(out, sphere1, s);
    }
    const f4 b = dd * mn - nd * md;
    const f4 disc = b * b - a * c;
    if (!all(disc >= zero())) return false;
    const f4 t = (-b - vsqrt(disc)) / a;
    if (!(all(t >= zero()) && all(t <= splat(1.0f)))) {
        // The line meets the cylinder outside the segment: a start inside
        // counts; a start within the cylinder beyond an end can still run
        // into that end's sphere.
        const f4 len = bw(cap.p1);
        const f4 q = cap.p0 + clamp(dot3(s.p0 - cap.p0, cap.axis), zero(), len) * cap.axis;
        if (all(distance_sq(s.p0, q) <= rho * rho)) {
            *out = s.p0;
            return true;
        }
        if (all(c <= zero())) {
            if (all(md < zero())) return intersect_segment_sphere(out, sphere0, s);
            if (all(md > dd)) return intersect_segment_sphere(out, sphere1, s);
        }
        return false;
    }
    const f4 k = md + t * nd;
    if (all(k < zero())) return intersect_segment_sphere(out, sphere0, s);
    if (all(k > dd)) return intersect_segment_sphere(out, sphere1, s);
    *out = s.p0 + t * n;
    return true;
}

template <int N>
bool intersect_segment_polygon(f4* out, const seg4& s, const polygon<N>& poly) {
    const f4 e = dot3(s.axis, poly.n);
    const f4 delta = poly.d - dot3(poly.n, s.p0);
    f4 x;
    bool coplanar = false;
    if (all(vabs(e) <= splat(ct_eps_parallel))) {
        if (!all(vabs(delta) <= splat(ct_eps_point))) return false;
        x = s.p0;
        coplanar = true;
    } else {
        const f4 t = delta / e;
        if (!(all(t >= zero()) && all(t <= bw(s.p1)))) return false;
        x = s.p0 + t * s.axis;
    }
    *out = x;
    if (inside_polygon(x, poly.v, N)) return true;
    if (coplanar) {
        ct_capsule seg = to_record(s);
        vec4 p;
        u8 hit;
        if constexpr (N == 4) {
            ct_quadrangle q;
            store(&q.normal, poly.n);
            for (int i = 0; i < 4; ++i) store(&q.v[i], poly.v[i]);
            hit = ct_clip_segment_quadrangle(&p, seg, q);
        } else {
            ct_triangle t;
            store(&t.normal, poly.n);
            for (int i = 0; i < 3; ++i) store(&t.v[i], poly.v[i]);
            hit = ct_clip_segment_triangle(&p, seg, t);
        }
        if (hit) *out = load(p);
        return hit;
    }
    for (int i = 0; i < N; ++i) {
        const f4 c = closest_on_edge(x, poly.v[i], poly.v[(i + 1) % N]);
        if (all(distance_sq(x, c) <= splat(ct_eps_on_edge_sq))) return true;
    }
    return false;
}
template bool intersect_segment_polygon(f4*, const seg4&, const polygon<3>&);
template bool intersect_segment_polygon(f4*, const seg4&, const polygon<4>&);

bool overlap_box_segment(f4 a, f4 b, f4 c, f4 h) {
    const f4 m = (a + b) * 0.5f - c;
    const f4 hs = (b - a) * 0.5f;
    f4 ad = vabs(hs);
    const f4 e = vabs(h);
    if (!all3(vabs(m) <= e + ad)) return false;
    ad = ad + splat(ct_eps_point);
    const f4 lhs = vabs(cross3(m, hs));
    const f4 rhs = swizzle<1, 0, 0, 3>(e) * swizzle<2, 2, 1, 3>(ad) +
                   swizzle<2, 2, 1, 3>(e) * swizzle<1, 0, 0, 3>(ad);
    return all3(lhs <= rhs);
}

}  // namespace ct_detail

using namespace ct_detail;

u8 ct_ray_aabox(vec4* out, const ct_aabox& box, const ct_capsule& ray) {
    if (!valid(box) || !valid_ray(ray)) return 0;
    f4 x;
    if (!ray_aabox(&x, load(box.centre), load(box.half), load(ray.p0), load(ray.axis))) return 0;
    store(out, x);
    return 1;
}

namespace {

bool ray_orbox(f4* out, const ct_orbox& box, const ct_capsule& ray) {
    const f4 c = load(box.centre), o = load(ray.p0), d = load(ray.axis);
    if (!sphere_may_hit(o, d, c, bw(c))) return false;
    const mat3 r = quat_to_matrix(load(box.rotation));
    const f4 dl = mul_transposed(r, d);
    const f4 ml = mul_transposed(r, o - c);
    f4 te;
    if (!slab_entry(&te, ml, dl, load(box.half))) return false;
    if (out) *out = mul(r, ml + vmax(te, zero()) * dl) + c;
    return true;
}

}  // namespace

u8 ct_ray_orbox(vec4* out, const ct_orbox& box, const ct_capsule& ray) {
    if (!valid(box) || !valid_ray(ray)) return 0;
    f4 x;
    if (!ray_orbox(&x, box, ray)) return 0;
    store(out, x);
    return 1;
}

u8 ct_test_ray_orbox(const ct_orbox& box, const ct_capsule& ray) {
    if (!valid(box) || !valid_ray(ray)) return 0;
    return ray_orbox(nullptr, box, ray);
}

u8 ct_intersect_segment_sphere(vec4* out, const ct_sphere& sphere, const ct_capsule& segment) {
    if (!valid(sphere) || !valid_segment(segment)) return 0;
    f4 x;
    if (!intersect_segment_sphere(&x, load(sphere.centre), load(segment))) return 0;
    store(out, x);
    return 1;
}

u8 ct_intersect_segment_capsule(vec4* out, const ct_capsule& segment, const ct_capsule& capsule) {
    if (!valid_segment(segment) || !valid(capsule)) return 0;
    f4 x;
    if (!intersect_segment_capsule(&x, load(segment), load(capsule))) return 0;
    store(out, x);
    return 1;
}

u8 ct_intersect_segment_quadrangle(vec4* out, const ct_capsule& segment, const ct_quadrangle& q) {
    if (!valid_segment(segment) || !valid(q)) return 0;
    f4 x = zero();
    const bool hit = intersect_segment_polygon(&x, load(segment), load(q));
    if (hit) store(out, x);
    return hit;
}

u8 ct_intersect_segment_triangle(vec4* out, const ct_capsule& segment, const ct_triangle& t) {
    if (!valid_segment(segment) || !valid(t)) return 0;
    f4 x = zero();
    const bool hit = intersect_segment_polygon(&x, load(segment), load(t));
    if (hit) store(out, x);
    return hit;
}

u8 ct_overlap_segment_quadrangle(const ct_capsule& segment, const ct_quadrangle& q) {
    if (!valid_segment(segment) || !valid(q)) return 0;
    f4 x;
    return intersect_segment_polygon(&x, load(segment), load(q));
}

u8 ct_overlap_segment_triangle(const ct_capsule& segment, const ct_triangle& t) {
    if (!valid_segment(segment) || !valid(t)) return 0;
    f4 x;
    return intersect_segment_polygon(&x, load(segment), load(t));
}

u8 ct_overlap_aabox_segment(const ct_capsule& segment, const ct_aabox& box) {
    if (!valid_segment(segment) || !valid(box)) return 0;
    return overlap_box_segment(load(segment.p0), load(segment.p1), load(box.centre),
                               load(box.half));
}

u8 ct_overlap_orbox_segment(const ct_orbox& box, const ct_capsule& segment) {
    if (!valid(box) || !valid_segment(segment)) return 0;
    const mat3 r = quat_to_matrix(load(box.rotation));
    const f4 c = load(box.centre);
    const f4 a = mul_transposed(r, load(segment.p0) - c);
    const f4 b = mul_transposed(r, load(segment.p1) - c);
    return overlap_box_segment(a, b, zero(), load(box.half));
}

namespace {

template <int N>
u8 overlap_plane_polygon(const ct_plane& plane, const polygon<N>& poly) {
    const f4 np = load(plane.normal);
    const f4 q = load(plane.point);
    if (all(vabs(dot3(np, poly.n)) > splat(ct_parallel_dot))) {
        return unit_normal(np) && all(vabs(poly.d - dot3(q, poly.n)) <= splat(ct_eps_point));
    }
    const f4 dp = bw(q);
    for (int i = 0; i < N; ++i) {
        const f4 vi = poly.v[i], vj = poly.v[(i + 1) % N];
        const f4 u = safe_normalize(vj - vi);
        const f4 k = dot3(u, np);
        if (!all(vabs(k) > splat(ct_eps_parallel))) continue;
        const f4 x = vi + ((dp - dot3(np, vi)) / k) * u;
        if (all(dot3(vi - x, vj - x) <= zero())) return 1;
    }
    return 0;
}

}  // namespace

u8 ct_overlap_plane_quadrangle(const ct_plane& plane, const ct_quadrangle& q) {
    if (!valid(plane) || !valid(q)) return 0;
    return overlap_plane_polygon(plane, load(q));
}
u8 ct_overlap_plane_triangle(const ct_plane& plane, const ct_triangle& t) {
    if (!valid(plane) || !valid(t)) return 0;
    return overlap_plane_polygon(plane, load(t));
}

// Segment hits with a start inside.

u32 ct_hit_segment_aabox(vec4* out, const ct_capsule& segment, const ct_aabox& box) {
    if (!valid_segment(segment) || !valid(box)) return 0;
    const seg4 s = load(segment);
    const f4 c = load(box.centre), h = load(box.half);
    if (all3(vabs(s.p0 - c) <= h)) {
        store(out, s.p0);
        return 2;
    }
    f4 g;
    if (!ray_aabox(&g, c, h, s.p0, s.axis)) return 0;
    store(out, g);
    return all(dot3(s.p0 - g, s.p1 - g) <= zero()) ? 1 : 0;
}

u32 ct_hit_segment_orbox(vec4* out, const ct_capsule& segment, const ct_orbox& box) {
    if (!valid_segment(segment) || !valid(box)) return 0;
    const seg4 s = load(segment);
    const f4 q = load(box.rotation);
    // The start taken into the box frame by the conjugate quaternion.
    const f4 v = s.p0 - load(box.centre);
    const f4 e = splat(2.0f) * cross3(v, q);
    const f4 local = v + bw(q) * e + cross3(e, q);
    if (all3(vabs(local) <= load(box.half))) {
        store(out, s.p0);
        return 2;
    }
    f4 g;
    if (!ray_orbox(&g, box, segment)) return 0;
    store(out, g);
    return all(dot3(s.p0 - g, s.p1 - g) <= zero()) ? 1 : 0;
}

u32 ct_hit_segment_sphere(vec4* out, const ct_capsule& segment, const ct_sphere& sphere) {
    if (!valid_segment(segment) || !valid(sphere)) return 0;
    const f4 s0 = load(segment.p0), c = load(sphere.centre);
    if (all(distance_sq(s0, c) <= bw(c) * bw(c))) {
        store(out, s0);
        return 2;
    }
    return ct_intersect_segment_sphere(out, sphere, segment);
}

u32 ct_hit_segment_capsule(vec4* out, const ct_capsule& segment, const ct_capsule& capsule) {
    if (!valid_segment(segment) || !valid(capsule)) return 0;
    const f4 s0 = load(segment.p0);
    const seg4 c = load(capsule);
    const f4 q = c.p0 + clamp(dot3(s0 - c.p0, c.axis), zero(), bw(c.p1)) * c.axis;
    if (all(distance_sq(s0, q) <= bw(c.p0) * bw(c.p0))) {
        store(out, s0);
        return 2;
    }
    return ct_intersect_segment_capsule(out, segment, capsule);
}

u32 ct_intersect_segment_plane(vec4* out, const ct_capsule& segment, const ct_plane& plane) {
    if (!valid_segment(segment) || !valid(plane)) return 0;
    const seg4 s = load(segment);
    const f4 n = load(plane.normal);
    const f4 e = dot3(s.axis, n);
    const f4 d = bw(load(plane.point)) - dot3(n, s.p0);
    if (all(vabs(e) > splat(ct_eps_parallel))) {
        const f4 t = d / e;
        if (!(all(t >= zero()) && all(t <= bw(s.p1)))) return 0;
        store(out, s.p0 + t * s.axis);
        return 1;
    }
    if (!unit_normal(n) || !all(vabs(d) <= splat(ct_eps_point))) return 0;
    store(out, s.p0);
    return 1;
}

u32 ct_hit_segment_plane_front(vec4* out, const ct_capsule& segment, const ct_plane& plane) {
    if (!valid_segment(segment) || !valid(plane)) return 0;
    if (!all(dot3(load(plane.normal), load(segment.axis)) < zero())) return 0;
    return ct_intersect_segment_plane(out, segment, plane);
}

u32 ct_hit_segment_quadrangle_front(vec4* out, const ct_capsule& segment, const ct_quadrangle& q) {
    if (!valid_segment(segment) || !valid(q)) return 0;
    if (!all(dot3(load(q.normal), load(segment.axis)) < zero())) return 0;
    return ct_intersect_segment_quadrangle(out, segment, q);
}

u32 ct_hit_segment_triangle_front(vec4* out, const ct_capsule& segment, const ct_triangle& t) {
    if (!valid_segment(segment) || !valid(t)) return 0;
    if (!all(dot3(load(t.normal), load(segment.axis)) < zero())) return 0;
    return ct_intersect_segment_triangle(out, segment, t);
}

VMK_CT_KERNELS_END
}  // namespace vmk
