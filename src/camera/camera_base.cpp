#include "src/camera/camera_base.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_service.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_vec.h"
#include "src/fighter/fighter_service.h"
#include "src/math/camera_math.h"
#include "src/render/render_service.h"

namespace camera {

namespace {

std::atomic<float> g_display_aspect{0.0f};

constexpr float k_min_culling_aspect = 16.0f / 9.0f;
constexpr s32 k_render_views = 5;

// The frame rates the shake runs at; a rate that is not positive counts as 1.
struct frame_rates {
    s32 fps = 60;
    float fps_float = 60.0f;
    u32 frame_counter = 0;
};

frame_rates current_rates() {
    frame_rates r;
    if (const CActionManager* m = CActionManager::Get()) {
        r.fps = m->m_fps;
        r.fps_float = m->m_fps_float;
        r.frame_counter = m->m_game_frames;
    }
    if (r.fps <= 0) {
        r.fps = 1;
    }
    if (!(r.fps_float > 0.0f)) {
        r.fps_float = 1.0f;
    }
    return r;
}

// The reflection view's mirrored view: x negated in every row.
mat4 mirrored(const mat4& v) {
    mat4 m = v;
    for (u32 i = 0; i < 4; ++i) {
        m.row[i].x = -m.row[i].x;
        m.row[i].w = i == 3 ? 1.0f : 0.0f;
    }
    return m;
}

// t x v over the affine part: rows 0-2 of t applied to rows 0-2 of v, and
// row 3 of v added to row 3.
mat4 affine_product(const mat4& t, const mat4& v) {
    mat4 r{};
    for (u32 i = 0; i < 4; ++i) {
        r.row[i] = v.row[0] * t.row[i].x + v.row[1] * t.row[i].y + v.row[2] * t.row[i].z;
    }
    r.row[3] += v.row[3];
    return r;
}

}  // namespace

void set_display_aspect(float aspect) { g_display_aspect.store(aspect, std::memory_order_relaxed); }
float display_aspect() { return g_display_aspect.load(std::memory_order_relaxed); }

void* get_occlusion_culler() { return render::seam().occlusion_culler(); }

vec4 unit_direction(const vec4& from, const vec4& to) {
    const vec4 d = xyz(to - from);
    const float s = dot3(d, d);
    if (s > 0.0f) {
        const float r = rsqrt_refined(s);
        if (std::isfinite(r)) {
            return d * r;
        }
    }
    return {0.0f, 0.0f, 1.0f, 0.0f};
}

s32 saturate_to_int(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483647.0f) {
        return std::numeric_limits<s32>::max();
    }
    if (v <= -2147483648.0f) {
        return std::numeric_limits<s32>::min();
    }
    return static_cast<s32>(v);
}

vec4 triangle_weights(const vec4& p, const vec4& a, const vec4& b, const vec4& c) {
    const vec4 ab = xyz(b - a);
    const vec4 ac = xyz(c - a);
    const vec4 n = cross3(ab, ac);
    const float area2 = dot3(n, n);
    // |n| is twice the area.
    if (!(std::sqrt(area2) * 0.5f > 1.1920929e-07f)) {
        return {-1.0f, -1.0f, 2.0f, 0.0f};
    }
    const vec4 ap = xyz(p - a);
    const float wb = dot3(cross3(ap, ac), n) / area2;
    const float wc = dot3(cross3(ab, ap), n) / area2;
    return {1.0f - wb - wc, wb, wc, 0.0f};
}

CMainCameraState* main_state_of(CCameraBase* camera) {
    return dynamic_cast<CMainCameraState*>(camera);
}

}  // namespace camera

using camera::cross3;
using camera::dot3;
using camera::xyz;
using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

CCameraBase::CCameraBase() {
    position_ = eye;
    SetFov(camera::k_default_fov);
}

CCameraBase::~CCameraBase() = default;

vec4* CCameraBase::GetPosition(vec4* out) {
    *out = eye;
    return out;
}

void CCameraBase::SetPosition(const vec4& p) {
    vec4 copy = p;
    SetEye(copy);
}

vec4* CCameraBase::GetFocusPosition(vec4* out) {
    *out = vec4{};
    return out;
}

vec4* CCameraBase::GetFrontDirection(vec4* out) {
    *out = camera::unit_direction(eye, target);
    return out;
}

void CCameraBase::BlendIn() { camera::manager().clear_cut_pending(); }

