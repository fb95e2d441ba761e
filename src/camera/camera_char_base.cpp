#include "src/camera/camera_char_base.h"

#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "src/camera/camera_vec.h"
#include "src/device/input_service.h"
#include "src/fighter/fighter_service.h"
#include "src/math/camera_math.h"
#include "src/sequence/sequence_service.h"

using camera::dot3;
using camera::xyz;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

constexpr s32 k_sequence_attr_special = 19;
constexpr s32 k_kind_first_person = 5;
constexpr s32 k_kind_dead = 12;
constexpr float k_blend_rate = 60.0f;
constexpr float k_facing_step = 0.18f;

struct preset {
    float init_distance;
    float init_height;
    float target_height;
    s32 fov16;
    float follow;
    float min_height;
};

constexpr preset k_special{2.7f, 0.55f, 1.3f, 10012, 1.0f, -0.5f};
constexpr preset k_battle{3.3f, 0.9f, 1.5f, 10012, 0.25f, -0.1f};
constexpr preset k_adventure{3.7f, 0.6f, 1.25f, 7281, 0.25f, -0.1f};

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

bool is_linear(s32 curve) {
    return curve == CCameraCharBase::k_curve_linear ||
           curve == CCameraCharBase::k_curve_linear_speed;
}
bool is_smooth(s32 curve) {
    return curve == CCameraCharBase::k_curve_smooth ||
           curve == CCameraCharBase::k_curve_smooth_speed;
}

// The horizontal unit vector of a 16-bit heading.
vec4 facing(s32 yaw) { return {vmk::angle_sin(yaw), 0.0f, vmk::angle_cos(yaw), 0.0f}; }

s32 heading_of(const vec4& d) { return vmk::fast_atan2_angle16(d.x, d.z); }

s32 wrap16(s32 a) { return static_cast<vmk::s16>(static_cast<vmk::u16>(a)); }

float length3(const vec4& v) { return std::sqrt(dot3(v, v)); }

CCameraCharBase* main_char_camera(camera::CMainCameraState** state) {
    CCameraBase* main = camera::manager().find_main_camera();
    auto* c = dynamic_cast<CCameraCharBase*>(main);
    *state = camera::main_state_of(main);
    return *state != nullptr ? c : nullptr;
}

}  // namespace

CCameraCharBase::CCameraCharBase() { CCameraCharBase::Reset(); }

CCameraCharBase::~CCameraCharBase() {
    // A main camera must never keep a pointer to a deleted stage camera.
    RestoreMain();
}

void CCameraCharBase::Reset() {
    seq::service& s = seq::seam();
    const preset* p = &k_adventure;
    if (s.sequence_type_attr(s.sequence_type(), k_sequence_attr_special) != 0) {
        p = &k_special;
    } else if (s.is_battle()) {
        p = &k_battle;
    }
    init_distance = p->init_distance;
    init_height = p->init_height;
    target_offset = {0.0f, p->target_height, 0.0f, 0.0f};
    SetFovAngle16(p->fov16);
    follow = p->follow;
    min_height = p->min_height;
    zoom_min = 2.0f;
    zoom_max = 6.0f;
    max_height = 1.8f;
    min_target = 0.25f;
    max_target = 0.2f;
}

void CCameraCharBase::OnActivate(float /*blend*/) { blend_frames = 0; }

void CCameraCharBase::UpdateView() {
    const vec4 kept_eye = eye;
    const vec4 kept_target = target;
    AdjustView();
    BuildView(camera::display_aspect());
    eye = kept_eye;
    target = kept_target;
}

void CCameraCharBase::AdjustView() {
    vec4 e = eye;
    vec4 t = target;
    if (ApplyShake(&e, &t, nullptr, 0.05f)) {
        eye = e;
        target = t;
    }
}

CEntity* CCameraCharBase::GetSubject() { return fighter::seam().player(); }

