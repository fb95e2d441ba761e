// The collision kernels' four-lane arithmetic: f4 (four floats in one SSE
// register) and m4 (a lane mask), with the shared geometric helpers built on
// them. Scalars are kept broadcast in all four lanes; a comparison yields a
// mask and a test passes only when every lane it looks at agrees (all, all3),
// so a NaN lane fails every test. min and max return their second operand
// when either is NaN, so clamp(NaN, lo, hi) is lo.
//
// Building with VMK_CT_SCALAR defined replaces the SSE form with plain float
// loops of the same meaning (the reciprocal square root becomes an exact one),
// a reference against which the vector form can be compared.
//
// Internal to engine/ct: kernels include it, their headers do not.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/ct/ct_kernels.h"

#if !defined(VMK_CT_SCALAR)
#include <smmintrin.h>
#endif

namespace vmk {
VMK_CT_KERNELS_BEGIN
namespace ct_simd {

#if defined(VMK_CT_SCALAR)

struct f4 {
    float l[4];
};
struct m4 {
    bool l[4];
};

#define VMK_CT_LANES(expr)                       \
    f4 r;                                        \
    for (int i = 0; i < 4; ++i) r.l[i] = (expr); \
    return r
#define VMK_CT_MASK(expr)                        \
    m4 r;                                        \
    for (int i = 0; i < 4; ++i) r.l[i] = (expr); \
    return r

inline f4 load(const vec4& v) { return {{v.x, v.y, v.z, v.w}}; }
inline void store(vec4* out, f4 a) { *out = {a.l[0], a.l[1], a.l[2], a.l[3]}; }
inline f4 splat(float s) { return {{s, s, s, s}}; }
inline f4 set(float x, float y, float z, float w) { return {{x, y, z, w}}; }
inline f4 zero() { return splat(0.0f); }
inline float first(f4 a) { return a.l[0]; }
inline float lane(f4 a, int i) { return a.l[i]; }

inline f4 operator+(f4 a, f4 b) { VMK_CT_LANES(a.l[i] + b.l[i]); }
inline f4 operator-(f4 a, f4 b) { VMK_CT_LANES(a.l[i] - b.l[i]); }
inline f4 operator*(f4 a, f4 b) { VMK_CT_LANES(a.l[i] * b.l[i]); }
inline f4 operator/(f4 a, f4 b) { VMK_CT_LANES(a.l[i] / b.l[i]); }
inline f4 operator-(f4 a) { VMK_CT_LANES(-a.l[i]); }
inline f4 vmin(f4 a, f4 b) { VMK_CT_LANES(a.l[i] < b.l[i] ? a.l[i] : b.l[i]); }
inline f4 vmax(f4 a, f4 b) { VMK_CT_LANES(a.l[i] > b.l[i] ? a.l[i] : b.l[i]); }
inline f4 vabs(f4 a) { VMK_CT_LANES(std::fabs(a.l[i])); }
inline f4 vsqrt(f4 a) { VMK_CT_LANES(std::sqrt(a.l[i])); }
inline f4 rsqrt_estimate(f4 a) { VMK_CT_LANES(1.0f / std::sqrt(a.l[i])); }

inline m4 operator<(f4 a, f4 b) { VMK_CT_MASK(a.l[i] < b.l[i]); }
inline m4 operator<=(f4 a, f4 b) { VMK_CT_MASK(a.l[i] <= b.l[i]); }
inline m4 operator>(f4 a, f4 b) { VMK_CT_MASK(a.l[i] > b.l[i]); }
inline m4 operator>=(f4 a, f4 b) { VMK_CT_MASK(a.l[i] >= b.l[i]); }
inline m4 operator==(f4 a, f4 b) { VMK_CT_MASK(a.l[i] == b.l[i]); }
inline m4 operator&(m4 a, m4 b) { VMK_CT_MASK(a.l[i] && b.l[i]); }
inline m4 operator|(m4 a, m4 b) { VMK_CT_MASK(a.l[i] || b.l[i]); }
inline m4 operator~(m4 a) { VMK_CT_MASK(!a.l[i]); }
inline u32 bits(m4 m) {
    return u32(m.l[0]) | u32(m.l[1]) << 1 | u32(m.l[2]) << 2 | u32(m.l[3]) << 3;
}
inline f4 select(m4 m, f4 a, f4 b) { VMK_CT_LANES(m.l[i] ? a.l[i] : b.l[i]); }

template <int X, int Y, int Z, int W>
inline f4 swizzle(f4 a) {
    return {{a.l[X], a.l[Y], a.l[Z], a.l[W]}};
}

inline f4 dot3(f4 a, f4 b) { return splat(a.l[0] * b.l[0] + a.l[1] * b.l[1] + a.l[2] * b.l[2]); }
// a with its w lane taken from w.
inline f4 with_w(f4 a, f4 w) { return {{a.l[0], a.l[1], a.l[2], w.l[3]}}; }

#undef VMK_CT_LANES
#undef VMK_CT_MASK

#else

struct f4 {
    __m128 m;
};
struct m4 {
    __m128 m;
};

inline f4 load(const vec4& v) { return {_mm_loadu_ps(&v.x)}; }
inline void store(vec4* out, f4 a) { _mm_storeu_ps(&out->x, a.m); }
inline f4 splat(float s) { return {_mm_set1_ps(s)}; }
inline f4 set(float x, float y, float z, float w) { return {_mm_setr_ps(x, y, z, w)}; }
inline f4 zero() { return {_mm_setzero_ps()}; }
inline float first(f4 a) { return _mm_cvtss_f32(a.m); }
inline float lane(f4 a, int i) {
    alignas(16) float l[4];
    _mm_store_ps(l, a.m);
    return l[i];
}

inline f4 operator+(f4 a, f4 b) { return {_mm_add_ps(a.m, b.m)}; }
inline f4 operator-(f4 a, f4 b) { return {_mm_sub_ps(a.m, b.m)}; }
inline f4 operator*(f4 a, f4 b) { return {_mm_mul_ps(a.m, b.m)}; }
inline f4 operator/(f4 a, f4 b) { return {_mm_div_ps(a.m, b.m)}; }
inline f4 operator-(f4 a) { return {_mm_xor_ps(a.m, _mm_set1_ps(-0.0f))}; }
inline f4 vmin(f4 a, f4 b) { return {_mm_min_ps(a.m, b.m)}; }
inline f4 vmax(f4 a, f4 b) { return {_mm_max_ps(a.m, b.m)}; }
inline f4 vabs(f4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.m)}; }
inline f4 vsqrt(f4 a) { return {_mm_sqrt_ps(a.m)}; }
// Relative error below 1.5 * 2^-12.
inline f4 rsqrt_estimate(f4 a) { return {_mm_rsqrt_ps(a.m)}; }

