// The action manager's view of the display manager and the graphics settings:
// the frame-rate mode and dynamic_rs settings, the half-rate flag, the frame
// flag that the frame end toggles at half rate, the dynamic-resolution flag,
// the display-changed byte, the focus byte and the frame timing.
//
// What the display manager does not keep (the dynamic-resolution change and
// reset requests, the resolution-switch request, the switched flag) stays
// with the action side's default service.
//
// The application installs it once the display manager and the graphics
// settings are up, and removes it before they go.
#pragma once

#include "engine/core/types.h"
#include "src/action/action_neighbours.h"

class CDisplayManager;
class GraphicSettings;

namespace pc {

class action_display final : public action::display_service {
public:
    action_display(CDisplayManager& display, GraphicSettings& settings)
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
    vmk::u64 frame_start() override;
    // Kept while no frame has been stamped yet (the counter is still 0).
    void set_last_frame_time(float seconds) override;

private:
    CDisplayManager& display_;
    GraphicSettings& settings_;
};

// Installs the service over CDisplayManager::Instance() and
// GraphicSettings::Instance() (again: nothing), and removes it. Main thread,
// while no frame runs.
void install_action_display();
void remove_action_display();

}  // namespace pc
