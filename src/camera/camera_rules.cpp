#include "src/camera/camera_rules.h"

#include <cmath>

#include "src/camera/camera_vec.h"

namespace camera {

namespace {

float clamp01(float t) {
    // NaN lands on 0 as well.
    return t > 1.0f ? 1.0f : (t > 0.0f ? t : 0.0f);
}

// The point's place from `from` along `edge` over the edge's squared length.
float place_along(const vec4& from, const vec4& edge, const vec4& point) {
    const float length2 = dot3(edge, edge);
    if (!(length2 > 0.0f) || !std::isfinite(length2)) {
        return 0.0f;
    }
    return clamp01(dot3(point - from, edge) / length2);
}

// 2^-126 and 2^-121: the springs' rest thresholds for velocities.
constexpr float k_vector_rest = 1.17549435e-38f;
constexpr float k_scalar_rest = 3.76158192e-37f;
constexpr float k_land = 1.0f / 65536.0f;

}  // namespace

vec4 quat_rotate(const vec4& q, const vec4& v) {
    // v + 2w (q x v) + 2 q x (q x v), the rotation of a unit quaternion.
    const vec4 u{q.x, q.y, q.z, 0.0f};
    const vec4 v3{v.x, v.y, v.z, 0.0f};
    const vec4 t = cross3(u, v3) * 2.0f;
    vec4 r = v3 + t * q.w + cross3(u, t);
    r.w = 0.0f;
    return r;
}

area_axis make_area_axis(const event_area& area) {
    const vec4& c = area.centre;
    const vec4& h = area.half;
    vec4 a{c.x - h.x, c.y - h.y, c.z + h.z, 0.0f};
    vec4 b{c.x - h.x, c.y - h.y, c.z - h.z, 0.0f};
    vec4 across{c.x + h.x, c.y - h.y, c.z + h.z, 0.0f};
    if (area.shape == 1) {
        const vec4 centre{c.x, c.y, c.z, 0.0f};
        a = centre + quat_rotate(area.rotation, a - centre);
        b = centre + quat_rotate(area.rotation, b - centre);
        across = centre + quat_rotate(area.rotation, across - centre);
    }
    return {a, b, across};
}

float axis_param(const area_axis& axis, const vec4& point) {
    return place_along(axis.a, axis.b - axis.a, point);
}

vec4 curve_point(const vec4* points, u32 count, float t) {
    if (points == nullptr || count == 0) {
        return {};
    }
    if (count > k_curve_max_points) {
        count = k_curve_max_points;
    }
    vec4 work[k_curve_max_points];
    for (u32 i = 0; i < count; ++i) {
        work[i] = points[i];
    }
    for (u32 level = count - 1; level > 0; --level) {
        for (u32 i = 0; i < level; ++i) {
            work[i] = work[i] + (work[i + 1] - work[i]) * t;
        }
    }
    return work[0];
}

float curve_value(const float* values, u32 count, float t) {
    if (values == nullptr || count == 0) {
        return 0.0f;
    }
    if (count > k_curve_max_points) {
        count = k_curve_max_points;
    }
    float work[k_curve_max_points];
    for (u32 i = 0; i < count; ++i) {
        work[i] = values[i];
    }
    for (u32 level = count - 1; level > 0; --level) {
        for (u32 i = 0; i < level; ++i) {
            work[i] = work[i] + (work[i + 1] - work[i]) * t;
        }
    }
    return work[0];
}

bool is_unset_point(const vec4& p) {
    for (u32 k = 0; k < 4; ++k) {
        if (!(std::fabs(p[k] - k_unset_point[k]) <= k_land)) {
            return false;
        }
    }
    return true;
}

bilinear bilinear_weights(const vec4& c1, const vec4& c2, const vec4& c3, const vec4& point) {
    const float u = place_along(c1, c2 - c1, point);
    const float v = place_along(c1, c3 - c1, point);
    return {{(1.0f - u) * (1.0f - v), u * (1.0f - v), (1.0f - u) * v, u * v}};
}

void spring_step(vec_spring* s) {
    for (u32 k = 0; k < 4; ++k) {
        float velocity = (s->goal[k] - s->value[k]) * s->stiffness + s->velocity[k];
        velocity -= s->damping * velocity;
        if (!(std::fabs(velocity) > k_vector_rest)) {
            velocity = 0.0f;
        }
        s->velocity[k] = velocity;
        const float next = s->value[k] + velocity;
        s->value[k] = std::fabs(next - s->goal[k]) <= k_land ? s->goal[k] : next;
    }
}

void spring_step(scalar_spring* s) {
    float velocity = (s->goal - s->value) * s->stiffness + s->velocity;
    velocity -= s->damping * velocity;
    if (!(std::fabs(velocity) >= k_scalar_rest)) {
        velocity = 0.0f;
    }
    s->velocity = velocity;
    const float next = s->value + velocity;
    s->value = std::fabs(next - s->goal) <= k_land ? s->goal : next;
}

u32 death_fade_alpha(u32 frames) {
    if (frames < 240) {
        return static_cast<u32>(static_cast<float>(frames) / 240.0f * 160.0f);
    }
    const float alpha = 160.0f + static_cast<float>(frames - 240) / 180.0f * 100.0f;
    return alpha >= 255.0f ? 255u : static_cast<u32>(alpha);
}

}  // namespace camera
