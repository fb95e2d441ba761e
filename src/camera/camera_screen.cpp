#include "src/camera/camera_screen.h"

#include <cmath>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_prim.h"
#include "src/camera/camera_base.h"
#include "src/camera/camera_vec.h"
#include "src/math/camera_math.h"
#include "src/ui/ui_service.h"

namespace util {

namespace {

constexpr float k_near_plane_offset = 0.11f;
constexpr float k_in_front = -0.1f;
constexpr float k_virtual_height = 720.0f;
constexpr float k_min_aspect = 16.0f / 9.0f;
constexpr u32 k_rect_priority = 0xFFFF;
constexpr u32 k_anchor_centre = 5;

// The current camera's eye and target; the origin looking along +z without one.
void camera_pose(vec4* eye, vec4* target) {
    if (CCameraBase* c = camera::manager().current_camera()) {
        c->GetPosition(eye);
        *target = c->target;
    } else {
        *eye = {};
        *target = {0.0f, 0.0f, 1.0f, 0.0f};
    }
}

vec4 unit3(const vec4& v) {
    const float s = camera::dot3(v, v);
    return camera::xyz(v) * camera::rsqrt_refined(s);
}

void draw_lines(const vec4 (&corners)[8], u32 colour) {
    vmk::gs_set_world_from_stack();
    auto* v =
        static_cast<line_vertex*>(vmk::gs_lines_begin(k_box_line_vertices, sizeof(line_vertex)));
    if (v == nullptr) {
        return;
    }
    for (u32 i = 0; i < k_box_line_vertices; ++i) {
        const vec4& c = corners[k_box_edges[i]];
        v[i] = {c.x, c.y, c.z, colour};
    }
    vmk::gs_lines_end();
}

}  // namespace

bool project_to_screen(vec4* out, const vec4& point) {
    const vec4 s = vmk::gs_world_to_screen(point);
    float a = camera::display_aspect();
    a = a > k_min_aspect ? a : k_min_aspect;
    const float half = k_virtual_height * 0.5f;
    *out = {640.0f - half * a + k_virtual_height * a * s.x, k_virtual_height * s.y, s.z, s.w};
    return s.z < k_in_front;
}

vec4 clip_to_near_plane(const vec4& from, const vec4& to) {
    vec4 eye;
    vec4 target;
    camera_pose(&eye, &target);
    const vec4 n = unit3(target - eye);
    const vec4 p0 = camera::xyz(eye) + n * k_near_plane_offset;
    const float d = -camera::dot3(n, p0);
    const vec4 v = unit3(to - from);
    const float t = (-d - camera::dot3(n, from)) / camera::dot3(n, v);
    return from + v * t;
}

vmk::s32 distance_fade(const vec4& point, float far_distance, float near_distance) {
    vec4 eye;
    vec4 target;
    camera_pose(&eye, &target);
    const vec4 d = camera::xyz(eye - point);
    float v = std::sqrt(camera::dot3(d, d));
    v = v > near_distance ? v : near_distance;
    v = v < far_distance ? v : far_distance;
    return camera::saturate_to_int(std::nearbyint((far_distance - v) * 255.0f / far_distance));
}

void box_corners(vec4 (&out)[8], const box& b) {
    for (u32 i = 0; i < 8; ++i) {
        const vec4 offset{(i & 1) != 0 ? b.half.x : -b.half.x, (i & 2) != 0 ? b.half.y : -b.half.y,
                          (i & 4) != 0 ? b.half.z : -b.half.z, 0.0f};
        out[i] = camera::xyz(b.centre) + offset;
    }
}

void box_corners(vec4 (&out)[8], const oriented_box& b) {
    for (u32 i = 0; i < 8; ++i) {
        const vec4 offset{(i & 1) != 0 ? b.half.x : -b.half.x, (i & 2) != 0 ? b.half.y : -b.half.y,
                          (i & 4) != 0 ? b.half.z : -b.half.z, 0.0f};
        out[i] = camera::xyz(b.centre) + quat_rotate(b.rotation, offset);
    }
}

void draw_box_lines(const box& b, u32 colour) {
    vec4 corners[8];
    box_corners(corners, b);
    draw_lines(corners, colour);
}

void draw_oriented_box_lines(const oriented_box& b, u32 colour) {
    vec4 corners[8];
    box_corners(corners, b);
    draw_lines(corners, colour);
}

void draw_rect_2d(float x, float y, float width, float height, u32 colour) {
    ui::sprite_2d s;
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = height;
    s.priority = k_rect_priority;
    s.anchor = k_anchor_centre;
    s.argb = colour;
    ui::seam().draw_sprite(s);
}

}  // namespace util
