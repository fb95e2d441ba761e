#include "src/camera/camera_first_person.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/core/fast_math.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_body_world.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_stage.h"
#include "src/camera/camera_vec.h"
#include "src/device/input_service.h"
#include "src/entity/entity_registry.h"
#include "src/fighter/fighter_service.h"
#include "src/math/camera_math.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/util/ray_cast.h"

using camera::body_world;
using camera::dot3;
using camera::xyz;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace camera {

namespace {

// The first-person camera that raised the game-wide flag, null when none
// (main thread).
CCameraFirstPerson* g_first_person_owner = nullptr;

}  // namespace

bool first_person_active() { return g_first_person_owner != nullptr; }

}  // namespace camera

namespace {

constexpr u32 k_eye_mask = 32;
constexpr u32 k_focus_mask = 4;
constexpr s32 k_pitch_rate = 512;
constexpr s32 k_yaw_rate = 768;
constexpr s32 k_speed_change_limit = 96;
constexpr float k_exit_stick_squared = 0.80999994f;  // 0.9 squared
constexpr float k_target_distance = 1.5f;
constexpr float k_head_follow = 0.02f;
constexpr float k_blend_seconds = 0.5f;
constexpr s32 k_option_invert_y = 12;
constexpr s32 k_option_invert_x = 13;
constexpr s32 k_context_field = 47;
constexpr u32 k_edge_button_limit = 4096;
constexpr float k_zoom_settled = 1.0f;
constexpr float k_zoom_restored = 0.01f;
constexpr const char* k_partner_bone = "face";
constexpr const char* k_bone_partner_name = "Wanderer";

// ASCII letters compared without case.
bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) {
            return false;
        }
        if (x == '\0') {
            return true;
        }
    }
}

s32 wrap16(s32 a) { return static_cast<vmk::s16>(static_cast<vmk::u16>(a)); }

float length3(const vec4& v) { return std::sqrt(dot3(v, v)); }

// The heading and the elevation of a direction, in 16-bit units.
s32 heading_of(const vec4& d) { return vmk::fast_atan2_angle16(d.x, d.z); }
s32 elevation_of(const vec4& d) {
    return vmk::fast_atan2_angle16(d.y, std::sqrt(d.x * d.x + d.z * d.z));
}

s32 frame_steps() {
    const CActionManager* actions = CActionManager::Get();
    const s32 n = actions != nullptr ? actions->m_step : 1;
    return n != 0 ? n : 1;
}

void queue_activate(s32 id, s32 mode) {
    if (CActionCameraManager* m = CActionCameraManager::Get()) {
        m->QueueActivate(id, mode, 0);
    }
}

bool player_controlled(CEntity* f) {
    const s32 mode = fighter::seam().control_mode(f);
    return mode == 2 || mode == 3;
}

// A pad speed moved toward `wanted` by at most 96 from the previous frame's;
// a reversal starts from 0.
s32 limit_speed_change(s32 wanted, s32 previous) {
    if ((wanted < 0 && previous > 0) || (wanted > 0 && previous < 0)) {
        previous = 0;
    }
    if (wanted > previous + k_speed_change_limit) {
        return previous + k_speed_change_limit;
    }
    if (wanted < previous - k_speed_change_limit) {
        return previous - k_speed_change_limit;
    }
    return wanted;
}

s32 clamp_pitch(s32 p) {
    return p < -camera::k_first_person_pitch_limit
               ? -camera::k_first_person_pitch_limit
               : (p > camera::k_first_person_pitch_limit ? camera::k_first_person_pitch_limit : p);
}

}  // namespace

CCameraFirstPerson::CCameraFirstPerson() { kind = k_kind; }

CCameraFirstPerson::~CCameraFirstPerson() {
    if (camera::g_first_person_owner == this) {
        camera::g_first_person_owner = nullptr;
    }
}

CCameraFirstPerson* CCameraFirstPerson::Create(s32* id) {
    *id = camera::k_no_camera;
    mem_push_heap(k_heap_instance, 0, 0);
    CObjectBase::BeginConstruct();
    auto* c = new (std::nothrow) CCameraFirstPerson;
    mem_pop_heap();
    if (c == nullptr) {
        return nullptr;
    }
    c->SetName("CCameraFirstPerson");
    CEntityRegistry* r = entity::registry();
    if (r != nullptr) {
        r->Add(c);
    }
    c->InitRender();
    CActionCameraManager* m = CActionCameraManager::Get();
    const s32 given = m != nullptr ? m->RegisterCamera(c) : camera::k_no_camera;
    if (given < 0) {
        // Nobody would own a camera the manager refused.
        if (r != nullptr) {
            r->Remove(c);
        }
        c->ReleaseRender();
        delete c;
        return nullptr;
    }
    *id = given;
    return c;
}

