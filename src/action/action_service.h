// The action framework's seam: what the frame tick, the shell and the system
// utilities ask of the action manager (`action::service`), and what the
// manager asks of the action classes that come with later subsystems
// (`action::classes`).
//
// `service` (provider: the action manager, installed at application start-up
// and forwarding to the manager while one exists):
// - the steps of the frame, its input-context poll, its repeat pass and the
//   frame result; the live-action queries; the game-state words the phase
//   scheduler reads;
// - the system pause's enter and leave;
// - the common popups: their stack, and push, open, text and result buffer
//   of one popup.
// `classes` (provider: the action classes, as they are built): the inner data
// of single live actions the manager reads or tells, each operation taking
// the live action (the manager has already checked that one of that type id
// is live).
//
// Until they are installed the defaults stand in: every frame step does
// nothing, no action is live, the frame asks for no input context and no
// repeat and goes on, no popup can be made; no action class answers. Install
// as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "src/device/input_service.h"

class CActionBase;
class CActionCommonPopupBase;
class movie_slot_table;

namespace action {

// Type ids the shell and the tick look up.
inline constexpr vmk::u32 k_type_first_load = 104;    // resident-data loader
inline constexpr vmk::u32 k_type_popup_device = 398;  // common popup (device choice blocked)
inline constexpr vmk::u32 k_type_popup_choice = 401;  // the device-choice prompt
inline constexpr vmk::u32 k_type_stage_lighting = 129;

class service {
public:
    virtual ~service() = default;

    // True while an action manager exists.
    virtual bool Exists() { return false; }

    // ---- the frame (main thread) ----
    // Frame begin: timing, then deferred deletions, time scales, the time-step
    // stack and state requests.
    virtual void BeginFrameTiming() {}
    virtual void BeginFrame() {}
    // The input context the live actions ask for, `fallback` when none asks.
    virtual input::input_context PollInputContext(const input::input_context& fallback) {
        return fallback;
    }
    virtual bool IsHalfRate() { return false; }
    // Before the passes: the frame services, then the repeat flags.
    virtual void ServiceFrame() {}
    virtual void UpdateRepeatFlags() {}
    // Each pass: the render-pass set, then the per-pass lists.
    virtual void SelectPassSet() {}
    virtual void PreparePassLists() {}
    // Bit 0 of the repeat flags; the repeat count (0 after every frame begin).
    virtual bool RepeatActive() { return false; }
    virtual vmk::u32 RepeatCount() { return 0; }
    // Ends the first of two passes (copies the picture, counts the repeat).
    virtual void EndFirstPass() {}
    virtual void EndPasses() {}
    virtual void EndFrame() {}
    // 0 to go on; E_FAIL once the quit request of the system utilities is
    // ready. With no manager there is nobody to end the frame: 0.
    virtual vmk::result GetFrameResult() { return vmk::k_ok; }

    // ---- live actions and game states ----
    // True when an action of `type_id` is live.
    virtual bool IsLive(vmk::u32 /*type_id*/) { return false; }
    // The live action of `type_id`, or null (for the `classes` operations).
    virtual CActionBase* GetLive(vmk::u32 /*type_id*/) { return nullptr; }
    // The resident-data loader (type 104), when live, releases its data.
    virtual void ReleaseResidentData() {}
    // The game-state mask (bit n: state n on the stack) and whether a profiling
    // snapshot is asked for at the next phase reset.
    virtual vmk::u32 StateMask() { return 0; }
    virtual bool SnapshotRequested() { return false; }

    // ---- the system pause (`CActionManager::EnterSystemPause` / `Leave...`) ----
    virtual void EnterSystemPause() {}
    virtual void LeaveSystemPause() {}