void CCameraBase::UpdateView() { BuildView(camera::display_aspect()); }

void CCameraBase::SetEye(vec4& v) {
    v.w = 0.0f;
    eye = v;
    position_ = v;
}

void CCameraBase::SetTarget(vec4& v) {
    v.w = 0.0f;
    target = v;
}

void CCameraBase::SetFov(float radians) {
    fov = radians;
    fov_tan_half = vmk::fast_tanf(radians * 0.5f);
    fov_scale = 1.0f / fov_tan_half;
}

void CCameraBase::SetFovAngle16(s32 angle) {
    // The low 23 bits as a signed number.
    const s32 low = static_cast<s32>(static_cast<u32>(angle) << 9) >> 9;
    SetFov(static_cast<float>(low) * camera::k_angle16_to_radians);
}

void CCameraBase::SetFovDegrees(float degrees) { SetFov(degrees * camera::k_degrees_to_radians); }

s32 CCameraBase::GetFovAngle16() {
    return camera::float_to_angle16(GetFov() * camera::k_radians_to_angle16);
}

float CCameraBase::GetFovDegrees() { return GetFov() * camera::k_radians_to_degrees; }

void CCameraBase::SetShake(s32 amplitude, float seconds) {
    shake_amplitude =
        amplitude < camera::k_max_shake_amplitude ? amplitude : camera::k_max_shake_amplitude;
    shake_ticks = camera::saturate_to_int(seconds * camera::current_rates().fps_float);
}

s32 CCameraBase::GetPreviousCameraId() { return camera::manager().previous_camera_id(); }

s32 CCameraBase::GetControlYaw() {
    const vec4 d = target - eye;
    return vmk::fast_atan2_angle16(d.x, d.z);
}

void CCameraBase::CullOcclusion() {
    render::service& r = render::seam();
    if (r.occlusion_culler() == nullptr) {
        return;
    }
    if (const vmk::cgs_render_context* c = vmk::gs_current_context()) {
        r.cull_occlusion_for_view(&vmk::gs_view_of(c).view.row[0].x);
    }
}

vmk::u32 CCameraBase::AssignId(s32 new_id) {
    if ((id_flags & k_id_given) == 0) {
        id = new_id;
        id_flags |= k_id_given;
    }
    return id_flags;
}

bool CCameraBase::IsCurrent() { return id == camera::manager().current_camera_id(); }

bool CCameraBase::ApplyShake(vec4* eye_v, vec4* target_v, vec4* third, float scale) {
    if (shake_ticks <= 0) {
        return false;
    }
    const camera::frame_rates r = camera::current_rates();
    const u32 t = (120u / static_cast<u32>(r.fps)) * r.frame_counter;
    const float g = (static_cast<float>(shake_ticks) / r.fps_float) *
                    static_cast<float>(shake_amplitude) * scale;
    const s32 a1 = static_cast<s32>(t * 6505u);
    const s32 a2 = static_cast<s32>(t * 34817u);
    const float s1 = vmk::angle_sin(a1);
    const float c1 = vmk::angle_cos(a1);
    const vec4 offset{g * s1, g * c1, g * s1, 0.0f};
    if (eye_v != nullptr) {
        *eye_v += offset;
    }
    if (target_v != nullptr) {
        *target_v += offset;
    }
    if (third != nullptr) {
        *third += vec4{g * s1, g * c1, g * vmk::angle_sin(a2), 0.0f};
    }
    --shake_ticks;
    return true;
}

