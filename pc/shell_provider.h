// The shell's seam provider (src/action/shell_service.h): the action manager's view of
// the display manager and the graphics settings (the frame-rate mode and
// dynamic_rs settings, the half-rate flag, the frame flag that the frame end
// toggles at half rate, the dynamic-resolution flag, the display-changed
// byte, the focus byte and the frame timing), and the mouse's (the window
// mode and the picture's margins).
//
// What the display manager has no field for (the switched flag) the provider
// keeps itself. It is installed at application start-up with the other
// providers (pc/seams.h) and lives as long as the program.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/action/shell_service.h"

class CDisplayManager;
class GraphicSettings;

namespace pc {

class shell_provider final : public shell::service {
public:
    shell_provider(CDisplayManager& display, GraphicSettings& settings)
        : display_(display), settings_(settings) {}

    vmk::s32 fps_mode() override;
    vmk::s32 dynamic_rs() override;
    bool half_rate() override;
    bool frame_flag() override;
    void set_frame_flag(bool on) override;
    bool dynamic_resolution() override;
    void set_dynamic_resolution(bool on) override;
    vmk::u32 display_change() override;
    bool has_focus() override;
    // The render core's stamp of the last threaded hand-off while dynamic
    // resolution is set up; 0 before the first.
    vmk::u64 frame_start() override;
    // Kept while no frame has been stamped yet (the stamp is still 0).
    void set_last_frame_time(float seconds) override;
    bool switched() override { return switched_.load(std::memory_order_relaxed); }
    void set_switched() override { switched_.store(true, std::memory_order_relaxed); }
    // From the applied resolution's aspect.
    float ui_wide_offset() override;
    vmk::s32 window_mode() override;
    // From the applied target aspect and the screen (pc/screen_aspect.h).
    void picture_margins(float* horizontal, float* vertical) override;

private:
    CDisplayManager& display_;
    GraphicSettings& settings_;
    std::atomic<bool> switched_{false};
};

// The 2D layout's horizontal offset for a display of width x height: aspect x
// 360 - 640 when wider than 16:9, else 0 (also for an unknown size).
float wide_offset_for(vmk::s32 width, vmk::s32 height);

// The margins of a picture of `target_aspect` shown on a screen of
// `screen_aspect`, as shares of the screen's width and height on each side:
// pillars when the screen is wider, letterbox bars when it is narrower; none
// for an unset (0) or unreadable aspect.
void picture_margin_shares(float target_aspect, float screen_aspect, float* horizontal,
                           float* vertical);

// The provider over CDisplayManager::Instance() and GraphicSettings::Instance().
shell_provider& the_shell_provider();

}  // namespace pc
