#include "src/camera/camera_stage.h"

#include <cmath>
#include <new>

#include "src/action/action_manager.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_probe.h"
#include "src/camera/camera_vec.h"
#include "src/file/file_camera.h"
#include "src/math/camera_math.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

constexpr s32 k_resting_state = 14;
constexpr s32 k_talk_kind = 6;
constexpr u32 k_fixed_sweep_mask = 32;
constexpr float k_fixed_sweep_radius = 0.2f;

float length3(const vec4& v) { return std::sqrt(camera::dot3(v, v)); }

vec4 lerp(const vec4& a, const vec4& b, float t) { return a + (b - a) * t; }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

namespace camera {

bool game_state_resting() {
    const CActionManager* actions = CActionManager::Get();
    return actions != nullptr && actions->m_state == k_resting_state;
}

CCameraCharBase* create_stage_camera(u32 type) {
    CCameraCharBase* camera = nullptr;
    mem_push_heap(k_heap_instance, 0, 0);
    CObjectBase::BeginConstruct();
    switch (type) {
        case CAMERA_KIND_ALLEY:
            camera = new (std::nothrow) CCameraAlley;
            break;
        case CAMERA_KIND_PAN:
            camera = new (std::nothrow) CCameraPan;
            break;
        case CAMERA_KIND_FIXED:
            camera = new (std::nothrow) CCameraFixed;
            break;
        case CAMERA_KIND_RAIL:
            camera = new (std::nothrow) CCameraRail;
            break;
        case CAMERA_KIND_PATH:
            camera = new (std::nothrow) CCameraPath;
            break;
        case CAMERA_KIND_CHASE:
            camera = new (std::nothrow) CCameraChase;
            break;
        case CAMERA_KIND_BOTH:
            camera = new (std::nothrow) CCameraBoth;
            break;
        case CAMERA_KIND_STRAIGHT:
            camera = new (std::nothrow) CCameraStraight;
            break;
        case CAMERA_KIND_QUAD:
            camera = new (std::nothrow) CCameraQuad;
            break;
        case CAMERA_KIND_SQUARE:
            camera = new (std::nothrow) CCameraSquare;
            break;
        case CAMERA_KIND_DEFAULT:
            camera = new (std::nothrow) CCameraDefault;
            break;
        case CAMERA_KIND_OFFSTREET:
            camera = new (std::nothrow) CCameraOffStreet;
            break;
        default:
            break;
    }
    mem_pop_heap();
    return camera;
}

}  // namespace camera

// ---- the shared part ----

CCameraStageBase::CCameraStageBase(s32 camera_kind, u32 capacity)
    : point_capacity(capacity < camera::k_stage_max_points ? capacity
                                                           : camera::k_stage_max_points) {
    kind = camera_kind;
    for (u32 i = 0; i < camera::k_stage_max_points; ++i) {
        point_fov[i] = camera::k_no_fov;
        point_eye[i] = camera::k_unset_point;
        point_target[i] = camera::k_unset_point;
        point_extra[i] = camera::k_unset_point;
    }
}

