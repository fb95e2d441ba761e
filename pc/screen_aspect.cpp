#include "pc/screen_aspect.h"

#include "engine/gs/gs_service.h"
#include "pc/graphics_settings.h"
#include "src/camera/camera_base.h"

namespace pc {

namespace {

// A record may hold anything while a resize is under way: NaN and sizes below
// the floor give the floor, and no real back buffer comes near the ceiling
// that keeps the truncation defined.
float whole_pixels(float value, float floor) {
    constexpr float k_ceiling = 1048576.0f;
    if (!(value > floor)) {
        return floor;
    }
    if (value > k_ceiling) {
        return k_ceiling;
    }
    return static_cast<float>(static_cast<vmk::u32>(value));
}

// Target aspect / screen aspect.
float layout_ratio(const GraphicSettings& settings, bool pending) {
    return settings.GetTargetAspect(pending) / screen_aspect();
}

float width_factor(float r) { return r < 1.0f ? r : 1.0f; }
float height_factor(float r) { return 1.0f / (r > 1.0f ? r : 1.0f); }

}  // namespace

screen_extent floored_screen() {
    vmk::gs_service& gs = vmk::gs_seam();
    const vmk::gs_screen_size record =
        gs.graphics_exists() ? gs.screen_size() : vmk::gs_screen_size{};
    return {whole_pixels(record.width, k_min_screen_width),
            whole_pixels(record.height, k_min_screen_height)};
}

float screen_aspect() {
    const screen_extent screen = floored_screen();
    return screen.width / screen.height;
}

float ui_wide_offset() {
    const float aspect = screen_aspect();
    return aspect > k_layout_aspect ? aspect * 360.0f - 640.0f : 0.0f;
}

void publish_display_aspect(vmk::u32 width, vmk::u32 height) {
    if (width == 0 || height == 0) {
        return;
    }
    camera::set_display_aspect(static_cast<float>(width) / static_cast<float>(height));
}

}  // namespace pc

float GraphicSettings::ScaleLayoutWidth(float length, bool pending) const {
    float scale_x = 1.0f;
    GetUiScale(&scale_x, nullptr, pending);
    return length * pc::width_factor(pc::layout_ratio(*this, pending)) * scale_x;
}

float GraphicSettings::ScaleLayoutHeight(float length, bool pending) const {
    float scale_y = 1.0f;
    GetUiScale(nullptr, &scale_y, pending);
    return length * pc::height_factor(pc::layout_ratio(*this, pending)) * scale_y;
}

void GraphicSettings::MapLayoutPoint(float* x, float* y) const {
    const float r = pc::layout_ratio(*this, false);
    float scale_x = 1.0f, scale_y = 1.0f, offset_x = 0.0f, offset_y = 0.0f;
    GetUiScale(&scale_x, &scale_y);
    GetUiOffset(&offset_x, &offset_y);
    if (x != nullptr) {
        *x = 640.0f + (*x - 640.0f) * pc::width_factor(r) * scale_x + offset_x;
    }
    if (y != nullptr) {
        *y = 360.0f + (*y - 360.0f) * pc::height_factor(r) * scale_y + offset_y;
    }
}

void GraphicSettings::MapLayoutPoint(float* xy) const {
    if (xy != nullptr) {
        MapLayoutPoint(&xy[0], &xy[1]);
    }
}

void GraphicSettings::MapLayoutPoint(const float* in_xy, float* out_xy) const {
    if (in_xy == nullptr || out_xy == nullptr) {
        return;
    }
    float x = in_xy[0], y = in_xy[1];
    MapLayoutPoint(&x, &y);
    out_xy[0] = x;
    out_xy[1] = y;
}
