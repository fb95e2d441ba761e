#include "src/camera/camera_dead.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "engine/core/rand15.h"
#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_probe.h"
#include "src/camera/camera_special.h"
#include "src/camera/camera_stage.h"
#include "src/camera/camera_vec.h"
#include "src/entity/entity_registry.h"
#include "src/fighter/fighter_service.h"
#include "src/math/camera_math.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/ui/ui_service.h"
#include "src/util/ray_cast.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

float horizontal_distance(const vec4& a, const vec4& b) {
    const float dx = a.x - b.x;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

vec4 position_of(CEntity* e) {
    vec4 p;
    e->GetPosition(&p);
    p.w = 0.0f;
    return p;
}

}  // namespace

namespace camera {

namespace {

constexpr framing_preset k_presets[] = {
    {50973, -0.35f}, {14563, -0.35f}, {50973, 0.0f},   {14563, 0.0f},   {50973, 0.55f},
    {14563, 0.55f},  {40049, -0.15f}, {35499, -0.15f}, {50973, -0.35f},
};

constexpr u32 k_flag_story_watch = 715;
constexpr u32 k_flag_down_quiet = 1729;
constexpr u32 k_flag_down_cue = 1730;
constexpr s32 k_attr_no_dead_camera = 22;
constexpr s32 k_attr_down_cue = 25;
constexpr s32 k_levelup_type = 124;
constexpr u32 k_fade_priority = 0x3000;
constexpr s32 k_segment_category_bit = 5;
constexpr s32 k_eye_category = 32;

bool large_type(s32 type) { return type == 60 || type == 156 || type == 157 || type == 200; }

void set_time_scales(float scale) {
    if (CActionManager* actions = CActionManager::Get()) {
        for (s32 g = 0; g < action::k_time_group_count; ++g) {
            actions->SetTimeScale(g, scale);
        }
    }
}

bool named_flag(u32 id) { return seq::seam().IsNamedFlag(id, 1) != 0; }

bool sequence_attr(s32 attr) {
    return seq::seam().sequence_type_attr(seq::seam().sequence_type(), attr) != 0;
}

CActionDeadCamera* g_action = nullptr;

}  // namespace

framing_preset dead_framing_preset(s32 index) {
    return index >= 0 && index < 9 ? k_presets[index] : k_presets[0];
}

}  // namespace camera

// ---- the camera ----

CCameraDead::CCameraDead() {
    kind = camera::k_dead_kind;
    CCameraDead::Reset();
}

CCameraDead::~CCameraDead() {
    if (effect != 0) {
        camera::special_world().effect_object_delete(effect);
    }
}

void CCameraDead::Reset() {
    CCameraCharBase::Reset();
    target_offset = {};
    remembered_eye = eye;
    target_spring.goal = target;
    target_spring.value = target;
    target_spring.velocity = {};
    mode = 0;
    orbit_heading = 0;
    orbit_speed = 0.0f;
    distance_goal = 0.0f;
    height_goal = 0.0f;
}

void CCameraDead::SetEye(vec4& e) {
    CCameraCharBase::SetEye(e);
    remembered_eye = e;
    remembered_eye2 = e;
}

void CCameraDead::SetTarget(vec4& t) {
    CCameraCharBase::SetTarget(t);
    target_spring.goal = t;
}

vec4* CCameraDead::GetTargetPoint(vec4* out) {
    CEntity* subject = ChooseSubject(false);
    *out = subject != nullptr ? position_of(subject) : target;
    out->w = 0.0f;
    return out;
}

void CCameraDead::Remember() {
    remembered_eye = eye;
    remembered_heading = orbit_heading;
}

void CCameraDead::PlaceAtHeading(s32 heading) {
    vec4 t = target_spring.goal;
    CCameraCharBase::SetTarget(t);
    const vec4 back{-vmk::angle_sin(heading), 0.0f, -vmk::angle_cos(heading), 0.0f};
    vec4 e = t + back * zoom_max;
    CCameraCharBase::SetEye(e);
}

