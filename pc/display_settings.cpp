// The display values of the graphics settings taking effect on the window and
// the swap chain, and mode changes made elsewhere taken back into them.
#include "pc/display_settings.h"

#include <climits>

#include "engine/core/services/ini.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_core.h"
#include "pc/graphics_settings.h"
#include "pc/screen_aspect.h"
#include "platform/storefront/storefront.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"

namespace pc {

// ---- the port's own form: the display manager ------------------------------------

namespace {

CDisplayManager& manager() { return CDisplayManager::Instance(); }

}  // namespace

bool display_port::adapter_description(DisplayAdapterDesc* out) {
    DisplayAdapterInfo info;
    if (out == nullptr || manager().GetAdapterInfo(0, info) != 0) {
        return false;
    }
    *out = info.description;
    return true;
}

vmk::u32 display_port::output_count() {
    vmk::u32 count = 0;
    while (manager().HasOutput(0, count)) {
        ++count;
    }
    return count;
}

bool display_port::output_desktop(vmk::u32 output, DisplayRect* out) {
    if (out == nullptr || !manager().HasOutput(0, output)) {
        return false;
    }
    DisplayOutputInfo info;
    manager().GetOutputInfo(info, 0, output);
    *out = info.desktop;
    return true;
}

bool display_port::desktop_mode(vmk::u32 output, DisplayModeDesc* out) {
    return out != nullptr && manager().HasOutput(0, output) &&
           manager().GetDesktopMode(output, *out) == 0;
}

bool display_port::best_mode(vmk::u32 output, DisplayModeDesc* out) {
    DisplayModeList modes;
    if (out == nullptr || manager().GetModeList(0, output, modes) != 0 || modes.empty()) {
        return false;
    }
    *out = modes.back();
    return true;
}

void display_port::window_position(vmk::u32 output, vmk::u32 width, vmk::u32 height, vmk::s32* left,
                                   vmk::s32* top) {
    *left = 0;
    *top = 0;
    if (manager().HasOutput(0, output)) {
        manager().GetWindowPosition(output, width, height, left, top);
    }
}

vmk::u32 display_port::find_closest_mode(vmk::u32 output, const DisplayModeDesc& request,
                                         DisplayModeDesc* out) {
    if (out == nullptr || !manager().HasOutput(0, output)) {
        return 1;
    }
    return manager().FindExactOrClosestMode(0, output, request, *out);
}

vmk::u32 display_port::find_closest_mode_loose(vmk::u32 output, const DisplayModeDesc& request,
                                               DisplayModeDesc* out) {
    if (out == nullptr || !manager().HasOutput(0, output)) {
        return 1;
    }
    return manager().FindClosestModeLoose(0, output, request, *out);
}

void display_port::select_output(vmk::u32 adapter, vmk::u32 output) {
    manager().SelectOutput(adapter, output);
}

vmk::u32 display_port::switch_mode(const DisplayModeDesc& mode, bool use_settings_position) {
    return manager().SwitchMode(mode, use_settings_position);
}

DisplayModeDesc display_port::current_mode() { return manager().applied; }

bool display_port::borderless_default() { return manager().borderless_default != 0; }

void display_port::requested_resolution(vmk::s32* width, vmk::s32* height) {
    *width = manager().requested_width;
    *height = manager().requested_height;
}

void display_port::set_requested_resolution(vmk::s32 width, vmk::s32 height) {
    manager().requested_width = width;
    manager().requested_height = height;
}

void display_port::set_window_position(vmk::s32 left, vmk::s32 top) {
    manager().saved_window_x = left;
    manager().saved_window_y = top;
}

void display_port::set_render_scale(vmk::s32 percent) { manager().render_scale = percent; }

void display_port::set_frame_rate_mode(vmk::s32 mode) { manager().frame_rate_mode = mode; }

void display_port::set_fullscreen_mode(vmk::s32 flavour) { manager().fullscreen_mode = flavour; }

void display_port::set_dynamic_resolution(bool on) {
    manager().SetDynamicResolution(on);
    // With dynamic resolution the render core stamps each hand-off as the
    // frame's start, which the frame end measures the frame from.
    vmk::gs_set_dynamic_resolution(on);
}

void display_port::set_exclusive_fullscreen(bool on) {
    manager().exclusive_fullscreen = on ? 1 : 0;
}

void display_port::set_switching(bool on) { manager().SetSwitching(on); }

}  // namespace pc

