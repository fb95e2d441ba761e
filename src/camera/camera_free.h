// The free camera (kind 4): the main third-person camera of free roaming and
// street battles. It orbits the player character: a look-at target that
// follows him, an orbit yaw, an orbit distance and a height of the eye above
// the target. The stick or the mouse turns it; on request it swings behind
// him; it keeps the eye out of walls, turns away from side walls, drops under
// ceilings and rises over floors, frames an opponent while he aims, shifts
// toward nearby characters, frames a partner, zooms out while he runs and
// blends in from the previous camera.
//
// Angles are 16-bit units (0x10000 a full turn). The orbit: eye = target +
// (d sin yaw, h, d cos yaw). Limits: the orbit distance moves at most 0.5 a
// frame and stays within 0.01 ... 6 outside blends (its goal at most 8); the
// lens moves at most 64 a frame; the side turn at most 384 a frame and never
// beyond 768 per frame step; obstruction frames count to 300, the distance
// ramp to 15, zoom frames to 12, settle frames to 30, aim frames to 30.
//
// The first-person camera it owns is built by the builder installed with
// `set_first_person_builder` (none: the free camera has no first-person
// camera, id -1). What the camera asks of fighters, stages, the story and the
// UI that the landed seams do not answer goes through `free_world()`; its
// default has none of them (no mode answers a query, nothing is busy, no
// opponent, no partner, no ground, pad sensitivity 50).
//
// Callback nodes (the partner framing's notification) come from one global
// pool of `k_callback_nodes` nodes on a spin-locked free list; a camera
// holds at most one; AddCallback does nothing when the pool is empty.
//
// Main thread (the camera manager's step and the action passes); only the
// callback pool locks.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/camera/camera_char_base.h"
#include "src/camera/camera_rules.h"
#include "src/math/camera_math.h"

namespace camera {

inline constexpr s32 k_free_kind = 4;
inline constexpr u32 k_callback_nodes = 16;

// What a ground ray reports (`physics::raycast_test` downward).
struct ground_hit {
    float height = 0.0f;    // y of the hit
    float normal_y = 1.0f;  // y of the hit normal
    u32 surface_group = 0;  // second byte of the surface word
};

// The free camera's and its action's questions to the rest of the game.
class free_world_link {
public:
    virtual ~free_world_link() = default;

    // ---- fighters ----
    // State query `query` of the fighter's current mode (`Fighter::GetModeB`).
    virtual bool mode_query(CEntity* /*fighter*/, s32 /*query*/) { return false; }
    // Query of the fighter's mode holder; false without one.
    virtual bool mode_holder_query(CEntity* /*fighter*/, s32 /*query*/) { return false; }
    virtual u32 fighter_flags(CEntity* /*fighter*/) { return 0; }
    // The buttons the fighter's pad holds, and its camera-reset input.
    virtual u32 pad_pressed(CEntity* /*fighter*/) { return 0; }
    virtual bool reset_pressed(CEntity* /*fighter*/) { return false; }
    // Fighters in the fighter manager's active set.
    virtual s32 active_fighter_count() { return 0; }
    // The opponent near fighter 0 (second set, height limit 3), null when none.
    virtual CEntity* opponent() { return nullptr; }
    // The fighters near the manager's reference fighter (first set, height
    // limit 3), at most `capacity`.
    virtual u32 crowd(CEntity** /*out*/, u32 /*capacity*/) { return 0; }
    // A crowd fighter's mode framing weight and its proximity timer (null:
    // none kept).
    virtual float framing_weight(CEntity* /*fighter*/) { return 0.0f; }
    virtual s32* proximity_timer(CEntity* /*fighter*/) { return nullptr; }
    // The first crowd fighter of kind 60 whose bones are resolved, null when
    // none; its own query 38; a bone's position of any fighter.
    virtual CEntity* partner() { return nullptr; }
    virtual bool partner_posing(CEntity* /*partner*/) { return false; }
    virtual bool bone_position(CEntity* /*fighter*/, s32 /*bone*/, vmk::vec4* /*at*/) {
        return false;
    }

    // ---- story, stage and screen ----
    // The stage event list holds an object in slot 16.
    virtual bool event_lock() { return false; }
    virtual bool counting_money_event() { return false; }
    // The scenario-flag check on the current scenario record.
    virtual bool scenario_camera_flag() { return false; }
    // The encounter manager's raised-camera flag while the stage is stage 2.
    virtual bool raised_camera() { return false; }
    // The sequence manager's blend permission while changing sequence.
    virtual bool blend_permission() { return false; }
    virtual bool fade_active() { return false; }
    virtual bool talk_active() { return false; }
    // An input veto of the input layer holds.
    virtual bool input_vetoed() { return false; }
    virtual s32 pad_sensitivity() { return 50; }
    // A downward physics ray from `from`; false without a hit.
    virtual bool ground_ray(const vmk::vec4& /*from*/, ground_hit* /*hit*/) { return false; }
    // The control-type manager's type.
    virtual s32 control_type() { return 0; }
    // The look-at-point mode ended: its global notification is cleared.
    virtual void look_at_point_ended() {}

