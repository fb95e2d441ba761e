// The side bars: decorative bars over the strips of the back buffer that the
// 1280 x 720 layout leaves free when the screen's aspect differs from the
// target aspect of the graphics settings: pillars at the sides of a wider
// screen, letterbox bars above and below a narrower one. The bars fade in and
// out (fade level 0 to 2, five units a second); a scene rule decides where
// pillars are wanted, letterbox bars are always drawn.
//
// Main thread (the frame's 2D pass): every flag here is a plain byte written
// and read there. The bars draw through the 2D seam (src/ui/ui_service.h).
#pragma once

#include "engine/core/types.h"

namespace pc {

struct side_bar_state {
    vmk::u8 enabled = 1;         // SetEnabled / IsEnabled
    vmk::u8 wanted = 0;          // the last result of UpdateWanted
    vmk::u8 talk_request = 0;    // raised by the message interpreter for talk scenes
    float fade = 0.0f;           // 0 to 2; alpha follows min(fade, 1)
    float pillar_width = 0.0f;   // sizes drawn this frame, 0 when none
    float letter_height = 0.0f;  // (screen units)
};

extern constinit side_bar_state g_side_bars;

// Action types whose life decides whether a scene shows the bars.
inline constexpr vmk::u32 k_side_bar_hiding_actions[] = {
    378, 379, 373, 374, 372, 375, 366, 396, 370, 381, 371, 382, 384, 391, 392, 388, 368, 380, 394};
inline constexpr vmk::u32 k_side_bar_hiding_action_off_stage = 390;  // hides except on stage 157
inline constexpr vmk::s32 k_side_bar_stage_kept = 157;
inline constexpr vmk::u32 k_side_bar_showing_actions[] = {345, 322, 300, 89, 90,
                                                          386, 206, 291, 283};
inline constexpr vmk::s32 k_side_bar_stage_shown = 59;
inline constexpr vmk::u32 k_side_bar_gate_action = 261;  // with 111 alive: full fade at once
inline constexpr vmk::u32 k_side_bar_forcing_actions[] = {110, 111, 397, 87, 72, 86, 192, 214};
inline constexpr vmk::u32 k_side_bar_veto_action = 364;  // keeps bars only with 111 alive
inline constexpr vmk::u32 k_side_bar_keeper_action = 111;

// The bar texture's own aspect (4:3).
inline constexpr float k_side_bar_texture_aspect = 1.333333f;
inline constexpr float k_side_bar_fade_rate = 5.0f;  // fade units per second
inline constexpr float k_side_bar_fade_max = 2.0f;
inline constexpr vmk::u32 k_side_bar_depth_state = 3;

}  // namespace pc

class SideBars {
public:
    static void SetEnabled(bool enabled);
    static bool IsEnabled();
    static bool IsWanted();
    static void RequestForTalk();
    static void ClearTalkRequest();

    // Whether this frame's scene wants the pillars (stored for IsWanted):
    // never when the screen has the target aspect (within 2^-23); otherwise by
    // the running sequence, its stage, the live actions and the talk request.
    static bool UpdateWanted();

    // Sizes of the bars the current screen needs, in back-buffer pixels of the
    // floored screen (pillar width, letter height; 0 when none). In layout
    // units, a screen flatter than 16:9 scales the horizontal size by
    // 720 / height, any other the vertical size by 1280 / width.
    static void GetSize(float* horizontal, float* vertical, bool layout_units);

    // Once a frame, with the output area in screen units: steps the fade and
    // draws the bars (two triangle lists of 6 vertices each).
    static void Draw(float x, float y, float width, float height);
};
