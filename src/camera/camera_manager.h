// The camera manager: the one action (type 123, priority 1, heap 2) that owns
// every camera of the game.
//
// Ids: each registered camera gets a one-byte id (0-255, passed as int32).
// Cameras other than main cameras take the next free id after the last one
// given, wrapping from 255 to 0 and skipping the main id 3; every main camera
// (kind 4) takes 3, so a second one shares it and FindCamera(3) finds the
// first. A registration that finds no room (256 cameras, or no free id)
// answers -1 and leaves the camera unregistered; 255 is an ordinary id.
//
// Switching and deletion go through two request rings drained by the
// per-frame step: 32 activations, 256 deletions. A request that finds its
// ring full is dropped with one debug log line. A request's delay only orders
// it: the step drains each ring completely, putting an entry with a delay
// back at the tail with the delay one less.
//
// Recent stack: the ids in order of last activation, the current one on top;
// deleting the current camera activates the one below it. The manager's own
// static camera (id 0) is activated first and never deleted, so it is always
// at the bottom.
//
// The per-frame step is the standing job "JobExec" of phase 4, flagged 0x800
// (runs while jobs are suspended) and 0x400 (the calling thread only), so the
// step runs on the main thread. Requests only append to the rings; they come
// from the main thread or from the frame's action passes, which never run
// beside the step. Nothing locks.
//
// What the manager asks of game systems that are not cameras (the player
// fighter, props, effects, stage events) goes through `camera::manager_world`;
// its default answers as if none of them existed.
#pragma once

#include <memory>

#include "engine/core/tracked_ref.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/action/action_base.h"
#include "src/camera/camera_base.h"

class CCameraCharBase;
struct CameraFileData;

namespace camera {

inline constexpr vmk::s32 k_max_cameras = 256;
inline constexpr vmk::s32 k_no_camera = -1;  // no id / a failed registration
inline constexpr vmk::s32 k_main_id = 3;
inline constexpr vmk::u32 k_activation_capacity = 32;
inline constexpr vmk::u32 k_deletion_capacity = 256;
inline constexpr vmk::u32 k_switch_history = 16;

// Camera kinds the manager treats specially.
inline constexpr vmk::s32 k_kind_static = 3;
inline constexpr vmk::s32 k_kind_main = 4;
inline constexpr vmk::s32 k_kind_first_person = 5;
inline constexpr vmk::s32 k_kind_stage_relay = 9;  // hands stage events back
inline constexpr vmk::s32 k_kind_dead = 12;
inline constexpr vmk::s32 k_kind_battle_connect = 20;
inline constexpr vmk::s32 k_kind_stage_default = 34;

// Overlay kinds: a stage event under them only reorders the recent stack.
bool is_overlay_kind(vmk::s32 kind);

// Focus effect.
inline constexpr vmk::s32 k_focus_frames_long = 60;
inline constexpr vmk::s32 k_focus_frames_short = 10;
inline constexpr float k_focus_scale_long = 0.1f;
inline constexpr float k_focus_scale_short = 0.01f;
inline constexpr vmk::s32 k_focus_effect = 33;
inline constexpr vmk::u32 k_focus_cue = 0x266c003a;
inline constexpr vmk::s32 k_seq_attr_short_focus = 22;  // divides the frames by 3
inline constexpr vmk::s32 k_seq_attr_no_stage_events = 19;

// One queued request.
struct request {
    vmk::s32 id = 0;
    vmk::s32 mode = 0;
    vmk::s32 delay = 0;
};

// A ring of requests holding at most `Capacity` (one slot more than that, as
// the ring's layout has always been). Push answers false when full.
template <vmk::u32 Capacity>
struct request_ring {
    static constexpr vmk::u32 k_slots = Capacity + 1;
    request slots[k_slots] = {};
    vmk::u64 head = 0;
    vmk::u64 tail = 0;
    vmk::s32 count = 0;

