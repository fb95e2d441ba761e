// Cameras made for one situation each: the battle-connect camera that holds
// the view current when a battle connects, the cliff camera of a finishing
// move (springs toward a preset pose), the finishing-move connect camera, the
// live-battle motion camera that plays a keyframe path, the coin-locker
// camera, the snow-mobile camera (springs behind the vehicle) and the camera
// lent to hosted modules. The death camera is in camera_dead.h.
//
// Each is made by its user, registered with the camera manager and switched
// through the manager's activation queue. Every Update except the motion
// camera's and a frozen cliff camera's rests while the action manager's game
// state is 14.
//
// What they ask of systems not built here (fighters, the snow-mobile action,
// effect objects, the battle parameter table) goes through
// `camera::special_world()`; its default answers as if none of them existed,
// so a camera without them holds its pose.
//
// Main thread (the camera manager's step); nothing locks. Nothing allocates
// after construction.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/camera/camera_char_base.h"
#include "src/camera/camera_rules.h"

namespace vmk {
struct gs_motion;
}

namespace camera {

// The snow-mobile's state the snow-mobile camera follows.
struct snow_mobile_view {
    vmk::mat4 player;    // the player character's world matrix (side, up, forward, position)
    vmk::vec4 root;      // the root position of the character's model
    vmk::vec4 velocity;  // the vehicle's velocity per frame
    bool controller_busy = false;  // the vehicle controller's state query
    float acceleration = 0.0f;
    float lean = 0.0f;
    float ground_clearance = 0.0f;  // height above the ground 100 units below
};

// A keyframe path a motion camera plays: key positions 0 ... key_count - 1
// sampled into eye, target, up and a field of view in radians.
class motion_path {
public:
    virtual ~motion_path() = default;
    virtual u32 key_count() const = 0;
    // Keys per second at the path's own rate.
    virtual float key_rate() const = 0;
    virtual void sample(float x, vec4* eye, vec4* target, vec4* up, float* fov) const = 0;
};

class special_world_link {
public:
    virtual ~special_world_link() = default;
    // The fighter of a fighter index; null when none.
    virtual CEntity* fighter_by_index(s32 /*index*/) { return nullptr; }
    // An effect object (Part of the effect layer): made with its three
    // parameters, stepped once a frame, deleted. 0 is no object.
    virtual u32 effect_object_create(s32 /*a*/, s32 /*b*/, s32 /*c*/) { return 0; }
    virtual void effect_object_step(u32 /*object*/) {}
    virtual void effect_object_delete(u32 /*object*/) {}
    // Integer of column 1, row `row`, of the battle parameter table; false
    // when the table is missing or has no such cell.
    virtual bool battle_param(s32 /*row*/, s32* /*value*/) { return false; }
    // The snow-mobile action's vehicle with the player on it; false when
    // either is missing.
    virtual bool snow_mobile(snow_mobile_view* /*view*/) { return false; }
    // Writes the speed ratio (0 ... 1) into the vehicle.
    virtual void set_snow_mobile_speed_ratio(float /*k*/) {}
};

inline constinit vmk::service_slot<special_world_link> g_special_world{
    "fighters, vehicles and effects, as the special cameras see them"};
inline special_world_link& special_world() { return g_special_world.get(); }
inline special_world_link* install_special_world(special_world_link* w) {
    return g_special_world.install(w);
}

// Installs the battle-connect camera's builder with the camera manager.
void install_special_camera_builders();

}  // namespace camera

// Holds the view that was current when the battle connected.
class CCameraBattleConnect final : public CCameraBase {
public:
    static constexpr s32 k_kind = 20;
    CCameraBattleConnect();
    void Reset() override;
    void Update() override {}
    void DebugDraw() override {}
    s32 OnCameraInput() override { return 0; }

private:
    void CopyCurrent();
};

