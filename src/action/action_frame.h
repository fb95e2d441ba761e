// What the frame tick and the shell ask of the action manager: the steps of
// its frame, its input-context poll, its repeat pass, the frame result, the
// live-action queries, the common popups of the device-choice prompt, and the
// game-state words the phase scheduler reads.
//
// The action manager installs its own service when it is created (and removes
// it when it is deleted). Until then the null service stands in: every frame
// step does nothing, no action is live, the frame asks for no input context
// and no repeat, and the frame result reports the quit request of the system
// utilities, as the action manager's does.
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"
#include "src/device/input_frame.h"
#include "src/system_utility/system_utility.h"

class CActionCommonPopupBase;

namespace action {

// Type ids the shell and the tick look up.
inline constexpr vmk::u32 k_type_first_load = 104;    // resident-data loader
inline constexpr vmk::u32 k_type_popup_device = 398;  // common popup (device choice blocked)
inline constexpr vmk::u32 k_type_popup_choice = 401;  // the device-choice prompt

class frame_service {
public:
    virtual ~frame_service() = default;

    // True while an action manager exists.
    virtual bool Exists() { return false; }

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
    // 0 to go on; E_FAIL once the quit request is ready.
    virtual vmk::result GetFrameResult() {
        return system_utility::quit_ready() ? vmk::k_fail : vmk::k_ok;
    }

    // True when an action of `type_id` is live.
    virtual bool IsLive(vmk::u32 /*type_id*/) { return false; }
    // The resident-data loader (type 104), when live, releases its data.
    virtual void ReleaseResidentData() {}

    // Common popups: push one of `type_id` (null when none could be made),
    // open it, and ask whether it has left the popup stack.
    virtual CActionCommonPopupBase* PopupPush(vmk::u32 /*type_id*/, vmk::s32 /*value*/,
                                              vmk::u32 /*flags*/) {
        return nullptr;
    }
    virtual void PopupOpen(CActionCommonPopupBase* /*popup*/, vmk::s32 /*kind*/, vmk::s32 /*value*/,
                           vmk::u32 /*flags*/) {}
    virtual bool PopupIsClosed(CActionCommonPopupBase* /*popup*/) { return true; }

    // The game-state mask (bit n: state n on the stack) and whether a profiling
    // snapshot is asked for at the next phase reset.
    virtual vmk::u32 StateMask() { return 0; }
    virtual bool SnapshotRequested() { return false; }
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

}  // namespace action