// ---- activation ----

void CCameraFirstPerson::OnActivate(float /*blend*/) {
    blend_frames = 0;
    InheritControlYaw();
    previous_pitch_speed = 0;
    previous_yaw_speed = 0;
    if (look_lock == 0) {
        base_heading = 0;
        pitch = 0;
        orbit_yaw = 0;
        look_yaw = 0;
        if (CEntity* subject = GetSubject()) {
            base_heading = static_cast<vmk::s16>(subject->GetYaw() - 0x8000);
            vec4 at{};
            subject->GetPosition(&at);
            if (CActionCameraManager* m = CActionCameraManager::Get()) {
                m->HidePropsNear(at);
            }
        }
    }
    camera::g_first_person_owner = this;
}

void CCameraFirstPerson::BlendIn() {
    // A locked look keeps its pose: no blend takes it over.
    if (look_lock == 0 && camera::manager().find_camera(GetPreviousCameraId()) != nullptr) {
        blend_curve = k_curve_smooth;
        blend_seconds = k_blend_seconds;
        StartBlend();
        look_yaw = wrap16(orbit_yaw - base_heading);
    }
    blend_start_pitch = pitch;
    blend_start_yaw = look_yaw;
    camera::manager().clear_cut_pending();
}

void CCameraFirstPerson::OnDeactivate() {
    if (camera::g_first_person_owner == this) {
        camera::g_first_person_owner = nullptr;
    }
}

void CCameraFirstPerson::Enter() {
    look_state = camera::k_look_normal;
    queue_activate(id, 1);
}

void CCameraFirstPerson::Leave(s32 mode) {
    CActionCameraManager* m = CActionCameraManager::Get();
    if (m != nullptr && !leave_queued_) {
        leave_queued_ = true;
        m->QueueActivate(m->GetPreviousCameraId(), mode, 0);
    }
}

void CCameraFirstPerson::StartLookBack(s32 state) {
    if (state != camera::k_look_back_left && state != camera::k_look_back_right) {
        return;
    }
    look_state = state;
    if (CEntity* subject = GetSubject()) {
        base_heading = static_cast<vmk::s16>(subject->GetYaw() - 0x8000);
    }
    if (!IsCurrent()) {
        queue_activate(id, 0);
    }
}

void CCameraFirstPerson::SetTarget(vec4& v) {
    v.w = 0.0f;
    target = v;
    const vec4 d = xyz(target - eye);
    pitch = elevation_of(d);
    // The look yaw counts from the base heading, so the view turns to the
    // target whatever heading the look is measured from.
    look_yaw = wrap16(heading_of(d) - 0x8000 - base_heading);
}

// ---- camera stick: the right stick only ----

float CCameraFirstPerson::GetStickX() {
    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return 0.0f;
    }
    const float x = FighterGetCameraStickX(subject);
    return seq::seam().system_option(k_option_invert_x) == 0 ? -x : x;
}

float CCameraFirstPerson::GetStickY() {
    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return 0.0f;
    }
    const float y = FighterGetCameraStickY(subject);
    return seq::seam().system_option(k_option_invert_y) != 0 ? -y : y;
}

// ---- main-camera state: the main camera's ----

camera::CMainCameraState* CCameraFirstPerson::MainState() {
    CCameraBase* main = camera::manager().find_main_camera();
    return main != nullptr && main != this ? camera::main_state_of(main) : nullptr;
}

void CCameraFirstPerson::ClearSettleFrames() {
    if (camera::CMainCameraState* s = MainState()) {
        s->ClearSettleFrames();
    }
}

float CCameraFirstPerson::GetCurrentHeight() {
    camera::CMainCameraState* s = MainState();
    return s != nullptr ? s->GetCurrentHeight() : 0.0f;
}

void CCameraFirstPerson::SetCurrentHeight(float height) {
    if (camera::CMainCameraState* s = MainState()) {
        s->SetCurrentHeight(height);
    }
}

