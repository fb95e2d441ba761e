// The base of every camera that frames a character: a parameter set with
// three presets (special, battle, adventure), stage data lent by stage
// cameras to the main camera, the blend-in from the previous camera, the
// carry-over of the camera-relative control direction, the camera-stick
// readers and a view shake that never reaches the stored pose.
//
// Blend curves (`blend_curve`): 0 linear by time, 1 smoothstep by time, 2
// linear by speed, 3 smoothstep by speed; any other value jumps at once.
// Blend lengths run at 60 frames per second.
#pragma once

#include "src/camera/camera_base.h"

// The fighter's pad right stick X (Y) while its control mode is 2 or 3 and
// the pad marks the axis present, else 0.
float FighterGetCameraStickX(CEntity* fighter);
float FighterGetCameraStickY(CEntity* fighter);

class CCameraCharBase : public CCameraBase {
public:
    // Stage override flags (`stage_flags`): which values the main camera
    // takes when a stage camera lends it its parameters.
    static constexpr u32 k_override_fov = 1u << 31;
    static constexpr u32 k_override_min_height = 1u << 30;
    static constexpr u32 k_override_max_height = 1u << 29;
    static constexpr u32 k_override_init_height = 1u << 26;
    static constexpr u32 k_override_init_distance = 1u << 25;
    static constexpr u32 k_override_min_target = 1u << 24;
    static constexpr u32 k_override_max_target = 1u << 23;
    static constexpr u32 k_override_target_offset = 1u << 22;
    static constexpr u32 k_override_follow = 1u << 21;
    static constexpr u32 k_override_init_deg = 1u << 20;
    static constexpr u32 k_override_range_in = 1u << 19;
    static constexpr u32 k_override_no_chain = 1u << 18;

    static constexpr s32 k_curve_linear = 0;
    static constexpr s32 k_curve_smooth = 1;
    static constexpr s32 k_curve_linear_speed = 2;
    static constexpr s32 k_curve_smooth_speed = 3;
    static constexpr s32 k_curve_none = 4;

    static constexpr float k_no_init_deg = -1000.0f;

    // Runs this class's Reset (the presets).
    CCameraCharBase();
    // Takes back overrides still lent to the main camera.
    ~CCameraCharBase() override;

    // ---- camera operations replaced ----
    void Reset() override;
    void OnActivate(float blend) override;
    void Update() override {}
    void UpdateView() override;
    void DebugDraw() override {}
    void AfterDebugDraw() override {}
    s32 GetControlYaw() override { return control_yaw; }
    void UpdateControlYaw(s32 yaw) override;
    void SetControlYawSmoothing(s32 on) override;
    bool CanBlend() override { return true; }
    s32 GetSwitchMode() override { return switch_mode; }
    s32 GetRawControlYaw() override { return raw_yaw; }

    // ---- operations added, in declaration order ----
    virtual void ApplyStageData() {}
    // The view shake: shaken copies of eye and target while a shake runs.
    virtual void AdjustView();
    // The framed character: the player fighter, null when none.
    virtual CEntity* GetSubject();
    virtual vmk::vec4* GetTargetPoint(vmk::vec4* out);
    // `target` moved toward `point` at `rate` (0 to 1).
    virtual vmk::vec4 FollowPoint(const vmk::vec4& point, const vmk::vec4& target_point,
                                  float rate);
    virtual void SetPointFov(s32 index, float degrees);
    virtual void SetPointEye(s32 index, vmk::vec4& position);
    virtual void SetPointTarget(s32 index, vmk::vec4& position);
    virtual bool IsBlending() { return blend_frames != 0; }
    // Camera input: the mouse (while the keyboard and mouse drive or the
    // mouse override is set) plus the pad's right stick, negated unless
    // system option 11 (X) or 10 (Y) is set. Y is kept from frame to frame
    // while the mouse drives and always lies in -1 ... 1; X is limited to
    // -1 ... 1 only with a pad.
    virtual float GetStickX();
    virtual float GetStickY();

    // ---- not virtual ----
    // Takes the control direction over from the previous camera.
    void InheritControlYaw();
    // Starts the blend-in from the previous camera; whether frames are left.
    bool StartBlend();
    // One step from `from` toward `to` with `frames_left` frames left.
    vmk::vec4 BlendStep(const vmk::vec4& from, const vmk::vec4& to, s32 frames_left) const;
    float BlendStep(float from, float to, s32 frames_left) const;
    // The blended value itself along the same curve.
    float BlendValue(float from, float to, s32 frames_left) const;
    // Lends this camera's parameters (by `stage_flags`) to the main camera;
    // nothing without a main camera or while another camera's are lent.
    void ApplyOverridesToMain();
    // Takes them back when this camera's are the lent ones.
    void RestoreMain();

    // ---- fields ----
    s32 yaw_smoothing = 0;
    vmk::s16 control_yaw = 0;
    vmk::s16 raw_yaw = 0;
    vmk::u16 yaw_smoothing_frames = 0;
    s32 stage_group = -1;
    s32 stage_event = 0;
    s32 point_count = 0;
    float init_distance = 0.0f;
    float init_height = 0.0f;
    vmk::vec4 target_offset{};
    float zoom_min = 2.0f;
    float zoom_max = 6.0f;
    float min_height = -0.1f;
    float max_height = 1.8f;
    float follow = 0.25f;
    float follow_spare = 0.25f;
    float min_target = 0.25f;
    float min_target_spare = 0.25f;
    float max_target = 0.2f;
    float init_deg = k_no_init_deg;
    s32 range_in = 0;
    s32 switch_mode = 1;
    s32 blend_curve = k_curve_none;
    float blend_seconds = 0.0f;
    float blend_speed = 0.0f;
    s32 blend_frames = 0;
    u32 stage_flags = 0;

    // The main camera's values kept while this camera's overrides are lent.
    struct lent_values {
        float fov = 0.0f;
        float min_height = 0.0f;
        float max_height = 0.0f;
        float init_height = 0.0f;
        float init_distance = 0.0f;
        float min_target = 0.0f;
        float max_target = 0.0f;
        vmk::vec4 target_offset{};
    };
    lent_values lent;

private:
    // The control heading toward the subject, seen from the eye.
    s32 ControlHeading();
};
