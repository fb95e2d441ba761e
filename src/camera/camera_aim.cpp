#include "src/camera/camera_aim.h"

#include "src/camera/camera_body_world.h"
#include "src/camera/camera_stage.h"
#include "src/fighter/fighter_service.h"
#include "src/math/camera_math.h"

using vmk::s32;
using vmk::vec4;

namespace {

constexpr float k_ease = 0.1f;

}  // namespace

void CCameraSnowAiming::OnActivate(float /*blend*/) {
    CEntity* p = fighter::seam().player();
    if (p != nullptr && !camera::body_world().mode_query(p, camera::k_mode_query_aiming)) {
        if (CCameraBase* main = camera::manager().find_main_camera()) {
            vec4 e = main->eye;
            vec4 t = main->target;
            SetEye(e);
            SetTarget(t);
            SetFov(main->GetFov());
        }
        aim_pitch = 0;
        fov_goal = camera::k_aim_fov_goal;
        return;
    }
    vec4 t = target;
    t.y += 1.0f;
    SetTarget(t);
    SetFovAngle16(camera::k_aim_close_fov);
}

s32 CCameraSnowAiming::AddAimPitch(s32 change) {
    // Summed in 64 bits so that a huge change cannot wrap past the clamp.
    const vmk::s64 sum = static_cast<vmk::s64>(aim_pitch) + change;
    aim_pitch =
        sum < -camera::k_aim_pitch_limit
            ? -camera::k_aim_pitch_limit
            : (sum > camera::k_aim_pitch_limit ? camera::k_aim_pitch_limit : static_cast<s32>(sum));
    return aim_pitch;
}

void CCameraSnowAiming::Update() {
    if (camera::game_state_resting()) {
        return;
    }
    const s32 n = GetFovAngle16();
    SetFovAngle16(
        static_cast<s32>(static_cast<float>(n) + static_cast<float>(fov_goal - n) * k_ease));
    CEntity* p = fighter::seam().player();
    if (p == nullptr) {
        return;
    }
    camera::body_world_link& w = camera::body_world();
    s32 bone = w.camera_bone(p);
    if (bone < 0 || bone >= w.bone_count(p)) {
        bone = 0;
    }
    vec4 b{};
    if (w.bone_position(p, bone, &b)) {
        vec4 e = eye + (b - eye) * k_ease;
        SetEye(e);
    }
    vmk::mat4 root;
    if (w.root_matrix(p, &root)) {
        const vec4 a = camera::rotate_x16({0.0f, 1.0f, 10.0f, 0.0f}, aim_pitch);
        vec4 aim = root.row[0] * a.x + root.row[1] * a.y + root.row[2] * a.z + root.row[3];
        aim.w = 0.0f;
        vec4 t = target + (aim - target) * k_ease;
        SetTarget(t);
    }
}
