#include "pc/shell_provider.h"

#include "engine/gs/render_core.h"
#include "pc/display_manager.h"
#include "pc/graphics_settings.h"
#include "pc/screen_aspect.h"

namespace pc {

float wide_offset_for(vmk::s32 width, vmk::s32 height) {
    if (width <= 0 || height <= 0) {
        return 0.0f;
    }
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float offset = aspect * 360.0f - 640.0f;
    return offset > 0.0f ? offset : 0.0f;
}
void picture_margin_shares(float target_aspect, float screen_aspect, float* horizontal,
                           float* vertical) {
    *horizontal = 0.0f;
    *vertical = 0.0f;
    if (!(target_aspect > 0.0f) || !(screen_aspect > 0.0f)) {
        return;
    }
    const float r = target_aspect / screen_aspect;
    if (r < 1.0f) {
        *horizontal = (1.0f - r) * 0.5f;
    } else if (r > 1.0f) {
        *vertical = (1.0f - 1.0f / r) * 0.5f;
    }
}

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
// Stamped by the render core's hand-off while dynamic resolution is set up.
vmk::u64 shell_provider::frame_start() { return vmk::gs_frame_start(); }

float shell_provider::ui_wide_offset() {
    vmk::s32 width = 0;
    vmk::s32 height = 0;
    settings_.GetResolution(&width, &height);
    return wide_offset_for(width, height);
}

vmk::s32 shell_provider::window_mode() { return settings_.GetWindowMode(); }

void shell_provider::picture_margins(float* horizontal, float* vertical) {
    picture_margin_shares(settings_.GetTargetAspect(), screen_aspect(), horizontal, vertical);
}

void shell_provider::set_last_frame_time(float seconds) {
    if (frame_start() != 0) {
        display_.frame_time = seconds;
    }
}

}  // namespace pc