void CCameraStageBase::ApplyData() {
    stage_group = static_cast<s32>(camera_id);
    stage_flags = given;
    point_count =
        static_cast<s32>(sub_camera_count < point_capacity ? sub_camera_count : point_capacity);
    if ((given & CAMERA_GIVEN_MINH) != 0) {
        min_height = min_h;
    }
    if ((given & CAMERA_GIVEN_MAXH) != 0) {
        max_height = max_h;
    }
    if ((given & CAMERA_GIVEN_INIH) != 0) {
        init_height = init_h;
    }
    if ((given & CAMERA_GIVEN_INID) != 0) {
        init_distance = init_d;
    }
    if ((given & CAMERA_GIVEN_MINT) != 0) {
        min_target = min_t;
    }
    if ((given & CAMERA_GIVEN_MAXT) != 0) {
        max_target = max_t;
    }
    if ((given & CAMERA_GIVEN_OFSY) != 0) {
        target_offset.y = offset[1];
    }
    if ((given & CAMERA_GIVEN_FOLLOW) != 0) {
        CCameraCharBase::follow = CCameraDataKind::follow;
    }
    if ((given & CAMERA_GIVEN_INITDEG) != 0) {
        CCameraCharBase::init_deg = CCameraDataKind::init_deg;
    }
    if ((given & CAMERA_GIVEN_RANGEIN) != 0) {
        CCameraCharBase::range_in = static_cast<s32>(CCameraDataKind::range_in);
    }
    if ((given & CAMERA_GIVEN_NOCHAIN) != 0) {
        switch_mode = chain;
    }
    switch (interp_mode) {
        case CAMERA_INTERP_LINEAR:
        case CAMERA_INTERP_CURVE:
            blend_curve = interp_mode;
            blend_seconds = interp_value;
            break;
        case CAMERA_INTERP_LINEARSPEED:
        case CAMERA_INTERP_CURVESPEED:
            blend_curve = interp_mode;
            blend_speed = interp_speed;
            break;
        default:
            blend_curve = k_curve_none;
            break;
    }
    ApplyStageData();
}

void CCameraStageBase::SetPers(u32 index, float pers) {
    if (index < point_capacity) {
        SetPointFov(static_cast<s32>(index), pers);
    }
}

void CCameraStageBase::SetPosition(u32 index, const float* xyzw) {
    if (index < point_capacity && xyzw != nullptr) {
        vec4 p{xyzw[0], xyzw[1], xyzw[2], xyzw[3]};
        SetPointEye(static_cast<s32>(index), p);
    }
}

void CCameraStageBase::SetInterest(u32 index, const float* xyzw) {
    if (index < point_capacity && xyzw != nullptr) {
        vec4 p{xyzw[0], xyzw[1], xyzw[2], xyzw[3]};
        SetPointTarget(static_cast<s32>(index), p);
    }
}

void CCameraStageBase::SetPointFov(s32 index, float degrees) {
    if (valid_index(index)) {
        point_fov[index] = degrees;
    }
}

void CCameraStageBase::SetPointEye(s32 index, vec4& position) {
    if (valid_index(index)) {
        point_eye[index] = position;
    }
}

void CCameraStageBase::SetPointTarget(s32 index, vec4& position) {
    if (valid_index(index)) {
        point_target[index] = position;
    }
}

void CCameraStageBase::SetPointExtra(s32 index, const vec4& point) {
    if (valid_index(index)) {
        point_extra[index] = point;
    }
}

void CCameraStageBase::BlendIn() {
    if (seq::seam().is_changing()) {
        return;
    }
    if (StartBlend()) {
        camera::manager().clear_cut_pending();
    }
}

void CCameraStageBase::BeginActivation() {
    blend_frames = 0;
    InheritControlYaw();
    camera::event_area area;
    axis = camera::stage_world().event_area_of(stage_event, &area) ? camera::make_area_axis(area)
                                                                   : camera::area_axis{};
}

s32 CCameraStageBase::SideByCharacter() {
    if (point_count < 2) {
        return 0;
    }
    vec4 point;
    GetTargetPoint(&point);
    return AxisParam(point) < 0.5f ? 1 : 0;
}

void CCameraStageBase::Settle(float fov_degrees, const vec4& to_eye, const vec4* to_target) {
    vec4 next_eye = to_eye;
    vec4 next_target = to_target != nullptr ? *to_target : target;
    float next_fov = fov_degrees;
    if (blend_frames > 0) {
        next_fov = BlendStep(GetFovDegrees(), fov_degrees, blend_frames);
        next_eye = BlendStep(eye, to_eye, blend_frames);
        if (to_target != nullptr) {
            next_target = BlendStep(target, *to_target, blend_frames);
        }
        --blend_frames;
    }
    SetFovDegrees(next_fov);
    SetEye(next_eye);
    if (to_target != nullptr) {
        SetTarget(next_target);
    }
}