vec4* CCameraCharBase::GetTargetPoint(vec4* out) {
    vec4 p{};
    if (CEntity* subject = GetSubject()) {
        vec4 root;
        vec4 position;
        subject->GetRootPosition(&root);
        subject->GetPosition(&position);
        p = vec4{root.x, position.y, root.z, 0.0f} + facing(subject->GetYaw()) * k_facing_step;
    } else {
        float xyz_position[3] = {};
        if (seq::seam().player_position(xyz_position)) {
            p = {xyz_position[0], xyz_position[1], xyz_position[2], 0.0f};
        }
    }
    p += target_offset;
    p.w = 0.0f;
    *out = p;
    return out;
}

vec4 CCameraCharBase::FollowPoint(const vec4& point, const vec4& target_point, float rate) {
    vec4 t = xyz(target_point);
    const float reach = min_target + 0.1f;
    const float diff = length3(xyz(point - eye)) - length3(xyz(t - eye));
    // A follow of 0 (data may give one) would pull by an infinite amount;
    // such a target only takes the second step.
    if (std::fabs(diff) > reach && follow > 0.0f) {
        const float clamped = diff < -1.0f ? -1.0f : (diff > 1.0f ? 1.0f : diff);
        const float sign = diff < 0.0f ? -1.0f : 1.0f;
        const float k = rate / follow;
        vec4 move = camera::unit_direction(eye, t) * ((clamped - sign * reach) * k * k);
        move.y = 0.0f;
        t += move;
    }
    const vec4 d = xyz(point - t);
    const float dist = length3(d);
    if (dist > min_target) {
        const float capped = dist < 50.0f ? dist : 50.0f;
        return t + d * ((capped - min_target) * rate / dist);
    }
    return t;
}

void CCameraCharBase::SetPointFov(s32 /*index*/, float degrees) { SetFovDegrees(degrees); }
void CCameraCharBase::SetPointEye(s32 /*index*/, vec4& position) { SetEye(position); }
void CCameraCharBase::SetPointTarget(s32 /*index*/, vec4& position) { SetTarget(position); }

namespace {

constexpr s32 k_option_invert_y = 10;
constexpr s32 k_option_invert_x = 11;

// The vertical camera input kept from frame to frame while the mouse drives
// the camera (main thread).
float g_stick_y = 0.0f;

float clamp_unit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

bool steered_by_player(CEntity* f) {
    const s32 mode = fighter::seam().control_mode(f);
    return mode == 2 || mode == 3;
}

bool mouse_drives(input::camera_mouse* mouse) {
    *mouse = input::seam().camera_mouse_input();
    return input::seam().active_device() == input::k_device_keyboard_mouse || mouse->override_set;
}

// The right stick's axis when the pad marks it present, else 0.
float right_stick(CEntity* f, u32 axis) {
    float x = 0.0f;
    float y = 0.0f;
    const u32 present = fighter::seam().right_stick(f, &x, &y);
    if ((present & axis) == 0) {
        return 0.0f;
    }
    return axis == fighter::k_right_stick_x ? x : y;
}

}  // namespace

float FighterGetCameraStickX(CEntity* f) {
    return f != nullptr && steered_by_player(f) ? right_stick(f, fighter::k_right_stick_x) : 0.0f;
}

float FighterGetCameraStickY(CEntity* f) {
    return f != nullptr && steered_by_player(f) ? right_stick(f, fighter::k_right_stick_y) : 0.0f;
}

float CCameraCharBase::GetStickX() {
    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return 0.0f;
    }
    input::camera_mouse mouse;
    const bool pad = !mouse_drives(&mouse);
    float x = pad ? right_stick(subject, fighter::k_right_stick_x)
                  : mouse.x + FighterGetCameraStickX(subject);
    if (seq::seam().system_option(k_option_invert_x) == 0) {
        x = -x;
    }
    return pad ? clamp_unit(x) : x;
}

float CCameraCharBase::GetStickY() {
    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return 0.0f;
    }
    input::camera_mouse mouse;
    if (mouse_drives(&mouse)) {
        const float scale = (mouse.sensitivity / 10.0f - 5.0f) * 0.6f + 4.0f;
        const float motion = mouse.y + FighterGetCameraStickY(subject);
        g_stick_y = clamp_unit(g_stick_y + motion / 20.0f * scale);
    } else {
        g_stick_y = right_stick(subject, fighter::k_right_stick_y);
    }
    float y = g_stick_y;
    if (seq::seam().system_option(k_option_invert_y) == 0) {
        y = -y;
    }
    return clamp_unit(y);
}

