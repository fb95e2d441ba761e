// Coplanar clipping: a segment or polygon lying in a clipping polygon's plane,
// cut by the half-planes of the clipping polygon's edges.
#include "engine/ct/ct_closest.h"

namespace vmk {
VMK_CT_KERNELS_BEGIN

using namespace ct_simd;
using namespace ct_detail;

namespace {

// Inward edge normals g_i = n x (V_i+1 - V_i), normalized, and offsets
// h_i = dot(V_i, g_i): x is inside edge i when dot(x, g_i) >= h_i.
template <int N>
struct half_planes {
    f4 g[N];
    f4 h[N];
};

template <int N>
half_planes<N> edge_half_planes(const polygon<N>& poly) {
    half_planes<N> e;
    for (int i = 0; i < N; ++i) {
        e.g[i] = safe_normalize(cross3(poly.n, poly.v[(i + 1) % N] - poly.v[i]));
        e.h[i] = dot3(poly.v[i], e.g[i]);
    }
    return e;
}

inline bool inside(f4 x, f4 g, f4 h) { return all(dot3(x, g) >= h); }

template <int N>
bool clip_segment(f4* a_io, f4* b_io, const polygon<N>& poly) {
    if (!unit_normal(poly.n)) return false;
    const half_planes<N> e = edge_half_planes(poly);
    f4 a = *a_io, b = *b_io;
    for (int i = 0; i < N; ++i) {
        const bool ia = inside(a, e.g[i], e.h[i]);
        const bool ib = inside(b, e.g[i], e.h[i]);
        if (!ia && !ib) return false;
        if (ia != ib) {
            const f4 dir = safe_normalize(b - a);
            const f4 d = dot3(dir, e.g[i]);
            if (all(vabs(d) > splat(ct_eps_parallel))) {
                const f4 x = a + ((e.h[i] - dot3(e.g[i], a)) / d) * dir;
                (ia ? b : a) = x;
            }
        }
    }
    *a_io = a;
    *b_io = b;
    return true;
}

template <typename Poly>
u8 clip_segment_record(vec4* out, const ct_capsule& s, const Poly& poly) {
    f4 a = load(s.p0), b = load(s.p1);
    if (!clip_segment(&a, &b, load(poly))) return 0;
    if (out) store(out, (a + b) * 0.5f);
    return 1;
}

// Vertex buffers of a clipped polygon. A convex subject cut by four half-planes
// keeps at most eight vertices; room for more keeps a subject that is not
// convex (outside input) within bounds: each pass at most adds half the count.
constexpr int k_clip_capacity = 24;

struct clip_buffer {
    f4 v[k_clip_capacity];
    int count = 0;
    void push(f4 x) {
        if (count < k_clip_capacity) v[count++] = x;
    }
};

// One pass against half-plane (g, h): false when no vertex is left inside.
bool clip_pass(const clip_buffer& in, clip_buffer* out, f4 g, f4 h) {
    bool inside_of[k_clip_capacity];
    int n_inside = 0;
    for (int k = 0; k < in.count; ++k) {
        inside_of[k] = inside(in.v[k], g, h);
        n_inside += inside_of[k];
    }
    out->count = 0;
    if (n_inside == 0) return false;
    if (n_inside == in.count) {
        *out = in;
        return true;
    }
    for (int k = 0; k < in.count; ++k) {
        const int next = k + 1 < in.count ? k + 1 : 0;
        const f4 m = in.v[k], q = in.v[next];
        const bool im = inside_of[k], iq = inside_of[next];
        if (im && iq) {
            out->push(m);
            continue;
        }
        if (!im && !iq) continue;
        const f4 u = safe_normalize(q - m);
        const f4 d = dot3(u, g);
        const bool parallel = all(vabs(d) <= splat(ct_eps_parallel));
        const f4 w = m + ((h - dot3(g, m)) / d) * u;
        if (im) {
            out->push(m);
            if (!parallel) out->push(w);
        } else {
            out->push(parallel ? m : w);
        }
    }
    return true;
}

// Clips the subject by every edge of the clipping polygon; with `overlap_only`
// the closing edge only counts the vertices inside it.
template <int S, int N>
bool clip_polygon(f4* out, const polygon<S>& subject, const polygon<N>& clip, bool overlap_only) {
    if (!unit_normal(clip.n)) return false;
    const half_planes<N> e = edge_half_planes(clip);
    clip_buffer buf[2];
    for (int i = 0; i < S; ++i) buf[0].push(subject.v[i]);
    int cur = 0;
    const int passes = overlap_only ? N - 1 : N;
    for (int i = 0; i < passes; ++i) {
        if (!clip_pass(buf[cur], &buf[cur ^ 1], e.g[i], e.h[i])) return false;
        cur ^= 1;
    }
    const clip_buffer& last = buf[cur];
    if (overlap_only) {
        for (int k = 0; k < last.count; ++k) {
            if (inside(last.v[k], e.g[N - 1], e.h[N - 1])) return true;
        }
        return false;
    }
    f4 sum = zero();
    for (int k = 0; k < last.count; ++k) sum = sum + last.v[k];
    *out = sum / splat(float(last.count));
    return true;
}

template <typename Subject, typename Clip>
u8 clip_face_record(vec4* out, const Subject& subject, const Clip& clip) {
    f4 x;
    if (!clip_polygon(&x, load(subject), load(clip), false)) return 0;
    store(out, x);
    return 1;
}

template <typename Subject, typename Clip>
u8 overlap_coplanar(const Subject& subject, const Clip& clip) {
    return clip_polygon(nullptr, load(subject), load(clip), true);
}

}  // namespace

u8 ct_clip_segment_quadrangle(vec4* out, const ct_capsule& segment, const ct_quadrangle& q) {
    if (!valid_segment(segment) || !valid(q)) return 0;
    return clip_segment_record(out, segment, q);
}
u8 ct_clip_segment_triangle(vec4* out, const ct_capsule& segment, const ct_triangle& t) {
    if (!valid_segment(segment) || !valid(t)) return 0;
    return clip_segment_record(out, segment, t);
}
u8 ct_overlap_coplanar_segment_quadrangle(const ct_capsule& segment, const ct_quadrangle& q) {
    if (!valid_segment(segment) || !valid(q)) return 0;
    return clip_segment_record(nullptr, segment, q);
}
u8 ct_overlap_coplanar_segment_triangle(const ct_capsule& segment, const ct_triangle& t) {
    if (!valid_segment(segment) || !valid(t)) return 0;
    return clip_segment_record(nullptr, segment, t);
}
u8 ct_clip_face_quadrangle(vec4* out, const ct_quadrangle& subject, const ct_quadrangle& clip) {
    if (!valid(subject) || !valid(clip)) return 0;
    return clip_face_record(out, subject, clip);
}
u8 ct_clip_face_triangle(vec4* out, const ct_triangle& subject, const ct_quadrangle& clip) {
    if (!valid(subject) || !valid(clip)) return 0;
    return clip_face_record(out, subject, clip);
}
u8 ct_clip_triangle_triangle(vec4* out, const ct_triangle& subject, const ct_triangle& clip) {
    if (!valid(subject) || !valid(clip)) return 0;
    return clip_face_record(out, subject, clip);
}
u8 ct_overlap_coplanar_quadrangles(const ct_quadrangle& subject, const ct_quadrangle& clip) {
    if (!valid(subject) || !valid(clip)) return 0;
    return overlap_coplanar(subject, clip);
}
u8 ct_overlap_coplanar_triangles(const ct_triangle& subject, const ct_triangle& clip) {
    if (!valid(subject) || !valid(clip)) return 0;
    return overlap_coplanar(subject, clip);
}
u8 ct_overlap_coplanar_triangle_quadrangle(const ct_triangle& subject, const ct_quadrangle& clip) {
    if (!valid(subject) || !valid(clip)) return 0;
    return overlap_coplanar(subject, clip);
}

VMK_CT_KERNELS_END
}  // namespace vmk