void CCameraStageBase::SnapToRule() {
    const float kept = CCameraCharBase::follow;
    CCameraCharBase::follow = 1.0f;
    Update();
    CCameraCharBase::follow = kept;
}

// ---- the classes ----

void CCameraAlley::OnActivate(float) {
    BeginActivation();
    if (point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    SetTarget(point);
    vec4 at = point + point_eye[0];
    SetEye(at);
    SetFovDegrees(point_fov[0]);
}

void CCameraAlley::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    const vec4 next_target = FollowPoint(point, target, CCameraCharBase::follow);
    if (blend_frames > 0) {
        Settle(point_fov[0], next_target + point_eye[0], &next_target);
        return;
    }
    vec4 t = next_target;
    SetTarget(t);  // the eye stays where the blend left it
}

void CCameraPan::OnActivate(float) {
    BeginActivation();
    if (point_count <= 0) {
        return;
    }
    side = SideByCharacter();
    vec4 at = point_eye[side];
    SetEye(at);
    SetFovDegrees(point_fov[side]);
    if (hold != 0) {
        held_target = target;
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    SetTarget(point);
    held_target = point;
}

void CCameraPan::BlendIn() {
    const CCameraBase* previous = camera::manager().find_camera(GetPreviousCameraId());
    after_talk = previous != nullptr && previous->kind == k_talk_kind ? 1 : 0;
    held_target = target;
    if (seq::seam().is_changing() && StartBlend()) {
        camera::manager().clear_cut_pending();
    }
}

void CCameraPan::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    if (hold != 0) {
        Settle(point_fov[side], point_eye[side], &held_target);
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    vec4 next_target = FollowPoint(point, target, CCameraCharBase::follow);
    if (after_talk != 0) {
        Settle(point_fov[side], point_eye[side], &next_target);
        return;
    }
    SetTarget(next_target);
    Settle(point_fov[side], point_eye[side], nullptr);
}

void CCameraFixed::OnActivate(float) {
    BeginActivation();
    if (point_count <= 0) {
        return;
    }
    if (point_count >= 2) {
        side = SideByCharacter();
    }
    vec4 at = point_eye[side];
    vec4 look = point_target[side];
    SetEye(at);
    SetTarget(look);
    SetFovDegrees(point_fov[side]);
}

void CCameraFixed::Update() {
    if (camera::game_state_resting() || point_count <= 0 || blend_frames <= 0) {
        return;
    }
    const vec4& to_eye = point_eye[side];
    vec4 to_target = point_target[side];
    // A target on the fixed view line at the character's distance from the eye.
    const vec4 line = camera::normalize3(point_target[side] - to_eye);
    vec4 point;
    GetTargetPoint(&point);
    const vec4 offset = point - to_eye;
    const float distance = length3(offset);
    if (distance >= 0.5f && camera::dot3(offset, line) > 1.0f / 65536.0f) {
        to_target = to_eye + line * distance;
    }
    if (blend_frames == 1) {
        vec4 normal;
        vec4 fraction;
        const vec4 stop = camera::sphere_cast(&normal, &fraction, eye, to_target,
                                              k_fixed_sweep_radius, k_fixed_sweep_mask);
        if (fraction.x <= 1.0f && length3(stop - eye) > std::sqrt(k_fixed_sweep_radius)) {
            to_target = stop;
        }
    }
    to_target.w = 0.0f;
    Settle(point_fov[side], to_eye, &to_target);
}

void CCameraRail::OnActivate(float) {
    BeginActivation();
    vec4 point;
    GetTargetPoint(&point);
    SetTarget(point);
    SnapToRule();
}

void CCameraRail::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    // The rail runs between the two target points.
    const s32 last = point_count >= 2 ? 1 : 0;
    const float t = camera::axis_param({point_target[0], point_target[last], {}}, point);
    vec4 to_eye = lerp(point_eye[0], point_eye[last], t);
    const float to_fov = lerp(point_fov[0], point_fov[last], t);
    const vec4 next_target = FollowPoint(point, target, CCameraCharBase::follow);
    if (length3(to_eye - next_target) > zoom_min) {
        to_eye = to_eye + (next_target - to_eye) * 0.75f;
    }
    Settle(to_fov, to_eye, &next_target);
}

