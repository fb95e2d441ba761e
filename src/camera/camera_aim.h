// The over-the-shoulder aiming camera of the snowball-fight and hunting
// fighter modes. The mode steers it by an aim pitch (AddAimPitch keeps it
// within +-8192, 45 degrees; SetAimPitch stores any value) and a lens goal;
// each frame eye, aim point and lens move a tenth of the remaining way:
// the eye toward the model's camera bone, the target toward a point 10
// units ahead and 1 up of the model's root, turned by the aim pitch.
//
// Without a player fighter only the lens moves; nothing moves while the
// action manager's game state is 14. Bones and the root matrix are asked of
// `camera::body_world()`.
//
// Main thread; nothing locks.
#pragma once

#include "engine/core/types.h"
#include "src/camera/camera_base.h"

namespace camera {

inline constexpr vmk::s32 k_aim_pitch_limit = 8192;
inline constexpr vmk::s32 k_aim_fov_goal = 5461;   // 30 degrees
inline constexpr vmk::s32 k_aim_close_fov = 3640;  // 20 degrees
inline constexpr vmk::s32 k_mode_query_aiming = 22;

}  // namespace camera

class CCameraSnowAiming : public CCameraBase {
public:
    CCameraSnowAiming() = default;

    void Reset() override {}
    // With a player fighter whose mode answers false to query 22: takes the
    // main camera's eye, target and lens, aim pitch 0 and lens goal 30
    // degrees; otherwise raises the target by 1 and sets the lens to 20
    // degrees.
    void OnActivate(float blend) override;
    void Update() override;

    void SetAimPitch(vmk::s32 angle) { aim_pitch = angle; }
    void SetFovGoal(vmk::s32 angle) { fov_goal = angle; }
    // Adds `change` and clamps to +-8192; answers the new pitch.
    vmk::s32 AddAimPitch(vmk::s32 change);

    vmk::s32 aim_pitch = 0;
    vmk::s32 fov_goal = 0;
};
