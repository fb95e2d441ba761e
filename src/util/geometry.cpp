#include "src/util/geometry.h"

#include <cmath>

#include "engine/core/fast_math.h"
#include "engine/core/mtx.h"
#include "src/math/camera_math.h"

namespace util {
namespace {

inline float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }

}  // namespace

vec4* quat_from_to(vec4* out, const vec4& from, const vec4& to) {
    const float d = dot3(from, to);
    if (d > 0.99999f) {
        *out = {0.0f, 0.0f, 0.0f, 1.0f};
    } else if (d < -0.99999f) {
        const vec4 axis = std::sqrt(from.x * from.x + from.y * from.y) >= 1e-6f
                              ? vec4{-from.y, from.x, 0.0f, 0.0f}
                              : vec4{-from.z, 0.0f, from.x, 0.0f};
        *out = camera::normalize3(axis);
    } else {
        const float s = std::sqrt((1.0f - d) * 0.5f);
        vec4 q = camera::normalize3(cross3(from, to)) * s;
        q.w = std::sqrt((1.0f + d) * 0.5f);
        *out = q;
    }
    return out;
}

vec4 quat_from_z(const vec4& direction) {
    const float d = direction.z;
    vec4 q{0.0f, 0.0f, 0.0f, 1.0f};
    if (d + 1.0f >= 0x1p-16f) {
        const float s = std::sqrt(2.0f * (d + 1.0f));
        q = {-direction.y / s, direction.x / s, 0.0f, s * 0.5f};
    }
    constexpr float eps = 0x1p-16f;
    if (std::fabs(q.x) < eps && std::fabs(q.y) < eps && std::fabs(q.z) < eps &&
        std::fabs(q.w - 1.0f) < eps && direction.z < 0.0f) {
        return quat_z_to_neg_z();
    }
    return q;
}

vec4 quat_rotate(const vec4& q, const vec4& v) {
    const vec4 t = cross3(q, v) * 2.0f;
    return xyz(v) + t * q.w + cross3(q, t);
}

s32 forward_yaw16(const vec4& q) {
    const vec4 f = quat_rotate(q, {0.0f, 0.0f, 1.0f, 0.0f});
    return vmk::fast_atan2_angle16(f.x, f.z);
}

float forward_yaw(const vec4& q) {
    const vec4 f = quat_rotate(q, {0.0f, 0.0f, 1.0f, 0.0f});
    return vmk::fast_atan2f(f.x, f.z);
}

vec4 hermite(const vec4& p0, const vec4& m0, const vec4& p1, const vec4& m1, float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    const vec4 a = xyz(p0), b = xyz(m0), c = xyz(p1), e = xyz(m1);
    return a + b * t + (c * 3.0f - b * 2.0f - a * 3.0f - e) * t2 +
           (a * 2.0f + b - c * 2.0f + e) * t3;
}

vec4 line_intersect_xz(const vec4& a, const vec4& dir_a, const vec4& b, const vec4& dir_b) {
    const float ka = dir_a.z / dir_a.x;
    const float ca = a.z - a.x * ka;
    const float kb = dir_b.z / dir_b.x;
    const float cb = b.z - b.x * kb;
    const float x = (cb - ca) / (ka - kb);
    return {x, 0.0f, x * ka + ca, 0.0f};
}

mat4* transform_from_box(mat4* out, const oriented_box& box) {
    mat4 t = mat4::identity();
    t.row[3] = {box.centre.x, box.centre.y, box.centre.z, 1.0f};
    return camera::rotate_by_quat(out, box.rotation, t);
}

vec4 world_to_box_local(const vec4& point, const oriented_box& box) {
    mat4 m;
    transform_from_box(&m, box);
    vmk::mtx_inverse_affine(&m, m);
    vec4 local = vmk::mtx_transform_point(m, xyz(point));
    local.w = 1.0f;
    return local;
}

bool point_in_box(const vec4& point, const oriented_box& box) {
    const vec4 local = world_to_box_local(point, box);
    return box.half.x > std::fabs(local.x) && box.half.y > std::fabs(local.y) &&
           box.half.z > std::fabs(local.z);
}

}  // namespace util