void CCameraPath::OnActivate(float) {
    BeginActivation();
    snap = 1;
    Update();
    snap = 0;
}

void CCameraPath::Update() {
    if ((camera::game_state_resting() && snap == 0) || point_count <= 0) {
        return;
    }
    vec4 next_target = target;
    if (fixed_target == 0) {
        vec4 point;
        GetTargetPoint(&point);
        next_target = snap != 0 ? point : FollowPoint(point, target, CCameraCharBase::follow);
    }
    const u32 n = static_cast<u32>(point_count);
    const float t = AxisParam(next_target);
    const vec4 curve_target = camera::curve_point(point_target, n, t);
    if (!camera::is_unset_point(curve_target)) {
        target_offset.y = curve_target.y;
        next_target.y = curve_target.y;
    }
    const float to_fov = camera::curve_value(point_fov, n, t);
    const vec4 to_eye = camera::curve_point(point_eye, n, t);
    if (snap != 0) {
        blend_frames = 0;
    }
    Settle(to_fov, to_eye, &next_target);
}

void CCameraChase::OnActivate(float) {
    BeginActivation();
    vec4 point;
    GetTargetPoint(&point);
    SetTarget(point);
    if (point_count > 0) {
        const u32 n = static_cast<u32>(point_count);
        const float to_start = length3(camera::curve_point(point_target, n, 0.0f) - point);
        const float to_end = length3(camera::curve_point(point_target, n, 1.0f) - point);
        curve_t = to_start <= to_end ? 0.0f : 1.0f;
    }
    SnapToRule();
}

void CCameraChase::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    vec4 next_target = FollowPoint(point, target, CCameraCharBase::follow);
    const u32 n = static_cast<u32>(point_count);

    // Search the curve for the eye that keeps init_distance from the target.
    const float wanted = init_distance;
    auto distance_at = [&](float t) {
        return length3(camera::curve_point(point_eye, n, t) - next_target);
    };
    float t = curve_t;
    float step = (t + 0.01f > 0.0f && t + 0.01f < 1.0f) ? 0.01f : -0.01f;
    float distance = distance_at(t);
    for (int i = 0; i < 256 && distance * distance != wanted * wanted; ++i) {
        float next = t + step;
        next = next < 0.0f ? 0.0f : (next > 1.0f ? 1.0f : next);
        const float next_distance = distance_at(next);
        const bool toward = distance > wanted ? next_distance < distance : next_distance > distance;
        if (toward) {
            t = next;
            distance = next_distance;
        } else {
            step = -step * 0.5f;
        }
    }
    curve_t = t;

    const vec4 curve_target = camera::curve_point(point_target, n, t);
    if (!camera::is_unset_point(curve_target)) {
        target_offset.y = curve_target.y;
        next_target.y = curve_target.y;
    }
    Settle(camera::curve_value(point_fov, n, t), camera::curve_point(point_eye, n, t),
           &next_target);
}

namespace {

// Eye and field of view of side `side` of a two-sided camera at t.
struct both_pose {
    vec4 eye;
    float fov;
};

both_pose both_side(const CCameraBoth& c, s32 side, float t) {
    const s32 limit = c.point_count > 0 ? c.point_count - 1 : 0;
    auto at = [&](s32 i) { return i < limit ? i : limit; };
    const s32 first = at(side * 2);
    const s32 second = at(side * 2 + 1);
    // Side 0 weighs its points (t, 1 - t), side 1 the reverse.
    const float w0 = side == 0 ? t : 1.0f - t;
    return {c.point_eye[first] * w0 + c.point_eye[second] * (1.0f - w0),
            c.point_fov[first] * w0 + c.point_fov[second] * (1.0f - w0)};
}

}  // namespace