float CCameraFirstPerson::GetCurrentDistance() {
    camera::CMainCameraState* s = MainState();
    return s != nullptr ? s->GetCurrentDistance() : 0.0f;
}

void CCameraFirstPerson::SetCurrentDistance(float distance) {
    if (camera::CMainCameraState* s = MainState()) {
        s->SetCurrentDistance(distance);
    }
}

CCameraCharBase* CCameraFirstPerson::GetAppliedStageCamera() {
    camera::CMainCameraState* s = MainState();
    return s != nullptr ? s->GetAppliedStageCamera() : nullptr;
}

void CCameraFirstPerson::SetAppliedStageCamera(CCameraCharBase* stage_camera) {
    if (camera::CMainCameraState* s = MainState()) {
        s->SetAppliedStageCamera(stage_camera);
    }
}

// ---- the per-frame step ----

bool CCameraFirstPerson::Blending(const vec4& head) {
    if (blend_frames == 0) {
        return false;
    }
    eye = BlendStep(eye, head, blend_frames);
    pitch = camera::float_to_angle16(
        BlendValue(static_cast<float>(blend_start_pitch), 0.0f, blend_frames));
    look_yaw = camera::float_to_angle16(
        BlendValue(static_cast<float>(blend_start_yaw), 0.0f, blend_frames));
    --blend_frames;
    body_world().set_aim_settled(0);
    return true;
}

void CCameraFirstPerson::LookBack(CEntity* subject, const vec4& head) {
    camera::pad_view pad;
    const u32 held = body_world().pad(subject, &pad) ? pad.Held() : 0u;
    const bool looking = body_world().mode_query(subject, camera::k_mode_query_look_back) &&
                         (held & (camera::k_pad_look_left | camera::k_pad_look_right)) != 0;
    if (looking) {
        if (look_state == camera::k_look_back_left && (held & camera::k_pad_look_left) == 0) {
            look_state = camera::k_look_back_right;
        } else if (look_state == camera::k_look_back_right &&
                   (held & camera::k_pad_look_right) == 0) {
            look_state = camera::k_look_back_left;
        }
    } else {
        Leave(0);
    }
    pitch = camera::k_look_back_pitch;
    look_yaw =
        look_state == camera::k_look_back_left ? camera::k_look_back_yaw : -camera::k_look_back_yaw;
    base_heading = static_cast<vmk::s16>(subject->GetYaw() - 0x8000);
    eye = head;
}

bool CCameraFirstPerson::ExitRequested(CEntity* subject) {
    if (body_world().fighter_flag(subject, camera::k_fighter_flag_leave_first_person)) {
        return true;
    }
    if (!player_controlled(subject)) {
        return false;
    }
    camera::pad_view pad;
    if (!body_world().pad(subject, &pad)) {
        return false;
    }
    const u32 mask = body_world().exit_button_mask() & pad.reader_buttons;
    const bool edge = body_world().input_context() == k_context_field && mask < k_edge_button_limit;
    if ((mask & (edge ? pad.triggered : pad.held)) != 0) {
        return true;
    }
    const float x = pad.Stick(0);
    const float y = pad.Stick(1);
    return x * x + y * y > k_exit_stick_squared;
}

void CCameraFirstPerson::LookInput() {
    const s32 n = frame_steps();
    const s32 pitch_rate = n * k_pitch_rate;
    const s32 yaw_rate = n * k_yaw_rate;
    input::camera_mouse mouse = input::seam().camera_mouse_input();
    s32 yaw_change = 0;
    s32 pitch_change = 0;
    if (input::seam().active_device() == input::k_device_keyboard_mouse || mouse.override_set) {
        float mx = mouse.x;
        float my = mouse.y;
        if (seq::seam().system_option(k_option_invert_x) != 0) {
            mx = -mx;
        }
        if (seq::seam().system_option(k_option_invert_y) != 0) {
            my = -my;
        }
        yaw_change =
            camera::float_to_angle16((GetStickX() - mx) * static_cast<float>(yaw_rate) * 0.5f);
        pitch_change =
            camera::float_to_angle16((GetStickY() + my) * static_cast<float>(pitch_rate) * 0.5f);
    } else {
        const float y = GetStickY();
        const float x = GetStickX();
        pitch_change = limit_speed_change(
            camera::float_to_angle16(std::fabs(y) * y * static_cast<float>(pitch_rate)),
            previous_pitch_speed);
        yaw_change = limit_speed_change(
            camera::float_to_angle16(std::fabs(x) * x * static_cast<float>(yaw_rate)),
            previous_yaw_speed);
    }
    look_yaw += yaw_change;
    pitch = clamp_pitch(pitch - pitch_change);
    previous_pitch_speed = pitch_change;
    previous_yaw_speed = yaw_change;
}

