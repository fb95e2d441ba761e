// The action manager: the one owner of every live action. It keeps the live
// action of each type id, the update list in ascending priority (equal
// priorities in registration order), the actions waiting to be freed, and per
// render pass the draw entries the actions registered. It runs the action
// passes that the running game mode calls from its standing jobs, frees the
// queued actions at frame begin, and carries the frame-level state (time
// steps, game states, render-pass sets, repeat pass, frame counters) whose
// operations live in the frame-begin, state, input and frame-end sources.
//
// One object, made once at application start-up inside a heap-2 selection and
// reached through `CActionManager::Get()` (null before and after).
//
// Locks (recursive owner locks; each a 32-bit word): the main lock, the
// update-list lock, the deletion-list lock, the draw-group and draw-entry
// locks, and one lock per render pass. Order: main, then update-list or
// deletion-list; a per-pass lock alone. Creation, registration, deletion and
// every action pass take the main lock first, so a creation on another thread
// waits for a running pass, and an action may create or delete actions from
// inside a pass on the pass's thread.
//
// Removal while a pass walks: every walk of the update list or the deletion
// list registers a cursor with the manager; whenever an action leaves a list,
// the cursors that point at it move on, so a pass never touches a freed action
// and never stops early. Actions marked for deletion (0x20) are never called.
#pragma once

#include <atomic>

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "src/action/action_base.h"

class CRenderPass;
class CSixaxisListenerBase;

namespace action {
class service;

// State-request code: pop the topmost suspension marker (state 14).
inline constexpr vmk::s32 k_state_pop_suspension = 0x7ffffffc;
inline constexpr vmk::s32 k_state_pop = 0x7ffffffd;

inline constexpr vmk::s32 k_render_pass_count = 26;  // pass ids 0-25
inline constexpr vmk::s32 k_pass_set_count = 5;
inline constexpr vmk::u32 k_pass_entry_capacity = 8192;  // per pass and list
inline constexpr vmk::s32 k_time_group_count = 5;
inline constexpr vmk::s32 k_step_stack_size = 32;
inline constexpr vmk::s32 k_state_stack_size = 16;

// Pass sets (index into m_pass_sets).
inline constexpr vmk::s32 k_pass_set_normal = 0;
inline constexpr vmk::s32 k_pass_set_stopped = 1;
inline constexpr vmk::s32 k_pass_set_repeat_first = 2;
inline constexpr vmk::s32 k_pass_set_repeat_second = 3;
inline constexpr vmk::s32 k_pass_set_2d = 4;

// Mask of the system events that hold the game (system_utility::test_system_flags).
inline constexpr vmk::u32 k_system_event_mask = 510;

// Type ids the manager itself looks up.
inline constexpr vmk::s32 k_type_draw_request_pool = 9;
inline constexpr vmk::s32 k_type_light_manager = 132;

// A walk position that stays valid while actions leave the walked list.
struct list_cursor {
    CActionBase* at = nullptr;
    list_cursor* outer = nullptr;
};
}  // namespace action

class CActionManager {
public:
    // A state-change callback record (heap 2): callback and its list link.
    struct StateCallback {
        void (*callback)(vmk::s32 old_state, vmk::s32 new_state) = nullptr;
        action::link<StateCallback> link{this};
    };

    // Makes the manager the global one and installs its frame service.
    CActionManager();
    // Removes the frame service and the global pointer. Call DeleteAll first.
    virtual ~CActionManager();
    CActionManager(const CActionManager&) = delete;
    CActionManager& operator=(const CActionManager&) = delete;

    static CActionManager* Get() { return s_instance.load(std::memory_order_acquire); }

    // ---- registration and lookup (action_manager.cpp) ----

    // Fills the slot of the action's type id and inserts it into the update
    // list by priority; nothing when the slot is taken.
    void RegisterAction(CActionBase* action);
    // The live action of a type id; null when none or outside 0-405.
    CActionBase* GetAction(vmk::s32 type_id) const {
        return type_id >= 0 && type_id < action::k_type_count
                   ? m_live[type_id].load(std::memory_order_relaxed)
                   : nullptr;
    }
    bool IsLive(vmk::s32 type_id) const { return GetAction(type_id) != nullptr; }

    // The factory: creates an action of `type_id` under `parent` (null: none)
    // in its class's heap with its class's priority; null for an id without a
    // creator. Defined in the factory source.
    CActionBase* CreateActionById(vmk::s32 type_id, CActionBase* parent);

    // ---- deletion (action_manager.cpp) ----

