// The screen aspect and how the game's 2D layout, authored for a 1280 x 720
// screen (16:9), sits on the real back buffer.
//
// The screen is the graphics system's screen-size record, floored at
// 800 x 600 and truncated to whole pixels; without the graphics system's main
// object (a headless run) it is 800 x 600. Main thread.
#pragma once

#include "engine/core/types.h"

namespace pc {

inline constexpr float k_layout_width = 1280.0f;
inline constexpr float k_layout_height = 720.0f;
inline constexpr float k_layout_aspect = 1.7777778f;  // 16:9
inline constexpr float k_min_screen_width = 800.0f;
inline constexpr float k_min_screen_height = 600.0f;

// The back buffer's width and height in whole pixels, at least 800 x 600.
struct screen_extent {
    float width = k_min_screen_width;
    float height = k_min_screen_height;
};
screen_extent floored_screen();

// Floored screen width / height (a 640 x 480 screen gives 800 / 600).
float screen_aspect();

// Half the extra width, in layout pixels, of a 720-high layout on a screen
// wider than 16:9 (screen_aspect x 360 - 640), else 0.
float ui_wide_offset();

// Tells the cameras the display's aspect (width / height) they build their
// projections with. A size with a zero side (a minimised window) changes
// nothing. Called wherever the back buffer takes a new size.
void publish_display_aspect(vmk::u32 width, vmk::u32 height);

}  // namespace pc