    bool full() const { return count >= static_cast<vmk::s32>(Capacity); }
    bool push(const request& r) {
        if (full()) {
            return false;
        }
        slots[tail] = r;
        tail = (tail + 1) % k_slots;
        ++count;
        return true;
    }
    request pop() {
        const request r = slots[head];
        head = (head + 1) % k_slots;
        --count;
        return r;
    }
    void clear() {
        head = 0;
        tail = 0;
        count = 0;
    }
    bool contains(vmk::s32 id) const {
        vmk::u64 at = head;
        for (vmk::s32 i = 0; i < count; ++i) {
            if (slots[at].id == id) {
                return true;
            }
            at = (at + 1) % k_slots;
        }
        return false;
    }
    // Drops every entry of `id`; the others keep their order.
    void remove(vmk::s32 id) {
        const vmk::s32 n = count;
        for (vmk::s32 i = 0; i < n; ++i) {
            const request r = pop();
            if (r.id != id) {
                push(r);
            }
        }
    }
};

// A stage event's argument.
struct stage_event {
    vmk::s32 value = 0;
    vmk::s32 kind = 0;
    vmk::s32 group = 0;
};
inline constexpr vmk::s32 k_stage_event_directional = 13;
inline constexpr vmk::u32 k_flag_no_direction_a = 816;
inline constexpr vmk::u32 k_flag_no_direction_b = 817;

// What the manager asks of the rest of the game. The default stands for a
// game without those systems: no player fighter, no props, no effects.
class manager_world {
public:
    virtual ~manager_world() = default;
    // The player fighter's style class; false when there is no player fighter.
    virtual bool player_style_class(vmk::s32* /*style*/) { return false; }
    // The player fighter's state word; false when there is no player fighter.
    virtual bool player_state(vmk::u32* /*state*/) { return false; }
    // Every human is told of a camera cut (unless the cabaret game runs).
    virtual void on_camera_cut() {}
    // Starts an effect of the event-effect action at `at` (translation row 3);
    // nothing when that action does not exist.
    virtual void start_event_effect(vmk::s32 /*effect*/, const vmk::mat4& /*at*/) {}
    // The physics props the prop manager lists; 0 when there is no prop
    // manager.
    virtual vmk::u32 prop_count() { return 0; }
    virtual CEntity* prop_at(vmk::u32 /*index*/) { return nullptr; }
    // A prop that may be hidden (not excluded, currently shown).
    virtual bool prop_hideable(CEntity* /*prop*/) { return false; }
    virtual void hide_prop(CEntity* /*prop*/) {}
    virtual void reset_prop_visible(CEntity* /*prop*/) {}
    // The stage event list's own handling of an event the cameras hand back.
    virtual void dispatch_stage_event(const stage_event& /*event*/) {}
    // Whether the stage event list checks the push direction of kind-13
    // events, and the facing (+Z turned by the event object's rotation).
    virtual bool direction_check_enabled() { return false; }
    virtual bool event_facing(const stage_event& /*event*/, vmk::vec4* /*facing*/) { return false; }
    // The player's left-stick push, when the pad marks the axes present and
    // the player's control mode allows it; false otherwise.
    virtual bool player_stick(float* /*x*/, float* /*y*/) { return false; }
    // The message manager exists and does not block.
    virtual bool messages_allow_switch() { return false; }
};

// Installs the world the manager asks (null: the default); answers the
// previous one, null when that was the default.
manager_world* set_manager_world(manager_world* world);
manager_world& world();

// The battle-connect camera's class lives with the special cameras: its
// builder allocates (heap 2) and constructs one, null when it cannot; the
// manager names it, adds it to the registry and registers it.
using camera_builder = CCameraBase* (*)();
void set_battle_connect_builder(camera_builder builder);

// Set by every step that follows a cut (read by later phases of the frame).
bool camera_cut();

// Sets the builders of type 123 and (once its class is built) of the death
// camera's action, type 125.
void install_camera_actions();

// The cameras' seam provider (src/camera/camera_service.h) and the cameras'
// link to the manager (src/camera/camera_base.h), both over the live manager.
class service;
service& cameras_provider();
manager_link& manager_provider();

}  // namespace camera

