// The display manager's seam for the device layer: what device creation,
// present pacing and the window-mode changes ask of the display manager (the
// window's set-up for the configured mode, the outputs and their mode lists,
// the current mode, the frame-rate settings, the half-rate flag, the busy
// flag of a mode change, window placement).
//
// The shell installs its provider over the display manager at start-up. Until
// then the default stands in: one output (adapter 0, output 0) at 1280 x 720
// and 60 Hz with no name, a window (mode 1), 60 frames a second, no dynamic
// resolution, no half rate, no configured position; the window set-up answers
// 0 and writes are dropped. Main thread, except `half_rate`/`set_half_rate`
// (the presenting thread; the provider exchanges the flag atomically) and the
// pacing settings read by the presenting thread. Install as
// engine/core/service_slot.h says.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/service_slot.h"
#include "platform/window/window.h"

namespace shell {

// A display mode with its window mode and output (the device layer's mode
// request has this layout).
struct display_mode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_numerator = 0;
    std::uint32_t refresh_denominator = 0;
    std::uint32_t window_mode = 0;  // 0 full screen, 1 windowed, 2 borderless
    std::uint32_t adapter = 0;
    std::uint32_t output = 0;
    friend bool operator==(const display_mode&, const display_mode&) = default;
};

// One output of an adapter: its desktop rectangle and device name.
struct display_output {
    platform::window::rect desktop;
    char16_t device_name[32] = {};
};

class display_service {
public:
    virtual ~display_service() = default;

    // Places the window for the configured window mode: 0, or the failure.
    virtual std::uint32_t init_window_mode() { return 0; }
    // Output `output` of adapter `adapter`; false when there is none.
    virtual bool output_record(std::uint32_t adapter, std::uint32_t output, display_output* out) {
        if (adapter != 0 || output != 0) {
            return false;
        }
        *out = display_output{};
        out->desktop = {0, 0, 1280, 720};
        return true;
    }
    // The number of outputs of an adapter.
    virtual std::uint32_t output_count(std::uint32_t adapter) { return adapter == 0 ? 1 : 0; }
    // Keeps the 32-byte creation parameter block of the device.
    virtual void remember_creation_params(const void* /*block32*/) {}
    // The mode in force, and its replacement after a successful change.
    virtual display_mode current_mode() { return {1280, 720, 60, 1, 1, 0, 0}; }
    virtual void set_current_mode(const display_mode& /*mode*/) {}

    // Settings read by the frame pacing: fps_mode (0 = 30, 1 = 60, 2 =
    // adaptive) and dynamic resolution.
    virtual std::int32_t frame_rate_mode() { return 1; }
    virtual bool dynamic_resolution() { return false; }
    // The half-rate flag (the game's time step reads it).
    virtual bool half_rate() { return false; }
    virtual void set_half_rate(bool /*on*/) {}
    // The lower of the current refresh rates of the window's monitor and of
    // the primary monitor, interlaced modes doubled.
    virtual float monitor_refresh_rate() { return 60.0f; }

    // Settings read by the window-mode changes: the full-screen style (0
    // exclusive, 1 borderless), the configured full-screen resolution and the
    // configured window position ((0, 0): none).
    virtual std::int32_t fullscreen_style() { return 0; }
    virtual void configured_fullscreen_size(std::uint32_t* width, std::uint32_t* height) {
        *width = 1280;
        *height = 720;
    }
    virtual void configured_window_position(std::int32_t* x, std::int32_t* y) {
        *x = 0;
        *y = 0;
    }
    // Set while a mode change runs.
    virtual void set_busy(bool /*on*/) {}
    // The window's frame corner that centres a client area of width x height
    // on output `output` of adapter 0.
    virtual void windowed_position(std::uint32_t /*output*/, std::uint32_t width,
                                   std::uint32_t height, std::int32_t* x, std::int32_t* y) {
        *x = (1280 - static_cast<std::int32_t>(width)) / 2;
        *y = (720 - static_cast<std::int32_t>(height)) / 2;
    }
    // Places the window's frame corner at (x, y) with a client area of
    // width x height and shows it.
    virtual void place_window(platform::window::handle /*window*/, std::int32_t /*x*/,
                              std::int32_t /*y*/, std::uint32_t /*width*/,
                              std::uint32_t /*height*/) {}
    // The full-screen modes of an output; false when there is no such output.
    virtual bool mode_list(std::uint32_t /*adapter*/, std::uint32_t /*output*/,
                           std::vector<display_mode>* /*out*/) {
        return false;
    }
    // The first native (desktop) mode of an output; false when there is none.
    virtual bool native_mode(std::uint32_t /*adapter*/, std::uint32_t /*output*/,
                             display_mode* /*out*/) {
        return false;
    }
    // A mode equal to `request` in an output's list, and the closest one.
    virtual bool find_mode(std::uint32_t /*adapter*/, std::uint32_t /*output*/,
                           const display_mode& /*request*/, display_mode* /*out*/) {
        return false;
    }
    virtual bool find_closest_mode(std::uint32_t /*adapter*/, std::uint32_t /*output*/,
                                   const display_mode& /*request*/, display_mode* /*out*/) {
        return false;
    }
};

inline constinit vmk::service_slot<display_service> g_display_seam{
    "pc: display manager for the device layer"};

inline display_service& display_seam() { return g_display_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline display_service* install_display_seam(display_service* s) {
    return g_display_seam.install(s);
}

}  // namespace shell
