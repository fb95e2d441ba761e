// Frame rates published for every subsystem, and the request values of the
// action manager's time-step queue.
//
// The frame ratio is frames per second / 60 (1.0 at 60 frames a second); the
// frame multiplier is 60 / frames per second, 2.0 while the game runs at half
// rate. The frame begin writes both on the main thread; game code reads them
// from any thread, so each is one atomic value.
#pragma once

#include "engine/core/types.h"

namespace action {

// Time-step queue entry: pop (any other value pushes that step).
inline constexpr vmk::s32 k_step_pop = -1;
// The top index of the step stack: pushes beyond it overwrite the top entry.
inline constexpr vmk::s32 k_step_stack_top = 31;
// 9.8 / 3600 as a float: the gravity step of one sixtieth of a second.
inline constexpr float k_gravity_per_step2 = 0.0027222224f;
// The frame-copy action, asked to copy the picture when the game stops.
inline constexpr vmk::s32 k_type_frame_copy = 51;

float GetFrameRatio();
// Overwrites the frame ratio (the minigame module bridge does).
void SetFrameRatio(float ratio);
float GetFrameMultiplier();

}  // namespace action