void CCameraBase::BuildView(float aspect) {
    const bool current = camera::manager().current_camera() == this;
    const vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr) {
        return;  // no render context on this thread: nothing to build with
    }
    const vmk::gs_view_state& state = vmk::gs_view_of(c);
    const mat4 saved_view = state.view;
    const mat4 saved_projection = state.projection;

    const vec4 d = xyz(target - eye);
    const vec4 side = cross3(d, up);
    if (dot3(d, d) < camera::k_degenerate_look_at ||
        dot3(side, side) < camera::k_degenerate_look_at) {
        vmk::gs_set_look_at({0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
                            {0.0f, 1.0f, 0.0f, 0.0f});
    } else {
        vmk::gs_set_look_at(eye, target, up);
    }
    vmk::gs_set_perspective_radians(GetFov(), near_clip, far_clip, aspect);

    previous_view = view;
    previous_projection = projection;
    view = state.view;
    projection = state.projection;

    if (!current) {
        vmk::gs_set_view_matrix(saved_view);
        vmk::gs_set_projection_matrix(saved_projection);
        return;
    }

    render::service& r = render::seam();
    if (r.culling_exists()) {
        float a = camera::k_min_culling_aspect;
        vmk::u32 w = 0;
        vmk::u32 h = 0;
        if (vmk::gs_seam().swap_chain_size(&w, &h) && h != 0) {
            const float sa = static_cast<float>(w) / static_cast<float>(h);
            a = sa > a ? sa : a;
        }
        r.setup_frustum(GetFovAngle16(), near_clip, far_clip, a);
        CullOcclusion();
        r.set_occlusion_far(-far_clip);
    }
    for (s32 i = 0; i < camera::k_render_views; ++i) {
        r.set_view(i, &view.row[0].x, &projection.row[0].x);
    }

    vec4 r_eye;
    vec4 r_target;
    vec4 r_up;
    float r_fov = 0.0f;
    mat4 transform;
    if (r.reflection_view(&r_eye.x, &r_target.x, &r_up.x, &r_fov) != 0) {
        vmk::gs_set_perspective_radians(r_fov, 0.1f, 100.0f, 0.0f);
        vmk::gs_set_look_at(r_eye, r_target, r_up);
        const mat4 m = camera::mirrored(state.view);
        r.set_view(1, &m.row[0].x, &state.projection.row[0].x);
    } else if (r.reflection_transform(&transform.row[0].x) == 1) {
        const mat4 m = camera::affine_product(transform, view);
        r.set_view_transform(1, &m.row[0].x);
    }
}

vec4 CCameraBase::GetViewDir() const { return camera::unit_direction(eye, target); }

vec4 CCameraBase::GetRightDir() const { return cross3(GetViewDir(), up); }

vec4 CCameraBase::ProjectOnLateral(const vec4& point) const {
    vec4 lateral = cross3(GetViewDir(), up);
    const float s = dot3(lateral, lateral);
    if (s > 0.0f) {
        lateral = lateral * camera::rsqrt_refined(s);
    }
    const vec4 base = xyz(target);
    const float along = dot3(xyz(point - base), lateral);
    vec4 out = base + lateral * along;
    out.y = point.y;
    out.w = point.w;
    return out;
}

vec4 CCameraBase::ProjectOnView(const vec4& point) const {
    const vec4 dir = GetViewDir();
    const vec4 base = xyz(eye);
    const float along = dot3(xyz(point - base), dir);
    vec4 out = base + dir * along;
    out.y = point.y;
    return out;
}

float CCameraBase::GetDistance() const {
    const vec4 d = xyz(target - eye);
    return std::sqrt(dot3(d, d));
}

void CCameraBase::RenderOcclusion(s32 target_number, const mat4& layer, float near_plane,
                                  float far_plane) {
    render::service& r = render::seam();
    float aspect = camera::k_min_culling_aspect;
    float w = 0.0f;
    float h = 0.0f;
    if (r.target_size(target_number, &w, &h) && h > 0.0f) {
        const float ta = w / h;
        aspect = ta > aspect ? ta : aspect;  // NaN keeps 16:9
    }
    r.set_occlusion_view(&view.row[0].x, GetFovAngle16(), near_plane, far_plane, aspect);
    vmk::cmm_matrix_stack* stack = vmk::gs_current_matrix_stack();
    const bool pushed = stack != nullptr && stack->push();
    if (pushed) {
        stack->top() = projection;
        stack->multiply_full(layer);
    }
    CullOcclusion();
    if (pushed) {
        stack->pop();
    }
    r.set_occlusion_far(-far_plane);
}

void CCameraBase::AttachToPlayerHead() {
    fighter::service& f = fighter::seam();
    CEntity* player = f.player();
    mat4 bone;
    if (player == nullptr || !f.head_bone(player, &bone.row[0].x)) {
        return;
    }
    vec4 e = xyz(bone.row[3]);
    vec4 ahead;
    if (f.looks_along_heading(player)) {
        const s32 yaw = player->GetYaw();
        ahead = {vmk::angle_sin(yaw), 0.0f, vmk::angle_cos(yaw), 0.0f};
    } else {
        ahead = camera::unit_direction({}, bone.row[2]);
    }
    vec4 t = e + ahead;
    SetEye(e);
    SetTarget(t);
    up = {0.0f, bone.row[1].y < 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f};
}