void CCameraCharBase::SetControlYawSmoothing(s32 on) {
    yaw_smoothing = on;
    yaw_smoothing_frames = 0;
}

s32 CCameraCharBase::ControlHeading() {
    const vec4 dir = GetViewDir();
    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return heading_of(dir);
    }
    vec4 position;
    subject->GetPosition(&position);
    const vec4 t = xyz(eye) + dir;
    const vec4 u = xyz(position) + facing(subject->GetYaw()) * k_facing_step;
    const float dx = u.x - eye.x;
    const float dz = u.z - eye.z;
    float h = std::sqrt(dx * dx + dz * dz);
    h = h < 1.5f ? h : 1.5f;
    const vec4 p = t + (u - t) * (h * (2.0f / 3.0f));
    return heading_of(p - eye);
}

void CCameraCharBase::UpdateControlYaw(s32 yaw) {
    const s32 v = ControlHeading();
    if (yaw_smoothing != 0) {
        const s32 d = std::abs(wrap16(raw_yaw - yaw));
        const s32 g = wrap16(v - control_yaw);
        const s32 ag = std::abs(g);
        if (d >= 8192 || (d >= 1152 && ag < 4097) || (ag < 1024 && yaw_smoothing_frames > 60)) {
            yaw_smoothing = 0;
        } else if (ag <= 0x6000) {
            float x = static_cast<float>(yaw_smoothing_frames) / 120.0f * static_cast<float>(d) /
                      static_cast<float>(0x3800);
            x = x < 0.005f ? 0.005f : (x > 1.0f ? 1.0f : x);
            control_yaw =
                static_cast<vmk::s16>(control_yaw + static_cast<s32>(static_cast<float>(g) * x));
        }
        if (yaw_smoothing_frames < 120) {
            ++yaw_smoothing_frames;
        }
    }
    if (yaw_smoothing == 0) {
        control_yaw = static_cast<vmk::s16>(v);
    }
    raw_yaw = static_cast<vmk::s16>(yaw);
}

void CCameraCharBase::InheritControlYaw() {
    yaw_smoothing = 0;
    if (seq::seam().is_changing()) {
        return;
    }
    camera::manager_link& m = camera::manager();
    CCameraBase* previous = m.find_camera(GetPreviousCameraId());
    if (previous == nullptr || !previous->CanBlend() || previous->kind == k_kind_dead) {
        return;
    }
    if (previous->kind == k_kind_first_person) {
        camera::CMainCameraState* s = camera::main_state_of(previous);
        if (s != nullptr && s->GetLookState() == 0) {
            return;
        }
    }
    control_yaw = static_cast<vmk::s16>(previous->GetControlYaw());
    raw_yaw = static_cast<vmk::s16>(previous->GetRawControlYaw());
    SetControlYawSmoothing(1);
}

bool CCameraCharBase::StartBlend() {
    camera::manager_link& m = camera::manager();
    CCameraBase* previous = m.find_camera(GetPreviousCameraId());
    if (previous == nullptr) {
        return false;
    }
    if (blend_speed > 0.0f) {
        blend_seconds = length3(xyz(eye - previous->eye)) / blend_speed;
    }
    blend_frames = blend_seconds > 0.0f ? camera::saturate_to_int(blend_seconds * k_blend_rate) : 0;
    if (blend_frames > 0) {
        SetFovAngle16(previous->GetFovAngle16());
        const vec4 dir = previous->GetViewDir();
        target = xyz(previous->eye) + dir * init_distance;
        eye = xyz(previous->eye);
        position_ = eye;
        pitch = vmk::fast_atan2_angle16(dir.y, std::sqrt(dir.x * dir.x + dir.z * dir.z));
        orbit_yaw = heading_of(dir) - 0x8000;
    }
    eye.w = 0.0f;
    target.w = 0.0f;
    return blend_frames > 0;
}

