// Display-mode calls of the graphics system: full-screen state, window mode
// and display mode through the device layer, with the context's copy of the
// back-buffer size kept current, and the present interval.
//
// Main thread, between frames. Without a device layer (no device object with
// an immediate context, or no device calls installed) the calls return 0 and
// change nothing; a failing device call leaves the size copy as it was.
#pragma once

#include "engine/core/types.h"
#include "engine/tvmx/device.h"

namespace vmk {

inline constexpr u32 k_max_present_interval = 4;

// Forwards a display mode; on success the screen size follows the device.
result gs_apply_display_mode(const tvmx_mode_request& request, bool keep_position);
// Between full screen and a window; on success the screen size follows.
result gs_toggle_fullscreen();
// Full-screen state from the low byte of `on`; the buffers follow the swap
// chain, the screen size copy does not.
result gs_set_fullscreen_state(u32 on);
// Applies the display settings for window mode `mode`; on success the screen
// size follows the device.
result gs_set_window_mode(u32 mode);
// Stores min(interval, 4): the previous interval.
u32 gs_set_present_interval(u32 interval);

}  // namespace vmk
