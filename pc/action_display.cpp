#include "pc/action_display.h"

#include "pc/display_manager.h"
#include "pc/graphics_settings.h"

namespace pc {
namespace {

bool g_installed = false;
action::display_service* g_previous = nullptr;

// No allocation: the service lives as long as the display manager does.
action_display& bridge() {
    static action_display b(CDisplayManager::Instance(), GraphicSettings::Instance());
    return b;
}

}  // namespace

vmk::s32 action_display::fps_mode() { return settings_.GetFpsMode(); }
vmk::s32 action_display::dynamic_rs() { return settings_.GetDynamicResolution(); }
bool action_display::half_rate() { return display_.IsHalfRate(); }
bool action_display::frame_flag() { return display_.GetFrameFlag(); }
void action_display::set_frame_flag(bool on) { display_.SetFrameFlag(on); }
bool action_display::dynamic_resolution() { return display_.IsDynamicResolution(); }
void action_display::set_dynamic_resolution(bool on) { display_.SetDynamicResolution(on); }
vmk::u32 action_display::display_change() { return display_.display_changed; }
bool action_display::has_focus() { return display_.focus != 0; }
vmk::u64 action_display::frame_start() { return display_.last_frame_counter; }

void action_display::set_last_frame_time(float seconds) {
    if (display_.last_frame_counter != 0) {
        display_.frame_time = seconds;
    }
}

void install_action_display() {
    if (g_installed) {
        return;
    }
    g_previous = action::install_display_service(&bridge());
    g_installed = true;
}

void remove_action_display() {
    if (!g_installed) {
        return;
    }
    action::install_display_service(g_previous);
    g_installed = false;
    g_previous = nullptr;
}

}  // namespace pc
