#include "src/camera/camera_free.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "engine/core/lock.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_free_math.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_probe.h"
#include "src/camera/camera_vec.h"
#include "src/device/input_service.h"
#include "src/fighter/fighter_service.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using camera::dot3;
using camera::xyz;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace camera {

namespace {

first_person_builder g_first_person_builder = nullptr;

// The callback node: invokes the partner framing of its bound camera.
class partner_node final : public chain_node {
public:
    void Invoke() override {
        if (bound != nullptr) {
            bound->FramePartner();
        }
    }
    CCameraFree* bound = nullptr;
};

// The pool of callback nodes, linked through `next` while free.
struct callback_pool {
    partner_node nodes[k_callback_nodes];
    chain_node* free_head = nullptr;
    vmk::lock_word lock{0};
    callback_pool() {
        for (u32 i = 0; i < k_callback_nodes; ++i) {
            nodes[i].next = free_head;
            free_head = &nodes[i];
        }
    }
};

callback_pool& pool() {
    static callback_pool p;
    return p;
}

}  // namespace

void set_first_person_builder(first_person_builder builder) { g_first_person_builder = builder; }

u32 free_callback_nodes() {
    callback_pool& p = pool();
    vmk::spin_guard guard(p.lock);
    u32 n = 0;
    for (chain_node* at = p.free_head; at != nullptr; at = at->next) {
        ++n;
    }
    return n;
}

}  // namespace camera

using namespace camera::free_math;

namespace {

constexpr s32 k_state_frozen_pose = 14;
constexpr s32 k_sequence_attr_no_handover = 19;
constexpr s32 k_sequence_attr_raised = 24;
constexpr s32 k_button_aim = 0x80;

bool player_controlled(CEntity* f) {
    const s32 mode = fighter::seam().control_mode(f);
    return mode == 2 || mode == 3;
}

CActionCameraManager* camera_manager() { return CActionCameraManager::Get(); }

}  // namespace

// ---- construction ----

CCameraFree::CCameraFree() {
    kind = camera::k_free_kind;
    CCameraCharBase::Reset();
    follow = 0.3f;
    target = target_offset;
    target.w = 0.0f;
    eye = target + vec4{0.0f, init_height, init_distance, 0.0f};
    position_ = eye;
    fov_base = GetFovAngle16();
    if (CCameraBase* main = camera::manager().find_main_camera(); main != nullptr && main != this) {
        fov_base = main->GetFovAngle16();
    }
    RebuildFollowState();
    fov_goal = fov_base;
    saved_min_height = min_height;
    saved_max_height = max_height;
    saved_distance = init_distance;
    saved_height = init_height;
    subject_spring.stiffness = 0.1f;
    subject_spring.damping = 0.5f;
    subject_spring.value = target;
    subject_spring.goal = target;
    if (camera::g_first_person_builder != nullptr) {
        s32 id = -1;
        if (camera::g_first_person_builder(&id) == nullptr || id < 0) {
            id = -1;
        }
        first_person_id = id;
    }
    update_flags |= k_update_in_first_person;
}

CCameraFree::~CCameraFree() {
    ReleaseFirstPerson();
    ClearCallbacks();
}

void CCameraFree::ReleaseFirstPerson() {
    if (first_person_id >= 0) {
        if (CActionCameraManager* m = camera_manager()) {
            m->RequestDeleteCamera(first_person_id, 0, 0);
        }
        first_person_id = -1;
    }
}

void CCameraFree::RebuildFollowState() {
    MeasureOrbit();
    yaw = yaw_of(eye - target);
    distance_goal = distance;
    height_goal = height;
    elevation = vmk::fast_atan2_angle16(-height, distance);
    look_point = target;
    saved_look_point = target;
    previous_eye = eye;
    previous_target = target;
    previous_distance = distance;
    previous_height = height;
    previous_yaw = yaw;
    previous_elevation = elevation;
    last_visible_focus = target;
    blend_pivot = eye;
}