// The cliff camera of a finishing move: eye, target and field of view follow
// their goals on springs, from the previous camera's pose toward the preset
// its maker gives.
class CCameraCliff final : public CCameraCharBase {
public:
    CCameraCliff();
    void Reset() override;
    void BlendIn() override;
    void Update() override;
    CEntity* GetSubject() override;

    s32 fighter_index = 0;
    camera::vec_spring eye_spring;
    camera::vec_spring target_spring;
    camera::scalar_spring fov_spring;  // radians
    vmk::u8 frozen = 0;
    vmk::vec4 preset_eye{};
    vmk::vec4 preset_target{};
};

// The camera that connects a fighter mode into a finishing move: swings the
// target toward the end target, narrows the lens and rolls.
class CCameraQormConnect final : public CCameraBase {
public:
    CCameraQormConnect();
    ~CCameraQormConnect() override;
    void Reset() override;
    void Update() override;
    s32 OnCameraInput() override { return 0; }

    s32 base_fov16 = 0;
    vmk::vec4 start_target{};
    vmk::vec4 end_target{};
    vmk::vec4 start_up{0.0f, 1.0f, 0.0f, 0.0f};
    s32 frame = 0;
    u32 effect = 0;

private:
    void CopyMain();
};

// The live-battle motion camera: plays a keyframe path turned by a heading
// and moved by an offset, or an animation clip (rows 1 and 2 its eye and
// target, in frames) moved by the offset.
class CCameraMotionLB final : public CCameraBase {
public:
    static constexpr s32 k_kind = 8;
    CCameraMotionLB();
    ~CCameraMotionLB() override;
    void OnActivate(float blend) override;
    void Update() override;
    void DebugDraw() override;
    void SetEye(vmk::vec4& offset_in) override;  // stores the offset

    // The path to play (not owned; null stops playback): the offset and the
    // heading are cleared and the end time is the last key.
    void LoadPath(const camera::motion_path* path);
    // The clip to play instead (a reference is held until another clip or a
    // path is loaded, or the camera goes; null plays nothing): the end time
    // is its length in frames.
    void LoadClip(vmk::gs_motion* clip);
    void SetTime(float t);
    void SetHeading(s32 angle) { heading = angle; }
    // The playback time; while keys are held, the held time rounded down.
    float GetTime() const;

    vmk::vec4 offset{};
    s32 heading = 0;
    float time = 0.0f;
    float end_time = 0.0f;
    const camera::motion_path* path = nullptr;
    vmk::gs_motion* clip = nullptr;
    u32 pause = 0;  // bit 0: paused
    vmk::u8 key_hold = 0;
    float held_time = 0.0f;
};

// The coin-locker camera: its maker places it; it does not move.
class CCameraCoinLocker final : public CCameraBase {
public:
    CCameraCoinLocker() = default;
    void Update() override {}
    s32 OnCameraInput() override { return 1; }
};

// The snow-mobile camera: springs for the back direction, the widening of
// the lens with speed, the roll and the eye height.
class CCameraSnowMobile final : public CCameraBase {
public:
    CCameraSnowMobile();
    void Reset() override;
    void Update() override;
    s32 OnCameraInput() override { return 1; }
    // One Update, then every spring on its goal at rest.
    void Snap();

    // Rows 5-10 of the battle parameter table, read at construction and
    // Reset (0 when missing).
    s32 params[6] = {};
    s32 P(s32 row) const { return row >= 5 && row <= 10 ? params[row - 5] : 0; }

    camera::vec_spring back;
    camera::scalar_spring widening;  // degrees
    camera::scalar_spring roll;
    camera::scalar_spring height;

private:
    void SetSprings();
    void ReadParams();
};

// The camera lent to hosted modules: a fixed top view.
class CCameraModule final : public CCameraBase {
public:
    CCameraModule() = default;
    void OnActivate(float blend) override;
    void Update() override;

    vmk::vec4 module_eye{};
    vmk::vec4 module_target{};
    vmk::vec4 module_up{0.0f, 1.0f, 0.0f, 0.0f};
};
