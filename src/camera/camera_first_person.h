// The first-person camera (kind 5): the world seen from the player
// character's eyes. The free camera makes it together with itself and keeps
// its id; the player enters it from the free camera and leaves it by moving
// the character (left stick beyond 0.9), by the exit button, when the
// fighter raises flag 0x1000, or when a wall ends a look-back. Leaving
// activates the previous camera through the manager's queue, so it takes
// effect at the next camera step.
//
// Look: pitch limited to +-0x3000 (67.5 degrees); the look yaw is unbounded
// and measured from the base heading. Look-back states 1 and 2 look 145
// degrees to either side of the character's back, 29.5 degrees down, from
// 1.3 units behind the head. During a talk the lens zooms 10 degrees in and
// the view turns toward the partner's face, and the zoom is undone exactly
// when the talk ends.
//
// What it asks of fighters, models, pads and talks goes through
// `camera::body_world()` (src/camera/camera_body_world.h); the main-camera
// state (height, distance, stage camera) is the main camera's, forwarded.
//
// Main thread (the camera manager's step and the free camera); nothing
// locks; nothing allocates after construction.
#pragma once

#include "engine/core/types.h"
#include "src/camera/camera_char_base.h"

namespace camera {

inline constexpr vmk::s32 k_first_person_kind = 5;
inline constexpr vmk::s32 k_look_normal = 0;
inline constexpr vmk::s32 k_look_back_left = 1;
inline constexpr vmk::s32 k_look_back_right = 2;
inline constexpr vmk::s32 k_first_person_pitch_limit = 0x3000;
inline constexpr vmk::s32 k_look_back_pitch = -5376;
inline constexpr vmk::s32 k_look_back_yaw = 26396;
inline constexpr float k_head_height = 1.72f;
inline constexpr float k_look_back_distance = 1.3f;
inline constexpr float k_talk_zoom_degrees = 10.0f;
inline constexpr vmk::u32 k_fighter_flag_leave_first_person = 0x1000;
inline constexpr vmk::s32 k_mode_query_look_back = 38;
inline constexpr vmk::u32 k_pad_look_left = 0x40;
inline constexpr vmk::u32 k_pad_look_right = 0x80;

// The game-wide first-person flag: set while a first-person camera is
// active (from its activation to its deactivation).
bool first_person_active();

}  // namespace camera

class CCameraFirstPerson : public CCameraCharBase, public camera::CMainCameraState {
public:
    static constexpr s32 k_kind = camera::k_first_person_kind;

    CCameraFirstPerson();
    ~CCameraFirstPerson() override;

    // Allocates one in the instance heap, names it "CCameraFirstPerson", adds
    // it to the entity registry, starts its render state and registers it
    // with the camera manager. *id is its camera id; null (and *id -1) when
    // it cannot be made or the manager refuses it.
    static CCameraFirstPerson* Create(s32* id);

    // ---- camera operations replaced ----
    void OnActivate(float blend) override;
    // Blends in from the previous camera over 0.5 s, unless the look is
    // locked; always clears the manager's pending cut.
    void BlendIn() override;
    void OnDeactivate() override;
    void Update() override;
    // Stores the target and turns the look toward it (pitch from its
    // elevation, look yaw from its heading - 0x8000).
    void SetTarget(vmk::vec4& target) override;
    s32 OnCameraInput() override { return 1; }
    bool ShowsPlayer() override { return false; }
    // The right stick only, through the subject's pad while its control mode
    // is 2 or 3: X negated unless system option 13 is set, Y negated when
    // option 12 is set; 0 without a subject.
    float GetStickX() override;
    float GetStickY() override;

    // ---- main-camera state (forwarded to the main camera) ----
    void ClearSettleFrames() override;
    float GetCurrentHeight() override;
    void SetCurrentHeight(float height) override;
    float GetCurrentDistance() override;
    void SetCurrentDistance(float distance) override;
    CCameraCharBase* GetAppliedStageCamera() override;
    void SetAppliedStageCamera(CCameraCharBase* stage_camera) override;
    s32 GetLookState() override { return look_state; }

    // ---- entering and leaving ----
    // Queues this camera's activation with a blend-in from the current
    // camera (mode 1, no delay).
    void Enter();
    // Queues the previous camera's activation with `mode`; once per frame
    // (further calls before the next Update are ignored).
    void Leave(s32 mode);
    // Starts a look-back pose (1 or 2; other values are ignored): the base
    // heading is taken from the subject, and the camera is entered when it
    // is not current.
    void StartLookBack(s32 state);
    // True while the talk zoom is on (or being undone).
    bool TalkZoomActive() const { return zoom_goal != 0.0f; }
    void SetLookLock(bool on) { look_lock = on ? 1 : 0; }
    void SetDisabled(bool on) { disabled = on ? 1 : 0; }

    // ---- fields ----
    s32 look_state = camera::k_look_normal;
    vmk::s16 base_heading = 0;
    s32 look_yaw = 0;
    s32 previous_pitch_speed = 0;
    s32 previous_yaw_speed = 0;
    float saved_fov = 0.0f;  // degrees; 0: no zoom
    float zoom_goal = 0.0f;  // degrees; 0: no zoom
    vmk::u8 look_lock = 0;
    vmk::u8 disabled = 0;

private:
    // The steps of Update (see the source).
    bool Blending(const vmk::vec4& head);
    void LookBack(CEntity* subject, const vmk::vec4& head);
    bool ExitRequested(CEntity* subject);
    void LookInput();
    void TalkZoom();
    camera::CMainCameraState* MainState();

    // Pitch and look yaw when the blend-in started (they blend toward 0).
    s32 blend_start_pitch = 0;
    s32 blend_start_yaw = 0;
    bool leave_queued_ = false;
    float saved_lens_ = 0.0f;  // radians, restored exactly when the zoom ends
};