inline m4 operator<(f4 a, f4 b) { return {_mm_cmplt_ps(a.m, b.m)}; }
inline m4 operator<=(f4 a, f4 b) { return {_mm_cmple_ps(a.m, b.m)}; }
inline m4 operator>(f4 a, f4 b) { return {_mm_cmpgt_ps(a.m, b.m)}; }
inline m4 operator>=(f4 a, f4 b) { return {_mm_cmpge_ps(a.m, b.m)}; }
inline m4 operator==(f4 a, f4 b) { return {_mm_cmpeq_ps(a.m, b.m)}; }
inline m4 operator&(m4 a, m4 b) { return {_mm_and_ps(a.m, b.m)}; }
inline m4 operator|(m4 a, m4 b) { return {_mm_or_ps(a.m, b.m)}; }
inline m4 operator~(m4 a) { return {_mm_xor_ps(a.m, _mm_castsi128_ps(_mm_set1_epi32(-1)))}; }
inline u32 bits(m4 m) { return u32(_mm_movemask_ps(m.m)); }
inline f4 select(m4 m, f4 a, f4 b) { return {_mm_blendv_ps(b.m, a.m, m.m)}; }

template <int X, int Y, int Z, int W>
inline f4 swizzle(f4 a) {
    return {_mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(W, Z, Y, X))};
}

// x*x' + y*y' + z*z' in every lane.
inline f4 dot3(f4 a, f4 b) { return {_mm_dp_ps(a.m, b.m, 0x7f)}; }
// a with its w lane taken from w.
inline f4 with_w(f4 a, f4 w) { return {_mm_blend_ps(a.m, w.m, 0x8)}; }

#endif

// Shared forms over either implementation.

inline bool all(m4 m) { return bits(m) == 0xf; }
inline bool all3(m4 m) { return (bits(m) & 7) == 7; }
inline bool any3(m4 m) { return (bits(m) & 7) != 0; }
inline f4 operator*(f4 a, float s) { return a * splat(s); }
inline f4 operator*(float s, f4 a) { return a * splat(s); }
inline f4 bx(f4 a) { return swizzle<0, 0, 0, 0>(a); }
inline f4 by(f4 a) { return swizzle<1, 1, 1, 1>(a); }
inline f4 bz(f4 a) { return swizzle<2, 2, 2, 2>(a); }
inline f4 bw(f4 a) { return swizzle<3, 3, 3, 3>(a); }
inline f4 clamp(f4 x, f4 lo, f4 hi) { return vmin(vmax(x, lo), hi); }
inline f4 cross3(f4 a, f4 b) {
    return swizzle<1, 2, 0, 3>(a) * swizzle<2, 0, 1, 3>(b) -
           swizzle<2, 0, 1, 3>(a) * swizzle<1, 2, 0, 3>(b);
}
// The largest and smallest of lanes x, y, z, broadcast.
inline f4 hmax3(f4 a) { return vmax(vmax(bx(a), by(a)), bz(a)); }
inline f4 hmin3(f4 a) { return vmin(vmin(bx(a), by(a)), bz(a)); }
inline f4 length_sq(f4 a) { return dot3(a, a); }
inline f4 distance_sq(f4 a, f4 b) { return dot3(a - b, a - b); }
// Every lane finite (no infinity, no NaN).
inline bool finite(f4 a) { return all(vabs(a) <= splat(FLT_MAX)); }
inline bool finite3(f4 a) { return all3(vabs(a) <= splat(FLT_MAX)); }