    // ---- the free-camera action ----
    virtual bool messages_busy() { return false; }
    virtual bool talk_window_busy() { return false; }
    virtual bool caption_showing() { return false; }
    virtual bool movie_screen() { return false; }
    virtual bool claw_crane_active() { return false; }
    virtual bool hunting_trap_busy() { return false; }
    // The icon screen "CUICameraIcon": found or made and registered; null
    // without a UI. Ready, showing, the animation it plays (-1 none), play,
    // jump to the end of an animation, release.
    virtual void* icon_screen() { return nullptr; }
    virtual bool icon_ready(void* /*screen*/) { return false; }
    virtual bool icon_showing(void* /*screen*/) { return false; }
    virtual s32 icon_animation(void* /*screen*/) { return -1; }
    virtual void play_icon(void* /*screen*/, s32 /*animation*/) {}
    virtual void icon_to_end(void* /*screen*/, s32 /*animation*/) {}
    virtual void release_icon(void* /*screen*/) {}
    // Bit 0x2 of the physics-prop manager's flag word.
    virtual void flag_props() {}
    // The sequence's stored eye; false when it has none.
    virtual bool sequence_eye(vmk::vec4* /*eye*/) { return false; }
    virtual void dispatch_stage_events() {}
};

inline constinit vmk::service_slot<free_world_link> g_free_world{
    "fighters, stage and UI, as the free camera sees them"};
inline free_world_link& free_world() { return g_free_world.get(); }
inline free_world_link* install_free_world(free_world_link* w) { return g_free_world.install(w); }

// The first-person camera's builder: allocates (heap 2) and constructs one,
// names it, adds it to the registry and registers it with the camera
// manager; answers it and sets *id to its camera id, or answers null with
// *id -1 when it cannot be made or the manager refuses it.
using first_person_builder = CCameraBase* (*)(s32* id);
void set_first_person_builder(first_person_builder builder);

// The callback nodes still on the free list.
u32 free_callback_nodes();

}  // namespace camera

class CCameraFree : public CCameraCharBase, public camera::CMainCameraState {
public:
    // State flag bits.
    static constexpr u32 k_block_negative = 1u << 12;
    static constexpr u32 k_block_positive = 1u << 13;
    static constexpr u32 k_force_positive = 1u << 14;
    static constexpr u32 k_force_negative = 1u << 15;
    static constexpr u32 k_turn_path_blocked = 1u << 16;
    static constexpr u32 k_raised_by_floor = 1u << 18;
    static constexpr u32 k_lowered_by_ceiling = 1u << 19;
    static constexpr u32 k_stopped_second = 1u << 20;
    static constexpr u32 k_stopped_first = 1u << 21;
    static constexpr u32 k_close_positive = 1u << 22;
    static constexpr u32 k_close_negative = 1u << 23;
    static constexpr u32 k_path_positive = 1u << 24;
    static constexpr u32 k_path_negative = 1u << 25;
    static constexpr u32 k_reaim = 1u << 27;
    static constexpr u32 k_subject_busy = 1u << 28;
    static constexpr u32 k_changing_pose = 1u << 30;

    CCameraFree();
    ~CCameraFree() override;

    // ---- camera operations replaced ----
    void Reset() override;
    void OnActivate(float blend) override;
    void BlendIn() override;
    void CutIn() override {}
    void Update() override;
    void DebugDraw() override {}
    void AfterDebugDraw() override {}
    void SetEye(vmk::vec4& e) override;
    void SetTarget(vmk::vec4& t) override;
    s32 OnCameraInput() override { return input_lock == 0 ? 1 : 0; }

    // ---- main-camera state ----
    void ClearSettleFrames() override { settle_frames = 0; }
    float GetCurrentHeight() override { return height; }
    void SetCurrentHeight(float h) override { height = h; }
    float GetCurrentDistance() override { return distance; }
    void SetCurrentDistance(float d) override { distance = d; }
    CCameraCharBase* GetAppliedStageCamera() override { return stage_override; }
    void SetAppliedStageCamera(CCameraCharBase* c) override { stage_override = c; }
    // Not looking through the eyes: the free camera is a third-person view.
    s32 GetLookState() override { return 1; }

