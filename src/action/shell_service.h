// The application shell's seam: what the action manager's frame-level
// operations (frame begin, game states, the draw phase, the frame end) and the
// mouse ask of the display manager and the graphics settings.
//
// The shell installs its provider at application start-up, over the display
// manager and the graphics settings; the provider keeps the requests that the
// display manager has no field for (dynamic-resolution change and reset, the
// resolution-switch request, the switched flag). Until then the default
// stands in: 60 frames a second, no dynamic resolution, no half rate, the
// focus held, no display change, no switch, a 16:9 layout without margins, a
// window; writes are dropped. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace shell {

class service {
public:
    virtual ~service() = default;

    // Graphics settings, applied values: fps_mode (0 = 30 frames a second) and
    // dynamic_rs (1 = dynamic resolution allowed).
    virtual vmk::s32 fps_mode() { return 1; }
    virtual vmk::s32 dynamic_rs() { return 0; }
    // Re-applies the resolution and the render scale (after a resolution switch).
    virtual void apply_resolution_and_scale() {}

    // Display manager: the half-rate flag (set by the frame pacing).
    virtual bool half_rate() { return false; }
    // The frame flag (toggled by the frame end at half rate).
    virtual bool frame_flag() { return false; }
    virtual void set_frame_flag(bool /*on*/) {}
    // The dynamic-resolution flag.
    virtual bool dynamic_resolution() { return false; }
    virtual void set_dynamic_resolution(bool /*on*/) {}
    // Its change flag and reset flag (set by the frame end's decision).
    virtual void set_dynamic_change() {}
    virtual void set_dynamic_reset() {}
    // The display-change word (non-zero after a display change).
    virtual vmk::u32 display_change() { return 0; }
    // The focus flag.
    virtual bool has_focus() { return true; }
    // Performance-counter stamp of the frame start, and the last frame's length.
    virtual vmk::u64 frame_start() { return 0; }
    virtual void set_last_frame_time(float /*seconds*/) {}
    // A pending resolution switch: answers it and clears the request.
    virtual bool take_resolution_switch() { return false; }
    // The switched flag and the presented word.
    virtual bool switched() { return false; }
    virtual void set_switched() {}
    virtual void set_presented(vmk::u32 /*value*/) {}
    // The horizontal offset of the 2D layout on displays wider than 16:9
    // (aspect x 360 - 640; 0 on 16:9 and narrower displays).
    virtual float ui_wide_offset() { return 0.0f; }
    // Graphics settings, applied value: 0 full screen, 1 windowed, 2 borderless.
    virtual vmk::s32 window_mode() { return 1; }
    // The letterbox or pillarbox margins of the picture on each side, as a
    // share of the screen's width and height (0 when the screen has the
    // target aspect).
    virtual void picture_margins(float* horizontal, float* vertical) {
        *horizontal = 0.0f;
        *vertical = 0.0f;
    }
};

inline constinit vmk::service_slot<service> g_seam{"pc: display manager and settings"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace shell
