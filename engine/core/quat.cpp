#include "engine/core/quat.h"

#include <cmath>

#include "engine/core/fast_math.h"

namespace vmk {

vec4 quat_from_matrix(const vec4& r0, const vec4& r1, const vec4& r2) {
    const float m00 = r0.x, m01 = r0.y, m02 = r0.z;
    const float m10 = r1.x, m11 = r1.y, m12 = r1.z;
    const float m20 = r2.x, m21 = r2.y, m22 = r2.z;
    const float t = m00 + m11 + m22;
    const float top = std::fmax(m00, std::fmax(m11, m22));
    int which;  // 0 trace, 1 x, 2 y, 3 z; ties go to x, then y
    float s;
    if (t >= 0.0f) {
        which = 0, s = 1.0f + t;
    } else if (m00 == top) {
        which = 1, s = 2.0f * m00 - (t - 1.0f);
    } else if (m11 == top) {
        which = 2, s = 2.0f * m11 - (t - 1.0f);
    } else {
        which = 3, s = 2.0f * m22 - (t - 1.0f);
    }
    const float k = s > 0x1p-23f ? 0.5f / std::sqrt(s) : 0.0f;
    vec4 v;
    switch (which) {
        case 0:
            v = {m12 - m21, m20 - m02, m01 - m10, s};
            break;
        case 1:
            v = {s, m01 + m10, m20 + m02, m12 - m21};
            break;
        case 2:
            v = {m01 + m10, s, m12 + m21, m20 - m02};
            break;
        default:
            v = {m20 + m02, m12 + m21, s, m01 - m10};
            break;
    }
    return v * k;
}

}  // namespace vmk

namespace vmk::math {

vec4 quat_slerp(const vec4& q0, const vec4& q1, float t) {
    float dot = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
    if (std::fabs(dot) < 0x1p-23f) {
        dot = 0.0f;
    }
    const float c = std::fabs(dot);
    float w0 = 1.0f - t;
    float w1 = t;
    if (c < 0.99998474f) {
        const float s = std::sqrt(1.0f - c * c);
        const float theta = fast_atan2f(s, c);
        const float inv = 1.0f / s;
        w0 = fast_sinf((1.0f - t) * theta) * inv;
        w1 = fast_sinf(t * theta) * inv;
    }
    if (dot < 0.0f) {
        w1 = -w1;
    }
    return q0 * w0 + q1 * w1;
}

}  // namespace vmk::math
