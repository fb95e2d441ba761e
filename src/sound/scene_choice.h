// Which sound scene applies, and how the sound players read the mix levels.
//
// The scene follows the game situation through the volume preset table, or
// the scene state's override scene while one is set; it is chosen only when
// `snd_scene_update` is called (when a situation changes), never per frame.
// Levels read 0 until the sound definition table has a scene state, so sounds
// stay silent rather than loud. Main thread.
#pragma once

#include "engine/core/types.h"

// Chooses and applies the scene for the current situation (`fade_in`: use
// the scene's fade-in times). The override scene wins when set; without a
// matching preset row the scene stays as it is.
void snd_scene_update(bool fade_in);

namespace snd {

// Effective level of layer `layer` (0-16): 0 without a scene state, when some
// layer is soloed and this one is not, or when it is muted; else its fader's
// current value.
float layer_level(vmk::u32 layer);
// Every layer's level as layer_level gives it, read in one pass.
void layer_levels(float (&out)[17]);
// Layer 0 read as the master level: its mute bit only (solo is not applied).
float master_level();
// Effective level of cue-sheet row `row`, with the rows' mute and solo bits.
float row_volume(vmk::s32 row);
// The row's flag word; 0 out of range or without a scene state.
vmk::u32 row_flags(vmk::s32 row);

}  // namespace snd