// ---- the settings side -----------------------------------------------------------

using namespace pc;

namespace {

constexpr char k_section[] = "GraphicSettings";

using heap_scope = mem_heap_scope;

// The mode-switch-in-progress flag, set for a scope.
class switching_scope {
public:
    switching_scope() { display().set_switching(true); }
    ~switching_scope() { display().set_switching(false); }
    switching_scope(const switching_scope&) = delete;
    switching_scope& operator=(const switching_scope&) = delete;
};

vmk::s32 clamp_range(vmk::s32 value, vmk::s32 low, vmk::s32 high) {
    // The lower bound first: an upper bound below it wins.
    const vmk::s32 raised = value < low ? low : value;
    return raised > high ? high : raised;
}

DisplayModeDesc make_mode(vmk::s32 width, vmk::s32 height, vmk::s32 numerator, vmk::s32 denominator,
                          vmk::s32 window_mode, vmk::s32 output) {
    DisplayModeDesc mode;
    mode.width = static_cast<vmk::u32>(width);
    mode.height = static_cast<vmk::u32>(height);
    mode.refresh_numerator = static_cast<vmk::u32>(numerator);
    mode.refresh_denominator = static_cast<vmk::u32>(denominator);
    mode.window_mode = static_cast<vmk::u32>(window_mode);
    mode.adapter = 0;
    mode.output = static_cast<vmk::u32>(output);
    return mode;
}

}  // namespace

vmk::u32 GraphicSettings::ValidateAndApply() { return Validate(true); }

vmk::u32 GraphicSettings::ValidateWithoutDisplay() { return Validate(false); }