void CCameraFree::Reset() {
    CCameraCharBase::Reset();
    follow = 0.3f;
    distance = distance_goal = init_distance;
    height = height_goal = init_height;
    saved_min_height = min_height;
    saved_max_height = max_height;
    saved_distance = init_distance;
    saved_height = init_height;
    fov_goal = fov_base = GetFovAngle16();
    elevation = vmk::fast_atan2_angle16(-height, distance);
    look_point = target;
    blend_pivot = eye;
}

void CCameraFree::OnActivate(float) {
    blend_frames = 0;
    orbit_blend = 0;
    auto_turn_on = 0;
    state_flags &= ~k_reaim;
    InheritControlYaw();
}

void CCameraFree::SetEye(vec4& e) {
    e.w = 0.0f;
    eye = e;
    position_ = eye;
    if (seq::seam().is_changing()) {
        state_flags |= k_changing_pose;
    } else {
        state_flags &= ~k_changing_pose;
    }
    if (eye == target) {
        target.z += 1.0f;
    }
    RebuildFollowState();
}

void CCameraFree::SetTarget(vec4& t) {
    t.w = 0.0f;
    target = t;
    if (eye == target) {
        target.z += 1.0f;
    }
    RebuildFollowState();
}

// ---- small operations ----

vec4 CCameraFree::OrbitEye() const {
    return target +
           vec4{distance * vmk::angle_sin(yaw), height, distance * vmk::angle_cos(yaw), 0.0f};
}

void CCameraFree::MeasureOrbit() {
    const vec4 d = xyz(eye - target);
    distance = hlength(d);
    const s32 y = yaw_of(d);
    if (std::abs(wrap16(y - yaw)) > 1) {
        yaw = wrap16(y);
    }
    height = d.y;
}

void CCameraFree::ClearCallbacks() {
    camera::callback_pool& p = camera::pool();
    while (callbacks != nullptr) {
        camera::chain_node* n = callbacks;
        callbacks = n->next;
        static_cast<camera::partner_node*>(n)->bound = nullptr;
        vmk::spin_guard guard(p.lock);
        n->next = p.free_head;
        p.free_head = n;
    }
    height_add = 0.0f;
    fov_add = 0;
    partner_frames = 0;
    vertical_spring = {0.0f, 0.0f, 0.0f, 0.0078125f, 0.5f};
}

void CCameraFree::AddCallback() {
    if (callbacks != nullptr) {
        return;
    }
    camera::callback_pool& p = camera::pool();
    camera::chain_node* n = nullptr;
    {
        vmk::spin_guard guard(p.lock);
        n = p.free_head;
        if (n != nullptr) {
            p.free_head = n->next;
        }
    }
    if (n == nullptr) {
        return;
    }
    static_cast<camera::partner_node*>(n)->bound = this;
    n->next = callbacks;
    callbacks = n;
}

bool CCameraFree::CanAct() {
    camera::free_world_link& w = camera::free_world();
    return camera::manager().current_camera() == this || w.scenario_camera_flag() ||
           w.counting_money_event();
}

bool CCameraFree::ResetRequested() {
    CEntity* s = GetSubject();
    return s != nullptr && player_controlled(s) && camera::free_world().reset_pressed(s);
}

bool CCameraFree::PadDrives() {
    return input::seam().active_device() != input::k_device_keyboard_mouse;
}

void CCameraFree::ResetForControlType() {
    const s32 lens = GetFovAngle16();
    CCameraCharBase::Reset();
    distance_goal = init_distance;
    fov_goal = fov_base = GetFovAngle16();
    SetFovAngle16(lens);
    height_goal = init_height;
    crowd_framing = 0;
    look_flag = 0;
    blend_pivot = eye;
    const s32 type = camera::free_world().control_type();
    if (type == 3) {
        init_distance = 4.1f;
        distance_goal = 4.1f;
    }
    if (type == 2 || type == 3) {
        look_flag = 1;
    }
}

