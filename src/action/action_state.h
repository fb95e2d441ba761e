// Game states, render-pass sets, the repeat pass and the draw phase of the
// action manager: the values and helpers beside its operations.
//
// Game states 0-31 sit on a 16-deep stack whose top entry is the current
// state; requests are queued during a frame and applied at the next frame
// begin. An action runs while its group mask shares a bit with the mask of the
// current state. The stack and the queue are bounded: a push at the top
// overwrites the top entry, a pop that would empty the stack and a request
// beyond the queue's 16 entries are refused; each of these asserts.
#pragma once

#include "engine/core/types.h"
#include "src/render/render_service.h"

class CActionManager;

namespace action {

// Game states the manager itself knows.
inline constexpr vmk::s32 k_state_normal = 0;
inline constexpr vmk::s32 k_state_system = 4;  // system suspension
inline constexpr vmk::s32 k_state_wait = 9;    // waiting for the stage
inline constexpr vmk::s32 k_state_pause = 13;
inline constexpr vmk::s32 k_state_suspension = 14;  // suspension marker
inline constexpr vmk::s32 k_state_reenter = 15;     // enter the top state again
// States 1, 2, 5, 8 and 9 freeze the world (hold the game clock).
inline constexpr vmk::u32 k_frozen_states = 0x326;
inline constexpr vmk::u32 k_state_pause_bit = 0x2000;  // state 13 in the state mask

// Wait-state flags.
inline constexpr vmk::u8 k_wait_requested = 0x1;
inline constexpr vmk::u8 k_wait_may_leave = 0x2;

// Repeat flags.
inline constexpr vmk::u32 k_repeat_active = 0x1;
inline constexpr vmk::u32 k_repeat_wanted = 0x2;

// Render targets used by number.
inline constexpr vmk::s32 k_target_output = 35;
inline constexpr vmk::s32 k_target_still_half = 58;
inline constexpr vmk::s32 k_target_blur_a = 60;
inline constexpr vmk::s32 k_target_blur_b = 62;
inline constexpr vmk::s32 k_target_scene = 137;
inline constexpr vmk::s32 k_target_still = 138;

// Type ids the state and draw code look up.
inline constexpr vmk::s32 k_type_stage = 8;
inline constexpr vmk::s32 k_type_message = 41;
inline constexpr vmk::s32 k_type_pause_manager = 50;
inline constexpr vmk::s32 k_type_select_pause = 109;
inline constexpr vmk::s32 k_type_interruption = 353;

// Running sequence types that draw only the 2D pass.
inline constexpr bool is_2d_only_sequence(vmk::s32 type) {
    return type == 240 || type == 241 || type == 244;
}

// The pass ids of pass set `set` (k_pass_set_*), in drawing order; null for a
// set outside 0-4. `count` receives the number of ids.
const vmk::s8* pass_set_passes(vmk::s32 set, vmk::s32* count);

// What the manager's constructor and destructor do for these sources: the 26
// render passes and the five pass sets, the normal set selected, and the
// default state callback registered, the pad listener made and attached to
// pad slot 8 (each only once); and their release.
void setup_frame_parts(CActionManager& manager);
void release_frame_parts(CActionManager& manager);

// The default state callback: counts the pause nesting (shared with the
// system pause), pauses and resumes sound around state 13.
void default_state_callback(vmk::s32 old_state, vmk::s32 new_state);
vmk::s32 pause_nesting();
void reset_pause_nesting();

// Asks the frame-copy action (type 51), when live, to copy the picture.
void request_frame_copy(CActionManager& manager);

// The repeat pass's camera and fade (part of the physics set-up in phase 16,
// run while the repeat is active, in both passes).
void ExecRepeatSetup(CActionManager& manager);

// The normalised weights w0 ... w5 of the still picture's 11-tap blur.
void still_picture_weights(float* weights);
// The band of the repeat fade at fade value `value` on a w x h target.
void repeat_fade_quad(float value, float w, float h, render::fade_vertex* quad);

}  // namespace action