s32 CCameraDead::GetSubjectKind() {
    if (camera::named_flag(camera::k_flag_story_watch)) {
        return 0;
    }
    if (mode != 2) {
        return 2;
    }
    CEntity* player = fighter::seam().player();
    const u32 state = player != nullptr ? camera::dead_world().fighter_state(player) : 0;
    const CActionDeadCamera* owner = CActionDeadCamera::Get();
    if ((state & camera::k_state_slow) != 0 || owner == nullptr || owner->stored_fighter < 0) {
        return 0;
    }
    return 3;
}

CEntity* CCameraDead::ChooseSubject(bool set_goals) {
    camera::dead_world_link& world = camera::dead_world();
    CEntity* player = fighter::seam().player();
    const s32 selector = GetSubjectKind();
    if (selector == 0) {
        if (set_goals) {
            distance_goal = mode == 2 ? 1.4f : 1.0f;
            height_goal = mode == 2 ? 1.0f : 0.1f;
            s32 prop = 0;
            if (world.held_prop_kind(&prop) && (prop == 31 || prop == 35)) {
                distance_goal = 1.6f;
            }
        }
        return player;
    }
    if (set_goals) {
        distance_goal = 0.15f;
        height_goal = 1.2f;
    }
    if (selector == 3) {
        const CActionDeadCamera* owner = CActionDeadCamera::Get();
        CEntity* stored = owner != nullptr
                              ? camera::special_world().fighter_by_index(owner->stored_fighter)
                              : nullptr;
        return stored != nullptr ? stored : player;
    }
    CEntity* targeted = world.targeted_fighter();
    if (targeted == nullptr) {
        return player;
    }
    if ((world.fighter_state(targeted) & camera::k_state_watched) != 0) {
        hit = 1;
        if (set_goals) {
            distance_goal = 1.4f;
            height_goal = 1.0f;
        }
        return player;
    }
    if (set_goals && camera::large_type(world.fighter_type(targeted))) {
        distance_goal = 3.0f;
        height_goal = 4.0f;
    }
    return targeted;
}

bool CCameraDead::PairPose(s32 heading, float preset_height, vec4* eye_out, vec4* look_out) {
    camera::dead_world_link& world = camera::dead_world();
    CEntity* player = fighter::seam().player();
    CEntity* targeted = world.targeted_fighter();
    if (player == nullptr || targeted == nullptr) {
        return false;
    }
    vec4 bone;
    if (!world.fighter_bone(player, camera::k_dead_bone, &bone)) {
        bone = position_of(player);
    }
    // Angles wrap: only their low 16 bits count.
    const s32 h = static_cast<s32>(static_cast<u32>(player->GetYaw()) + static_cast<u32>(heading));
    const float reach = special_type != 0 ? 3.0f : 1.5f;
    vec4 at = bone + vec4{vmk::angle_sin(h), 0.0f, vmk::angle_cos(h), 0.0f} * reach;
    at.y += preset_height;
    at.w = 0.0f;
    const vec4 look = (position_of(player) + position_of(targeted)) * 0.5f;
    // The line of sight and the two beside it, 0.25 to either side.
    const vec4 side =
        camera::normalize3(camera::cross3(look - at, {0.0f, 1.0f, 0.0f, 0.0f})) * 0.25f;
    if (camera::segment_blocked(at, look, camera::k_segment_category_bit) ||
        camera::segment_blocked(at + side, look + side, camera::k_segment_category_bit) ||
        camera::segment_blocked(at - side, look - side, camera::k_segment_category_bit)) {
        return false;
    }
    *eye_out = at;
    *look_out = look;
    return true;
}

bool CCameraDead::FramePair(s32 heading, float preset_height) {
    vec4 at;
    vec4 look;
    if (!PairPose(heading, preset_height, &at, &look)) {
        return false;
    }
    fixed_eye = at;
    target_spring.goal = look;
    target_spring.value = look;
    target_spring.velocity = {};
    target_spring.stiffness = 0.03125f;
    target_spring.damping = 0.03125f;
    CCameraCharBase::SetTarget(look);
    return true;
}

