// The frame tick: the one function the main loop calls once per pass. It
// services the platform, the input and sound layers, lets the action manager
// begin its frame, applies the clock request and a pending mode switch,
// selects the input context, manages the device-choice prompt, runs the
// engine's and the mode's action controllers, runs the frame phases (0-35 and
// 37, a second time when the action manager's repeat pass asks for it; then 38
// and 39 on the calling thread; never 36), and updates the frame clock. The
// scheduler's frame marks (phase_frame_begin / _end) enclose all of it, so the
// time between two ticks counts as the threads' idle time.
//
// The tick, the mode record and the prompt state belong to the main thread.
#pragma once

#include "engine/core/types.h"
#include "src/core/game_mode.h"
#include "src/device/input_service.h"

class CActionCommonPopupBase;

namespace vmk {
class csl_action_ctrl;
}

namespace core {

// The top-level mode record.
struct mode_record {
    vmk::s32 current = k_mode_none;  // id of the live mode, -1 for none
    game_mode* mode = nullptr;       // the live mode object
    vmk::s32 pending = k_mode_none;  // requested id, -1 for none
    vmk::u64 pending_argument = 0;
};
mode_record& modes();

// The table row of a mode id; null outside 0-2.
const game_mode_row* mode_row(vmk::s32 id);

// Stores the request; the switch happens at the next tick.
void request_mode(vmk::s32 id, vmk::u64 argument);

// Ends the live mode, if any: every action of its controller is deleted, it is
// shut down and deleted; the current id becomes -1.
void end_mode();

// The engine action controller (made by core::init).
vmk::csl_action_ctrl* engine_action_controller();
void set_engine_action_controller(vmk::csl_action_ctrl* controller);

// The device-choice prompt's state.
inline constexpr vmk::u32 k_prompt_block_frames = 60;
inline constexpr vmk::u32 k_prompt_block_frames_half_rate = 30;
inline constexpr vmk::s32 k_prompt_popup_kind = 27;
inline constexpr vmk::u32 k_prompt_popup_flags = 7;
inline constexpr vmk::u32 k_prompt_sound_cue = 0x10000;

struct prompt_state {
    CActionCommonPopupBase* prompt = nullptr;  // the open prompt
    vmk::u8 open = 0;
    vmk::u8 rearm = 0;
    vmk::s32 countdown = 0;
};
prompt_state& device_prompt();

// The input context last handed to the keyboard bindings ((65, 65) before the
// first), and the mouse-mode flag.
input::input_context current_input_context();
vmk::s32 mouse_mode();

// One frame: 0 to go on, E_FAIL once the quit request is ready.
vmk::result frame_tick();

// The tick's own state (mode record, context, prompt, mouse mode) back to its
// start-up values; the live mode, if any, is forgotten, not deleted. For tests.
void reset_tick_state();

}  // namespace core
