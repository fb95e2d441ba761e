#include "engine/gs/gs_display.h"

#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

// The device layer exists: its object has an immediate context.
cgs_system* with_device() {
    cgs_system* s = gs_context();
    return s != nullptr && s->device.immediate != nullptr ? s : nullptr;
}

void copy_screen_size(cgs_system& s) {
    s.screen_width = s.device.colour_record.width;
    s.screen_height = s.device.colour_record.height;
}

}  // namespace

result gs_apply_display_mode(const tvmx_mode_request& request, bool keep_position) {
    cgs_system* s = with_device();
    if (s == nullptr || gs_device().apply_display_mode == nullptr) {
        return 0;
    }
    const result r = gs_device().apply_display_mode(&s->device, request, keep_position);
    if (succeeded(r)) {
        copy_screen_size(*s);
    }
    return r;
}

result gs_toggle_fullscreen() {
    cgs_system* s = with_device();
    if (s == nullptr || gs_device().toggle_fullscreen == nullptr) {
        return 0;
    }
    const result r = gs_device().toggle_fullscreen(&s->device);
    if (succeeded(r)) {
        copy_screen_size(*s);
    }
    return r;
}

result gs_set_fullscreen_state(u32 on) {
    cgs_system* s = with_device();
    if (s == nullptr || gs_device().set_fullscreen == nullptr) {
        return 0;
    }
    return gs_device().set_fullscreen(&s->device, (on & 0xFF) != 0);
}

result gs_set_window_mode(u32 mode) {
    cgs_system* s = with_device();
    if (s == nullptr || gs_device().apply_display_settings == nullptr) {
        return 0;
    }
    const result r = gs_device().apply_display_settings(&s->device, mode);
    if (succeeded(r)) {
        copy_screen_size(*s);
    }
    return r;
}

u32 gs_set_present_interval(u32 interval) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    const u32 previous = s->present_interval;
    const u32 clamped = interval < k_max_present_interval ? interval : k_max_present_interval;
    if (clamped != previous) {
        s->present_interval = clamped;
    }
    return previous;
}

}  // namespace vmk
