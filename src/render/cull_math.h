// Small four-lane helpers the culling code shares: transforms by row-vector
// matrices, absolute values, dot and cross products and the normalisation by
// a reciprocal square root refined with one Newton step. Pure functions; any
// thread may call.
#pragma once

#include <immintrin.h>

#include "engine/core/vec.h"

namespace culling::simd {

inline __m128 splat_x(__m128 v) { return _mm_shuffle_ps(v, v, 0x00); }
inline __m128 splat_y(__m128 v) { return _mm_shuffle_ps(v, v, 0x55); }
inline __m128 splat_z(__m128 v) { return _mm_shuffle_ps(v, v, 0xAA); }
inline __m128 splat_w(__m128 v) { return _mm_shuffle_ps(v, v, 0xFF); }

inline __m128 abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// p.x row0 + p.y row1 + p.z row2 + row3.
inline __m128 point(const vmk::mat4& m, __m128 p) {
    return _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(splat_x(p), vmk::to_m128(m.row[0])),
                   _mm_mul_ps(splat_y(p), vmk::to_m128(m.row[1]))),
        _mm_add_ps(_mm_mul_ps(splat_z(p), vmk::to_m128(m.row[2])), vmk::to_m128(m.row[3])));
}

// p.x row0 + p.y row1 + p.z row2.
inline __m128 direction(const vmk::mat4& m, __m128 p) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat_x(p), vmk::to_m128(m.row[0])),
                                 _mm_mul_ps(splat_y(p), vmk::to_m128(m.row[1]))),
                      _mm_mul_ps(splat_z(p), vmk::to_m128(m.row[2])));
}

// p.x row0 + p.y row1 + p.z row2 + p.w row3 (the full product).
inline __m128 full(const vmk::mat4& m, __m128 p) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat_x(p), vmk::to_m128(m.row[0])),
                                 _mm_mul_ps(splat_y(p), vmk::to_m128(m.row[1]))),
                      _mm_add_ps(_mm_mul_ps(splat_z(p), vmk::to_m128(m.row[2])),
                                 _mm_mul_ps(splat_w(p), vmk::to_m128(m.row[3]))));
}

// Three-component dot and cross products (the w lanes are left out).
inline float dot3(const vmk::vec4& a, const vmk::vec4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline vmk::vec4 cross3(const vmk::vec4& a, const vmk::vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// 1 / sqrt(d): the hardware estimate r refined once, (3 - r d r) r / 2.
inline float rsqrt_refined(float d) {
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)));
    return (3.0f - r * d * r) * r * 0.5f;
}

// v (x, y, z) scaled to unit length, w 0.
inline vmk::vec4 normalised3(const vmk::vec4& v) {
    const float s = rsqrt_refined(dot3(v, v));
    return {v.x * s, v.y * s, v.z * s, 0.0f};
}

}  // namespace culling::simd
