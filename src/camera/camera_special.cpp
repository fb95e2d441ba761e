#include "src/camera/camera_special.h"

#include <cmath>
#include <new>

#include "engine/core/angle_table.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_motion.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_stage.h"
#include "src/camera/camera_vec.h"
#include "src/math/camera_math.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace camera {

namespace {

constexpr float k_degrees_16 = 65536.0f / 360.0f;

float time_scale0() {
    const CActionManager* actions = CActionManager::Get();
    return actions != nullptr ? actions->GetTimeScale(0) : 1.0f;
}

}  // namespace

}  // namespace camera

// ---- battle connect ----

CCameraBattleConnect::CCameraBattleConnect() {
    kind = k_kind;
    CopyCurrent();
}

void CCameraBattleConnect::Reset() { CopyCurrent(); }

void CCameraBattleConnect::CopyCurrent() {
    CCameraBase* current = camera::manager().current_camera();
    if (current == nullptr || current == this) {
        return;
    }
    vmk::vec4 e = current->eye;
    vmk::vec4 t = current->target;
    SetEye(e);
    SetTarget(t);
    SetFovAngle16(current->GetFovAngle16());
}

// ---- cliff ----

CCameraCliff::CCameraCliff() { CCameraCliff::Reset(); }

void CCameraCliff::Reset() {
    CCameraCharBase::Reset();
    fov_spring.stiffness = 0.125f;
    fov_spring.damping = 0.5f;
    fov_spring.value = 1.0f / 9.0f;
    fov_spring.goal = 1.0f / 9.0f;
    fov_spring.velocity = 0.0f;
    eye_spring.stiffness = 0.125f;
    eye_spring.damping = 0.5f;
    target_spring.stiffness = 0.125f;
    target_spring.damping = 0.5f;
}

CEntity* CCameraCliff::GetSubject() {
    return camera::special_world().fighter_by_index(fighter_index);
}

void CCameraCliff::BlendIn() {
    CCameraBase::BlendIn();
    CCameraBase* previous = camera::manager().find_camera(GetPreviousCameraId());
    if (previous != nullptr) {
        eye_spring.value = eye_spring.goal = previous->eye;
        target_spring.value = target_spring.goal = previous->target;
        fov_spring.value = previous->GetFov();
    }
    eye_spring.velocity = {};
    target_spring.velocity = {};
    fov_spring.velocity = 0.0f;
    eye_spring.goal = preset_eye;
    target_spring.goal = preset_target;
}

void CCameraCliff::Update() {
    if (frozen == 0) {
        if (camera::game_state_resting()) {
            return;
        }
        vmk::vec4 point;
        GetTargetPoint(&point);
        target_spring.goal = point;
        eye_spring.goal = preset_eye;
        camera::spring_step(&eye_spring);
        camera::spring_step(&target_spring);
        camera::spring_step(&fov_spring);
    }
    vmk::vec4 e = eye_spring.value;
    vmk::vec4 t = target_spring.value;
    SetEye(e);
    SetTarget(t);
    up = {0.0f, 1.0f, 0.0f, 0.0f};
    SetFov(fov_spring.value);
}

// ---- finishing-move connect ----

CCameraQormConnect::CCameraQormConnect() { CopyMain(); }

CCameraQormConnect::~CCameraQormConnect() {
    if (effect != 0) {
        camera::special_world().effect_object_delete(effect);
    }
}

void CCameraQormConnect::Reset() { CopyMain(); }

void CCameraQormConnect::CopyMain() {
    if (CCameraBase* main = camera::manager().find_main_camera()) {
        vmk::vec4 e = main->eye;
        vmk::vec4 t = main->target;
        SetEye(e);
        SetTarget(t);
        SetFov(main->GetFov());
        up = main->up;
    }
    base_fov16 = GetFovAngle16();
    start_target = target;
    end_target = target;
    start_up = up;
    frame = 0;
    if (effect != 0) {
        camera::special_world().effect_object_delete(effect);
    }
    effect = camera::special_world().effect_object_create(20, 10, 10);
}