vmk::u32 GraphicSettings::Validate(bool switch_mode) {
    heap_scope heap(k_heap_temp);
    display().set_switching(true);
    vmk::u32 result = 1;
    // A file Open refused (and reported) is not read again here.
    vmk::ini_open_error ignored = vmk::ini_open_error::none;
    vmk::ini_file* doc = IsOpen() && GetPath()[0] != '\0'
                             ? vmk::ini_file::open(GetPath(), 0, nullptr, &ignored)
                             : nullptr;
    if (doc != nullptr) {
        auto read = [&](vmk::s32 key) {
            return doc->get_int(k_section, graphic_key_name(key), defaults_.get(key));
        };
        vmk::s32 output = read(k_key_output_id);
        vmk::s32 left = read(k_key_window_left);
        vmk::s32 top = read(k_key_window_top);
        vmk::s32 width = read(k_key_window_width);
        vmk::s32 height = read(k_key_window_height);
        vmk::s32 resolution_x = read(k_key_resolution_x);
        vmk::s32 resolution_y = read(k_key_resolution_y);
        vmk::s32 window_mode = read(k_key_window_mode);
        const vmk::s32 numerator = read(k_key_refresh_rate_num);
        const vmk::s32 denominator = read(k_key_refresh_rate_denom);
        const vmk::s32 v_sync = read(k_key_v_sync);
        const vmk::s32 render_scale = read(k_key_render_scale);
        const vmk::s32 texture_filtering = read(k_key_texture_filtering);
        const vmk::s32 texture_quality = read(k_key_texture_quality);
        const vmk::s32 geometry_quality = read(k_key_geometry_quality);
        const vmk::s32 shadow_quality = read(k_key_shadow_quality);
        const vmk::s32 anti_aliasing = read(k_key_anti_aliasing_type);
        const vmk::s32 fps_mode = read(k_key_fps_mode);
        const vmk::s32 tattoos = read(k_key_tattoos_enabled);
        const vmk::s32 quality_level = read(k_key_graphics_quality_level);
        const vmk::s32 cas_type = read(k_key_cas_type);
        const vmk::s32 cas_level = read(k_key_cas_sharpening_level);
        const vmk::s32 ssao = read(k_key_ssao_quality);
        const vmk::s32 dynamic_rs = read(k_key_dynamic_rs);
        const vmk::s32 fullscreen_mode = read(k_key_fullscreen_mode);

        // The storefront's big-screen mode always runs in exclusive full screen.
        if (platform::storefront::big_screen_mode()) {
            SetWindowMode(0);
            window_mode = 0;
        }

        // Checked against the monitors of adapter 0.
        const vmk::s32 scale = SetRenderScaleBase(render_scale);
        const vmk::u32 outputs = display().output_count();
        output = outputs == 0 ? 0 : clamp_range(output, 0, static_cast<vmk::s32>(outputs - 1));
        window_mode = clamp_range(window_mode, 0, 2);
        // Without a desktop rectangle (no monitor found) only the lower bounds
        // apply, so a negative size from the file never reaches the window.
        vmk::s32 w = INT_MAX;
        vmk::s32 h = INT_MAX;
        DisplayRect desktop;
        if (display().output_desktop(static_cast<vmk::u32>(output), &desktop)) {
            w = desktop.right - desktop.left;
            h = desktop.bottom - desktop.top;
        }
        left = clamp_range(left, 0, w);
        top = clamp_range(top, 0, h);
        width = clamp_range(width, 800, w);
        height = clamp_range(height, 600, h);
        if (window_mode != 0) {
            // Exclusive mode keeps the stored resolution for the mode search.
            resolution_x = clamp_range(resolution_x, 800, w);
            resolution_y = clamp_range(resolution_y, 600, h);
        }

        SetFullscreenMode(fullscreen_mode);
        SetOutputId(output);
        SetResolution(resolution_x, resolution_y);
        SetWindowMode(window_mode);
        SetRefreshRateNum(numerator);
        SetRefreshRateDenom(denominator);
        SetWindowWidth(width);
        SetWindowHeight(height);
        SetWindowLeft(left);
        SetWindowTop(top);
        SetVSync(v_sync != 0 ? 1 : 0);
        SetTextureFiltering(texture_filtering);
        SetTextureQuality(texture_quality);
        SetGeometryQuality(geometry_quality);
        SetShadowQuality(shadow_quality);
        SetAntiAliasingType(anti_aliasing);
        SetFpsMode(fps_mode);
        SetTattoosEnabled(tattoos != 0 ? 1 : 0);
        SetGraphicsQualityLevel(quality_level);
        SetSsaoQuality(ssao);
        SetDynamicResolution(dynamic_rs);
        SetCasType(cas_type);
        SetCasSharpeningLevel(cas_level);
        SetRenderScale(scale);

        // The stored preset overrides the single quality values (custom keeps them).
        ApplyPreset(quality_level, false);

        const vmk::u32 out = static_cast<vmk::u32>(output);
        if (!switch_mode) {
            result = 0;
        } else if (window_mode == 1) {
            vmk::s32 x = 0;
            vmk::s32 y = 0;
            display().window_position(out, static_cast<vmk::u32>(width),
                                      static_cast<vmk::u32>(height), &x, &y);
            SetWindowLeft(x);
            SetWindowTop(y);
            result =
                ApplyDisplayMode(make_mode(width, height, numerator, denominator, 1, output), true);
        } else if (window_mode == 2) {
            result =
                ApplyDisplayMode(make_mode(width, height, numerator, denominator, 2, output), true);
        } else {
            const DisplayModeDesc wanted =
                make_mode(resolution_x, resolution_y, numerator, denominator, 0, output);
            // A failed search leaves the request itself, so nothing stored changes.
            DisplayModeDesc found = wanted;
            vmk::u32 searched = display().find_closest_mode(out, wanted, &found);
            if (searched != 0) {
                found = wanted;
                searched = display().find_closest_mode_loose(out, wanted, &found);
                if (searched != 0) {
                    found = wanted;
                }
            }
            SetRefreshRateNum(static_cast<vmk::s32>(found.refresh_numerator));
            SetRefreshRateDenom(static_cast<vmk::s32>(found.refresh_denominator));
            SetResolution(static_cast<vmk::s32>(found.width), static_cast<vmk::s32>(found.height));
            result = searched == 0 ? ApplyDisplayMode(found, false) : searched;
        }
        if (switch_mode) {
            display().select_output(0, out);
        }
        vmk::ini_file::close(doc);
    }
    Save();
    display().set_switching(false);
    return result;
}