void CCameraDead::ChooseFixedView() {
    // Presets 0-3: the usable one whose eye is nearest this camera's eye,
    // else one of them at random; then the first usable of 4-7.
    s32 usable[4];
    s32 usable_count = 0;
    s32 nearest = -1;
    float nearest_distance = FLT_MAX;
    for (s32 i = 0; i < 4; ++i) {
        const camera::framing_preset p = camera::dead_framing_preset(i);
        vec4 at;
        vec4 look;
        if (!PairPose(p.heading, p.height, &at, &look)) {
            continue;
        }
        usable[usable_count++] = i;
        const vec4 d = at - eye;
        const float distance2 = camera::dot3(d, d);
        if (distance2 < nearest_distance) {
            nearest_distance = distance2;
            nearest = i;
        }
    }
    if (nearest < 0 && usable_count > 0) {
        const u32 x = vmk::quick_rand();
        nearest = usable[(x >> 2) % static_cast<u32>(usable_count)];
    }
    if (nearest < 0) {
        for (s32 i = 4; i < 8 && nearest < 0; ++i) {
            const camera::framing_preset p = camera::dead_framing_preset(i);
            vec4 at;
            vec4 look;
            if (PairPose(p.heading, p.height, &at, &look)) {
                nearest = i;
            }
        }
    }
    if (nearest >= 0) {
        preset_index = nearest;
        fixed_view = 1;
        fixed_first = 1;
    }
}

void CCameraDead::FocusOn() {
    CActionCameraManager* manager = CActionCameraManager::Get();
    if (manager == nullptr) {
        return;
    }
    if (!manager->LengthenFocus()) {
        manager->RequestFocus(manager->m_focus_point, 0, 1);
    }
    if (fixed_view != 0) {
        const camera::framing_preset p = camera::dead_framing_preset(preset_index);
        FramePair(p.heading, p.height);
    }
    vec4 point = manager->m_focus_point;
    point.w = 0.0f;
    target_spring.goal = point;
    CCameraCharBase::SetTarget(point);
}

void CCameraDead::BlendIn() {
    CCameraBase::BlendIn();
    if (seq::seam().is_changing()) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    CCameraCharBase::SetTarget(point);
    target_spring.goal = point;
    target_spring.value = point;
    if (const CCameraBase* previous = camera::manager().find_camera(GetPreviousCameraId())) {
        vec4 e = previous->eye;
        SetEye(e);
    }
    const vec4 from_target = eye - point;
    orbit_heading = vmk::fast_atan2_angle16(from_target.x, from_target.z);
    distance = horizontal_distance(eye, point);
    height = eye.y - point.y;
    if (CEntity* subject = ChooseSubject(false)) {
        s32 difference = static_cast<vmk::s16>(static_cast<u32>(subject->GetYaw()) -
                                               static_cast<u32>(orbit_heading));
        if (difference >= 0 && difference <= 8191) {
            difference += 8192;
        } else if (difference < 0 && difference >= -8191) {
            difference -= 8192;
        }
        // The speed decays by a 64th a frame, so the orbit turns by the
        // difference in all.
        orbit_speed = static_cast<float>(difference) / 64.0f;
    }
    if (effect != 0) {
        camera::special_world().effect_object_delete(effect);
        effect = 0;
    }
    if (mode != 1) {
        return;
    }
    effect = camera::special_world().effect_object_create(10, 0, 0);
    special_type = 0;
    camera::dead_world_link& world = camera::dead_world();
    CEntity* targeted = world.targeted_fighter();
    CEntity* player = fighter::seam().player();
    if (targeted == nullptr || player == nullptr ||
        (world.fighter_state(targeted) & camera::k_state_watched) != 0) {
        return;
    }
    const bool large = camera::large_type(world.fighter_type(targeted));
    const vec4 d = position_of(targeted) - position_of(player);
    if (std::sqrt(camera::dot3(d, d)) > (large ? 7.5f : 2.0f)) {
        return;
    }
    special_type = large ? 1 : 0;
    ChooseFixedView();
    FocusOn();
}