// The manager's own camera (kind 3): it stays where its user puts it.
class CCameraStatic : public CCameraBase {
public:
    static constexpr vmk::s32 k_kind = camera::k_kind_static;
    CCameraStatic() { kind = k_kind; }
    void Update() override {}
};

class CActionCameraManager : public CActionBase {
public:
    CActionCameraManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                         vmk::s32 parent_type);
    ~CActionCameraManager() override;

    // The one live manager; null before its construction and after its
    // destruction.
    static CActionCameraManager* Get() { return s_instance; }

    // Action operations.
    void ExecUnderStop() override;  // UpdateWhileStopped
    void Draw(vmk::s32 pass, CDrawEntry* entry) override;
    void SetupDraw() override;

    // ---- queries ----
    CCameraBase* GetCurrentCamera() const { return m_current; }
    vmk::s32 GetCurrentCameraId() const { return m_current_id; }
    // The id below the current one on the recent stack; -1 with fewer than 2.
    vmk::s32 GetPreviousCameraId() const;
    // The camera before the current one in the switch history (-1: none).
    vmk::s32 GetSecondaryCameraId() const { return m_switch_history[1]; }
    CCameraBase* FindCamera(vmk::s32 id) const;
    CCameraBase* FindMainCamera() const;
    CCameraBase* FindStageCameraByGroup(vmk::s32 group) const;
    vmk::s32 GetStaticCameraId() const { return m_static_id; }
    vmk::u64 CameraCount() const { return m_camera_count; }
    CCameraBase* CameraAt(vmk::u64 i) const { return i < m_camera_count ? m_cameras[i] : nullptr; }
    const vmk::s16* SwitchHistory() const { return m_switch_history; }
    vmk::u64 RecentCount() const { return m_recent_count; }
    const vmk::u16* RecentIds() const { return m_recent; }
    bool CutThisFrame() const { return m_cut_this_frame != 0; }
    bool PlayerVisible() const { return m_player_visible != 0; }
    float NearClip() const { return m_near_clip; }
    float FarClip() const { return m_far_clip; }

    // ---- registration and requests ----
    // The camera's id, or -1 when there is no room (it stays unregistered).
    vmk::s32 RegisterCamera(CCameraBase* camera);
    void QueueActivate(vmk::s32 id, vmk::s32 mode, vmk::s32 delay);
    void RequestDeleteCamera(vmk::s32 id, vmk::s32 mode, vmk::s32 delay);
    bool ActivationQueueFull() const { return m_activations.full(); }
    vmk::s32 ActivationQueueCount() const { return m_activations.count; }
    vmk::s32 DeletionQueueCount() const { return m_deletions.count; }

    // ---- switching now ----
    void Activate(vmk::s32 id, vmk::s32 mode);
    void ActivateNow(vmk::s32 id, vmk::s32 mode);
    void DeleteCamera(vmk::s32 id, vmk::s32 mode);
    bool UpdateCamera(CCameraBase* camera);
    void ApplyView();
    void PushRecent(vmk::s32 id);
    // Cleared by a blend-in that starts a blend; set by a camera that jumps.
    void ClearCutPending() { m_cut_pending = 0; }
    void SetCutPending() { m_cut_pending = 1; }

    // The per-frame step (body of the standing job "JobExec").
    void JobExec();
    static void JobExecEntry(void* object, vmk::u64 argument, vmk::u32 context);
    void UpdateWhileStopped();

    // ---- focus effect ----
    void RequestFocus(const vmk::vec4& point, vmk::s32 delay, vmk::s32 long_form);
    // Turns a held focus into the long form: the long flag is set and, once
    // its delay has run out, time slows to the long scale for a fresh 60
    // frames. A request still waiting on its delay starts long. False (and
    // nothing changes) when no focus is held.
    bool LengthenFocus();
    vmk::s32 FocusFramesLeft() const { return m_focus_frames; }
    bool FocusHold() const { return m_focus_hold != 0; }
    bool FocusLong() const { return m_focus_long != 0; }
    bool FocusPending() const { return m_focus_pending != 0; }
    const vmk::vec4& FocusEye() const { return m_focus_eye; }
    const vmk::vec4& FocusTarget() const { return m_focus_target; }
    vmk::vec4 m_focus_point{};  // code moving a pending request writes it directly

    // ---- stage cameras ----
    // Creates a camera from each record (through the installed camera
    // services); answers 1.
    vmk::s32 LoadStageCameras(CameraFileData* const* records, vmk::u32 count);
    void UnloadStageCameras();
    vmk::u32 StageCameraCount() const { return m_stage_count; }
    const vmk::s32* StageCameraIds() const { return m_stage_ids.get(); }
    // The stage camera of kind 34 that lends its overrides to the main
    // camera at every stage load.
    void SetStageDefaultCamera(CCameraCharBase* camera) { m_stage_default = camera; }
    CCameraCharBase* StageDefaultCamera() const { return m_stage_default; }
    void OnStageCameraEvent(const camera::stage_event& event, vmk::s32 skip);
    void OnMainCameraEvent(const camera::stage_event& event, vmk::s32 skip);

    // ---- battle-connect camera ----
    // Makes the battle-connect camera through the installed builder (nothing
    // without one), registers it and queues its activation with a blend.
    void CreateBattleConnectCamera();
    void ReleaseBattleConnectCamera();
    vmk::s32 BattleConnectId() const { return m_battle_connect_id; }

    // ---- props near a first-person camera ----
    void HidePropsNear(const vmk::vec4& point);
    vmk::u32 HiddenPropCount() const { return m_hidden_count; }

    // A static camera in heap 2, null when out of memory; the caller names
    // and registers it.
    static CCameraStatic* CreateStaticCamera();