    // ---- common popups ----
    // `CActionCommonPopupBase::CreateStack` / `ReleaseStack` (start-up, teardown).
    virtual void CreatePopupStack() {}
    virtual void ReleasePopupStack() {}
    // Push one of `type_id` (null when none could be made), open it, ask
    // whether it has left the popup stack.
    virtual CActionCommonPopupBase* PopupPush(vmk::u32 /*type_id*/, vmk::s32 /*value*/,
                                              vmk::u32 /*flags*/) {
        return nullptr;
    }
    virtual void PopupOpen(CActionCommonPopupBase* /*popup*/, vmk::s32 /*kind*/, vmk::s32 /*value*/,
                           vmk::u32 /*flags*/) {}
    virtual bool PopupIsClosed(CActionCommonPopupBase* /*popup*/) { return true; }
    virtual void PopupSetMessage(CActionCommonPopupBase* /*popup*/, const char* /*text*/) {}
    virtual void PopupSetInitialText(CActionCommonPopupBase* /*popup*/, const char* /*text*/) {}
    // The popup copies the confirmed text into the buffer, never more than
    // `size` bytes with the terminator.
    virtual void PopupSetResultBuffer(CActionCommonPopupBase* /*popup*/, char* /*buffer*/,
                                      vmk::u32 /*size*/) {}
    virtual void PopupSetLengthValue(CActionCommonPopupBase* /*popup*/, vmk::s32 /*value*/) {}
};

class classes {
public:
    virtual ~classes() = default;

    // 51: the frame copy's request to copy the picture on its next draw.
    virtual void request_frame_copy(CActionBase* /*frame_copy*/) {}
    // 50: whether the pause is restricted; the pause kind.
    virtual bool pause_restricted(CActionBase* /*pause_manager*/) { return false; }
    virtual void set_pause_kind(CActionBase* /*pause_manager*/, vmk::s32 /*kind*/) {}
    // 353: the interruption window's notification.
    virtual void notify_interruption(CActionBase* /*window*/) {}
    // 296: the snowball game is being played.
    virtual bool snowball_playing(CActionBase* /*manager*/) { return false; }
    // 39: the common screen's scene name (null when it has none).
    virtual const char* screen_scene_name(CActionBase* /*screen*/) { return nullptr; }
    // 69: the movie screen's state (2 = playing) and movie path (null: none).
    virtual vmk::s32 movie_state(CActionBase* /*movie*/) { return 0; }
    virtual const char* movie_path(CActionBase* /*movie*/) { return nullptr; }
    // 74: the loading screen's flags while it shows (0 when it does not).
    virtual vmk::u32 loading_flags(CActionBase* /*loading*/) { return 0; }
    // 397: the save menu: opened yet, open in a mode, finished, a slot chosen,
    // the chosen slot, close.
    virtual bool save_menu_opened(CActionBase* /*menu*/) { return false; }
    virtual void save_menu_open(CActionBase* /*menu*/, vmk::s32 /*mode*/) {}
    virtual bool save_menu_finished(CActionBase* /*menu*/) { return true; }
    virtual bool save_menu_slot_chosen(CActionBase* /*menu*/) { return false; }
    virtual vmk::s32 save_menu_selected_slot(CActionBase* /*menu*/) { return 0; }
    virtual void save_menu_close(CActionBase* /*menu*/) {}
    // 129: the stage lighting's shading. `StageLighting::SetShading` copies
    // twelve 4-float vectors (48 floats) into the shading parameters and
    // stores the factor; `ResetShading` restores the built-in defaults and 1.0.
    virtual void set_stage_shading(CActionBase* /*lighting*/, float /*factor*/,
                                   const float* /*vectors*/) {}
    virtual void reset_stage_shading(CActionBase* /*lighting*/) {}
    // 70: the movie action's slot table.
    virtual movie_slot_table* movie_slots(CActionBase* /*movie*/) { return nullptr; }
};

inline constinit vmk::service_slot<service> g_seam{"src/action: action manager"};
inline constinit vmk::service_slot<classes> g_classes_seam{"src/action: action classes"};

inline service& seam() { return g_seam.get(); }
inline classes& classes_seam() { return g_classes_seam.get(); }
// Install `s` (null restores the default); return the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }
inline classes* install_classes_seam(classes* s) { return g_classes_seam.install(s); }

}  // namespace action
