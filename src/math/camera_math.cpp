#include "src/math/camera_math.h"

#include <xmmintrin.h>

#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"

namespace camera {

using vmk::angle_cos;
using vmk::angle_sin;

vec4 rotate_y16(const vec4& v, s32 a) {
    const float s = angle_sin(a);
    const float c = angle_cos(a);
    return {v.x * c + v.z * s, v.y, v.z * c - v.x * s, 0.0f};
}

vec4 rotate_x16(const vec4& v, s32 a) {
    const float s = angle_sin(a);
    const float c = angle_cos(a);
    return {v.x, v.y * c - v.z * s, v.y * s + v.z * c, 0.0f};
}

vec4 rotate_z16(const vec4& v, s32 a) {
    const float s = angle_sin(a);
    const float c = angle_cos(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c, v.z, 0.0f};
}

vec4 rotate_about_axis16(const vec4& v, const vec4& k, s32 a) {
    const float s = angle_sin(a);
    const float c = angle_cos(a);
    const float t = 1.0f - c;
    const vec4 r0{t * k.x * k.x + c, t * k.x * k.y + s * k.z, t * k.z * k.x - s * k.y, 0.0f};
    const vec4 r1{t * k.x * k.y - s * k.z, t * k.y * k.y + c, t * k.y * k.z + s * k.x, 0.0f};
    const vec4 r2{t * k.z * k.x + s * k.y, t * k.y * k.z - s * k.x, t * k.z * k.z + c, 0.0f};
    return r0 * v.x + r1 * v.y + r2 * v.z;
}

mat4* rotate_by_quat(mat4* out, const vec4& q, const mat4& t) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const vec4 r[3] = {
        {1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * w * z,
         2.0f * x * z - 2.0f * w * y},
        {2.0f * x * y - 2.0f * w * z, 1.0f - 2.0f * x * x - 2.0f * z * z,
         2.0f * y * z + 2.0f * w * x},
        {2.0f * x * z + 2.0f * w * y, 2.0f * y * z - 2.0f * w * x,
         1.0f - 2.0f * x * x - 2.0f * y * y},
    };
    const vec4 t0 = t.row[0], t1 = t.row[1], t2 = t.row[2];
    for (int i = 0; i < 3; ++i) {
        out->row[i] = t0 * r[i].x + t1 * r[i].y + t2 * r[i].z;
    }
    out->row[3] = t.row[3];
    return out;
}

s32 acos16(float c) {
    if (!(c < 1.0f)) {
        return 0;  // 1 and above, and NaN
    }
    if (c <= -1.0f) {
        return 0x8000;
    }
    return vmk::fast_atan2_angle16(std::sqrt(1.0f - c * c), c);
}

s32 float_to_angle16(float units) {
    if (!(units >= -2147483648.0f && units < 2147483648.0f)) {
        return static_cast<s32>(0x80000000u);
    }
    return static_cast<s32>(units);
}

float rsqrt_refined(float x) {
    const float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return 0.5f * r0 * (3.0f - x * r0 * r0);
}

vec4 normalize3(const vec4& v) {
    const float r = rsqrt_refined(v.x * v.x + v.y * v.y + v.z * v.z);
    const vec4 n{v.x * r, v.y * r, v.z * r, 0.0f};
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) {
        return {};
    }
    return n;
}

void invoke_chain(chain_node* node) {
    // Each pass finds the node before the one invoked last: quadratic in the
    // length, which for the few nodes of a camera's chain costs less than a
    // buffer would.
    const chain_node* done = nullptr;
    while (node != nullptr && done != node) {
        chain_node* p = node;
        while (p->next != done) {
            p = p->next;
        }
        p->Invoke();
        done = p;
    }
}

spring* spring_step(spring* s, float p) {
    float v = (s->goal - s->value) * s->stiffness + p + s->velocity;
    v = v - v * s->damping;
    if (std::fabs(v) < 0x1p-121f) {
        v = 0.0f;
    }
    s->velocity = v;
    const float next = s->value + v;
    s->value = std::fabs(s->goal - next) < 0x1p-16f ? s->goal : next;
    return s;
}

}  // namespace camera