void CCameraDead::Update() {
    if (camera::game_state_resting()) {
        return;
    }
    if (fixed_view != 0) {
        const CActionCameraManager* manager = CActionCameraManager::Get();
        if (manager != nullptr && manager->FocusHold()) {
            const camera::framing_preset p = camera::dead_framing_preset(preset_index);
            FramePair(p.heading, p.height);
        } else {
            if (fixed_first != 0) {
                fixed_first = 0;
                target_spring.stiffness = 0.046875f;
                target_spring.damping = 0.5f;
                vec4 bone;
                CEntity* targeted = camera::dead_world().targeted_fighter();
                if (targeted != nullptr &&
                    camera::dead_world().fighter_bone(targeted, camera::k_dead_bone, &bone)) {
                    bone.w = 0.0f;
                    target_spring.goal = bone;
                }
            }
            camera::spring_step(&target_spring);
        }
        vec4 t = target_spring.value;
        vec4 e = fixed_eye;
        CCameraCharBase::SetTarget(t);
        CCameraCharBase::SetEye(e);
        return;
    }

    CEntity* subject = ChooseSubject(true);
    if (frames_left > 0) {
        --frames_left;
    }
    vec4 point;
    GetTargetPoint(&point);
    orbit_speed -= orbit_speed / 64.0f;
    if (hit == 0) {
        orbit_heading = static_cast<s32>(static_cast<u32>(orbit_heading) +
                                         static_cast<u32>(camera::saturate_to_int(orbit_speed)));
    }
    distance += (distance_goal - distance) * 0.02f;
    height += (height_goal - height) * 0.02f;
    vec4 at = point + vec4{vmk::angle_sin(orbit_heading) * distance, height,
                           vmk::angle_cos(orbit_heading) * distance, 0.0f};
    if (subject != nullptr) {
        const vec4 base = position_of(subject);
        const float ceiling = base.y + target_offset.y + max_height;
        if (at.y > ceiling) {
            at.y = ceiling;
        }
        // Keep 0.75 from the subject and from fighters near its height.
        CEntity* fighters[64];
        const u32 count = camera::dead_world().live_fighters(fighters, 64);
        auto push_out = [&](const vec4& from) {
            const float d = horizontal_distance(at, from);
            if (d < 0.75f && d > 0.0f) {
                const float s = 0.75f / d;
                at.x = from.x + (at.x - from.x) * s;
                at.z = from.z + (at.z - from.z) * s;
            }
        };
        push_out(base);
        for (u32 i = 0; i < count && i < 64; ++i) {
            if (fighters[i] == nullptr || fighters[i] == subject) {
                continue;
            }
            const vec4 other = position_of(fighters[i]);
            if (std::fabs(other.y - base.y) <= 3.0f) {
                push_out(other);
            }
        }
    }
    s32 blocked = 0;
    const vec4 stop = util::ray_cast(&blocked, point, at, camera::k_eye_category, nullptr, 0);
    if (blocked != 0) {
        hit = 1;
        at.x = stop.x;
        at.z = stop.z;
    }
    at.w = 0.0f;
    CCameraCharBase::SetTarget(point);
    CCameraCharBase::SetEye(at);
}

// ---- the action ----

CActionDeadCamera* CActionDeadCamera::Get() { return camera::g_action; }

CActionDeadCamera::CActionDeadCamera(s32 type_id, s32 priority, s32 heap_category, s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    camera::g_action = this;
    CEntity* player = fighter::seam().player();
    if (player != nullptr &&
        (camera::dead_world().fighter_state(player) & camera::k_state_slow) != 0) {
        camera::set_time_scales(0.5f);
    }
}

CActionDeadCamera::~CActionDeadCamera() {
    camera::dead_world_link& world = camera::dead_world();
    if (filter_id >= 0) {
        world.remove_filter(filter_id);
    }
    if (CActionCameraManager* manager = CActionCameraManager::Get();
        manager != nullptr && camera_id >= 0) {
        manager->RequestDeleteCamera(camera_id, 0, 0);
    }
    world.recreate_filter_layer(1);
    camera::set_time_scales(1.0f);
    if (camera::g_action == this) {
        camera::g_action = nullptr;
    }
}