void CCameraFirstPerson::TalkZoom() {
    camera::body_world_link& w = body_world();
    u32 partner_id = 0;
    if (!w.talk_partner(&partner_id)) {
        if (zoom_goal != 0.0f) {
            const float now = GetFovDegrees();
            if (std::fabs(now - saved_fov) <= k_zoom_restored) {
                // The lens itself, not its value in degrees: the round trip
                // through degrees would leave it a little off.
                SetFov(saved_lens_);
                saved_fov = 0.0f;
                zoom_goal = 0.0f;
            } else {
                SetFovDegrees(now + (saved_fov - now) * 0.1f);
            }
        }
        w.set_aim_settled(0);
        return;
    }
    if (zoom_goal == 0.0f) {
        saved_lens_ = GetFov();
        saved_fov = GetFovDegrees();
        zoom_goal = saved_fov - camera::k_talk_zoom_degrees;
    }
    const float now = GetFovDegrees();
    SetFovDegrees(now + (zoom_goal - now) * 0.1f);
    if (std::fabs(GetFovDegrees() - zoom_goal) <= k_zoom_settled) {
        w.set_aim_settled(1);
        return;
    }
    w.set_aim_settled(0);
    CEntityRegistry* r = entity::registry();
    auto* partner = r != nullptr ? dynamic_cast<CEntity*>(r->FindById(partner_id)) : nullptr;
    if (partner == nullptr) {
        return;
    }
    vec4 aim{};
    bool have_bone = false;
    // Entity names are interned in lower case.
    if (partner->name() != nullptr && same_name(partner->name(), k_bone_partner_name)) {
        const s32 bone = w.bone_index(partner, k_partner_bone);
        have_bone = bone >= 0 && w.bone_position(partner, bone, &aim);
    }
    if (!have_bone) {
        partner->GetFocusPosition(&aim);
    }
    // The angles between the view and the aim point, horizontally and
    // vertically; a tenth of each turns the look.
    const vec4 view = camera::rotate_y16(camera::rotate_x16({0.0f, 0.0f, -1.0f, 0.0f}, pitch),
                                         base_heading + look_yaw);
    const vec4 to_aim = xyz(aim - eye);
    const s32 across = wrap16(heading_of(to_aim) - heading_of(view));
    const s32 up = elevation_of(to_aim) - elevation_of(view);
    look_yaw += across / 10;
    pitch = clamp_pitch(pitch + up / 10);
}

void CCameraFirstPerson::Update() {
    if (camera::game_state_resting() || disabled != 0) {
        return;
    }
    leave_queued_ = false;
    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return;
    }
    vec4 head{};
    subject->GetPosition(&head);
    head = xyz(head);
    if (look_lock == 0) {
        head.y += camera::k_head_height;
    }

    if (!Blending(head)) {
        if (look_state == camera::k_look_back_left || look_state == camera::k_look_back_right) {
            LookBack(subject, head);
        } else {
            if (look_lock == 0 && ExitRequested(subject)) {
                Leave(1);
            }
            LookInput();
            TalkZoom();
            if (look_lock == 0) {
                const vec4 off = xyz(eye - head);
                const float d = length3(off);
                if (d > k_head_follow) {
                    eye = head + off * (k_head_follow / d);
                }
            }
        }
    }

    const vec4 d = camera::rotate_y16(camera::rotate_x16({0.0f, 0.0f, -1.0f, 0.0f}, pitch),
                                      base_heading + look_yaw);
    if (look_state == camera::k_look_back_left || look_state == camera::k_look_back_right) {
        eye = xyz(eye - d * camera::k_look_back_distance);
        s32 hit = 0;
        util::ray_cast(&hit, head, eye, k_eye_mask, nullptr, 0);
        if (hit != 0) {
            Leave(0);
        }
    }
    s32 hit = 0;
    const vec4 reach =
        util::ray_cast(&hit, eye, eye + d * k_target_distance, k_focus_mask, nullptr, 0);
    target = xyz(reach);
    eye = xyz(eye);
    position_ = eye;
}
