// Stage cameras: the twelve camera kinds a stage's camera data files describe
// (24 ALLEY ... 35 OFFSTREET). Each waits until a stage event of its group
// selects it; once current it frames the player by the rule of its class while
// he stays in the event's area. The two default kinds never become current:
// they lend their parameters to the main camera.
//
// The data files build them through the camera services (src/file/
// camera_services.h) that `install_stage_camera_services` installs: the
// service allocates the class of the kind, names it, registers it with the
// camera manager and hands it the file's settings through CCameraDataKind.
// ApplyData turns those settings into the character camera's fields: the
// file's camera id is the stage group, its "given" bits the stage flags, its
// interpolation the blend curve and its chain value the switch mode.
//
// Points: each kind keeps as many points (field of view, eye, target and a
// further point) as its file has sub-cameras (1, 2, 4 or 16); a point index
// outside that is ignored. Until a file sets them every field of view is
// -1000 and every point the unset point (-100, -100, -100, -100).
//
// The event areas and the other world facts the rules need come through
// `camera::stage_world()`; without an installed world there are no areas and
// every area axis is a point, so each rule stays on its first point.
//
// Main thread (the camera manager's step); nothing locks or allocates after
// construction.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/camera/camera_char_base.h"
#include "src/camera/camera_rules.h"
#include "src/file/camera_services.h"

namespace camera {

inline constexpr float k_no_fov = -1000.0f;
inline constexpr vmk::u32 k_stage_max_points = 16;

// What the stage cameras ask of the world around them.
class stage_world_link {
public:
    virtual ~stage_world_link() = default;
    // The area of the stage event whose value is `event`; false when the
    // stage has no such event.
    virtual bool event_area_of(s32 /*event*/, event_area* /*area*/) { return false; }
};

inline constinit vmk::service_slot<stage_world_link> g_stage_world{
    "stage events, as the stage cameras see them"};
inline stage_world_link& stage_world() { return g_stage_world.get(); }
inline stage_world_link* install_stage_world(stage_world_link* w) {
    return g_stage_world.install(w);
}

// True while the action manager's game state is 14 (the rules then rest).
bool game_state_resting();

// Makes the camera services that build the stage cameras the installed ones
// (null restores none); answers the previous services.
CCameraServices* install_stage_camera_services(bool on);

// The class of camera kind 24-35 (type 35 has kind 34), null outside.
CCameraCharBase* create_stage_camera(vmk::u32 type);

}  // namespace camera

// The shared part of the stage camera classes: the data the files set and
// the points of the kind.
class CCameraStageBase : public CCameraCharBase, public CCameraDataKind {
public:
    CCameraStageBase(s32 camera_kind, vmk::u32 capacity);

    using CCameraBase::SetPosition;  // the entity's, beside the data file's below

    // ---- CCameraDataKind: what the data file hands over ----
    void ApplyData() override;
    void SetPers(vmk::u32 index, float pers) override;
    void SetPosition(vmk::u32 index, const float* xyzw) override;
    void SetInterest(vmk::u32 index, const float* xyzw) override;

    // ---- point storage ----
    void SetPointFov(s32 index, float degrees) override;
    void SetPointEye(s32 index, vmk::vec4& position) override;
    void SetPointTarget(s32 index, vmk::vec4& position) override;
    // A further point per index.
    virtual void SetPointExtra(s32 index, const vmk::vec4& point);

    // The blend-in of most kinds: a blend from the previous camera, except
    // while the sequence changes.
    void BlendIn() override;

    vmk::u32 PointCapacity() const { return point_capacity; }

    float point_fov[camera::k_stage_max_points];
    vmk::vec4 point_eye[camera::k_stage_max_points];
    vmk::vec4 point_target[camera::k_stage_max_points];
    vmk::vec4 point_extra[camera::k_stage_max_points];

protected:
    // Clears the blend, takes the control direction over and computes the
    // area axis of the selecting event (every kind but the defaults).
    void BeginActivation();
    // The character's place along the area axis.
    float AxisParam(const vmk::vec4& point) const { return camera::axis_param(axis, point); }
    // Side by the character: side 1 in the first half of the axis.
    s32 SideByCharacter();
    // The rule's end: one blend step toward the values while frames are
    // left, else the values themselves. `to_target` null leaves the target.
    void Settle(float fov_degrees, const vmk::vec4& to_eye, const vmk::vec4* to_target);
    // Runs Update once with `follow` 1 (the rule's own pose at activation).
    void SnapToRule();
    bool valid_index(s32 index) const {
        return index >= 0 && static_cast<vmk::u32>(index) < point_capacity;
    }

