#include "engine/core/mtx.h"

namespace vmk {
namespace {

inline vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

}  // namespace

mat4* mtx_inverse_affine(mat4* out, const mat4& in) {
    const vec4 a = in.row[0], b = in.row[1], c = in.row[2], t = in.row[3];
    const vec4 bc = cross3(b, c);
    const vec4 ca = cross3(c, a);
    const vec4 ab = cross3(a, b);
    const float inv_det = 1.0f / (a.x * bc.x + a.y * bc.y + a.z * bc.z);
    // The inverse's columns are the cofactor rows.
    const vec4 r0 = vec4{bc.x, ca.x, ab.x, 0.0f} * inv_det;
    const vec4 r1 = vec4{bc.y, ca.y, ab.y, 0.0f} * inv_det;
    const vec4 r2 = vec4{bc.z, ca.z, ab.z, 0.0f} * inv_det;
    vec4 r3 = -(r0 * t.x + r1 * t.y + r2 * t.z);
    r3.w = 1.0f;
    out->row[0] = r0;
    out->row[1] = r1;
    out->row[2] = r2;
    out->row[3] = r3;
    return out;
}

mat4* mtx_mul4(mat4* out, const mat4& a, const mat4& b) {
    const __m128 b0 = to_m128(b.row[0]), b1 = to_m128(b.row[1]);
    const __m128 b2 = to_m128(b.row[2]), b3 = to_m128(b.row[3]);
    __m128 r[4];
    for (u32 i = 0; i < 4; ++i) {
        const __m128 v = to_m128(a.row[i]);
        r[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0x00), b0),
                                     _mm_mul_ps(_mm_shuffle_ps(v, v, 0x55), b1)),
                          _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0xAA), b2),
                                     _mm_mul_ps(_mm_shuffle_ps(v, v, 0xFF), b3)));
    }
    for (u32 i = 0; i < 4; ++i) {
        out->row[i] = from_m128(r[i]);
    }
    return out;
}

mat4* mtx_mul_affine(mat4* out, const mat4& a, const mat4& b) {
    const vec4 b0 = b.row[0], b1 = b.row[1], b2 = b.row[2], b3 = b.row[3];
    vec4 r[4];
    for (u32 i = 0; i < 3; ++i) {
        const vec4 v = a.row[i];
        r[i] = b0 * v.x + b1 * v.y + b2 * v.z;
        r[i].w = 0.0f;
    }
    const vec4 t = a.row[3];
    r[3] = b0 * t.x + b1 * t.y + b2 * t.z + b3;
    r[3].w = 1.0f;
    for (u32 i = 0; i < 4; ++i) {
        out->row[i] = r[i];
    }
    return out;
}

}  // namespace vmk