// Safe normalization: |v|^-1 from the estimate refined by one Newton step;
// when the refined value is not finite (|v| = 0, a NaN, an overflow) the zero
// vector.
inline f4 safe_normalize(f4 v) {
    const f4 s = dot3(v, v);
    const f4 y = rsqrt_estimate(s);
    const f4 r = (splat(3.0f) - s * y * y) * (splat(0.5f) * y);
    return select(vabs(r) <= splat(FLT_MAX), v * r, zero());
}

// The point of the closed edge a -> b nearest to p; a zero-length edge gives a.
inline f4 closest_on_edge(f4 p, f4 a, f4 b) {
    const f4 e = b - a;
    const f4 u = safe_normalize(e);
    const f4 t = clamp(dot3(p - a, u), zero(), vsqrt(dot3(e, e)));
    return a + t * u;
}

// Strictly inside the convex polygon v[0..n) for x in its plane: the cross
// products of consecutive vertex offsets all point the same way as the one of
// edge 1. A point on an edge or at a vertex is not inside.
inline bool inside_polygon(f4 x, const f4* v, int n) {
    f4 a[4];
    for (int i = 0; i < n; ++i) a[i] = v[i] - x;
    const f4 ref = cross3(a[1], a[2]);
    for (int j = 2; j <= n; ++j) {
        const int i = j % n;
        const f4 c = cross3(a[i], a[(i + 1) % n]);
        if (!all(dot3(ref, c) > zero())) return false;
    }
    return true;
}

// A rotation matrix by rows and by columns (the box's axes in the world).
struct mat3 {
    f4 r0, r1, r2;
    f4 c0, c1, c2;
};

inline mat3 make_mat3(const float (&a)[3][3]) {
    return {set(a[0][0], a[0][1], a[0][2], 0), set(a[1][0], a[1][1], a[1][2], 0),
            set(a[2][0], a[2][1], a[2][2], 0), set(a[0][0], a[1][0], a[2][0], 0),
            set(a[0][1], a[1][1], a[2][1], 0), set(a[0][2], a[1][2], a[2][2], 0)};
}

inline mat3 quat_to_matrix(f4 q) {
    const float x = lane(q, 0), y = lane(q, 1), z = lane(q, 2), w = lane(q, 3);
    const float a[3][3] = {
        {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y},
        {2 * x * y + 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x},
        {2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, 1 - 2 * x * x - 2 * y * y}};
    return make_mat3(a);
}

inline mat3 transpose(const mat3& m) { return {m.c0, m.c1, m.c2, m.r0, m.r1, m.r2}; }

// R * p and R^T * p (x, y, z; w = 0).
inline f4 mul(const mat3& m, f4 p) { return bx(p) * m.c0 + by(p) * m.c1 + bz(p) * m.c2; }
inline f4 mul_transposed(const mat3& m, f4 p) { return bx(p) * m.r0 + by(p) * m.r1 + bz(p) * m.r2; }

// A triangle or quadrangle in registers: normal, offset d (broadcast), vertices.
template <int N>
struct polygon {
    f4 n;
    f4 d;
    f4 v[N];
};

inline polygon<3> load(const ct_triangle& t) {
    const f4 v0 = load(t.v[0]);
    return {load(t.normal), bw(v0), {v0, load(t.v[1]), load(t.v[2])}};
}
inline polygon<4> load(const ct_quadrangle& q) {
    const f4 v0 = load(q.v[0]);
    return {load(q.normal), bw(v0), {v0, load(q.v[1]), load(q.v[2]), load(q.v[3])}};
}

// A normal fit to define a plane: |n|^2 at least 0.5 (a zero or NaN normal is not).
inline bool unit_normal(f4 n) { return all(dot3(n, n) >= splat(0.5f)); }

// The capsule rows of a segment from a to b with the given w of its start.
struct seg4 {
    f4 p0, axis, p1;
};
inline seg4 load(const ct_capsule& c) { return {load(c.p0), load(c.axis), load(c.p1)}; }
inline seg4 edge_segment(f4 a, f4 b) {
    const f4 e = b - a;
    return {a, safe_normalize(e), with_w(b, vsqrt(dot3(e, e)))};
}
inline ct_capsule to_record(const seg4& s) {
    ct_capsule c;
    store(&c.p0, s.p0);
    store(&c.axis, s.axis);
    store(&c.p1, s.p1);
    return c;
}

}  // namespace ct_simd
VMK_CT_KERNELS_END
}  // namespace vmk