    vmk::u32 point_capacity;
    camera::area_axis axis{};
};

class CCameraAlley final : public CCameraStageBase {
public:
    CCameraAlley() : CCameraStageBase(camera_kind(), 1) {}
    static constexpr s32 camera_kind() { return 24; }
    void OnActivate(float blend) override;
    void Update() override;
};

class CCameraPan final : public CCameraStageBase {
public:
    CCameraPan() : CCameraStageBase(camera_kind(), 2) {}
    static constexpr s32 camera_kind() { return 25; }
    void OnActivate(float blend) override;
    void BlendIn() override;
    void Update() override;

    s32 side = 0;
    vmk::u8 hold = 0;        // the target stays on the held target
    vmk::u8 after_talk = 0;  // the previous camera was a talk camera
    vmk::vec4 held_target{};
};

class CCameraFixed final : public CCameraStageBase {
public:
    CCameraFixed() : CCameraStageBase(camera_kind(), 2) {}
    static constexpr s32 camera_kind() { return 26; }
    void OnActivate(float blend) override;
    void Update() override;

    s32 side = 0;
};

class CCameraRail final : public CCameraStageBase {
public:
    CCameraRail() : CCameraStageBase(camera_kind(), 2) {}
    static constexpr s32 camera_kind() { return 27; }
    void OnActivate(float blend) override;
    void Update() override;
};

class CCameraPath final : public CCameraStageBase {
public:
    CCameraPath() : CCameraStageBase(camera_kind(), 16) {}
    static constexpr s32 camera_kind() { return 28; }
    void OnActivate(float blend) override;
    void Update() override;

    vmk::u8 fixed_target = 0;
    vmk::u8 snap = 0;  // the first Update from OnActivate
};

class CCameraChase final : public CCameraStageBase {
public:
    CCameraChase() : CCameraStageBase(camera_kind(), 16) {}
    static constexpr s32 camera_kind() { return 29; }
    void OnActivate(float blend) override;
    void Update() override;

    float curve_t = 0.0f;
};

class CCameraBoth final : public CCameraStageBase {
public:
    CCameraBoth() : CCameraStageBase(camera_kind(), 4) {}
    static constexpr s32 camera_kind() { return 30; }
    void OnActivate(float blend) override;
    void Update() override;

    s32 side = 0;
};

class CCameraStraight final : public CCameraStageBase {
public:
    CCameraStraight() : CCameraStageBase(camera_kind(), 2) {}
    static constexpr s32 camera_kind() { return 31; }
    void OnActivate(float blend) override;
    void BlendIn() override;
    void Update() override;

    vmk::vec4 followed{};
};

class CCameraQuad final : public CCameraStageBase {
public:
    CCameraQuad() : CCameraStageBase(camera_kind(), 4) {}
    static constexpr s32 camera_kind() { return 32; }
    void OnActivate(float blend) override;
    void Update() override;
};

class CCameraSquare final : public CCameraStageBase {
public:
    CCameraSquare() : CCameraStageBase(camera_kind(), 4) {}
    static constexpr s32 camera_kind() { return 33; }
    void OnActivate(float blend) override;
    void Update() override;

    vmk::vec4 followed{};
};

// The stage's default camera: registers itself with the manager as the
// stage default, whose parameters the main camera takes.
class CCameraDefault final : public CCameraStageBase {
public:
    CCameraDefault() : CCameraStageBase(camera_kind(), 1) {}
    static constexpr s32 camera_kind() { return 34; }
    void ApplyStageData() override;
    void OnActivate(float /*blend*/) override {}
    void BlendIn() override { CCameraBase::BlendIn(); }
    void Update() override {}
};

class CCameraOffStreet final : public CCameraStageBase {
public:
    CCameraOffStreet() : CCameraStageBase(camera_kind(), 1) {}
    static constexpr s32 camera_kind() { return 34; }
    void OnActivate(float /*blend*/) override {}
    void BlendIn() override { CCameraBase::BlendIn(); }
    void Update() override {}
};
