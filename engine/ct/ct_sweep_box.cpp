// Moving boxes: the first contact of an axis-aligned box moving in a straight
// line with another box, a plane, an oriented box or a polygon.
#include "engine/ct/ct_closest.h"

namespace vmk {
VMK_CT_KERNELS_BEGIN

using namespace ct_simd;
using namespace ct_detail;

namespace {

struct moving_box {
    f4 c, h, m;
};

moving_box load_box(const ct_moving_aabox& b) {
    return {load(b.centre), load(b.half), load(b.motion)};
}

// Every lane of x, y, z of the inputs finite: a NaN or infinity otherwise
// slips past the interval tests, which compare only some of the lanes.
bool finite_box(const moving_box& b) { return finite3(b.c + b.h + b.m); }

const m4 k_lane_w = {set(0, 0, 0, 1) > zero()};

// Box A {c, h, m} against box B: 0, 1 with the entry time, 2 touching now.
u32 sweep_boxes(f4* t_out, const moving_box& a, const moving_box& b) {
    if (!finite_box(a) || !finite_box(b)) return 0;
    if (all3(vabs(a.c - b.c) <= a.h + b.h)) {
        *t_out = zero();
        return 2;
    }
    const f4 v = b.m - a.m;
    const f4 a0 = a.c - a.h, a1 = a.c + a.h, b0 = b.c - b.h, b1 = b.c + b.h;
    const m4 up = v > zero(), down = v < zero();
    if (any3(((a1 < b0) & (v >= zero())) | ((v <= zero()) & (b1 < a0)))) return 0;
    const f4 vv = select(up | down, v, splat(1.0f));
    f4 enter =
        select(up & (b1 < a0), (a0 - b1) / vv, select(down & (a1 < b0), (a1 - b0) / vv, zero()));
    f4 exit = select(up & (b0 < a1), (a1 - b0) / vv,
                     select(down & (a0 < b1), (a0 - b1) / vv, splat(1.0f)));
    enter = select(k_lane_w, zero(), enter);
    exit = select(k_lane_w, splat(1.0f), exit);
    const f4 te = hmax3(enter), tx = hmin3(exit);
    // An entry after the motion is no contact during it.
    if (!all(te >= zero()) || !all(tx >= te) || !all(te <= splat(1.0f))) return 0;
    *t_out = te;
    return 1;
}

// Number of lanes x, y, z of n with magnitude at most 2^-16.
int zero_lanes(f4 n) { return __builtin_popcount(bits(vabs(n) <= splat(ct_eps_point)) & 7); }

// +1 where n >= 0, -1 elsewhere (x, y, z; w 0).
f4 sign_of(f4 n) {
    return select(k_lane_w, zero(), select(n >= zero(), splat(1.0f), splat(-1.0f)));
}

ct_quadrangle quad_record(const f4* v, f4 n) {
    ct_quadrangle q;
    store(&q.normal, n);
    for (int i = 0; i < 4; ++i) store(&q.v[i], v[i]);
    return q;
}

template <int N>
auto poly_record(const polygon<N>& p) {
    if constexpr (N == 4) {
        return quad_record(p.v, p.n);
    } else {
        ct_triangle t;
        store(&t.normal, p.n);
        for (int i = 0; i < 3; ++i) store(&t.v[i], p.v[i]);
        return t;
    }
}

template <int N>
bool clip_segment_on(f4* out, f4 a, f4 b, const polygon<N>& poly) {
    ct_capsule s;
    store(&s.p0, xyz(a));
    store(&s.p1, xyz(b));
    s.axis = {};
    vec4 x;
    u8 hit;
    if constexpr (N == 4) {
        hit = ct_clip_segment_quadrangle(&x, s, poly_record(poly));
    } else {
        hit = ct_clip_segment_triangle(&x, s, poly_record(poly));
    }
    if (hit) *out = load(x);
    return hit;
}

// Subject polygon clipped by the side planes of a box face.
template <int N>
bool clip_face_on(f4* out, const polygon<N>& subject, const f4* face, f4 face_n) {
    const ct_quadrangle clip = quad_record(face, face_n);
    vec4 x;
    u8 hit;
    if constexpr (N == 4) {
        hit = ct_clip_face_quadrangle(&x, poly_record(subject), clip);
    } else {
        hit = ct_clip_face_triangle(&x, poly_record(subject), clip);
    }
    if (hit) *out = load(x);
    return hit;
}

struct contact {
    f4 t = splat(FLT_MAX);
    f4 point = zero();
    bool found = false;
    void offer(f4 time, f4 p) {
        if (all(time < t)) {
            t = time;
            point = p;
            found = true;
        }
    }
};

// Polygon corners meeting the leading faces, box edges meeting polygon edges.
template <int N>
bool sweep_features(contact* best, const moving_box& box, const polygon<N>& poly) {
    f4 faces[3][4];
    f4 normals[3];
    int n_faces = 0;
    for (u32 i = 0; i < 3; ++i) {
        const float mi = lane(box.m, int(i));
        if (!(std::fabs(mi) > ct_eps_point)) continue;
        box_face(box.c, box.h, 2 * i + (mi < 0 ? 1 : 0), faces[n_faces], &normals[n_faces]);
        ++n_faces;
    }
    if (n_faces == 0 || !finite_box(box) || !finite3(poly.n + poly.v[0])) return false;
    const f4 b = splat(1.0f) / hmax3(vabs(box.m));
    const f4 len = vsqrt(dot3(box.m, box.m));
    const f4 back = safe_normalize(-box.m);
    for (int f = 0; f < n_faces; ++f) {
        const polygon<4> face = {
            normals[f], bw(faces[f][0]), {faces[f][0], faces[f][1], faces[f][2], faces[f][3]}};
        for (int k = 0; k < N; ++k) {
            const f4 v = poly.v[k];
            const seg4 s = {v, back, with_w(v - box.m, len)};
            f4 x;
            if (intersect_segment_polygon(&x, s, face)) best->offer(hmax3(vabs(x - v)) * b, v);
        }
    }
    // Polygon edge planes.
    f4 en[N], eo[N];
    for (int k = 0; k < N; ++k) {
        en[k] = safe_normalize(cross3(poly.n, poly.v[(k + 1) % N] - poly.v[k]));
        eo[k] = dot3(poly.v[k], en[k]);
    }
    const f4 u = safe_normalize(box.m);
    for (int f = 0; f < n_faces; ++f) {
        for (int j = 0; j < 4; ++j) {
            const f4 g = faces[f][j], end = faces[f][(j + 1) % 4];
            const f4 fd = safe_normalize(end - g);
            const f4 tau = safe_normalize(cross3(u, fd));
            const f4 tau_d = dot3(g, tau);
            const f4 w = cross3(tau, fd);
            const f4 ff = dot3(-u, fd);
            if (all(vabs(ff) >= splat(ct_parallel_dot))) continue;
            for (int k = 0; k < N; ++k) {
                const f4 vi = poly.v[k], vj = poly.v[(k + 1) % N];
                const f4 c = dot3(tau, cross3(poly.n, en[k]));
                if (!all(vabs(c) > splat(ct_eps_point))) continue;
                // The common point of the polygon's plane, the edge's plane and the swept plane.
                const f4 p = (poly.d * cross3(en[k], tau) + eo[k] * cross3(tau, poly.n) +
                              tau_d * cross3(poly.n, en[k])) /
                             c;
                if (!all(dot3(vi - p, vj - p) <= zero())) continue;
                // Within the swept band: not past the end position, and not
                // behind the start (an edge moving away never reaches it).
                if (!all(dot3(p - box.m - g, w) >= zero())) continue;
                if (!all(dot3(p - g, w) <= zero())) continue;
                const f4 z =
                    g + ((dot3(g - p, -u) * ff + dot3(p - g, fd)) / (splat(1.0f) - ff * ff)) * fd;
                if (!all(dot3(g - z, end - z) <= zero())) continue;
                best->offer(hmax3(vabs(z - p)) * b, p);
            }
        }
    }
    return best->found;
}

template <int N>
u32 sweep_features_record(vec4* centre, vec4* contact_out, vec4* time, const ct_moving_aabox& rec,
                          const polygon<N>& poly) {
    const moving_box box = load_box(rec);
    contact best;
    if (!sweep_features(&best, box, poly)) return 0;
    store(centre, box.c + best.t * box.m);
    store(contact_out, best.point);
    store(time, best.t);
    return 1;
}

template <int N>
u32 sweep_box_polygon(vec4* centre, vec4* contact_out, vec4* time, const ct_moving_aabox& rec,
                      const polygon<N>& poly) {
    const moving_box box = load_box(rec);
    if (!finite_box(box)) return 0;
    f4 pc, ph;
    polygon_bounds(poly, &pc, &ph);
    if (!all3(vabs(box.c - pc) <= box.h + ph)) {
        f4 t;
        if (!sweep_boxes(&t, box, {pc, ph, zero()})) return 0;
    }
    const f4 s = dot3(poly.n, box.c) - poly.d;
    const f4 r = dot3(vabs(poly.n), box.h);
    if (all(vabs(s) <= r) && overlap_aabox_polygon(box.c, box.h, poly)) {
        const f4 k = poly.n * box.h;
        const f4 pp = box.c + k, pm = box.c - k;
        const f4 sp = dot3(poly.n, pp) - poly.d, sm = dot3(poly.n, pm) - poly.d;
        const f4 qp = pp - sp * poly.n, qm = pm - sm * poly.n;
        const bool plus_first = all(vabs(sp) <= vabs(sm));
        f4 x;
        if (clip_segment_on(&x, plus_first ? qp : qm, plus_first ? qm : qp, poly))
            store(contact_out, x);
        store(centre, box.c);
        store(time, zero());
        return 2;
    }
    const f4 sigma = select(s >= zero(), splat(1.0f), splat(-1.0f));
    const f4 dn = sigma * poly.n;
    const f4 a = dot3(box.m, dn);
    if (all(a <= splat(ct_eps_parallel))) {
        const f4 t = (r - sigma * s) / a;
        if (all(t >= zero()) && all(t <= splat(1.0f))) {
            const f4 ct = box.c + t * box.m;
            const f4 k = sign_of(dn);
            const f4 corner = ct - k * box.h;
            const int zeros = zero_lanes(dn);
            bool hit = false;
            f4 x = zero();
            if (zeros == 0) {
                hit = inside_polygon(corner, poly.v, N);
                x = corner;
            } else if (zeros == 1) {
                const m4 axis = (vabs(dn) <= splat(ct_eps_point)) & ~k_lane_w;
                const f4 other = select(axis, ct * 2.0f - corner, corner);
                hit = clip_segment_on(&x, corner, other, poly);
            } else if (zeros == 2) {
                // The face of the remaining axis that faces the polygon.
                const u32 i = __builtin_ctz(~bits(vabs(dn) <= splat(ct_eps_point)) & 7);
                const u32 face = 2 * i + (lane(dn, int(i)) > 0 ? 1 : 0);
                f4 v[4], fn;
                box_face(ct, box.h, face, v, &fn);
                fn = safe_normalize(cross3(v[1] - v[0], v[2] - v[0]));
                hit = clip_face_on(&x, poly, v, fn);
            }
            if (hit) {
                store(centre, ct);
                store(contact_out, x);
                store(time, t);
                return 1;
            }
        }
    }
    return sweep_features_record(centre, contact_out, time, rec, poly);
}

}  // namespace

u32 ct_sweep_aabox_aabox(vec4* centre_a, vec4* centre_b, vec4* time, const ct_moving_aabox& a,
                         const ct_moving_aabox& b) {
    if (!valid(a) || !valid(b)) return 0;
    const moving_box ba = load_box(a), bb = load_box(b);
    f4 t;
    const u32 r = sweep_boxes(&t, ba, bb);
    if (r) {
        store(centre_a, ba.c + t * ba.m);
        store(centre_b, bb.c + t * bb.m);
        store(time, t);
    }
    return r;
}

u32 ct_sweep_aabox_plane(vec4* centre, vec4* contact_out, vec4* time, const ct_moving_aabox& rec,
                         const ct_plane& plane) {
    if (!valid(rec) || !valid(plane)) return 0;
    const moving_box box = load_box(rec);
    const f4 n = load(plane.normal), d = bw(load(plane.point));
    if (!finite_box(box)) return 0;
    const f4 s = dot3(n, box.c) - d;
    const f4 r = dot3(vabs(n), box.h);
    if (all(vabs(s) <= r)) {
        const f4 k = n * box.h;
        const f4 pp = box.c + k, pm = box.c - k;
        const f4 sp = dot3(n, pp) - d, sm = dot3(n, pm) - d;
        const bool plus = all(vabs(sp) <= vabs(sm));
        store(centre, box.c);
        store(contact_out, plus ? pp - sp * n : pm - sm * n);
        store(time, zero());
        return 2;
    }
    const f4 sigma = select(s >= zero(), splat(1.0f), splat(-1.0f));
    const f4 b = sigma * n;
    const f4 bm = dot3(b, box.m);
    if (!all(bm <= splat(-ct_eps_parallel))) return 0;
    const f4 t = (sigma * d + r - dot3(b, box.c)) / bm;
    if (!(all(t >= zero()) && all(t <= splat(1.0f)))) return 0;
    const f4 k = select(b > zero(), splat(1.0f), select(b < zero(), splat(-1.0f), zero()));
    const f4 ct = box.c + t * box.m;
    store(centre, ct);
    store(contact_out, ct - select(k_lane_w, zero(), k) * box.h);
    store(time, t);
    return 1;
}

u32 ct_sweep_aabox_quadrangle(vec4* centre, vec4* contact_out, vec4* time,
                              const ct_moving_aabox& box, const ct_quadrangle& q) {
    if (!valid(box) || !valid(q)) return 0;
    return sweep_box_polygon(centre, contact_out, time, box, load(q));
}
u32 ct_sweep_aabox_triangle(vec4* centre, vec4* contact_out, vec4* time, const ct_moving_aabox& box,
                            const ct_triangle& t) {
    if (!valid(box) || !valid(t)) return 0;
    return sweep_box_polygon(centre, contact_out, time, box, load(t));
}
u32 ct_sweep_aabox_quadrangle_features(vec4* centre, vec4* contact_out, vec4* time,
                                       const ct_moving_aabox& box, const ct_quadrangle& q) {
    if (!valid(box) || !valid(q)) return 0;
    return sweep_features_record(centre, contact_out, time, box, load(q));
}
u32 ct_sweep_aabox_triangle_features(vec4* centre, vec4* contact_out, vec4* time,
                                     const ct_moving_aabox& box, const ct_triangle& t) {
    if (!valid(box) || !valid(t)) return 0;
    return sweep_features_record(centre, contact_out, time, box, load(t));
}

namespace {

// One side of the box-against-oriented-box search: the moving aabox `box`
// against the faces of the still oriented box {centre, half, rotation r}.
// Faces that the box approaches but that give no contact are collected in
// `missed` (when given) for the edge search.
bool faces_search(f4* t_out, f4* point, const moving_box& box, f4 centre, f4 half, const mat3& r,
                  polygon<4>* missed, int* n_missed) {
    static constexpr u8 corners[6][4] = {{7, 5, 1, 3}, {6, 2, 0, 4}, {7, 3, 2, 6},
                                         {5, 4, 0, 1}, {7, 6, 4, 5}, {3, 1, 0, 2}};
    const f4 axes[3] = {r.c0, r.c1, r.c2};
    for (u32 k = 0; k < 6; ++k) {
        const f4 n = (k & 1 ? -axes[k >> 1] : axes[k >> 1]);
        const f4 nm = dot3(n, box.m);
        if (!all(nm <= splat(ct_eps_parallel))) continue;
        polygon<4> face;
        for (int i = 0; i < 4; ++i) {
            const u8 code = corners[k][i];
            const f4 local =
                set(code & 1 ? 1.f : -1.f, code & 2 ? 1.f : -1.f, code & 4 ? 1.f : -1.f, 0) * half;
            face.v[i] = mul(r, local) + centre;
        }
        face.n = n;
        face.d = dot3(face.v[0], n);
        face.v[0] = with_w(face.v[0], face.d);
        const f4 t = (dot3(vabs(n), box.h) + face.d - dot3(n, box.c)) /
                     select(nm == zero(), splat(1.0f), nm);
        bool hit = false;
        f4 x = zero();
        if (!all(nm == zero()) && all(t >= zero()) && all(t <= splat(1.0f))) {
            const f4 ct = box.c + t * box.m;
            const f4 sgn = sign_of(n);
            const int zeros = zero_lanes(n);
            if (zeros == 0) {
                x = ct - sgn * box.h;
                hit = inside_polygon(x, face.v, 4);
            } else if (zeros == 1) {
                const m4 axis = (vabs(n) <= splat(ct_eps_point)) & ~k_lane_w;
                const f4 a = ct - select(axis, splat(1.0f), sgn) * box.h;
                hit = clip_segment_on(&x, a, select(axis, ct * 2.0f - a, a), face);
            } else if (zeros == 2) {
                const u32 i = __builtin_ctz(~bits(vabs(n) <= splat(ct_eps_point)) & 7);
                const u32 bf = 2 * i + (lane(n, int(i)) > 0 ? 1 : 0);
                f4 v[4], fn;
                box_face(ct, box.h, bf, v, &fn);
                hit = clip_face_on(&x, face, v, fn);
            }
        }
        if (hit) {
            *t_out = t;
            *point = x;
            return true;
        }
        if (missed) missed[(*n_missed)++] = face;
    }
    return false;
}

}  // namespace

u32 ct_sweep_aabox_orbox(vec4* centre, vec4* contact_out, vec4* time, const ct_moving_aabox& rec,
                         const ct_orbox& still) {
    if (!valid(rec) || !valid(still)) return 0;
    const moving_box box = load_box(rec);
    const f4 d = load(still.centre), e = load(still.half);
    const mat3 r = quat_to_matrix(load(still.rotation));
    if (!finite_box(box) || !finite3(d + e)) return 0;
    const f4 bh = bx(e) * vabs(r.c0) + by(e) * vabs(r.c1) + bz(e) * vabs(r.c2);
    if (!all3(vabs(box.c - d) <= box.h + bh)) {
        f4 t;
        if (!sweep_boxes(&t, box, {d, bh, zero()})) return 0;
    }
    ct_aabox a;
    store(&a.centre, with_w(box.c, vsqrt(dot3(box.h, box.h))));
    store(&a.half, box.h);
    if (ct_overlap_aabox_orbox(a, still)) {
        store(centre, box.c);
        vec4 c;
        store(&c, box.c);
        *contact_out = orbox_closest_point(c, still);
        store(time, zero());
        return 2;
    }
    f4 t, x;
    polygon<4> missed[6];
    int n_missed = 0;
    bool hit = faces_search(&t, &x, box, d, e, r, missed, &n_missed);
    if (!hit) {
        // The box's faces against the oriented box, in the oriented box's
        // frame where it moves backwards against the still box.
        const mat3 rt = transpose(r);
        const moving_box local = {zero(), e, -mul_transposed(r, box.m)};
        hit =
            faces_search(&t, &x, local, mul_transposed(r, box.c - d), box.h, rt, nullptr, nullptr);
        // The contact lies on the oriented box, which has moved by -t * m in
        // that frame: back in the world it is shifted by t * m.
        if (hit) x = mul(r, x) + d + t * box.m;
    }
    if (!hit) {
        contact best;
        for (int i = 0; i < n_missed; ++i) sweep_features(&best, box, missed[i]);
        if (!best.found) return 0;
        t = best.t;
        x = best.point;
    }
    store(centre, box.c + t * box.m);
    store(contact_out, x);
    store(time, t);
    return 1;
}

VMK_CT_KERNELS_END
}  // namespace vmk
