// Values and helpers of the action manager's frame end.
#pragma once

#include "engine/core/types.h"

class CActionManager;

namespace action {

// Type ids the frame end looks up.
inline constexpr vmk::s32 k_type_common_screen = 39;
inline constexpr vmk::s32 k_type_movie = 69;
inline constexpr vmk::s32 k_type_loading = 74;
inline constexpr vmk::s32 k_type_chapter_title = 75;
inline constexpr vmk::s32 k_type_staff_roll = 102;
inline constexpr vmk::s32 k_type_pause_root = 110;

inline constexpr vmk::s32 k_movie_playing = 2;
inline constexpr vmk::u32 k_loading_showing = 0x20000000;
// The graphics layer's scene that is presented with the normal value.
inline constexpr vmk::u32 k_scene_normal_present = 0x1100006;

// States during which the game frames (1, 2, 4, 5, 13, 14) and the play
// frames (4, 13, 14) stand still.
inline constexpr vmk::u32 k_game_frame_stop_states = 0x6036;
inline constexpr vmk::u32 k_play_frame_stop_states = 0x6010;

// Whether this frame is presented with the graphics system's normal value
// (else its alternative one).
bool presents_normal(CActionManager& manager);

// The render-target set of dynamic resolution (1 or 2; alternates on every
// resolution switch), and its reset to 1.
vmk::s32 render_target_set();
void reset_render_target_set();

}  // namespace action
