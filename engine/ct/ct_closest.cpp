// Shared helpers, closest points and distances, box faces.
#include "engine/ct/ct_closest.h"

#include <cassert>

namespace vmk {
VMK_CT_KERNELS_BEGIN

using namespace ct_simd;

vec4 ct_dot3(const vec4& a, const vec4& b) {
    vec4 r;
    store(&r, dot3(load(a), load(b)));
    return r;
}

vec4 ct_safe_normalize(const vec4& v) {
    vec4 r;
    store(&r, safe_normalize(load(v)));
    return r;
}

vec4 ct_closest_on_edge(const vec4& p, const vec4& a, const vec4& b) {
    vec4 r;
    store(&r, closest_on_edge(load(p), load(a), load(b)));
    return r;
}

ct_capsule ct_edge_record(const vec4& a, const vec4& b) {
    return to_record(edge_segment(load(a), load(b)));
}

u8 ct_inside_polygon(const vec4& x, const vec4* v, u32 count) {
    assert(count == 3 || count == 4);
    const f4 w[4] = {load(v[0]), load(v[1]), load(v[2]), load(v[count == 4 ? 3 : 2])};
    return inside_polygon(load(x), w, count == 4 ? 4 : 3);
}

void ct_quat_to_matrix(vec4 rows[3], const vec4& q) {
    const mat3 m = quat_to_matrix(load(q));
    store(&rows[0], m.r0);
    store(&rows[1], m.r1);
    store(&rows[2], m.r2);
}

namespace {

// Corner codes of the box faces: bit i selects +h_i, counter-clockwise about
// the outward normal.
constexpr u8 k_face_corners[6][4] = {{7, 5, 1, 3}, {6, 2, 0, 4}, {7, 3, 2, 6},
                                     {5, 4, 0, 1}, {7, 6, 4, 5}, {3, 1, 0, 2}};

}  // namespace

ct_simd::f4 ct_detail::box_corner(f4 centre, f4 half, u32 code) {
    const f4 sign =
        set(code & 1 ? 1.0f : -1.0f, code & 2 ? 1.0f : -1.0f, code & 4 ? 1.0f : -1.0f, 0.0f);
    return centre + sign * half;
}

void ct_detail::box_face(f4 centre, f4 half, u32 face, f4* corners, f4* normal) {
    face = face < 6 ? face : 5;
    const u32 axis = face >> 1;
    const float s = face & 1 ? -1.0f : 1.0f;
    *normal = set(axis == 0 ? s : 0.0f, axis == 1 ? s : 0.0f, axis == 2 ? s : 0.0f, 0.0f);
    for (int i = 0; i < 4; ++i) corners[i] = box_corner(centre, half, k_face_corners[face][i]);
    corners[0] = with_w(corners[0], dot3(corners[0], *normal));
}

ct_quadrangle* ct_aabox_face(const ct_aabox& box, ct_quadrangle* out, u32 face) {
    assert(face < 6);
    f4 corners[4];
    f4 normal;
    ct_detail::box_face(load(box.centre), load(box.half), face, corners, &normal);
    store(&out->normal, normal);
    for (int i = 0; i < 4; ++i) store(&out->v[i], corners[i]);
    return out;
}

vec4 orbox_closest_point(const vec4& point, const ct_orbox& box) {
    const mat3 r = quat_to_matrix(load(box.rotation));
    const f4 c = load(box.centre);
    const f4 h = load(box.half);
    const f4 local = clamp(mul_transposed(r, load(point) - c), -h, h);
    vec4 out;
    store(&out, mul(r, local) + c);
    return out;
}

f4 ct_detail::closest_segment_segment(f4* on_a, f4* on_b, const seg4& a, const seg4& b) {
    const f4 eps = splat(ct_eps_point);
    const f4 la = bw(a.p1);
    const f4 lb = bw(b.p1);
    const bool a_point = all(la < eps);
    const bool b_point = all(lb < eps);
    f4 s = zero();
    f4 t = zero();
    const f4 da = la * a.axis;
    const f4 db = lb * b.axis;
    const f4 r = a.p0 - b.p0;
    const f4 one = splat(1.0f);
    if (a_point && b_point) {
    } else if (a_point) {
        t = clamp(dot3(db, r) / (lb * lb), zero(), one);
    } else if (b_point) {
        s = clamp(-dot3(da, r) / (la * la), zero(), one);
    } else {
        const f4 aa = la * la;
        const f4 e = lb * lb;
        const f4 bb = dot3(da, db);
        const f4 c = dot3(da, r);
        const f4 f = dot3(db, r);
        const f4 den = aa * e - bb * bb;
        if (!all(den == zero())) s = clamp((bb * f - c * e) / den, zero(), one);
        const f4 tn = bb * s + f;
        if (all(tn < zero())) {
            t = zero();
            s = clamp(-c / aa, zero(), one);
        } else if (all(tn > e)) {
            t = one;
            s = clamp((bb - c) / aa, zero(), one);
        } else {
            t = tn / e;
        }
    }
    *on_a = a.p0 + s * da;
    *on_b = b.p0 + t * db;
    return distance_sq(*on_a, *on_b);
}

vec4 ct_closest_segment_segment(vec4* on_a, vec4* on_b, const ct_capsule& a, const ct_capsule& b) {
    f4 pa, pb;
    const f4 d = ct_detail::closest_segment_segment(&pa, &pb, load(a), load(b));
    store(on_a, pa);
    store(on_b, pb);
    vec4 r;
    store(&r, d);
    return r;
}

vec4 ct_closest_ray_ray(vec4* on_a, vec4* on_b, const ct_capsule& a, const ct_capsule& b) {
    const f4 oa = load(a.p0), da = load(a.axis);
    const f4 ob = load(b.p0), db = load(b.axis);
    const f4 bb = dot3(da, db);
    f4 xa, xb;
    if (all(vabs(bb) >= splat(ct_parallel_dot))) {
        xa = oa - vmin(dot3(oa - ob, da), zero()) * da;
        xb = ob - vmin(dot3(ob - xa, db), zero()) * db;
    } else {
        const f4 f = dot3(oa - ob, db);
        const f4 c = dot3(ob - oa, da);
        const f4 k = splat(1.0f) / (splat(1.0f) - bb * bb);
        const f4 s_inf = (f * bb + c) * k;
        const f4 t_inf = (c * bb + f) * k;
        const f4 s = vmax(select(t_inf < zero(), c, s_inf), zero());
        const f4 t = vmax(select(s_inf < zero(), f, t_inf), zero());
        xa = oa + s * da;
        xb = ob + t * db;
    }
    store(on_a, xa);
    store(on_b, xb);
    vec4 r;
    store(&r, distance_sq(xa, xb));
    return r;
}

vec4 ct_closest_ray_segment(vec4* on_ray, vec4* on_segment, const ct_capsule& ray,
                            const ct_capsule& segment) {
    const f4 o = load(ray.p0), d = load(ray.axis);
    const f4 p0 = load(segment.p0), axis = load(segment.axis);
    const f4 len = bw(load(segment.p1));
    f4 bb = dot3(d, axis);
    f4 q, x;
    if (all(vabs(bb) >= splat(ct_parallel_dot))) {
        q = p0 + clamp(dot3(o - p0, axis), zero(), len) * axis;
        x = o - vmin(dot3(o - q, d), zero()) * d;
    } else {
        const f4 c = dot3(p0 - o, d);
        bb = select(c <= zero(), zero(), bb);
        const f4 u = clamp((dot3(o - p0, axis) + c * bb) / (splat(1.0f) - bb * bb), zero(), len);
        q = p0 + u * axis;
        x = o + vmax(dot3(q - o, d), zero()) * d;
    }
    store(on_ray, x);
    store(on_segment, q);
    vec4 r;
    store(&r, distance_sq(x, q));
    return r;
}

namespace {

// The nearest point of the polygon's edges to p, and its squared distance;
// the earlier edge wins ties.
template <int N>
f4 nearest_edge_point(f4* best_point, f4 p, const polygon<N>& poly) {
    f4 best = splat(FLT_MAX);
    *best_point = poly.v[0];
    for (int i = 0; i < N; ++i) {
        const f4 c = closest_on_edge(p, poly.v[i], poly.v[(i + 1) % N]);
        const f4 d = distance_sq(p, c);
        if (all(d < best)) {
            best = d;
            *best_point = c;
        }
    }
    return best;
}

template <int N>
f4 closest_point_polygon(f4* out, f4 p, const polygon<N>& poly) {
    const f4 h = poly.d - dot3(p, poly.n);
    const f4 x = p + h * poly.n;
    if (inside_polygon(x, poly.v, N)) {
        if (out) *out = x;
        return h * h;
    }
    f4 c;
    const f4 best = nearest_edge_point(&c, p, poly);
    if (out) {
        f4 centroid;
        if constexpr (N == 4) {
            centroid = (poly.v[0] + poly.v[1] + poly.v[2] + poly.v[3]) * 0.25f;
        } else {
            centroid = (poly.v[0] + poly.v[1] + poly.v[2]) * (1.0f / 3.0f);
        }
        *out = c + splat(ct_eps_point) * safe_normalize(centroid - c);
    }
    return best;
}

template <typename Poly>
vec4 closest_point_record(vec4* out, const vec4& p, const Poly& poly) {
    f4 x;
    const f4 d = closest_point_polygon(out ? &x : nullptr, load(p), load(poly));
    if (out) store(out, x);
    vec4 r;
    store(&r, d);
    return r;
}

}  // namespace

vec4 ct_closest_point_quadrangle(vec4* out, const vec4& p, const ct_quadrangle& q) {
    return closest_point_record(out, p, q);
}
vec4 ct_closest_point_triangle(vec4* out, const vec4& p, const ct_triangle& t) {
    return closest_point_record(out, p, t);
}
vec4 ct_distance_sq_point_quadrangle(const vec4& p, const ct_quadrangle& q) {
    return closest_point_record(nullptr, p, q);
}
vec4 ct_distance_sq_point_triangle(const vec4& p, const ct_triangle& t) {
    return closest_point_record(nullptr, p, t);
}

u8 ct_nearer_by_w(const vec4& a, const vec4& b) { return b.w < a.w; }

VMK_CT_KERNELS_END
}  // namespace vmk