void CActionDeadCamera::Start(s32 new_state) {
    state = new_state;
    if (enabled == 0) {
        return;
    }
    camera::dead_world_link& world = camera::dead_world();
    s32 arena_id = -1;
    if (world.arena_camera(&arena_id)) {
        world.arena_camera_zoom(arena_id, 0.349f);
        camera::set_time_scales(0.2f);
    } else if (!camera::sequence_attr(camera::k_attr_no_dead_camera) &&
               !world.finishing_move_playing()) {
        CActionCameraManager* manager = CActionCameraManager::Get();
        if (manager != nullptr) {
            mem_push_heap(k_heap_instance, 0, 0);
            CObjectBase::BeginConstruct();
            CCameraDead* dead = new (std::nothrow) CCameraDead;
            mem_pop_heap();
            if (dead != nullptr) {
                dead->SetName("CCameraDead");
                if (CEntityRegistry* r = entity::registry()) {
                    r->Add(dead);
                }
                dead->InitRender();
                const s32 id = manager->RegisterCamera(dead);
                if (id < 0) {
                    if (CEntityRegistry* r = entity::registry()) {
                        r->Remove(dead);
                    }
                    dead->ReleaseRender();
                    delete dead;
                } else {
                    camera_id = id;
                    const bool down = new_state == k_state_down;
                    dead->SetFrames(down ? 180 : 240);
                    dead->SetMode(down ? 1 : 2);
                    if (auto* main = dynamic_cast<CCameraCharBase*>(manager->FindMainCamera())) {
                        dead->target_offset = main->target_offset;
                        dead->max_height = main->max_height;
                    }
                    manager->QueueActivate(id, 1, 0);
                    if (dead->GetSubjectKind() == 3) {
                        if (CActionManager* actions = CActionManager::Get()) {
                            actions->RequestWaitState();
                        }
                    }
                }
            }
        }
    }
    if (new_state == k_state_game_over) {
        snd::seam().se_play(camera::k_game_over_cue);
        filter_id = world.add_game_over_filter();
    } else if (!(camera::named_flag(camera::k_flag_down_quiet) &&
                 !camera::named_flag(camera::k_flag_down_cue) &&
                 !camera::sequence_attr(camera::k_attr_down_cue))) {
        snd::seam().se_play(camera::k_game_over_cue);
    }
}

void CActionDeadCamera::StartDown() { Start(k_state_down); }
void CActionDeadCamera::StartGameOver() { Start(k_state_game_over); }

void CActionDeadCamera::ExecAfterCamera() {
    if (state != k_state_down && state != k_state_game_over) {
        return;
    }
    ++frames;
    if (state == k_state_game_over && filter_id >= 0) {
        camera::dead_world().set_filter_time(filter_id, filter_frames);
        ++filter_frames;
    }
}

void CActionDeadCamera::SetupDraw() {
    new CDrawEntry(this, nullptr, action::render_pass_mask(25), action::k_draw_persistent);
}

void CActionDeadCamera::Draw(s32, CDrawEntry*) {
    if (state != k_state_game_over || enabled == 0) {
        return;
    }
    camera::dead_world_link& world = camera::dead_world();
    const float width = 1280.0f + 2.0f * world.wide_offset();
    ui::sprite_2d fade;
    fade.x = 640.0f;
    fade.y = 360.0f;
    fade.width = width;
    fade.height = 720.0f;
    fade.priority = camera::k_fade_priority;
    fade.anchor = 5;  // centred
    fade.argb = camera::death_fade_alpha(frames > 0 ? static_cast<u32>(frames) : 0u) << 24;
    ui::seam().draw_sprite(fade);
}

bool CActionDeadCamera::IsFinished() {
    const CActionManager* actions = CActionManager::Get();
    if (actions != nullptr && actions->IsLive(camera::k_levelup_type)) {
        if (enabled != 0) {
            if (frames > 150) {
                frames = 150;
            }
            return false;
        }
        return true;
    }
    if (enabled == 0) {
        return true;
    }
    if (state == k_state_game_over) {
        if (frames >= 420) {
            camera::dead_world().start_fade();
            return true;
        }
        return false;
    }
    return state == k_state_down && frames >= 181;
}

void CActionDeadCamera::SetEnabled(s32 on, s32 slow) {
    enabled = on;
    camera::set_time_scales(on == 1 && slow == 1 ? 0.5f : 1.0f);
}

bool CActionDeadCamera::IsWatchingStoredFighter() {
    CActionCameraManager* manager = CActionCameraManager::Get();
    if (manager == nullptr || camera_id < 0) {
        return false;
    }
    auto* dead = dynamic_cast<CCameraDead*>(manager->FindCamera(camera_id));
    return dead != nullptr && dead->GetSubjectKind() == 3;
}