void CCameraBoth::OnActivate(float) {
    BeginActivation();
    vec4 point;
    GetTargetPoint(&point);
    const float t = AxisParam(point);
    side = t < 0.5f ? 1 : 0;
    if (CCameraCharBase::range_in == 1) {
        const CCameraBase* previous = camera::manager().find_camera(GetPreviousCameraId());
        if (previous != nullptr) {
            const vec4 seen = camera::normalize3(previous->eye - point);
            const float d0 =
                camera::dot3(camera::normalize3(both_side(*this, 0, t).eye - point), seen);
            const float d1 =
                camera::dot3(camera::normalize3(both_side(*this, 1, t).eye - point), seen);
            side = d1 > d0 ? 1 : 0;
        }
    }
    SetTarget(point);
    SnapToRule();
}

void CCameraBoth::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    const vec4 next_target = FollowPoint(point, target, CCameraCharBase::follow);
    const both_pose pose = both_side(*this, side, AxisParam(next_target));
    Settle(pose.fov, pose.eye, &next_target);
}

void CCameraStraight::OnActivate(float) {
    BeginActivation();
    GetTargetPoint(&followed);
    SnapToRule();
}

void CCameraStraight::BlendIn() {
    if (seq::seam().is_changing() && StartBlend()) {
        camera::manager().clear_cut_pending();
    }
}

void CCameraStraight::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    followed = FollowPoint(point, followed, CCameraCharBase::follow);
    const s32 last = point_count >= 2 ? 1 : 0;
    const float t = AxisParam(followed);
    const vec4 to_target = lerp(point_target[0], point_target[last], t);
    Settle(lerp(point_fov[0], point_fov[last], t), lerp(point_eye[0], point_eye[last], t),
           &to_target);
}

namespace {

struct quad_pose {
    vec4 eye;
    vec4 target;
    float fov;
};

quad_pose quad_blend(const CCameraStageBase& c, const camera::area_axis& axis, const vec4& at) {
    const camera::bilinear w = camera::bilinear_weights(axis.a, axis.across, axis.b, at);
    const s32 limit = c.point_count > 0 ? c.point_count - 1 : 0;
    quad_pose pose{{}, {}, 0.0f};
    for (s32 i = 0; i < 4; ++i) {
        const s32 k = i < limit ? i : limit;
        pose.eye += c.point_eye[k] * w.w[i];
        pose.target += c.point_target[k] * w.w[i];
        pose.fov += c.point_fov[k] * w.w[i];
    }
    return pose;
}

}  // namespace

void CCameraQuad::OnActivate(float) {
    BeginActivation();
    vec4 point;
    GetTargetPoint(&point);
    SetTarget(point);
    SnapToRule();
}

void CCameraQuad::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    vec4 next_target = FollowPoint(point, target, CCameraCharBase::follow);
    const quad_pose pose = quad_blend(*this, axis, next_target);
    if (!camera::is_unset_point(pose.target)) {
        target_offset.y = pose.target.y;
        next_target.y = pose.target.y;
    }
    Settle(pose.fov, pose.eye, &next_target);
}

void CCameraSquare::OnActivate(float) {
    BeginActivation();
    GetTargetPoint(&followed);
    SnapToRule();
}

void CCameraSquare::Update() {
    if (camera::game_state_resting() || point_count <= 0) {
        return;
    }
    vec4 point;
    GetTargetPoint(&point);
    followed = FollowPoint(point, followed, CCameraCharBase::follow);
    quad_pose pose = quad_blend(*this, axis, followed);
    pose.target.w = 0.0f;
    Settle(pose.fov, pose.eye, &pose.target);
}

void CCameraDefault::ApplyStageData() {
    if (CActionCameraManager* manager = CActionCameraManager::Get()) {
        manager->SetStageDefaultCamera(this);
    }
}