    // immediate 0: releases the slot, marks 0x20 and leaves the update list;
    // in both cases joins the front of the deletion list.
    void QueueDelete(CActionBase* action, vmk::s32 immediate);
    // Destroys the action now; releases its slot unless that was done already.
    void DeleteAction(CActionBase* action);
    // Frees the queued actions in the order they were queued (frame begin).
    void RunDeletions();
    // Everything: the root action (type 0) first, then the update list from the
    // front, then the queued deletions (application shutdown).
    void DeleteAll();
    // Called by the action destructor: clears the slot if it still holds the
    // action, and takes it out of the update and deletion lists.
    void ForgetAction(CActionBase* action);

    // ---- per-pass draw entries (action_manager.cpp) ----

    // Append; false when the list is full (8,192) or the pass id is bad.
    bool AddCurrentPassEntry(vmk::s32 pass, CDrawEntry* entry);
    bool AddPersistentPassEntry(vmk::s32 pass, CDrawEntry* entry);
    // Remove (searched from the end, order kept); false (nothing) when absent.
    bool RemoveCurrentPassEntry(vmk::s32 pass, CDrawEntry* entry);
    bool RemovePersistentPassEntry(vmk::s32 pass, CDrawEntry* entry);
    // Each pass's current list becomes a copy of its persistent list.
    void PreparePassLists();
    vmk::u32 CurrentPassCount(vmk::s32 pass) const;
    CDrawEntry* const* CurrentPassEntries(vmk::s32 pass) const;
    vmk::u32 PersistentPassCount(vmk::s32 pass) const;

    // ---- the action passes (action_manager.cpp) ----

    void UpdateExecAfterCamera();     // phase 8
    void UpdateExecAfterCollision();  // phase 22
    void UpdateExecAfterVisible();    // phase 30
    void UpdateVisible();             // phase 26
    void ExecPhysicsSetup();          // phase 16: repeat camera and fade, motion jobs

    // ---- time steps and scales (frame-begin source) ----

    void PushTimeStep(vmk::s32 step, const char* file, vmk::s32 line);
    void PopTimeStep(const char* file, vmk::s32 line);
    void SetTimeScale(vmk::s32 group, float scale);
    float GetTimeScale(vmk::s32 group) const {
        return m_group_scale[clamp_group(group)] * m_global_scale;
    }
    float GetTimeScaleSquared(vmk::s32 group) const {
        return m_group_square[clamp_group(group)] * m_global_squared;
    }
    bool IsHalfRate();
    void UpdateFrameRates();
    void BeginFrameTiming();
    void BeginFrame();

    // ---- game states, pass sets, repeat pass, draw phase (state source) ----

    void RequestState(vmk::s32 request);
    void ProcessStateRequests();
    void SetState(vmk::s32 state);
    StateCallback* AddStateCallback(void (*callback)(vmk::s32, vmk::s32));
    void RemoveStateCallback(StateCallback* entry);
    void RequestWaitState();
    void AllowLeaveWaitState();
    void LeaveWaitState();
    void EnterSystemPause();
    void LeaveSystemPause();
    void SelectPassSet();
    void UpdateRepeatFlags();
    void EndFirstPass();
    void StartRepeatFade(vmk::s32 mode, float duration, vmk::s32 fade_in);
    void DrawRepeatFade();
    float GetRepeatFadeOffset();
    bool IsRenderSuspended();
    void FinishMotionJobs();
    void ExecDraw();  // phase 37

    // ---- input context and pad state: action_input.h ----

    // ---- frame services and frame end (frame-end source) ----

    void ServiceFrame();
    void UpdateServices();
    void Update2DLayer();
    void EndPasses();
    vmk::s32 EndFrame();
    vmk::result GetFrameResult();

    // ---- fields ----
    // Public: the frame-level sources and game code read and write them
    // directly (callers write state requests into the queue, for example).

