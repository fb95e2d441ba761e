// Scalar twins of the benchmarked collision kernels: the same steps written in
// plain floats, one value per scalar, for the baselines.
#pragma once

#include <cfloat>
#include <cmath>

#include "engine/ct/ct_records.h"

namespace ct_baseline {

struct f3 {
    float x, y, z;
};
inline f3 F(const vmk::vec4& v) { return {v.x, v.y, v.z}; }
inline f3 operator+(f3 a, f3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline f3 operator-(f3 a, f3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline f3 operator*(f3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline f3 operator*(float s, f3 a) { return a * s; }
inline f3 operator-(f3 a) { return {-a.x, -a.y, -a.z}; }
inline float dot(f3 a, f3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline f3 cross(f3 a, f3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float clampf(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
inline float comp(f3 a, int i) { return i == 0 ? a.x : i == 1 ? a.y : a.z; }
inline f3 fabs3(f3 a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }

constexpr float k15 = 0x1p-15f, k16 = 0x1p-16f, k32 = 0x1p-32f;

inline f3 normalize(f3 v) {
    const float s = dot(v, v);
    const float r = 1.0f / std::sqrt(s);
    return std::isfinite(r) ? v * r : f3{0, 0, 0};
}

inline f3 closest_on_edge(f3 p, f3 a, f3 b) {
    const f3 e = b - a;
    const f3 u = normalize(e);
    return a + u * clampf(dot(p - a, u), 0, std::sqrt(dot(e, e)));
}

inline bool inside(f3 x, const f3* v, int n) {
    f3 a[4];
    for (int i = 0; i < n; ++i) a[i] = v[i] - x;
    const f3 ref = cross(a[1], a[2]);
    for (int j = 2; j <= n; ++j) {
        const int i = j % n;
        if (!(dot(ref, cross(a[i], a[(i + 1) % n])) > 0)) return false;
    }
    return true;
}

template <int N>
struct poly {
    f3 n;
    float d;
    f3 v[N];
};
inline poly<3> P(const vmk::ct_triangle& t) {
    return {F(t.normal), t.v[0].w, {F(t.v[0]), F(t.v[1]), F(t.v[2])}};
}
inline poly<4> P(const vmk::ct_quadrangle& q) {
    return {F(q.normal), q.v[0].w, {F(q.v[0]), F(q.v[1]), F(q.v[2]), F(q.v[3])}};
}

struct seg {
    f3 p0, axis, p1;
    float w0, len;
};
inline seg S(const vmk::ct_capsule& c) { return {F(c.p0), F(c.axis), F(c.p1), c.p0.w, c.p1.w}; }

template <int N>
bool clip_segment(f3* out, f3 a, f3 b, const poly<N>& p) {
    if (!(dot(p.n, p.n) >= 0.5f)) return false;
    for (int i = 0; i < N; ++i) {
        const f3 g = normalize(cross(p.n, p.v[(i + 1) % N] - p.v[i]));
        const float h = dot(p.v[i], g);
        const bool ia = dot(a, g) >= h, ib = dot(b, g) >= h;
        if (!ia && !ib) return false;
        if (ia != ib) {
            const f3 dir = normalize(b - a);
            const float d = dot(dir, g);
            if (std::fabs(d) > k15) (ia ? b : a) = a + dir * ((h - dot(g, a)) / d);
        }
    }
    *out = (a + b) * 0.5f;
    return true;
}

template <int N>
bool segment_polygon(f3* out, const seg& s, const poly<N>& p) {
    const float e = dot(s.axis, p.n);
    const float delta = p.d - dot(p.n, s.p0);
    f3 x;
    bool coplanar = false;
    if (std::fabs(e) <= k15) {
        if (!(std::fabs(delta) <= k16)) return false;
        x = s.p0;
        coplanar = true;
    } else {
        const float t = delta / e;
        if (!(t >= 0 && t <= s.len)) return false;
        x = s.p0 + s.axis * t;
    }
    *out = x;
    if (inside(x, p.v, N)) return true;
    if (coplanar) return clip_segment(out, s.p0, s.p1, p);
    for (int i = 0; i < N; ++i) {
        const f3 c = closest_on_edge(x, p.v[i], p.v[(i + 1) % N]);
        if (dot(x - c, x - c) <= k32) return true;
    }
    return false;
}

inline bool box_segment(f3 a, f3 b, f3 c, f3 h) {
    const f3 m = (a + b) * 0.5f - c;
    const f3 hs = (b - a) * 0.5f;
    f3 ad = fabs3(hs);
    const f3 e = fabs3(h);
    if (!(std::fabs(m.x) <= e.x + ad.x && std::fabs(m.y) <= e.y + ad.y &&
          std::fabs(m.z) <= e.z + ad.z)) {
        return false;
    }
    ad = ad + f3{k16, k16, k16};
    if (!(std::fabs(m.y * hs.z - m.z * hs.y) <= e.y * ad.z + e.z * ad.y)) return false;
    if (!(std::fabs(m.z * hs.x - m.x * hs.z) <= e.x * ad.z + e.z * ad.x)) return false;
    if (!(std::fabs(m.x * hs.y - m.y * hs.x) <= e.x * ad.y + e.y * ad.x)) return false;
    return true;
}

inline f3 corner(f3 c, f3 h, unsigned code) {
    return {c.x + (code & 1 ? h.x : -h.x), c.y + (code & 2 ? h.y : -h.y),
            c.z + (code & 4 ? h.z : -h.z)};
}

inline seg edge(f3 a, f3 b) {
    const f3 e = b - a;
    return {a, normalize(e), b, 0, std::sqrt(dot(e, e))};
}

template <int N>
bool aabox_polygon(f3 c, f3 h, const poly<N>& p) {
    if (!(std::fabs(dot(p.n, c) - p.d) <= dot(fabs3(p.n), h))) return false;
    f3 lo = p.v[0], hi = p.v[0];
    for (int i = 1; i < N; ++i) {
        lo = {std::fmin(lo.x, p.v[i].x), std::fmin(lo.y, p.v[i].y), std::fmin(lo.z, p.v[i].z)};
        hi = {std::fmax(hi.x, p.v[i].x), std::fmax(hi.y, p.v[i].y), std::fmax(hi.z, p.v[i].z)};
    }
    const f3 pc = (lo + hi) * 0.5f, ph = (hi - lo) * 0.5f;
    const f3 gap = fabs3(pc - c);
    if (!(gap.x <= h.x + ph.x && gap.y <= h.y + ph.y && gap.z <= h.z + ph.z)) return false;
    for (int i = 0; i < N; ++i) {
        if (box_segment(p.v[i], p.v[(i + 1) % N], c, h)) return true;
    }
    for (unsigned axis = 1; axis < 8; axis <<= 1) {
        for (unsigned code = 0; code < 8; ++code) {
            if (code & axis) continue;
            f3 x;
            if (segment_polygon(&x, edge(corner(c, h, code), corner(c, h, code | axis)), p))
                return true;
        }
    }
    return false;
}

inline float segment_segment(const seg& a, const seg& b) {
    float s = 0, t = 0;
    const f3 da = a.axis * a.len, db = b.axis * b.len, r = a.p0 - b.p0;
    const bool ap = a.len < k16, bp = b.len < k16;
    if (ap && bp) {
    } else if (ap) {
        t = clampf(dot(db, r) / (b.len * b.len), 0, 1);
    } else if (bp) {
        s = clampf(-dot(da, r) / (a.len * a.len), 0, 1);
    } else {
        const float aa = a.len * a.len, e = b.len * b.len, bb = dot(da, db), c = dot(da, r),
                    f = dot(db, r);
        const float den = aa * e - bb * bb;
        if (den != 0) s = clampf((bb * f - c * e) / den, 0, 1);
        const float tn = bb * s + f;
        if (tn < 0) {
            t = 0;
            s = clampf(-c / aa, 0, 1);
        } else if (tn > e) {
            t = 1;
            s = clampf((bb - c) / aa, 0, 1);
        } else {
            t = tn / e;
        }
    }
    const f3 d = (a.p0 + da * s) - (b.p0 + db * t);
    return dot(d, d);
}

inline bool segment_sphere(f3* out, f3 c, float r, const seg& s) {
    const f3 m = s.p0 - c;
    const float b = dot(m, s.axis), cc = dot(m, m) - r * r;
    if (b > 0 && cc > 0) return false;
    const float disc = b * b - cc;
    if (!(disc >= 0)) return false;
    const float t = std::fmax(-b - std::sqrt(disc), 0.0f);
    if (!(t <= s.len)) return false;
    *out = s.p0 + s.axis * t;
    return true;
}

inline bool segment_capsule(f3* out, const seg& s, const seg& cap) {
    const float rho = cap.w0;
    if (cap.axis.x == 0 && cap.axis.y == 0 && cap.axis.z == 0)
        return segment_sphere(out, cap.p0, rho, s);
    if (!(segment_segment(s, cap) <= rho * rho)) return false;
    const f3 d = cap.p1 - cap.p0, m = s.p0 - cap.p0, n = s.p1 - s.p0;
    const float md = dot(m, d), nd = dot(n, d), dd = dot(d, d);
    if (md < 0 && md + nd < 0) return segment_sphere(out, cap.p0, rho, s);
    if (md > dd && md + nd > dd) return segment_sphere(out, cap.p1, rho, s);
    const float nn = dot(n, n), mn = dot(m, n);
    const float a = dd * nn - nd * nd, c = dd * (dot(m, m) - rho * rho) - md * md;
    if (std::fabs(a) <= k16) {
        if (c > 0) return false;
        if (md < 0) return segment_sphere(out, cap.p0, rho, s);
        if (md <= dd) {
            *out = s.p0;
            return true;
        }
        return segment_sphere(out, cap.p1, rho, s);
    }
    const float b = dd * mn - nd * md, disc = b * b - a * c;
    if (!(disc >= 0)) return false;
    const float t = (-b - std::sqrt(disc)) / a;
    if (!(t >= 0 && t <= 1)) {
        const f3 q = cap.p0 + cap.axis * clampf(dot(s.p0 - cap.p0, cap.axis), 0, cap.len);
        if (dot(s.p0 - q, s.p0 - q) <= rho * rho) {
            *out = s.p0;
            return true;
        }
        if (c <= 0) {
            if (md < 0) return segment_sphere(out, cap.p0, rho, s);
            if (md > dd) return segment_sphere(out, cap.p1, rho, s);
        }
        return false;
    }
    const float k = md + t * nd;
    if (k < 0) return segment_sphere(out, cap.p0, rho, s);
    if (k > dd) return segment_sphere(out, cap.p1, rho, s);
    *out = s.p0 + n * t;
    return true;
}

template <int N>
unsigned sweep_sphere_polygon(f3* centre, f3* contact, const seg& s, const poly<N>& p) {
    const float rho = s.w0;
    const float sd = dot(s.p0, p.n) - p.d;
    if (std::fabs(sd) <= rho) {
        const f3 q = s.p0 - p.n * sd;
        if (inside(q, p.v, N)) {
            *centre = s.p0;
            *contact = q;
            return 2;
        }
    } else {
        const float a = dot(s.axis, p.n);
        if (std::fabs(a) <= k15) return 0;
        const f3 k = p.n * (sd >= 0 ? rho : -rho);
        const f3 g = s.p0 + s.axis * ((dot(p.v[0] + k, p.n) - dot(s.p0, p.n)) / a);
        if (dot(s.p0 - g, s.p1 - g) <= 0 && inside(g - k, p.v, N)) {
            *centre = g;
            *contact = g - k;
            return 1;
        }
    }
    bool found = false;
    f3 best{}, best_contact{};
    float best_d = 0;
    for (int i = 0; i < N; ++i) {
        seg e = edge(p.v[i], p.v[(i + 1) % N]);
        e.w0 = rho;
        f3 x;
        if (!segment_capsule(&x, s, e)) continue;
        const float d = dot(x - s.p0, x - s.p0);
        if (found && !(d < best_d)) continue;
        found = true;
        best = x;
        best_d = d;
        best_contact = closest_on_edge(x, p.v[i], p.v[(i + 1) % N]);
    }
    if (!found) return 0;
    *centre = best;
    *contact = best_contact;
    return best_d <= k32 ? 2 : 1;
}

inline unsigned sweep_boxes(float* t_out, f3 ca, f3 ha, f3 ma, f3 cb, f3 hb, f3 mb) {
    const f3 gap = fabs3(ca - cb);
    if (gap.x <= ha.x + hb.x && gap.y <= ha.y + hb.y && gap.z <= ha.z + hb.z) {
        *t_out = 0;
        return 2;
    }
    float te = 0, tx = 1;
    for (int i = 0; i < 3; ++i) {
        const float v = comp(mb, i) - comp(ma, i);
        const float a0 = comp(ca, i) - comp(ha, i), a1 = comp(ca, i) + comp(ha, i);
        const float b0 = comp(cb, i) - comp(hb, i), b1 = comp(cb, i) + comp(hb, i);
        if ((a1 < b0 && v >= 0) || (v <= 0 && b1 < a0)) return 0;
        const float enter = v > 0 && b1 < a0 ? (a0 - b1) / v : v < 0 && a1 < b0 ? (a1 - b0) / v : 0;
        const float exit = v > 0 && b0 < a1 ? (a1 - b0) / v : v < 0 && a0 < b1 ? (a0 - b1) / v : 1;
        te = std::fmax(te, enter);
        tx = std::fmin(tx, exit);
    }
    if (!(te >= 0 && tx >= te && te <= 1)) return 0;
    *t_out = te;
    return 1;
}

constexpr unsigned char k_face_corners[6][4] = {{7, 5, 1, 3}, {6, 2, 0, 4}, {7, 3, 2, 6},
                                                {5, 4, 0, 1}, {7, 6, 4, 5}, {3, 1, 0, 2}};

inline poly<4> box_face(f3 c, f3 h, unsigned face) {
    poly<4> q;
    const unsigned axis = face >> 1;
    const float sgn = face & 1 ? -1.0f : 1.0f;
    q.n = {axis == 0 ? sgn : 0, axis == 1 ? sgn : 0, axis == 2 ? sgn : 0};
    for (int i = 0; i < 4; ++i) q.v[i] = corner(c, h, k_face_corners[face][i]);
    q.d = dot(q.v[0], q.n);
    return q;
}

template <int S>
bool clip_face(f3* out, const poly<S>& subject, const poly<4>& clip) {
    if (!(dot(clip.n, clip.n) >= 0.5f)) return false;
    f3 buf[2][24];
    int count[2] = {S, 0};
    for (int i = 0; i < S; ++i) buf[0][i] = subject.v[i];
    int cur = 0;
    for (int e = 0; e < 4; ++e) {
        const f3 g = normalize(cross(clip.n, clip.v[(e + 1) % 4] - clip.v[e]));
        const float h = dot(clip.v[e], g);
        const f3* in = buf[cur];
        f3* out_v = buf[cur ^ 1];
        const int n = count[cur];
        bool ins[24];
        int n_in = 0;
        for (int k = 0; k < n; ++k) n_in += ins[k] = dot(in[k], g) >= h;
        if (n_in == 0) return false;
        int m = 0;
        if (n_in == n) {
            for (int k = 0; k < n; ++k) out_v[m++] = in[k];
        } else {
            for (int k = 0; k < n; ++k) {
                const int q = k + 1 < n ? k + 1 : 0;
                if (ins[k] && ins[q]) {
                    if (m < 24) out_v[m++] = in[k];
                    continue;
                }
                if (!ins[k] && !ins[q]) continue;
                const f3 u = normalize(in[q] - in[k]);
                const float d = dot(u, g);
                const bool par = std::fabs(d) <= k15;
                const f3 w = in[k] + u * ((h - dot(g, in[k])) / d);
                if (ins[k]) {
                    if (m < 24) out_v[m++] = in[k];
                    if (!par && m < 24) out_v[m++] = w;
                } else if (m < 24) {
                    out_v[m++] = par ? in[k] : w;
                }
            }
        }
        count[cur ^ 1] = m;
        cur ^= 1;
    }
    f3 sum{0, 0, 0};
    for (int k = 0; k < count[cur]; ++k) sum = sum + buf[cur][k];
    *out = sum * (1.0f / float(count[cur]));
    return true;
}

template <int N>
bool sweep_features(float* best_t, f3* best_p, f3 c, f3 h, f3 m, const poly<N>& p) {
    poly<4> faces[3];
    int nf = 0;
    for (unsigned i = 0; i < 3; ++i) {
        const float mi = comp(m, int(i));
        if (std::fabs(mi) > k16) faces[nf++] = box_face(c, h, 2 * i + (mi < 0 ? 1 : 0));
    }
    if (nf == 0) return false;
    const float b = 1.0f / std::fmax(std::fmax(std::fabs(m.x), std::fabs(m.y)), std::fabs(m.z));
    const float len = std::sqrt(dot(m, m));
    const f3 back = normalize(-m);
    bool found = false;
    float best = FLT_MAX;
    auto offer = [&](float t, f3 x) {
        if (t < best) {
            best = t;
            *best_p = x;
            found = true;
        }
    };
    for (int f = 0; f < nf; ++f) {
        for (int k = 0; k < N; ++k) {
            const seg s = {p.v[k], back, p.v[k] - m, 0, len};
            f3 x;
            if (segment_polygon(&x, s, faces[f])) {
                const f3 d = fabs3(x - p.v[k]);
                offer(std::fmax(std::fmax(d.x, d.y), d.z) * b, p.v[k]);
            }
        }
    }
    f3 en[N];
    float eo[N];
    for (int k = 0; k < N; ++k) {
        en[k] = normalize(cross(p.n, p.v[(k + 1) % N] - p.v[k]));
        eo[k] = dot(p.v[k], en[k]);
    }
    const f3 u = normalize(m);
    for (int f = 0; f < nf; ++f) {
        for (int j = 0; j < 4; ++j) {
            const f3 g = faces[f].v[j], end = faces[f].v[(j + 1) % 4];
            const f3 fd = normalize(end - g);
            const f3 tau = normalize(cross(u, fd));
            const float tau_d = dot(g, tau);
            const f3 w = cross(tau, fd);
            const float ff = dot(-u, fd);
            if (std::fabs(ff) >= 1.0f - k15) continue;
            for (int k = 0; k < N; ++k) {
                const float cc = dot(tau, cross(p.n, en[k]));
                if (!(std::fabs(cc) > k16)) continue;
                const f3 q = (cross(en[k], tau) * p.d + cross(tau, p.n) * eo[k] +
                              cross(p.n, en[k]) * tau_d) *
                             (1.0f / cc);
                const f3 vi = p.v[k], vj = p.v[(k + 1) % N];
                if (!(dot(vi - q, vj - q) <= 0)) continue;
                if (!(dot(q - m - g, w) >= 0) || !(dot(q - g, w) <= 0)) continue;
                const f3 z = g + fd * ((dot(g - q, -u) * ff + dot(q - g, fd)) / (1 - ff * ff));
                if (!(dot(g - z, end - z) <= 0)) continue;
                const f3 d = fabs3(z - q);
                offer(std::fmax(std::fmax(d.x, d.y), d.z) * b, q);
            }
        }
    }
    *best_t = best;
    return found;
}

template <int N>
unsigned sweep_aabox_polygon(f3* centre, f3* contact, float* time, f3 c, f3 h, f3 m,
                             const poly<N>& p) {
    f3 lo = p.v[0], hi = p.v[0];
    for (int i = 1; i < N; ++i) {
        lo = {std::fmin(lo.x, p.v[i].x), std::fmin(lo.y, p.v[i].y), std::fmin(lo.z, p.v[i].z)};
        hi = {std::fmax(hi.x, p.v[i].x), std::fmax(hi.y, p.v[i].y), std::fmax(hi.z, p.v[i].z)};
    }
    const f3 pc = (lo + hi) * 0.5f, ph = (hi - lo) * 0.5f;
    const f3 gap = fabs3(c - pc);
    if (!(gap.x <= h.x + ph.x && gap.y <= h.y + ph.y && gap.z <= h.z + ph.z)) {
        float t;
        if (!sweep_boxes(&t, c, h, m, pc, ph, {0, 0, 0})) return 0;
    }
    const float s = dot(p.n, c) - p.d;
    const float r = dot(fabs3(p.n), h);
    if (std::fabs(s) <= r && aabox_polygon(c, h, p)) {
        const f3 k = {p.n.x * h.x, p.n.y * h.y, p.n.z * h.z};
        const f3 pp = c + k, pm = c - k;
        const float sp = dot(p.n, pp) - p.d, sm = dot(p.n, pm) - p.d;
        const f3 qp = pp - p.n * sp, qm = pm - p.n * sm;
        const bool plus = std::fabs(sp) <= std::fabs(sm);
        clip_segment(contact, plus ? qp : qm, plus ? qm : qp, p);
        *centre = c;
        *time = 0;
        return 2;
    }
    const float sigma = s >= 0 ? 1.0f : -1.0f;
    const f3 dn = p.n * sigma;
    const float a = dot(m, dn);
    if (a <= k15) {
        const float t = (r - sigma * s) / a;
        if (t >= 0 && t <= 1) {
            const f3 ct = c + m * t;
            const f3 k = {dn.x >= 0 ? 1.0f : -1.0f, dn.y >= 0 ? 1.0f : -1.0f,
                          dn.z >= 0 ? 1.0f : -1.0f};
            const f3 cor = {ct.x - k.x * h.x, ct.y - k.y * h.y, ct.z - k.z * h.z};
            int zeros = 0, zero_axis = 0, live_axis = 0;
            for (int i = 0; i < 3; ++i) {
                if (std::fabs(comp(dn, i)) <= k16) {
                    ++zeros;
                    zero_axis = i;
                } else {
                    live_axis = i;
                }
            }
            bool hit = false;
            f3 x{};
            if (zeros == 0) {
                hit = inside(cor, p.v, N);
                x = cor;
            } else if (zeros == 1) {
                f3 other = cor;
                if (zero_axis == 0) other.x = 2 * ct.x - cor.x;
                if (zero_axis == 1) other.y = 2 * ct.y - cor.y;
                if (zero_axis == 2) other.z = 2 * ct.z - cor.z;
                hit = clip_segment(&x, cor, other, p);
            } else if (zeros == 2) {
                poly<4> face =
                    box_face(ct, h, unsigned(2 * live_axis + (comp(dn, live_axis) > 0 ? 1 : 0)));
                face.n = normalize(cross(face.v[1] - face.v[0], face.v[2] - face.v[0]));
                hit = clip_face(&x, p, face);
            }
            if (hit) {
                *centre = ct;
                *contact = x;
                *time = t;
                return 1;
            }
        }
    }
    float t;
    f3 x;
    if (!sweep_features(&t, &x, c, h, m, p)) return 0;
    *centre = c + m * t;
    *contact = x;
    *time = t;
    return 1;
}

}  // namespace ct_baseline