void CCameraFree::CloseRangeTurn() {
    const float d = hlength(safe_focus - eye);
    if (d < 0.95f) {
        const s32 g = trunc_int(static_cast<float>(turn_rate) * std::min(1.0f, (0.95f - d) * 1.5f));
        if ((state_flags & (k_close_positive | k_close_negative)) == 0) {
            if (side_free[0] > side_free[1]) {
                state_flags |= k_close_negative;
            } else if (side_free[0] < side_free[1]) {
                state_flags |= k_close_positive;
            }
        }
        if ((state_flags & k_close_negative) != 0) {
            yaw_speed = std::min(yaw_speed, -g);
        } else if ((state_flags & k_close_positive) != 0) {
            yaw_speed = std::max(yaw_speed, g);
        }
    } else {
        state_flags &= ~(k_close_positive | k_close_negative);
    }
}

void CCameraFree::PlaceBehind(s32 heading, bool absolute) {
    if ((state_flags & k_changing_pose) != 0) {
        state_flags &= ~k_changing_pose;
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    target = camera::push_out_sphere({point.x, point.y, point.z, 0.575f}, k_mask_focus);
    if (!absolute) {
        CEntity* s = GetSubject();
        heading = (s != nullptr ? s->GetYaw() : 0) + heading - 0x8000;
    }
    distance = init_distance;
    height = init_height;
    const vec4 candidate =
        target + facing(heading) * distance + vec4{0.0f, init_height, 0.0f, 0.0f};
    vec4 hit;
    const float f = cast(&hit, target, candidate, 0.1f, k_mask_focus);
    const vec4 off = xyz(hit - target);
    eye = f < k_no_hit && dot3(off, off) > 1.0f / 4294967296.0f ? xyz(hit) : candidate;
    position_ = eye;
    MeasureOrbit();
    yaw = wrap16(heading);
    distance_goal = distance;
    height_goal = height;
    look_point = target;
    previous_eye = eye;
    // A jump of the camera that may act is a cut.
    if (CanAct()) {
        if (CActionCameraManager* m = camera_manager()) {
            m->SetCutPending();
        }
    }
}

// ---- blend-in ----

void CCameraFree::BlendIn() {
    camera::manager_link& m = camera::manager();
    const s32 previous_id = GetPreviousCameraId();
    CCameraBase* p = m.find_camera(previous_id);
    if (p != nullptr && (p->kind == 7 || p->kind == 8)) {
        m.clear_cut_pending();
        return;
    }
    bool cut = true;
    seq::service& s = seq::seam();
    if (p != nullptr && previous_id != 0 &&
        (!s.is_changing() || camera::free_world().blend_permission() || p->kind == 19)) {
        auto* pc = dynamic_cast<CCameraCharBase*>(p);
        if (p->CanBlend() && pc != nullptr && pc->init_deg != k_no_init_deg) {
            PlaceBehind(trunc_int(pc->init_deg * 65536.0f / 360.0f), false);
        } else if (p->kind == camera::k_kind_first_person) {
            orbit_blend = 1;
            blend_pivot = eye;
            blend_curve = k_curve_smooth;
            blend_seconds = 0.3f;
            cut = !StartBlend();
            if (cut) {
                orbit_blend = 0;
            }
        } else {
            vec4 hit;
            if (cast(&hit, p->eye, p->target, 0.1f, k_mask_focus) >= k_no_hit) {
                blend_curve = k_curve_smooth;
                blend_seconds = 1.2f;
                cut = !StartBlend();
                if (!cut) {
                    state_flags |= k_reaim;
                }
            } else {
                PlaceBehind(0, false);
            }
        }
    }
    if (!cut) {
        m.clear_cut_pending();
    }
}

// ---- the per-frame update ----

void CCameraFree::Update() {
    CActionManager* am = CActionManager::Get();
    if (am != nullptr && am->m_state == k_state_frozen_pose) {
        return;
    }
    camera::free_world_link& w = camera::free_world();
    seq::service& sq = seq::seam();

    // 2: the frame's start values.
    previous_distance = distance;
    previous_elevation = elevation;
    previous_yaw = yaw;
    previous_height = height;
    previous_side_turn_speed = side_turn_speed;
    previous_yaw_speed = yaw_speed;
    previous_target = target;
    previous_eye = eye;
    saved_look_point = look_point;
    target = look_point;
    yaw_speed = 0;

    CEntity* subject = GetSubject();
    if (subject == nullptr) {
        return;
    }

    // 4: subject state.
    const bool busy = w.mode_query(subject, 35) || w.mode_query(subject, 36) ||
                      w.mode_query(subject, 38) || w.mode_query(subject, 33) ||
                      (w.mode_holder_query(subject, 63) && w.mode_holder_query(subject, 78));
    state_flags = busy ? (state_flags | k_subject_busy) : (state_flags & ~k_subject_busy);
    event_lock = w.event_lock() || w.counting_money_event() ? 1 : 0;

    // 5: hand-over to the assigned stage camera.
    const bool can_act = CanAct();
    if (can_act && blend_frames == 0 && sq.is_adventure() && event_lock == 0) {
        CActionCameraManager* m = camera_manager();
        CCameraBase* stage = assigned_stage_camera >= 0
                                 ? camera::manager().find_camera(assigned_stage_camera)
                                 : nullptr;
        if (stage != nullptr && m != nullptr && (w.fighter_flags(subject) & 0x1000u) != 0 &&
            w.mode_query(subject, 34) &&
            sq.sequence_type_attr(sq.sequence_type(), k_sequence_attr_no_handover) == 0) {
            m->QueueActivate(assigned_stage_camera, 1, 0);
        } else {
            w.mode_query(subject, 38);
        }
    }

    // 6: aim frames.
    if (sq.is_battle() && player_controlled(subject) &&
        (w.pad_pressed(subject) & k_button_aim) != 0 && look_flag == 0) {
        aim_frames = static_cast<vmk::u8>(std::min(aim_frames + 1, 30));
    } else if (aim_frames > 0) {
        --aim_frames;
    }

    // 7: focus.
    if (focus_override_on != 0) {
        focus = focus_override;
    } else {
        GetTargetPoint(&focus);
    }
    focus = camera::push_out_sphere({focus.x, focus.y, focus.z, focus_radius}, k_mask_focus);

    // 8: blend rate and re-aim.
    float rate = follow;
    if (blend_frames != 0) {
        rate = BlendValue(0.2f * follow, follow, blend_frames);
    }
    if ((state_flags & k_reaim) != 0) {
        target = eye + camera::unit_direction(eye, target) * length3(xyz(focus - eye));
        MeasureOrbit();
        state_flags &= ~k_reaim;
    }

    // 9: target and safe focus.
    target = FollowPoint(focus, target, rate);
    safe_focus =
        blend_frames != 0
            ? target
            : camera::push_out_sphere({target.x, target.y, target.z, focus_radius}, k_mask_focus);

    // 10: counters.
    if (settle_frames < 30) {
        ++settle_frames;
    }
    if ((state_flags & (k_path_positive | k_path_negative)) != 0) {
        distance_ramp = 0;
    } else if (distance_ramp < 15) {
        ++distance_ramp;
    }

    // 11: distance goal.
    if (distance_ramp != 0) {
        float g = std::max(length3(xyz(focus - target)) - min_target, 0.0f) *
                  (w.active_fighter_count() > 1 ? 1.0f : 0.5f);
        if (!camera::is_enclosed(safe_focus)) {
            const vec4 u = hunit(eye - target);
            g += crowd_shift.x * u.x + crowd_shift.z * u.z;
        }
        distance_goal = std::min(g + init_distance, 8.0f);
    }

    // 12: height base and lens goal.
    const float raised =
        sq.sequence_type_attr(sq.sequence_type(), k_sequence_attr_raised) != 0 && w.raised_camera()
            ? 1.0f
            : 0.0f;
    float base = init_height + height_add + raised +
                 (1.7f - (target_offset.y + init_height)) * static_cast<float>(aim_frames) / 30.0f;
    fov_goal = fov_base + fov_add;

    // 13: run zoom.
    if (zoom_lock != 0 || (!w.mode_query(subject, 38) && !w.mode_query(subject, 33))) {
        zoom_frames = 0;
    } else {
        if (zoom_frames < 12) {
            ++zoom_frames;
        }
        if (zoom_frames == 12) {
            fov_goal = fov_base + 1820;
        }
        distance_goal = static_cast<float>(zoom_frames) * 0.5f / 12.0f + init_distance;
        base += 0.05f;
    }

    // 14: lens.
    const s32 lens = GetFovAngle16();
    SetFovAngle16(lens + clamp_to(trunc_int(static_cast<float>(fov_goal - lens) * 0.1f), -64, 64));

    // 15: a blend in progress.
    bool blended = false;
    if (blend_frames != 0) {
        blended = true;
        SetFov(BlendStep(GetFov(), static_cast<float>(fov_goal) * camera::k_angle16_to_radians,
                         blend_frames));
        if (orbit_blend != 0) {
            const vec4 d = xyz(focus - blend_pivot);
            const float hl = hlength(d);
            height = -d.y;
            distance = distance_goal = hl;
            pitch = trunc_int(BlendStep(static_cast<float>(pitch),
                                        static_cast<float>(vmk::fast_atan2_angle16(d.y, hl)),
                                        blend_frames));
            const s32 dest = yaw_of(d) - 0x8000;
            s32 from = orbit_yaw;
            while (from - dest > 0x8000) {
                from -= 0x10000;
            }
            while (dest - from > 0x8000) {
                from += 0x10000;
            }
            orbit_yaw = trunc_int(
                BlendStep(static_cast<float>(from), static_cast<float>(dest), blend_frames));
            yaw = wrap16(orbit_yaw);
            eye = BlendStep(eye, blend_pivot, blend_frames);
            eye.w = 0.0f;
            look_point =
                eye + camera::rotate_y16(camera::rotate_x16({0.0f, 0.0f, -length3(d), 0.0f}, pitch),
                                         orbit_yaw);
            if (--blend_frames == 0) {
                orbit_blend = 0;
            }
            position_ = eye;
            target = look_point;
            target.w = 0.0f;
            return;
        }
        --blend_frames;
        turn_weight = 1.0f;
    }

    // 16: turn weight.
    const float r = am != nullptr ? am->m_seconds_per_frame : 1.0f / 60.0f;
    if ((aim_frames == 0 && (blended || busy)) || look_countdown > 0) {
        turn_weight += w.mode_query(subject, 38)   ? 2.0f * r
                       : w.mode_query(subject, 36) ? r
                                                   : r * (2.0f / 3.0f);
    } else if (turn_weight > 0.0f) {
        turn_weight -= r;
    }
    turn_weight = clamp_to(turn_weight, 0.0f, 1.0f);

    // 17: subject spring.
    subject_spring.goal = focus;
    camera::spring_step(&subject_spring);

    // 18: orbit yaw follows the eye.
    s32 y0 = yaw_of(eye - target);
    if (look_countdown > 0 && blend_frames == 0) {
        y0 = yaw_of(eye - (subject_spring.value + target) * 0.5f);
        if (--look_countdown == 0) {
            min_height = saved_min_height;
            max_height = saved_max_height;
        }
    }
    yaw = wrap16(previous_yaw + trunc_int(turn_weight * turn_weight *
                                          static_cast<float>(wrap16(y0 - previous_yaw))));

    // 19: swing behind and stick turning.
    const bool fade_talk = w.fade_active() && w.talk_active();
    const bool pad = PadDrives();
    auto_turn_allowed_ = can_act && !w.input_vetoed() && turn_latch != 0;
    if (auto_turn_allowed_) {
        bool started = false;
        const bool reset = ResetRequested() && !fade_talk;
        if (reset || (blend_frames == 0 && look_flag != 0)) {
            auto_turn_on = 1;
            started = true;
            const s32 goal =
                reset ? subject->GetYaw() + 0x8000 : yaw_of(subject_spring.value - target) + 0x8000;
            s32 remaining = wrap16(goal - yaw);
            look_flag = 0;
            if (std::abs(remaining) > 0x6000) {
                const vec4 view = hunit(target - eye);
                const float mid = (eye.y + target.y) * 0.5f;
                const vec4 p0{eye.x, mid, eye.z, 0.0f};
                const vec4 far = target + view * (distance * 0.5f);
                const vec4 p1{far.x, mid, far.z, 0.0f};
                const vec4 side = camera::rotate_y16(view, 0x4000) * 3.0f;
                camera::sweep_result plus;
                camera::sweep_result minus;
                camera::sweep_segment(p0, p1, side, k_mask_eye, &plus);
                camera::sweep_segment(p0, p1, side * -1.0f, k_mask_eye, &minus);
                const float f_plus = plus.hit != 0 ? plus.fraction.x : k_no_hit;
                const float f_minus = minus.hit != 0 ? minus.fraction.x : k_no_hit;
                // A positive turn moves the eye toward -side; take the long way
                // round when the short way's side is the more blocked one.
                const float short_side = remaining > 0 ? f_minus : f_plus;
                const float long_side = remaining > 0 ? f_plus : f_minus;
                if (short_side < long_side) {
                    remaining += remaining > 0 ? -0x10000 : 0x10000;
                }
            }
            const s32 cut = std::min(std::abs(remaining), 1792);
            remaining -= sign_of(remaining) * cut;
            auto_turn_remaining = clamp_to(remaining, -0x8000, 0x8000);
        }
        if (!started && previous_yaw_speed == 0) {
            auto_turn_remaining = 0;
        }
        if (look_at_mode != 0) {
            const vec4 view = hunit(target - eye);
            const vec4 to_point = hunit(look_at_point - target);
            const s32 angle = camera::acos16(dot3(view, to_point));
            const float cross = view.x * to_point.z - view.z * to_point.x;
            look_at_remaining = cross > 0.0f ? -angle : angle;
            const s32 tenth = look_at_remaining / 10;
            if (std::abs(tenth) > 63) {
                yaw_speed = tenth;
            }
            if (++look_at_frames > 300) {
                look_at_mode = 0;
                look_at_frames = 0;
                w.look_at_point_ended();
            }
        } else if (blend_frames == 0) {
            float f = 0.0f;
            float v = 0.0f;
            if (!pad) {
                const float s = input::seam().camera_mouse_input().sensitivity / 10.0f;
                f = GetStickX() * 2048.0f;
                v = ((s - 5.0f) * 0.6f + 4.0f) / 7.0f;
            } else {
                const float s = static_cast<float>(w.pad_sensitivity()) / 10.0f;
                const float x = fade_talk ? 0.0f : GetStickX();
                f = std::fabs(x) * x * static_cast<float>(turn_rate);
                v = ((s - 5.0f) * 0.5f + 3.0f) * 0.5f;
            }
            float speed = static_cast<float>(trunc_int(f * v));
            // An orbit blend can leave the previous distance at 0.
            if (previous_distance > 0.0f) {
                speed = speed * hlength(previous_eye - previous_target) / previous_distance;
            }
            yaw_speed = trunc_int(speed);
            ApplySideLimits();
        }
        if (auto_turn_on != 0) {
            s32 div = 10;
            if (look_countdown > 0) {
                div = look_mode == 1 ? 20 : (look_mode == 2 ? 40 : 10);
            }
            const s32 step = auto_turn_remaining / div;
            if (std::abs(step) < 32) {
                auto_turn_on = 0;
            } else if (sign_of(yaw_speed) == sign_of(step) &&
                       std::abs(yaw_speed) > std::abs(step)) {
                auto_turn_on = 0;
            } else {
                auto_turn_remaining -= previous_yaw_speed;
                yaw_speed = step;
            }
        }
    }
    turn_latch = 1;

    // 20: vertical stick.
    {
        const float y = fade_talk ? 0.0f : GetStickY();
        float range = std::max(base - min_height, max_height - base);
        range = std::max(range, 1.4499999f);
        if (look_countdown > 0) {
            if (subject_spring.value.y < target.y - 0.5f) {
                min_height = std::min(min_height + 0.1f, max_height);
            } else if (subject_spring.value.y > target.y + 0.5f) {
                max_height = std::max(max_height - 0.1f, min_height);
            }
        }
        height_goal = auto_turn_allowed_ ? base - range * y : base;
    }

    // 21: clearance.
    if (blend_frames == 0) {
        vec4 p;
        subject->GetRootPosition(&p);
        const float c = std::min((1.6f - length3(xyz(p - eye))) * 0.85f, 0.85f) + 0.35f;
        height = std::max(height, c);
        const float lower = std::max(min_height, c);
        float upper = max_height;
        if (upper < lower) {
            upper = std::min(1.0f, lower);
        }
        height_goal = std::max(height_goal, c);
        height_goal = std::min(std::max(height_goal, lower), upper);
    }

    // 22, 23: close range and yaw clamp.
    CloseRangeTurn();
    if (yaw_clamp_on != 0) {
        yaw_speed = clamp_to(wrap16(clamp_yaw - yaw), -clamp_limit, clamp_limit);
    }

    // 24: distance.
    if (pad && yaw_speed != 0 && distance > 1.3f * distance_goal) {
        const float e = distance - 1.3f * distance_goal;
        yaw_speed -= trunc_int(static_cast<float>(yaw_speed) * std::min(e, 1.0f));
    }
    {
        float delta = (distance_goal - distance) / 7.0f * 0.5f;
        if (delta > 0.0f) {
            delta *= static_cast<float>(distance_ramp) * 2.0f / 15.0f;
        }
        delta = delta * static_cast<float>(settle_frames) * 2.0f / 30.0f;
        distance += clamp_to(delta, -0.5f, 0.5f);
        if (blend_frames == 0) {
            distance = clamp_to(distance, 0.01f, 6.0f);
        }
    }
    state_flags &= ~(k_raised_by_floor | k_lowered_by_ceiling);
    if (pad && auto_turn_on == 0) {
        const s32 from =
            sign_of(yaw_speed) * sign_of(previous_yaw_speed) < 0 ? 0 : previous_yaw_speed;
        yaw_speed = clamp_to(yaw_speed, from - 96, from + 96);
    }

    // 25: eye and the view check.
    eye = OrbitEye();
    eye_front = eye + camera::unit_direction(eye, target) * 0.2f;
    eye += camera::clamp_eye_motion(target, previous_eye, eye);
    eye.w = 0.0f;
    MeasureOrbit();
    const vec4 eye25 = eye;
    view_blocked = camera::segment_blocked(eye, safe_focus, 2) ? 1 : 0;
    if (view_blocked == 0 || IsBlending()) {
        last_visible_focus = safe_focus;
        view_blocked_frames = 0;
    } else if (view_blocked_frames < 0xFFFF) {
        ++view_blocked_frames;
    }

    // 26: ground and ceiling.
    if (blend_frames == 0) {
        camera::ground_hit under_target;
        camera::ground_hit under_eye;
        if (w.ground_ray(target, &under_target) && w.ground_ray(eye, &under_eye) &&
            under_eye.height > under_target.height && under_target.normal_y != 1.0f &&
            under_eye.surface_group == under_target.surface_group) {
            height_goal +=
                std::min(std::max((under_eye.height - under_target.height) * 0.2f, 0.0f), 0.3f);
        }
        ProbeVertical();
    }

    // 27: callback chain.
    if (callbacks != nullptr) {
        camera::invoke_chain(callbacks->next);
        callbacks->Invoke();
    }

    // 28: height.
    if (pad) {
        height += (height_goal - height) / 7.0f;
    } else {
        height = height_goal;
    }
    elevation = vmk::fast_atan2_angle16(-height, distance);
    eye = OrbitEye();

    // 29: turning within the walls.
    if (blend_frames == 0) {
        AvoidTurnObstruction();
        state_flags &= ~(k_stopped_first | k_stopped_second);
        ProbeSideWalls();
        eye = OrbitEye();
        eye += camera::clamp_eye_motion(target, eye25, eye);
        eye.w = 0.0f;
        MeasureOrbit();
        if (busy && (state_flags & (k_close_positive | k_close_negative)) == 0) {
            if (yaw_speed == 0) {
                state_flags &= ~(k_path_positive | k_path_negative);
            } else if (yaw_speed < 0 && (state_flags & k_path_positive) != 0) {
                state_flags = (state_flags & ~k_path_positive) | k_path_negative;
            } else if (yaw_speed > 0 && (state_flags & k_path_negative) != 0) {
                state_flags = (state_flags & ~k_path_negative) | k_path_positive;
            }
        }
        if (busy) {
            state_flags &=
                ~(k_block_negative | k_block_positive | k_close_positive | k_close_negative);
        }
    } else {
        state_flags &= ~(k_stopped_first | k_stopped_second);
    }

    // 30: shoulder check.
    {
        const s32 turned = std::abs(wrap16(yaw - previous_yaw));
        const float moved = length3(xyz(eye - previous_eye));
        vec4 hit;
        const bool blocked = cast(&hit, eye, target, 0.1f, k_mask_focus) < k_no_hit;
        if ((view_blocked_frames > 6 && turned < 512) ||
            (obstruction_frames > 20 && moved < 0.05f) || obstruction_frames > 60 ||
            (blocked && length3(xyz(eye - target)) > 7.2f)) {
            vec4 plus_at;
            vec4 minus_at;
            const float plus =
                cast(&plus_at, target, target + facing(yaw + 0x1800) * 3.0f, 0.15f, k_mask_focus);
            const float minus =
                cast(&minus_at, target, target + facing(yaw - 0x1800) * 3.0f, 0.15f, k_mask_focus);
            if (plus > 0.01f || minus > 0.01f) {
                PlaceBehind(plus < minus ? yaw - 0x1800 : yaw + 0x1800, true);
                if (pending_request == 0) {
                    SetControlYawSmoothing(1);
                }
            }
        }
    }

    // 31: look point.
    look_point = target;
    if (pending_request != 0 && !w.fade_active()) {
        pending_request = 0;
    }

    // 32: final target height.
    if (sq.is_battle()) {
        camera::spring_step(&vertical_spring, 0.0f);
        target.y += vertical_spring.value;
    } else {
        const float b = blend_frames != 0 ? BlendValue(0.0f, 1.0f, blend_frames) : 1.0f;
        target.y += 0.1f * clamp_to(2.0f - distance, 0.0f, 1.0f) -
                    b * std::min(distance / 2.0f, 1.0f) * 0.1f * (height - base);
    }

    // 33: aim offset.
    aim_offset +=
        (vec4{0.0f, (1.1f - target_offset.y) * static_cast<float>(aim_frames) / 30.0f, 0.0f, 0.0f} -
         aim_offset) *
        (1.0f / 7.0f);
    target += aim_offset;

    // 34: crowd framing.
    target = FrameCrowd(target, previous_eye);

    // 35: the manager's focus effect.
    if (CActionCameraManager* m = camera_manager()) {
        const s32 left = m->FocusFramesLeft();
        if (left != 0 && left != 30) {
            eye = m->FocusEye();
            target = m->FocusTarget();
        }
        if (m->FocusHold()) {
            shake_ticks = 0;
        }
    }

    // 36.
    eye.w = 0.0f;
    target.w = 0.0f;
    look_point.w = 0.0f;
    position_ = eye;
}