    // frame flags
    vmk::u8 m_still_picture = 0;
    vmk::u8 m_wait_state = 0;  // bit 0: state 9 requested; bit 1: may be left
    // frame counters
    vmk::u32 m_game_frames = 0;
    vmk::u32 m_game_time = 0;
    vmk::u32 m_play_frames = 0;
    vmk::u32 m_all_frames = 0;
    // time steps
    vmk::s32 m_step = 1;
    vmk::s32 m_override_step = 0;
    vmk::s32 m_step_depth = 1;
    vmk::s32 m_step_stack[action::k_step_stack_size] = {1, 1};
    vmk::s32 m_step_request_count = 0;
    vmk::s32 m_step_requests[action::k_step_stack_size] = {};
    // frame rates
    vmk::s32 m_fps = 60;
    float m_fps_float = 60.0f;
    float m_seconds_per_frame = 1.0f / 60.0f;
    float m_gravity_step = 9.8f / 3600.0f;
    float m_group_seconds_per_frame[action::k_time_group_count] = {};
    // game state
    vmk::s32 m_state = 0;
    std::atomic<vmk::u32> m_state_mask{1};  // read by standing jobs on the workers
    vmk::s32 m_state_top = 1;
    vmk::s32 m_state_stack[action::k_state_stack_size] = {0, 0};
    vmk::s32 m_state_request_count = 0;
    vmk::s32 m_state_requests[action::k_state_stack_size] = {};
    // time scales
    float m_global_scale = 1.0f;
    float m_global_squared = 1.0f;
    float m_group_scale[action::k_time_group_count] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float m_group_square[action::k_time_group_count] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float m_requested_scale[action::k_time_group_count] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    vmk::s32 m_motion_jobs = 0;
    vmk::s32 m_frame_end_flag = 0;
    // live actions
    std::atomic<CActionBase*> m_live[action::k_type_count] = {};
    // render passes
    CRenderPass** m_pass_set = nullptr;  // one of m_pass_sets
    CRenderPass* m_passes[action::k_render_pass_count] = {};
    CRenderPass* m_pass_sets[action::k_pass_set_count][action::k_render_pass_count] = {};
    // repeat pass
    vmk::u32 m_repeat_flags = 0;  // bit 0 active, bit 1 wanted
    vmk::s32 m_repeat_count = 0;
    // list heads
    CActionLink m_update_list;
    CActionLink m_delete_list;
    CDrawGroupLink m_all_draw_groups;
    CDrawEntryLink m_all_draw_entries;
    // per-pass entries
    vmk::u32 m_persistent_count[action::k_render_pass_count] = {};
    CDrawEntry* m_persistent[action::k_render_pass_count][action::k_pass_entry_capacity] = {};
    vmk::u32 m_current_count[action::k_render_pass_count] = {};
    CDrawEntry* m_current[action::k_render_pass_count][action::k_pass_entry_capacity] = {};
    // fade pass
    vmk::s32 m_fade_mode = 0;
    float m_fade_elapsed = 0.0f;
    float m_fade_duration = 0.0f;
    float m_fade_start = 0.0f;
    float m_fade_value = 0.0f;
    float m_fade_target = 1.0f;
    float m_view_eye[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_view_target[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float m_view_up[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    vmk::s32 m_repeat_fov = 9102;
    float m_repeat_near = 0.1f;
    float m_repeat_far = 1000.0f;
    // locks
    vmk::lock_word m_main_lock{0};
    vmk::lock_word m_pass_locks[action::k_render_pass_count] = {};
    vmk::lock_word m_update_lock{0};
    vmk::lock_word m_delete_lock{0};
    vmk::lock_word m_draw_group_lock{0};
    vmk::lock_word m_draw_entry_lock{0};
    // state callbacks (first registered last)
    action::link<StateCallback> m_state_callbacks;
    // input: the manager's own pad listener (pad slot 8)
    CSixaxisListenerBase* m_pad_listener = nullptr;
    // the entry the constructor registers
    StateCallback* m_default_callback = nullptr;

    // Walks in progress over the update list (forward) and the deletion list
    // (backward); see the file comment.
    action::list_cursor* m_update_cursors = nullptr;
    action::list_cursor* m_delete_cursors = nullptr;

private:
    static vmk::s32 clamp_group(vmk::s32 g) {
        return g >= 0 && g < action::k_time_group_count ? g : 0;
    }
    // Takes the action out of the update list, moving the cursors on.
    void unlink_update(CActionBase* action);
    void unlink_deletion(CActionBase* action);
    void destroy(CActionBase* action);

    static inline std::atomic<CActionManager*> s_instance{nullptr};
};

namespace action {

// The standing jobs that call the action passes in their phases (8, 16, 22,
// 26, 30, 37) — what the running game mode does; the first three skip the
// second pass of a repeat frame. Used by the application until the game modes
// come; returns false when the scheduler is not running.
bool create_pass_jobs(CActionManager& manager);
void delete_pass_jobs();

// The action framework's seam provider (src/action/action_service.h): the
// manager's frame, live actions, game states and system pause, forwarded to
// the live manager (each operation answers as the default does while there is
// none). Lives as long as the program.
service& manager_service();

}  // namespace action
