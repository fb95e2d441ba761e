#include "src/camera/camera_idol_street_runner.h"

#include "engine/core/angle_table.h"
#include "engine/gs/gs_matrix.h"
#include "src/camera/camera_body_world.h"
#include "src/camera/camera_stage.h"
#include "src/fighter/fighter_service.h"

using camera::idol_shot;
using vmk::s32;
using vmk::vec4;

namespace {

constexpr const char* k_centre_bone = "center_n";
constexpr const char* k_face_bone = "face";

CEntity* player() { return fighter::seam().player(); }

}  // namespace

CCameraIdolStreetRunner::CCameraIdolStreetRunner()
    : setups{SetupFixed, SetupCentreBone, SetupFaceBone, SetupRoot, SetupFace},
      updates{UpdateFixed, UpdateBone, UpdateBone, UpdateRoot, UpdateFace} {}

void CCameraIdolStreetRunner::Update() {
    if (camera::game_state_resting()) {
        return;
    }
    if (shot_kind >= 0 && shot_kind < camera::k_shot_table_size) {
        updates[shot_kind](*this);
    } else {
        FaceShot(false);
    }
}

void CCameraIdolStreetRunner::DebugDraw() {
    vmk::gs_set_view_matrix(view);
    vmk::gs_set_projection_matrix(projection);
}

void CCameraIdolStreetRunner::StartShot(const idol_shot* shot) {
    if (shot == nullptr || shot->kind < 0 || shot->kind >= camera::k_shot_table_size) {
        shot_kind = camera::k_shot_face_default;
        FaceShot(true);
        return;
    }
    shot_kind = shot->kind;
    setups[shot_kind](*this, *shot);
}

bool CCameraIdolStreetRunner::BonePoint(vec4* out) {
    CEntity* p = player();
    if (p == nullptr) {
        return false;
    }
    if (bone_index < 0 || !camera::body_world().bone_position(p, bone_index, out)) {
        p->GetFocusPosition(out);
    }
    out->w = 0.0f;
    return true;
}

void CCameraIdolStreetRunner::FaceShot(bool set_lens) {
    CEntity* p = player();
    if (p == nullptr) {
        return;
    }
    bone_index = camera::body_world().bone_index(p, k_face_bone);
    vec4 t{};
    BonePoint(&t);
    const s32 yaw = p->GetYaw();
    vec4 e = t - vec4{vmk::angle_sin(yaw), 0.0f, vmk::angle_cos(yaw), 0.0f};
    SetTarget(t);
    SetEye(e);
    if (set_lens) {
        SetFov(camera::k_face_shot_fov);
    }
}

void CCameraIdolStreetRunner::SetupBone(const char* bone, const idol_shot& s) {
    CEntity* p = player();
    bone_index = p != nullptr ? camera::body_world().bone_index(p, bone) : -1;
    vec4 t = s.target;
    BonePoint(&t);
    vec4 e = s.eye;
    SetTarget(t);
    SetEye(e);
    SetFovAngle16(s.fov);
}

void CCameraIdolStreetRunner::SetupFixed(CCameraIdolStreetRunner& c, const idol_shot& s) {
    vec4 e = s.eye;
    vec4 t = s.target;
    c.SetEye(e);
    c.SetTarget(t);
    c.SetFovAngle16(s.fov);
}

void CCameraIdolStreetRunner::SetupCentreBone(CCameraIdolStreetRunner& c, const idol_shot& s) {
    c.SetupBone(k_centre_bone, s);
}

void CCameraIdolStreetRunner::SetupFaceBone(CCameraIdolStreetRunner& c, const idol_shot& s) {
    c.SetupBone(k_face_bone, s);
}

void CCameraIdolStreetRunner::SetupRoot(CCameraIdolStreetRunner& c, const idol_shot& s) {
    vec4 t = s.target;
    if (CEntity* p = player()) {
        p->GetRootPosition(&t);
    }
    vec4 e = s.eye;
    c.SetTarget(t);
    c.SetEye(e);
    c.SetFovAngle16(s.fov);
}

void CCameraIdolStreetRunner::SetupFace(CCameraIdolStreetRunner& c, const idol_shot& /*s*/) {
    c.FaceShot(true);
}

void CCameraIdolStreetRunner::UpdateFixed(CCameraIdolStreetRunner& /*c*/) {}

void CCameraIdolStreetRunner::UpdateBone(CCameraIdolStreetRunner& c) {
    vec4 t{};
    if (c.BonePoint(&t)) {
        c.SetTarget(t);
    }
}

void CCameraIdolStreetRunner::UpdateRoot(CCameraIdolStreetRunner& c) {
    if (CEntity* p = player()) {
        vec4 t{};
        p->GetRootPosition(&t);
        c.SetTarget(t);
    }
}

void CCameraIdolStreetRunner::UpdateFace(CCameraIdolStreetRunner& c) { c.FaceShot(false); }