vmk::u32 GraphicSettings::ApplyDisplay() {
    heap_scope heap(k_heap_temp);
    display().set_switching(true);
    const vmk::s32 window_mode = applied_.get(k_key_window_mode);
    vmk::s32 width = 0;
    vmk::s32 height = 0;
    if (window_mode == 1) {
        SetWindowLeft(0);
        SetWindowTop(0);
        width = applied_.get(k_key_window_width);
        height = applied_.get(k_key_window_height);
    } else if (window_mode == 0 || window_mode == 2) {
        width = applied_.get(k_key_resolution_x);
        height = applied_.get(k_key_resolution_y);
    }
    const vmk::u32 result =
        ApplyDisplayMode(make_mode(width, height, applied_.get(k_key_refresh_rate_num),
                                   applied_.get(k_key_refresh_rate_denom), window_mode,
                                   applied_.get(k_key_output_id)),
                         true);
    WriteDisplayKeys();
    display().set_switching(false);
    display().set_exclusive_fullscreen(window_mode == 0);
    return result;
}

vmk::u32 GraphicSettings::ApplyDisplayMode(const DisplayModeDesc& mode,
                                           bool use_settings_position) {
    vmk::gs_wait_render(true);
    vmk::u32 result = 0;
    {
        switching_scope switching;
        display().release_cursor_clip();
        result = display().switch_mode(mode, use_settings_position);
        vmk::gs_service& r = vmk::gs_seam();
        const DisplayModeDesc current = display().current_mode();
        pc::publish_display_aspect(current.width, current.height);
        if (r.graphics_exists() && current.width != 0 && current.height != 0) {
            vmk::gs_screen_size record;
            record.width = static_cast<float>(current.width);
            record.height = static_cast<float>(current.height);
            record.inv_width = 1.0f / record.width;
            record.inv_height = 1.0f / record.height;
            record.aspect = record.width / record.height;
            r.set_screen_size(record);
        }
        vmk::gs_wait_render(true);
        render::service& targets = render::seam();
        targets.rebuild_render_targets();
        if (targets.shadow_maps_exist()) {
            heap_scope heap(k_heap_rt);
            targets.rebuild_shadow_maps();
        }
    }
    return result;
}

void GraphicSettings::SyncFromDisplay() {
    const DisplayModeDesc current = display().current_mode();
    applied_.set(k_key_output_id, static_cast<vmk::s32>(current.output));
    applied_.set(k_key_refresh_rate_num, static_cast<vmk::s32>(current.refresh_numerator));
    applied_.set(k_key_refresh_rate_denom, static_cast<vmk::s32>(current.refresh_denominator));
    applied_.set(k_key_window_mode, static_cast<vmk::s32>(current.window_mode));
    if (current.window_mode == 0) {
        vmk::s32 width = 0;
        vmk::s32 height = 0;
        display().requested_resolution(&width, &height);
        applied_.set(k_key_resolution_x, width);
        applied_.set(k_key_resolution_y, height);
    } else if (current.window_mode == 1) {
        applied_.set(k_key_window_width, static_cast<vmk::s32>(current.width));
        applied_.set(k_key_window_height, static_cast<vmk::s32>(current.height));
    }
    pending_ = applied_;
    display_changed_ = 1;
    WriteDisplayKeys();
}

void GraphicSettings::SelectOutputBestMode(vmk::u32 output) {
    DisplayModeDesc best;
    if (!display().best_mode(output, &best)) {
        return;  // no such output, or one without modes: nothing changes
    }
    const auto width = static_cast<vmk::s32>(best.width);
    const auto height = static_cast<vmk::s32>(best.height);
    SetResolution(width, height);
    SetWindowMode(static_cast<vmk::s32>(best.window_mode));
    SetOutputId(static_cast<vmk::s32>(best.output));
    SetWindowWidth(width);
    SetWindowHeight(height);
    SetWindowLeft(0);
    SetWindowTop(0);
    Save();
}
