// Vibration as game code uses it: patterns of the loaded pattern file played
// on channels 0-6 while the vibration action (type 253) is live, advanced
// once a frame by half the action manager's frame step.
#pragma once

#include "engine/core/types.h"

inline constexpr vmk::s32 k_type_vibration_action = 253;

// Takes a copy of parameters.bin and indexes it (a refused file leaves no
// pattern file); unloading clears the motors of every active channel.
void vibration_load(const vmk::u8* data, vmk::u64 size, const char* name);
void vibration_unload();
// Plays `pattern` on `channel` unless the channel plays one of the same or a
// higher priority; the two middle arguments are not used.
void vibration_play(vmk::s32 pattern, vmk::s32 priority, vmk::s32 unused1, vmk::s32 unused2,
                    vmk::s32 channel);
void vibration_stop(vmk::s32 channel);
// The frame's step (after the pad slots).
void vibration_update();