void CCameraQormConnect::Update() {
    if (camera::game_state_resting()) {
        return;
    }
    if (frame <= 11) {
        const float x = vmk::angle_sin(frame * 1274);
        vmk::vec4 t = start_target + (end_target - start_target) * x;
        SetTarget(t);
        SetFov(static_cast<float>(base_fov16) * camera::k_angle16_to_radians -
               x * 20.0f * camera::k_degrees_to_radians);
        up = camera::rotate_z16(start_up,
                                camera::saturate_to_int(-x * 10.0f * camera::k_degrees_16));
    } else {
        SetFovAngle16(GetFovAngle16() - 18);
        up = camera::rotate_z16(up, -18);
        vmk::vec4 t = end_target;
        SetTarget(t);
    }
    if (effect != 0) {
        camera::special_world().effect_object_step(effect);
    }
    ++frame;
}

// ---- live-battle motion ----

CCameraMotionLB::CCameraMotionLB() { kind = k_kind; }

CCameraMotionLB::~CCameraMotionLB() {
    LoadClip(nullptr);
    path = nullptr;
    time = 0.0f;
    end_time = 0.0f;
}

void CCameraMotionLB::OnActivate(float) { time = 0.0f; }

void CCameraMotionLB::SetEye(vmk::vec4& offset_in) {
    offset_in.w = 0.0f;
    offset = offset_in;
}

void CCameraMotionLB::LoadClip(vmk::gs_motion* new_clip) {
    if (new_clip != nullptr) {
        vmk::gs_motion_add_ref(new_clip);
    }
    if (clip != nullptr) {
        vmk::gs_resource_release(clip);
    }
    clip = new_clip;
    path = nullptr;
    end_time =
        clip != nullptr && clip->frame_count > 0 ? static_cast<float>(clip->frame_count) : 0.0f;
}

void CCameraMotionLB::LoadPath(const camera::motion_path* new_path) {
    LoadClip(nullptr);
    path = new_path;
    offset = {};
    heading = 0;
    const u32 keys = path != nullptr ? path->key_count() : 0;
    end_time = keys > 0 ? static_cast<float>(keys - 1) : 0.0f;
}

void CCameraMotionLB::SetTime(float t) {
    time = t;
    if (key_hold != 0) {
        held_time = t;
    }
}

float CCameraMotionLB::GetTime() const { return key_hold != 0 ? std::floor(held_time) : time; }

void CCameraMotionLB::Update() {
    if (clip != nullptr) {
        if (!(time < end_time)) {
            return;
        }
        vmk::gs_anim_values values;
        vmk::gs_anim_evaluate(clip, &values, 1, time, ~0u);
        vmk::vec4 e = camera::xyz(values.translation) + offset;
        vmk::gs_anim_evaluate(clip, &values, 2, time, ~0u);
        vmk::vec4 t = camera::xyz(values.translation) + offset;
        CCameraBase::SetEye(e);
        SetTarget(t);
        if ((pause & 1u) == 0) {
            time += camera::time_scale0();
        }
        return;
    }
    if (path == nullptr || !(time < end_time)) {
        return;
    }
    vmk::vec4 e;
    vmk::vec4 t;
    vmk::vec4 u;
    float lens = GetFov();
    path->sample(time, &e, &t, &u, &lens);
    const float whole = std::floor(time);
    if (key_hold != 0 && time > whole) {
        // A cut between two keys whose view directions part by more than
        // about 75 degrees: hold the earlier key.
        vmk::vec4 e0, t0, u0, e1, t1, u1;
        float f0 = lens;
        float f1 = lens;
        path->sample(whole, &e0, &t0, &u0, &f0);
        path->sample(whole + 1.0f, &e1, &t1, &u1, &f1);
        const vmk::vec4 d0 = camera::normalize3(t0 - e0);
        const vmk::vec4 d1 = camera::normalize3(t1 - e1);
        if (camera::dot3(d0, d1) <= 0.25f) {
            e = e0;
            t = t0;
            u = u0;
            lens = f0;
        }
    }
    vmk::vec4 turned_eye = camera::rotate_y16(e, heading) + offset;
    vmk::vec4 turned_target = camera::rotate_y16(t, heading) + offset;
    CCameraBase::SetEye(turned_eye);
    SetTarget(turned_target);
    up = camera::rotate_y16(u, heading);
    SetFov(lens);
    if ((pause & 1u) == 0) {
        time += camera::time_scale0() * path->key_rate() / 60.0f;
    }
}

void CCameraMotionLB::DebugDraw() {
    vmk::gs_set_view_matrix(view);
    vmk::gs_set_projection_matrix(projection);
}

// ---- snow-mobile ----

CCameraSnowMobile::CCameraSnowMobile() { CCameraSnowMobile::Reset(); }

