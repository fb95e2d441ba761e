#include "pc/shell_provider.h"

#include "pc/display_manager.h"
#include "pc/graphics_settings.h"

namespace pc {
// No allocation: the provider lives as long as the display manager does.
shell_provider& the_shell_provider() {
    static shell_provider provider(CDisplayManager::Instance(), GraphicSettings::Instance());
    return provider;
}

vmk::s32 shell_provider::fps_mode() { return settings_.GetFpsMode(); }
vmk::s32 shell_provider::dynamic_rs() { return settings_.GetDynamicResolution(); }
bool shell_provider::half_rate() { return display_.IsHalfRate(); }
bool shell_provider::frame_flag() { return display_.GetFrameFlag(); }
void shell_provider::set_frame_flag(bool on) { display_.SetFrameFlag(on); }
bool shell_provider::dynamic_resolution() { return display_.IsDynamicResolution(); }
void shell_provider::set_dynamic_resolution(bool on) { display_.SetDynamicResolution(on); }
vmk::u32 shell_provider::display_change() { return display_.display_changed; }
bool shell_provider::has_focus() { return display_.focus != 0; }
vmk::u64 shell_provider::frame_start() { return display_.last_frame_counter; }

void shell_provider::set_last_frame_time(float seconds) {
    if (display_.last_frame_counter != 0) {
        display_.frame_time = seconds;
    }
}

}  // namespace pc
