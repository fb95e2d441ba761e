// The pad layer's seam: what the frame core and the shell ask of it. Start-up
// with the number of pad slots and the program's instance and main window,
// shutdown, the per-frame sending of changed vibration values, and the decide
// and cancel buttons the platform service assigns.
//
// The pad layer in turn asks the program for the display facts the mouse
// needs (pad_display below), which the shell answers.
//
// Callers use the free functions below. Until the pad layer installs its
// provider the default stands in: no pads, nothing to send. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {

class pad_service {
public:
    virtual ~pad_service() = default;
    // Starts the pad layer with `pad_count` slots; 0 or a failure status.
    virtual result start(u32 /*pad_count*/, u64 /*instance*/, u64 /*window*/) { return k_ok; }
    virtual void shutdown() {}
    // Sends the changed motor values of every pad (`flags` 0).
    virtual void send_vibration(u32 /*flags*/) {}
    // Assigns the decide and cancel buttons (button indices).
    virtual void set_decide_cancel(u32 /*decide*/, u32 /*cancel*/) {}
};

namespace pad_detail {
inline constinit service_slot<pad_service> g_seam{"engine/pad: pad layer"};
}  // namespace pad_detail

inline pad_service& pad_seam() { return pad_detail::g_seam.get(); }
// Installs `service` (null restores the default); returns the previous one,
// null when that was the default.
inline pad_service* pad_seam_install(pad_service* service) {
    return pad_detail::g_seam.install(service);
}

inline result pad_start(u32 pad_count, u64 instance, u64 window) {
    return pad_seam().start(pad_count, instance, window);
}
inline void pad_shutdown() { pad_seam().shutdown(); }
inline void pad_send_vibration(u32 flags) { pad_seam().send_vibration(flags); }
inline void pad_set_decide_cancel(u32 decide, u32 cancel) {
    pad_seam().set_decide_cancel(decide, cancel);
}

// What the mouse update asks of the display settings: the window mode
// applied (0 full screen, 1 windowed, 2 borderless) and the picture's margins
// as shares of the client's width and height. The default: windowed, no
// margins. The program installs the shell's answers.
class pad_display {
public:
    virtual ~pad_display() = default;
    virtual s32 window_mode() { return 1; }
    virtual void picture_margins(float* horizontal, float* vertical) {
        *horizontal = 0.0f;
        *vertical = 0.0f;
    }
};

namespace pad_detail {
inline constinit service_slot<pad_display> g_display{"engine/pad: display facts"};
}  // namespace pad_detail

inline pad_display& pad_display_seam() { return pad_detail::g_display.get(); }
inline pad_display* pad_display_install(pad_display* display) {
    return pad_detail::g_display.install(display);
}

}  // namespace vmk
