// The death camera and its action (type 125): when the player goes down or
// the game is over, a CCameraDead orbits the fallen subject (or holds a fixed
// view framing the player and the fighter he faced) while the action counts
// the frames, dims the picture through a screen filter and, at game over,
// fades to black.
//
// Game-over fade: black at alpha min(frames / 240, 1) x 160 for 240 frames,
// then rising by 100 over 180 frames to at most 255 (camera_rules.h).
//
// What it asks of fighters, the arena and the screen filters goes through
// `camera::dead_world()`; the default has none of them (no targeted fighter,
// no arena camera, no filter). The fade is a sprite of the 2D layer
// (src/ui/ui_service.h).
//
// Main thread; nothing locks.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/action/action_base.h"
#include "src/camera/camera_char_base.h"
#include "src/camera/camera_rules.h"

namespace camera {

inline constexpr s32 k_dead_kind = 12;
inline constexpr s32 k_dead_action_type = 125;
inline constexpr s32 k_dead_action_priority = 20;
inline constexpr u32 k_state_watched = 0x10000000u;  // a fighter's state: watching the player
inline constexpr u32 k_state_slow = 0x40000000u;     // the player's state: slowed death
inline constexpr u32 k_game_over_cue = 0x266c002b;
inline constexpr s32 k_dead_bone = 12;

class dead_world_link {
public:
    virtual ~dead_world_link() = default;
    // The fighter the fighter manager targets; null when none.
    virtual CEntity* targeted_fighter() { return nullptr; }
    // A fighter's state word and type.
    virtual u32 fighter_state(CEntity* /*fighter*/) { return 0; }
    virtual s32 fighter_type(CEntity* /*fighter*/) { return 0; }
    // The position of bone `bone` of a fighter; false without one.
    virtual bool fighter_bone(CEntity* /*fighter*/, s32 /*bone*/, vec4* /*at*/) { return false; }
    // The live fighters as the fighter manager lists them, at most `capacity`.
    virtual u32 live_fighters(CEntity** /*out*/, u32 /*capacity*/) { return 0; }
    // The 32-bit kind value of the prop the player holds; false when none.
    virtual bool held_prop_kind(s32* /*kind*/) { return false; }
    // A finishing move is playing.
    virtual bool finishing_move_playing() { return false; }
    // The arena mode's camera id; false outside the arena. Its lens zooms
    // from its current field of view toward `goal` radians.
    virtual bool arena_camera(s32* /*id*/) { return false; }
    virtual void arena_camera_zoom(s32 /*id*/, float /*goal*/) {}
    // The game-over screen filter on layer 0: its id, -1 when the filter
    // manager is missing. Its time, its removal, and the re-creation of
    // filter layer 1.
    virtual s32 add_game_over_filter() { return -1; }
    virtual void set_filter_time(s32 /*filter*/, s32 /*frames*/) {}
    virtual void remove_filter(s32 /*filter*/) {}
    virtual void recreate_filter_layer(s32 /*layer*/) {}
    // The screen fade to black after the game-over pause.
    virtual void start_fade() {}
    // The 2D layer's wide-screen offset (0 at 16:9).
    virtual float wide_offset() { return 0.0f; }
};

inline constinit vmk::service_slot<dead_world_link> g_dead_world{
    "fighters, arena and screen filters, as the death camera sees them"};
inline dead_world_link& dead_world() { return g_dead_world.get(); }
inline dead_world_link* install_dead_world(dead_world_link* w) { return g_dead_world.install(w); }

// Framing presets: (16-bit heading, height) by preset index.
struct framing_preset {
    s32 heading;
    float height;
};
framing_preset dead_framing_preset(s32 index);

// Installs the builder of the death camera's action (type 125).
void install_dead_camera_action();

// At start-up: the camera data files build stage cameras through the camera
// manager, the manager builds battle-connect cameras, and the factory builds
// the death camera's action and the free-camera action.
void install_stage_and_special_cameras();

}  // namespace camera

class CCameraDead final : public CCameraCharBase {
public:
    CCameraDead();
    ~CCameraDead() override;

    void Reset() override;
    void BlendIn() override;
    void Update() override;
    void SetEye(vmk::vec4& e) override;
    void SetTarget(vmk::vec4& t) override;
    vmk::vec4* GetTargetPoint(vmk::vec4* out) override;

    // ---- operations added ----
    virtual void Remember();
    virtual void PlaceAtHeading(s32 heading);
    virtual void SetFrames(s32 n) { frames_left = n; }
    virtual void SetMode(s32 m) { mode = m; }

    // The watched fighter by the subject selector (0 player, 2 the targeted
    // fighter, 3 the action's stored fighter); with `set_goals` also the
    // distance and height goals.
    CEntity* ChooseSubject(bool set_goals);
    s32 GetSubjectKind();
    // The fixed view framing player and targeted fighter from the preset
    // (heading, height); false when a line of sight is blocked.
    bool FramePair(s32 heading, float height);

    s32 mode = 0;
    s32 preset_index = 0;
    s32 frames_left = 0;
    s32 orbit_heading = 0;
    float orbit_speed = 0.0f;
    float distance = 0.0f;
    float height = 0.0f;
    float distance_goal = 0.0f;
    float height_goal = 0.0f;
    vmk::u8 fixed_view = 0;
    vmk::u8 fixed_first = 0;
    vmk::u8 hit = 0;
    vmk::u8 special_type = 0;
    vmk::vec4 fixed_eye{};
    camera::vec_spring target_spring;
    vmk::vec4 remembered_eye{};
    vmk::vec4 remembered_eye2{};
    s32 remembered_heading = 0;
    u32 effect = 0;

private:
    bool PairPose(s32 heading, float height, vmk::vec4* eye_out, vmk::vec4* look_out);
    void ChooseFixedView();
    void FocusOn();
};

class CActionDeadCamera final : public CActionBase {
public:
    static constexpr vmk::s32 k_state_none = 0;
    static constexpr vmk::s32 k_state_down = 1;
    static constexpr vmk::s32 k_state_game_over = 2;

    CActionDeadCamera(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                      vmk::s32 parent_type);
    ~CActionDeadCamera() override;

    void ExecAfterCamera() override;
    void Draw(vmk::s32 pass, CDrawEntry* entry) override;
    void SetupDraw() override;

    void StartDown();
    void StartGameOver();
    bool IsFinished();
    void SetEnabled(vmk::s32 on, vmk::s32 slow);
    bool IsWatchingStoredFighter();
    // The fighter index the camera watches in selector 3 (-1: none).
    void SetStoredFighter(vmk::s32 index) { stored_fighter = index; }

    // The one live action, null when none.
    static CActionDeadCamera* Get();

    vmk::s32 state = k_state_none;
    vmk::s32 frames = 0;
    vmk::s32 camera_id = -1;
    vmk::s32 enabled = 1;
    vmk::s32 filter_id = -1;
    vmk::s32 filter_frames = 0;
    vmk::s32 stored_fighter = -1;

private:
    void Start(vmk::s32 new_state);
};