void CCameraSnowMobile::ReadParams() {
    for (s32 row = 5; row <= 10; ++row) {
        s32 value = 0;
        params[row - 5] = camera::special_world().battle_param(row, &value) ? value : 0;
    }
}

void CCameraSnowMobile::SetSprings() {
    back.value = back.goal = {0.0f, 1.0f, 0.0f, 0.0f};
    back.velocity = {};
    back.stiffness = 0.5f;
    back.damping = 0.5f;
    widening = {0.0f, 0.0f, 0.0f, 0.0625f, 0.5f};
    roll = {0.0f, 0.0f, 0.0f, 0.003125f, 0.5f};
    height = {1.0f, 1.0f, 0.0f, 0.03125f, 0.5f};
}

void CCameraSnowMobile::Reset() {
    ReadParams();
    SetSprings();
    // P5 degrees as a 16-bit angle; the product is formed in 64 bits so a
    // large table value saturates instead of overflowing.
    SetFovAngle16(
        camera::saturate_to_int(static_cast<float>(static_cast<vmk::s64>(P(5)) * 65536 / 360)));
    Update();
}

void CCameraSnowMobile::Snap() {
    Update();
    back.value = back.goal;
    back.velocity = {};
    for (camera::scalar_spring* s : {&widening, &roll, &height}) {
        s->value = s->goal;
        s->velocity = 0.0f;
    }
}

void CCameraSnowMobile::Update() {
    if (camera::game_state_resting()) {
        return;
    }
    camera::snow_mobile_view v;
    if (!camera::special_world().snow_mobile(&v)) {
        return;
    }
    const vmk::vec4 velocity60 = v.velocity * 60.0f;
    const float speed = std::sqrt(camera::dot3(velocity60, velocity60));
    const float p5 = static_cast<float>(P(5));
    const float p8 = static_cast<float>(P(8));
    // A table whose widest lens is not above its base gives no widening.
    const float span = p8 > p5 ? p8 - p5 : 0.0f;

    float w = 0.0f;
    float r = 0.0f;
    if (!v.controller_busy && !(v.acceleration < 1.1920929e-07f)) {
        r = v.lean;
        w = static_cast<float>(P(6)) * speed * 0.01f;
        if (speed > static_cast<float>(P(7)) && v.ground_clearance < 0.3f) {
            w = span;
        }
    }
    widening.goal = w;
    camera::spring_step(&widening);
    float value = widening.value;
    value = value > span ? span : (value > 0.0f ? value : 0.0f);
    const float k = span > 0.0f ? value / span : 0.0f;
    camera::special_world().set_snow_mobile_speed_ratio(k);
    SetFovAngle16(camera::saturate_to_int((p5 + value) * camera::k_degrees_16));

    back.goal = speed < 0.1f ? v.player.row[2] : velocity60;
    back.goal.w = 0.0f;
    camera::spring_step(&back);

    if (seq::seam().IsNamedFlag(126, 1) != 0) {
        height.goal = 4.0f;
    }
    camera::spring_step(&height);

    const float near_d = static_cast<float>(P(9)) / 100.0f;
    const float far_d = static_cast<float>(P(10)) / 100.0f;
    const float d = near_d + (far_d - near_d) * k;
    vmk::vec4 e =
        v.root - camera::normalize3(back.value) * d + vmk::vec4{0.0f, height.value, 0.0f, 0.0f};
    vmk::vec4 t =
        v.player.row[3] + v.player.row[1] + v.player.row[2] * (5.0f - 2.0f * height.value);
    e.w = 0.0f;
    t.w = 0.0f;
    SetEye(e);
    SetTarget(t);

    roll.goal = r;
    camera::spring_step(&roll);
    up =
        camera::rotate_z16({0.0f, 1.0f, 0.0f, 0.0f}, camera::saturate_to_int(roll.value * 4096.0f));
}

// ---- module ----

void CCameraModule::OnActivate(float) {
    module_eye = {-0.5f, 52.5f, 0.54f, 0.0f};
    module_target = {-0.5f, 0.0f, 0.54f, 0.0f};
    module_up = {0.0f, 0.0f, -1.0f, 0.0f};
}

void CCameraModule::Update() {
    if (camera::game_state_resting()) {
        return;
    }
    vmk::vec4 e = module_eye;
    vmk::vec4 t = module_target;
    SetEye(e);
    SetTarget(t);
    up = module_up;
    SetFovAngle16(236);
}