    // ---- the free camera's own operations ----
    vmk::vec4 OrbitEye() const;
    void MeasureOrbit();
    void ClearCallbacks();
    void AddCallback();
    bool CanAct();
    bool ResetRequested();
    void ResetForControlType();
    void CloseRangeTurn();
    void ApplySideLimits();
    void ProbeVertical();
    void AvoidTurnObstruction();
    void ProbeSideWalls();
    void FrameOpponent();
    vmk::vec4 FrameCrowd(const vmk::vec4& at, const vmk::vec4& previous);
    void FramePartner();
    // Puts the eye along `heading` (absolute, or relative to the subject's
    // back) at the configured distance and height, short of walls.
    void PlaceBehind(s32 heading, bool absolute);
    // Gives up the first-person camera (its deletion is requested).
    void ReleaseFirstPerson();

    // ---- fields (Update's follow state) ----
    float framing_distance = 3.0f;
    u32 state_flags = 0;
    s32 assigned_stage_camera = -1;
    CCameraCharBase* stage_override = nullptr;
    vmk::vec4 previous_eye{};
    vmk::vec4 blend_pivot{};
    vmk::vec4 saved_look_point{};
    vmk::vec4 previous_target{};
    vmk::vec4 focus{};
    vmk::vec4 safe_focus{};
    vmk::vec4 look_point{};
    vmk::vec4 last_visible_focus{};
    vmk::vec4 eye_front{};
    vmk::vec4 side_probe[2]{};
    vmk::vec4 vertical_probe[2]{};
    s32 fov_goal = 0;
    s32 fov_base = 0;
    s32 yaw_speed = 0;
    s32 previous_yaw_speed = 0;
    s32 side_turn_speed = 0;
    s32 previous_side_turn_speed = 0;
    float distance = 0.0f;
    float previous_distance = 0.0f;
    float distance_goal = 0.0f;
    s32 elevation = 0;
    s32 previous_elevation = 0;
    s32 yaw = 0;
    s32 previous_yaw = 0;
    float height = 0.0f;
    float previous_height = 0.0f;
    float height_goal = 0.0f;
    float saved_min_height = 0.0f;
    float saved_max_height = 0.0f;
    float saved_distance = 0.0f;
    float saved_height = 0.0f;
    float focus_radius = 0.575f;
    float vertical_free[2] = {10.0f, 10.0f};
    float side_free[2] = {10.0f, 10.0f};
    s32 turn_rate = 512;
    vmk::u8 turn_latch = 0;
    vmk::u8 view_blocked = 0;
    vmk::u8 event_lock = 0;
    vmk::u8 orbit_blend = 0;
    vmk::u8 zoom_lock = 0;
    vmk::u16 view_blocked_frames = 0;
    vmk::u16 obstruction_frames = 0;
    vmk::u16 distance_ramp = 0;
    vmk::u16 zoom_frames = 0;
    vmk::u16 settle_frames = 30;
    vmk::u8 auto_turn_on = 0;
    s32 auto_turn_remaining = 0;
    float turn_weight = 0.0f;
    vmk::u8 aim_frames = 0;
    vmk::vec4 crowd_offset{};
    vmk::vec4 crowd_goal{};
    vmk::vec4 crowd_shift{};
    vmk::u8 aim_side = 0;
    vmk::u8 aim_ramp = 0;
    vmk::vec4 aim_offset{};
    s32 look_at_mode = 0;
    s32 look_at_remaining = 0;
    vmk::u16 look_at_frames = 0;
    vmk::vec4 look_at_point{};
    camera::vec_spring subject_spring{};
    s32 look_countdown = 0;
    s32 look_mode = 0;
    vmk::u8 look_flag = 0;
    vmk::u8 yaw_clamp_on = 0;
    vmk::s16 clamp_yaw = 0;
    s32 clamp_limit = 0;
    camera::chain_node* callbacks = nullptr;
    float height_add = 0.0f;
    s32 fov_add = 0;
    u32 partner_frames = 0;
    camera::spring vertical_spring{0.0f, 0.0f, 0.0f, 0.0234375f, 0.5f};
    vmk::u8 focus_override_on = 0;
    vmk::vec4 focus_aim_point{};
    vmk::vec4 focus_override{};
    vmk::u8 crowd_framing = 0;
    // The word `CCameraCharBase` keeps after its stage flags: a pending
    // request cleared when no fade runs.
    u32 pending_request = 0;
    s32 first_person_id = -1;
    vmk::u16 input_lock = 0;

private:
    // Whether the pad (not the keyboard and mouse) drives the camera.
    static bool PadDrives();
    void RebuildFollowState();
    bool auto_turn_allowed_ = false;
};
