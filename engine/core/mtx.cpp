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

}  // namespace vmk
