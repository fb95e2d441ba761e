// The camera base: every camera is an entity holding an eye, a look-at
// target, an up vector and a lens (vertical field of view, near and far
// clip), turned into a view and a reversed-depth projection once per frame.
//
// Angles are 16-bit units (0x10000 a full turn) unless a name says radians
// or degrees. Vectors keep w = 0 in eye and target. Matrices are row-vector
// (p' = p x M, translation in row 3).
//
// The camera manager owns the cameras: it registers them (AssignId), makes
// one current and each frame runs Update and then UpdateView on it. Cameras
// reach the manager through `camera::manager()`; until one is installed there
// is no current camera, so every camera builds its matrices without touching
// what the renderer draws with.
//
// Main thread or the thread of the manager's frame job; no locks. BuildView
// uses only the calling thread's render context. Nothing allocates.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/entity.h"

class CCameraBase;
class CCameraCharBase;

namespace camera {

using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

// What a camera asks of the camera manager; the manager installs its own.
// The default has no cameras: no current camera, ids -1.
class manager_link {
public:
    virtual ~manager_link() = default;
    virtual CCameraBase* current_camera() { return nullptr; }
    virtual s32 current_camera_id() { return -1; }
    virtual s32 previous_camera_id() { return -1; }
    // The registered camera with that id, null when none.
    virtual CCameraBase* find_camera(s32 /*id*/) { return nullptr; }
    // The main camera (kind 4), null when none is registered. Asked from a
    // following camera's destructor too: while the manager deletes cameras
    // it answers only a live camera or null.
    virtual CCameraBase* find_main_camera() { return nullptr; }
    // Clears the pending cut of the activation being carried out.
    virtual void clear_cut_pending() {}
};

inline constinit vmk::service_slot<manager_link> g_manager{"src/camera: camera manager"};
inline manager_link& manager() { return g_manager.get(); }
// Installs `m` (null restores the default); returns the previous one.
inline manager_link* install_manager(manager_link* m) { return g_manager.install(m); }

// The display aspect ratio (width / height) that UpdateView builds with; 0
// until the display code publishes one, which selects the viewport's aspect.
void set_display_aspect(float aspect);
float display_aspect();

// The software occlusion culler that CullOcclusion runs, null before the
// scene renderer makes it.
void* get_occlusion_culler();

// Lens constants.
inline constexpr float k_default_fov = 0.8726646f;  // 50 degrees
inline constexpr float k_angle16_to_radians = 9.58738e-05f;
inline constexpr float k_radians_to_angle16 = 10430.378f;
inline constexpr float k_degrees_to_radians = 0.017453292f;
inline constexpr float k_radians_to_degrees = 57.295776f;
inline constexpr s32 k_max_shake_amplitude = 20;
// Below this squared length a look-at is degenerate (2^-32).
inline constexpr float k_degenerate_look_at = 2.3283064e-10f;

// Barycentric weights (wa, wb, wc, 0) of p in the triangle (a, b, c); a
// triangle whose area is not above 2^-23 gives (-1, -1, 2, 0).
vec4 triangle_weights(const vec4& p, const vec4& a, const vec4& b, const vec4& c);

// A float from data converted to an integer: truncated toward zero,
// saturating at the 32-bit limits, NaN as 0.
s32 saturate_to_int(float v);

}  // namespace camera

class CCameraBase : public CEntity {
public:
    using s32 = vmk::s32;
    using u32 = vmk::u32;

    static constexpr s32 k_kind = 1;
    static constexpr u32 k_update_in_first_person = 1;  // update flags bit 0
    static constexpr u32 k_id_given = 0x80000000u;      // id flags bit 31

    CCameraBase();
    ~CCameraBase() override;

    // ---- entity operations replaced ----
    vmk::vec4* GetPosition(vmk::vec4* out) override;
    void SetPosition(const vmk::vec4& p) override;
    vmk::vec4* GetFocusPosition(vmk::vec4* out) override;
    void EntityHookA() override {}
    // The unit view direction; (0, 0, 1) when eye and target coincide.
    vmk::vec4* GetFrontDirection(vmk::vec4* out) override;