float CCameraCharBase::BlendStep(float from, float to, s32 n) const {
    if (n <= 1 || !(blend_seconds > 0.0f)) {
        return to;
    }
    if (is_linear(blend_curve)) {
        return from + (to - from) / static_cast<float>(n);
    }
    if (is_smooth(blend_curve)) {
        const float total = blend_seconds * k_blend_rate;
        const float s1 = smoothstep(1.0f - static_cast<float>(n - 1) / total);
        const float s0 = smoothstep(1.0f - static_cast<float>(n) / total);
        const float rest = 1.0f - s0;
        return rest > 0.0f ? from + (to - from) * ((s1 - s0) / rest) : to;
    }
    return to;
}

vec4 CCameraCharBase::BlendStep(const vec4& from, const vec4& to, s32 n) const {
    return {BlendStep(from.x, to.x, n), BlendStep(from.y, to.y, n), BlendStep(from.z, to.z, n),
            BlendStep(from.w, to.w, n)};
}

float CCameraCharBase::BlendValue(float from, float to, s32 n) const {
    if (n <= 1 || !(blend_seconds > 0.0f)) {
        return to;
    }
    const float t1 = 1.0f - static_cast<float>(n - 1) / (blend_seconds * k_blend_rate);
    if (is_linear(blend_curve)) {
        return from + (to - from) * t1;
    }
    if (is_smooth(blend_curve)) {
        return from + (to - from) * smoothstep(t1);
    }
    return to;
}

void CCameraCharBase::ApplyOverridesToMain() {
    camera::CMainCameraState* state = nullptr;
    CCameraCharBase* main = main_char_camera(&state);
    if (main == nullptr || state->GetAppliedStageCamera() != nullptr) {
        return;
    }
    lent = {main->GetFov(),      main->min_height, main->max_height, main->init_height,
            main->init_distance, main->min_target, main->max_target, main->target_offset};
    const u32 f = stage_flags;
    if ((f & k_override_fov) != 0) {
        main->SetFov(GetFov());
    }
    if ((f & k_override_min_height) != 0) {
        main->min_height = min_height;
    }
    if ((f & k_override_max_height) != 0) {
        main->max_height = max_height;
    }
    if ((f & k_override_init_height) != 0) {
        main->init_height = init_height;
        state->SetCurrentHeight(init_height);
    }
    if ((f & k_override_init_distance) != 0) {
        main->init_distance = init_distance;
        state->SetCurrentDistance(init_distance);
    }
    if ((f & k_override_min_target) != 0) {
        main->min_target = min_target;
    }
    if ((f & k_override_max_target) != 0) {
        main->max_target = max_target;
    }
    if ((f & k_override_target_offset) != 0) {
        main->target_offset = target_offset;
    }
    state->SetAppliedStageCamera(this);
    state->ClearSettleFrames();
}

void CCameraCharBase::RestoreMain() {
    camera::CMainCameraState* state = nullptr;
    CCameraCharBase* main = main_char_camera(&state);
    if (main == nullptr || state->GetAppliedStageCamera() != this) {
        return;
    }
    const u32 f = stage_flags;
    if ((f & k_override_fov) != 0) {
        main->SetFov(lent.fov);
    }
    if ((f & k_override_min_height) != 0) {
        main->min_height = lent.min_height;
    }
    if ((f & k_override_max_height) != 0) {
        main->max_height = lent.max_height;
    }
    if ((f & k_override_init_height) != 0) {
        main->init_height = lent.init_height;
    }
    if ((f & k_override_init_distance) != 0) {
        main->init_distance = lent.init_distance;
    }
    if ((f & k_override_min_target) != 0) {
        main->min_target = lent.min_target;
    }
    if ((f & k_override_max_target) != 0) {
        main->max_target = lent.max_target;
    }
    if ((f & k_override_target_offset) != 0) {
        main->target_offset = lent.target_offset;
    }
    state->SetAppliedStageCamera(nullptr);
    state->ClearSettleFrames();
}