private:
    void release_camera(vmk::s32 index);
    void remove_recent(vmk::s32 id);
    void focus_countdown();
    void focus_start_check();
    void check_fighter_style();
    void update_player_visible();
    void restore_hidden_props();
    void free_hidden_props();
    template <class Fn>
    void for_each_stepped(Fn fn);

    static inline CActionCameraManager* s_instance = nullptr;

    core::standing_job* m_exec_job = nullptr;
    vmk::s32 m_focus_frames = 0;
    vmk::vec4 m_focus_eye{};
    vmk::vec4 m_focus_target{};
    vmk::s32 m_focus_delay = 0;
    vmk::s32 m_focus_pending = 0;
    vmk::s32 m_focus_hold = 0;
    vmk::s32 m_focus_long = 0;
    CCameraBase* m_cameras[camera::k_max_cameras] = {};
    vmk::u64 m_camera_count = 0;
    vmk::u8 m_id_used[camera::k_max_cameras] = {};
    vmk::u16 m_recent[camera::k_max_cameras] = {};
    vmk::u64 m_recent_count = 0;
    vmk::s16 m_switch_history[camera::k_switch_history] = {};
    camera::request_ring<camera::k_activation_capacity> m_activations;
    camera::request_ring<camera::k_deletion_capacity> m_deletions;
    vmk::s32 m_last_given_id = 255;
    vmk::s32 m_current_id = camera::k_no_camera;
    vmk::s32 m_static_id = camera::k_no_camera;
    vmk::s32 m_main_id = camera::k_main_id;
    vmk::u32 m_stage_count = 0;
    vmk::u32 m_stage_capacity = 0;
    std::unique_ptr<vmk::s32[]> m_stage_ids;
    vmk::u8 m_cut_this_frame = 0;
    vmk::u8 m_cut_pending = 0;
    vmk::u8 m_player_visible = 0;
    vmk::u8 m_previous_player_visible = 0;
    float m_near_clip = 0.1f;
    float m_far_clip = 1000.0f;
    CCameraBase* m_current = nullptr;
    CCameraCharBase* m_stage_default = nullptr;
    std::unique_ptr<vmk::TrackedRef[]> m_hidden;
    vmk::u32 m_hidden_capacity = 0;
    vmk::u32 m_hidden_count = 0;
    vmk::s32 m_battle_connect_id = 0;
    vmk::s32 m_last_fighter_style = 1;
};