    // ---- camera operations, in declaration order ----
    virtual void Reset() {}
    virtual void OnActivate(float /*blend*/) {}
    virtual void BlendIn();
    virtual void CutIn() {}
    virtual void OnDeactivate() {}
    virtual void Update() = 0;
    virtual void UpdateView();
    virtual void DebugDraw() {}
    virtual void AfterDebugDraw() {}
    // Both clear w in the caller's vector before storing it.
    virtual void SetEye(vmk::vec4& eye);
    virtual void SetTarget(vmk::vec4& target);
    virtual void SetFov(float radians);
    virtual void SetFovAngle16(s32 angle);
    virtual void SetFovDegrees(float degrees);
    virtual float GetFov() { return fov; }
    virtual s32 GetFovAngle16();
    virtual float GetFovDegrees();
    virtual void SetShake(s32 amplitude, float seconds);
    virtual s32 GetPreviousCameraId();
    virtual s32 GetControlYaw();
    virtual void UpdateControlYaw(s32 /*yaw*/) {}
    virtual void SetControlYawSmoothing(s32 /*on*/) {}
    virtual bool CanBlend() { return false; }
    virtual s32 OnCameraInput() { return 0; }
    virtual s32 GetSwitchMode() { return 1; }
    virtual void CullOcclusion();
    virtual bool ShowsPlayer() { return true; }
    virtual bool HoldsStageCameras() { return false; }
    virtual s32 GetRawControlYaw() { return 0; }

    // ---- not virtual ----
    // Stores the id once; answers the id flags after the call.
    u32 AssignId(s32 new_id);
    bool IsCurrent();
    void SetNearClip(float v) { near_clip = v; }
    void SetFarClip(float v) { far_clip = v; }
    // Adds this tick's shake offset to the vectors given (any may be null)
    // and counts the shake down; false when no shake runs.
    bool ApplyShake(vmk::vec4* eye_v, vmk::vec4* target_v, vmk::vec4* third, float scale);
    // Builds view and projection for `aspect` (0: the viewport's). A camera
    // that is not current leaves the render context's matrices as they were.
    void BuildView(float aspect);

    // Shared camera operations.
    vmk::vec4 GetViewDir() const;
    vmk::vec4 GetRightDir() const;
    vmk::vec4 ProjectOnLateral(const vmk::vec4& point) const;
    vmk::vec4 ProjectOnView(const vmk::vec4& point) const;
    float GetDistance() const;
    // Renders occluders for render target `target` (a target number): the
    // occlusion renderer gets this camera's view and lens with the target's
    // aspect (16:9 when the target is missing or narrower); the calling
    // thread's matrix stack holds layer x projection while CullOcclusion
    // runs and is popped after; the occlusion far value becomes -far_plane.
    // When the stack is missing or full the cull runs with the stack as it
    // was. Not virtual.
    void RenderOcclusion(s32 target, const vmk::mat4& layer, float near_plane, float far_plane);
    // Puts the camera at the player fighter's head: eye at the head bone,
    // target one unit ahead (along the fighter's heading in the states that
    // look that way, else along the bone's forward axis), up (0, 1, 0) or
    // (0, -1, 0) by the sign of the bone's up axis. Nothing without a player
    // fighter or its head bone.
    void AttachToPlayerHead();

    // ---- fields ----
    s32 kind = k_kind;
    vmk::vec4 eye{0.0f, 2.0f, 10.0f, 0.0f};
    vmk::vec4 target{};
    vmk::vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
    vmk::mat4 view = vmk::mat4::identity();
    vmk::mat4 projection = vmk::mat4::identity();
    float near_clip = 0.1f;
    float far_clip = 1000.0f;
    float fov = camera::k_default_fov;
    float fov_tan_half = 0.0f;
    float fov_scale = 0.0f;
    s32 pitch = 0;
    s32 orbit_yaw = 0;
    s32 id = 0;
    u32 update_flags = 0;
    u32 id_flags = 0;
    s32 shake_ticks = 0;
    s32 shake_amplitude = 0;
    vmk::mat4 previous_view = vmk::mat4::identity();
    vmk::mat4 previous_projection = vmk::mat4::identity();
};

namespace camera {

// The main camera's state that stage cameras and the manager reach, kept by
// the free camera (kind 4) and the first-person camera (kind 5).
class CMainCameraState {
public:
    virtual ~CMainCameraState() = default;
    // Frames since the last stage change (the distance settles over 30).
    virtual void ClearSettleFrames() = 0;
    virtual float GetCurrentHeight() = 0;
    virtual void SetCurrentHeight(float height) = 0;
    virtual float GetCurrentDistance() = 0;
    virtual void SetCurrentDistance(float distance) = 0;
    // The stage camera whose overrides the main camera holds, or null.
    virtual CCameraCharBase* GetAppliedStageCamera() = 0;
    virtual void SetAppliedStageCamera(CCameraCharBase* stage_camera) = 0;
    // The first-person look state (0: looking through the player's eyes).
    virtual s32 GetLookState() = 0;
};

// The main-camera state of a camera, null when it keeps none.
CMainCameraState* main_state_of(CCameraBase* camera);

}  // namespace camera
