#include "pc/graphics_settings.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "engine/core/format.h"
#include "engine/core/services/ini.h"
#include "engine/file/path.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_core.h"
#include "pc/display_settings.h"
#include "pc/hardware_facts.h"
#include "pc/path_utf8.h"
#include "platform/threads/threads.h"
#include "platform/window/lasting.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"

vmk::u32 g_texture_max_anisotropy = 2;
float g_texture_lod_bias = 0.0f;
float g_geometry_detail_scale[2] = {1.0f, 1.0f};
float g_character_detail_scale = 4.0f;
float g_shadow_detail_scale = 1.0f;
RenderConfig g_render_config[3];

namespace pc {

namespace {

constexpr char k_section[] = "GraphicSettings";

constexpr const char* k_key_names[k_graphic_key_count + 1] = {
    "adapter_id",
    "output_id",
    "resolution_x",
    "resolution_y",
    "window_mode",
    "refresh_rate_num",
    "refresh_rate_denom",
    "window_left",
    "window_top",
    "window_width",
    "window_height",
    "v_sync",
    "render_scale",
    "texture_filtering",
    "texture_quality",
    "geometry_quality",
    "shadow_quality",
    "anti_aliasing_type",
    "fps_mode",
    "tattoos_enabled",
    "graphics_quality_level",
    "target_aspect_x",
    "target_aspect_y",
    "ui_offset_x",
    "ui_offset_y",
    "ui_scale_x",
    "ui_scale_y",
    "cas_type",
    "cas_sharpening_level",
    "ssao_quality",
    "dynamic_rs",
    "fullscreen_mode",
    "invalid",
};

// The quality presets by level.
constexpr const char* k_preset_names[4] = {"low", "medium", "high", "ultra"};

// The quality keys a profile file holds.
constexpr vmk::s32 k_profile_keys[] = {
    k_key_render_scale,           k_key_texture_filtering, k_key_texture_quality,
    k_key_geometry_quality,       k_key_shadow_quality,    k_key_anti_aliasing_type,
    k_key_graphics_quality_level, k_key_cas_type,          k_key_cas_sharpening_level,
    k_key_ssao_quality,
};

constexpr vmk::u32 k_anisotropy[5] = {1, 2, 4, 8, 16};
constexpr float k_lod_bias[3] = {1.0f, 0.5f, 0.0f};
constexpr float k_geometry_scale[4] = {0.5f, 1.0f, 4.0f, 8.0f};
constexpr float k_character_scale[4] = {1.0f, 4.0f, 8.0f, 16.0f};
constexpr float k_shadow_scale[4] = {0.0f, 1.0f, 4.0f, 8.0f};

vmk::s32 clamp_range(vmk::s32 value, vmk::s32 low, vmk::s32 high) {
    return value < low ? low : value > high ? high : value;
}

// The smaller of the value taken unsigned and `high`.
vmk::s32 clamp_unsigned(vmk::s32 value, vmk::u32 high) {
    return static_cast<vmk::u32>(value) > high ? static_cast<vmk::s32>(high) : value;
}

// 50..400, compared unsigned: negative values count as large.
vmk::s32 clamp_render_scale(vmk::s32 value) {
    const auto u = static_cast<vmk::u32>(value);
    return u <= 50 ? 50 : u >= 400 ? 400 : value;
}

// A float truncated towards zero; NaN and values outside the 32-bit range
// give INT_MIN, as the processor's conversion does.
vmk::s32 truncate(float value) {
    if (!(value > -2147483904.0f && value < 2147483648.0f)) {
        return INT_MIN;
    }
    return static_cast<vmk::s32>(value);
}

// A value of a quality key brought into its key's range.
vmk::s32 clamp_quality(vmk::s32 key, vmk::s32 value) {
    switch (key) {
        case k_key_render_scale:
            return clamp_render_scale(value);
        case k_key_texture_filtering:
            return clamp_range(value, 0, 4);
        case k_key_texture_quality:
            return clamp_range(value, 0, 2);
        case k_key_geometry_quality:
            return clamp_range(value, 0, 3);
        case k_key_shadow_quality:
            return clamp_unsigned(value, 3);
        case k_key_anti_aliasing_type:
            return clamp_range(value, 0, 3);
        case k_key_graphics_quality_level:
            return clamp_range(value, 0, 4);
        case k_key_cas_type:
            return clamp_unsigned(value, 1);
        case k_key_cas_sharpening_level:
            return clamp_unsigned(value, 100);
        case k_key_ssao_quality:
            return value > 0 ? 1 : 0;
        default:
            return value;
    }
}

using heap_scope = mem_heap_scope;

}  // namespace

const char* graphic_key_name(vmk::s32 index) {
    return index >= 0 && index < k_graphic_key_count ? k_key_names[index]
                                                     : k_key_names[k_graphic_key_count];
}

GraphicSettingsValues::GraphicSettingsValues() : raw{} {
    raw[k_key_adapter_id] = 0;
    raw[k_key_output_id] = 0;
    raw[k_key_resolution_x] = 1280;
    raw[k_key_resolution_y] = 720;
    raw[k_key_window_mode] = 1;
    raw[k_key_refresh_rate_num] = 0;
    raw[k_key_refresh_rate_denom] = 0;
    raw[k_key_window_left] = 0;
    raw[k_key_window_top] = 0;
    raw[k_key_window_width] = 1280;
    raw[k_key_window_height] = 720;
    raw[k_key_v_sync] = 1;
    raw[k_key_render_scale] = 100;
    raw[k_key_texture_filtering] = 1;
    raw[k_key_texture_quality] = 2;
    raw[k_key_geometry_quality] = 1;
    raw[k_key_shadow_quality] = 1;
    raw[k_key_anti_aliasing_type] = 1;
    raw[k_key_fps_mode] = 1;
    raw[k_key_tattoos_enabled] = 1;
    raw[k_key_graphics_quality_level] = 2;
    raw[k_key_target_aspect_x] = 16;
    raw[k_key_target_aspect_y] = 9;
    set_float(k_key_ui_offset_x, 0.0f);
    set_float(k_key_ui_offset_y, 0.0f);
    set_float(k_key_ui_scale_x, 1.0f);
    set_float(k_key_ui_scale_y, 1.0f);
    raw[k_key_cas_type] = 0;
    raw[k_key_cas_sharpening_level] = 50;
    raw[k_key_ssao_quality] = 0;
    raw[k_key_dynamic_rs] = 1;
    raw[k_key_fullscreen_mode] = 0;
}

bool hardware_provider::probe(hardware_facts* out) {
    DisplayAdapterDesc adapter;
    if (out == nullptr || !display().adapter_description(&adapter)) {
        return false;
    }
    out->dedicated_video_memory = adapter.dedicated_video_memory;
    out->vendor_id = adapter.vendor_id;
    out->device_id = adapter.device_id;
    out->subsystem_id = adapter.subsystem_id;
    out->revision = adapter.revision;
    out->processor_count = platform::threads::processor_count();
#if defined(__x86_64__)
    out->is_x86 = false;
    out->is_x64 = true;
#elif defined(__i386__)
    out->is_x86 = true;
    out->is_x64 = false;
#endif
    return true;
}

}  // namespace pc

using pc::display;
using namespace pc;

GraphicSettings& GraphicSettings::Instance() {
    // Made once under the run time's guard in static storage and kept to the
    // very end: it must outlive the engine's heaps (a run allocating it there
    // would leave it dangling after shutdown), and a document still open at
    // exit must not be freed after the engine that owns its memory has shut
    // down (shutdown closes it first).
    static platform::lasting<GraphicSettings> instance;
    return instance.get();
}

GraphicSettings::GraphicSettings() = default;

bool GraphicSettings::Open() {
    const bool opened = SettingsFile::Open();
    const vmk::s32 scale = clamp_render_scale(applied_.get(k_key_render_scale));
    applied_.set(k_key_render_scale, scale);
    display().set_render_scale(scale);
    WriteInt(k_key_render_scale, scale);
    std::memset(key_scratch_, 0, sizeof(key_scratch_));
    return opened;
}

void GraphicSettings::Load() {
    for (vmk::s32 key = 0; key < k_graphic_key_count; ++key) {
        const char* name = graphic_key_name(key);
        const vmk::s32 fallback = defaults_.get(key);
        if (key == k_key_adapter_id) {
            applied_.set(key, 0);
        } else if (key <= k_key_graphics_quality_level || key == k_key_ssao_quality ||
                   key == k_key_dynamic_rs) {
            applied_.set(key, GetInt(k_section, name, fallback));
        } else if (key == k_key_cas_type) {
            applied_.set(key, clamp_unsigned(GetInt(k_section, name, fallback), 2));
        } else if (key == k_key_cas_sharpening_level) {
            const float level = GetFloat(k_section, name, static_cast<float>(fallback));
            applied_.set(key, clamp_unsigned(truncate(level), 100));
        }
        // Target aspect, UI offset and scale and fullscreen_mode are not read.
    }
}

void GraphicSettings::WriteDefaults() {
    Profile profile;
    ProbeHardware(&profile);
    ReadPreset(&profile, DetectPreset());
    applied_ = profile.values;
    defaults_ = profile.values;
    WriteAllKeys();
    Save();
    Load();
}

// ---- getters ---------------------------------------------------------------------

vmk::s32 GraphicSettings::GetAdapterId(bool) const { return 0; }
vmk::s32 GraphicSettings::GetOutputId(bool pending) const {
    return Block(pending).get(k_key_output_id);
}
void GraphicSettings::GetResolution(vmk::s32* width, vmk::s32* height, bool pending) const {
    if (width != nullptr) {
        *width = Block(pending).get(k_key_resolution_x);
    }
    if (height != nullptr) {
        *height = Block(pending).get(k_key_resolution_y);
    }
}
vmk::s32 GraphicSettings::GetWindowMode(bool pending) const {
    return Block(pending).get(k_key_window_mode);
}
vmk::s32 GraphicSettings::GetRefreshRateNum(bool pending) const {
    return Block(pending).get(k_key_refresh_rate_num);
}
vmk::s32 GraphicSettings::GetRefreshRateDenom(bool pending) const {
    return Block(pending).get(k_key_refresh_rate_denom);
}
float GraphicSettings::GetRefreshRate(bool pending) const {
    const vmk::s32 denominator = GetRefreshRateDenom(pending);
    return denominator == 0
               ? 0.0f
               : static_cast<float>(GetRefreshRateNum(pending)) / static_cast<float>(denominator);
}
vmk::s32 GraphicSettings::GetWindowLeft() const { return applied_.get(k_key_window_left); }
vmk::s32 GraphicSettings::GetWindowTop() const { return applied_.get(k_key_window_top); }
vmk::s32 GraphicSettings::GetWindowWidth(bool pending) const {
    return Block(pending).get(k_key_window_width);
}
vmk::s32 GraphicSettings::GetWindowHeight(bool pending) const {
    return Block(pending).get(k_key_window_height);
}
bool GraphicSettings::IsVSync(bool pending) const { return Block(pending).get(k_key_v_sync) == 1; }
vmk::s32 GraphicSettings::GetRenderScale(bool pending) const {
    return Block(pending).get(k_key_render_scale);
}
vmk::s32 GraphicSettings::GetAppliedRenderScale() const { return applied_.get(k_key_render_scale); }
float GraphicSettings::GetRenderScaleFactor() const {
    return static_cast<float>(applied_.get(k_key_render_scale)) / 100.0f;
}
vmk::s32 GraphicSettings::GetTextureFiltering(bool pending) const {
    return Block(pending).get(k_key_texture_filtering);
}
vmk::s32 GraphicSettings::GetTextureQuality(bool pending) const {
    return Block(pending).get(k_key_texture_quality);
}
vmk::s32 GraphicSettings::GetGeometryQuality(bool pending) const {
    return Block(pending).get(k_key_geometry_quality);
}
vmk::s32 GraphicSettings::GetShadowQuality(bool pending) const {
    return Block(pending).get(k_key_shadow_quality);
}
vmk::s32 GraphicSettings::GetAntiAliasingType(bool pending) const {
    return Block(pending).get(k_key_anti_aliasing_type);
}
vmk::s32 GraphicSettings::GetFpsMode(bool pending) const {
    return Block(pending).get(k_key_fps_mode);
}
bool GraphicSettings::IsTattoosEnabled(bool pending) const {
    return Block(pending).get(k_key_tattoos_enabled) == 1;
}
vmk::s32 GraphicSettings::GetGraphicsQualityLevel(bool pending) const {
    return Block(pending).get(k_key_graphics_quality_level);
}
float GraphicSettings::GetTargetAspect(bool pending) const {
    const vmk::s32 y = Block(pending).get(k_key_target_aspect_y);
    return y == 0 ? 0.0f
                  : static_cast<float>(Block(pending).get(k_key_target_aspect_x)) /
                        static_cast<float>(y);
}
void GraphicSettings::GetUiOffset(float* x, float* y, bool pending) const {
    if (x != nullptr) {
        *x = Block(pending).get_float(k_key_ui_offset_x);
    }
    if (y != nullptr) {
        *y = Block(pending).get_float(k_key_ui_offset_y);
    }
}
void GraphicSettings::GetUiScale(float* x, float* y, bool pending) const {
    if (x != nullptr) {
        *x = Block(pending).get_float(k_key_ui_scale_x);
    }
    if (y != nullptr) {
        *y = Block(pending).get_float(k_key_ui_scale_y);
    }
}
vmk::s32 GraphicSettings::GetCasType(bool pending) const {
    return Block(pending).get(k_key_cas_type);
}
vmk::s32 GraphicSettings::GetCasSharpeningLevel(bool pending) const {
    return Block(pending).get(k_key_cas_sharpening_level);
}
float GraphicSettings::GetCasSharpeningFactor(bool pending) const {
    return static_cast<float>(GetCasSharpeningLevel(pending)) / 100.0f;
}
vmk::s32 GraphicSettings::GetSsaoQuality(bool pending) const {
    return Block(pending).get(k_key_ssao_quality);
}
bool GraphicSettings::IsSsaoActive() const {
    vmk::gs_service& gs = vmk::gs_seam();
    return gs.graphics_exists() && gs.ssao_supported() && applied_.get(k_key_ssao_quality) != 0 &&
           render::seam().ssao_enabled();
}
vmk::s32 GraphicSettings::GetDynamicResolution(bool pending) const {
    return Block(pending).get(k_key_dynamic_rs);
}
vmk::s32 GraphicSettings::GetKeyScratch(vmk::u32 index) const {
    return index < 32 ? key_scratch_[index] : 0;
}

// ---- setters ---------------------------------------------------------------------

void GraphicSettings::WriteInt(vmk::s32 key, vmk::s32 value) {
    SetInt(k_section, graphic_key_name(key), value, false);
}

// Pending edits stay in the pending block; applied ones are also written.
void GraphicSettings::StoreInt(vmk::s32 key, vmk::s32 value, bool pending) {
    Block(pending).set(key, value);
    if (!pending) {
        WriteInt(key, value);
    }
}

void GraphicSettings::SetOutputId(vmk::s32 value, bool pending) {
    StoreInt(k_key_output_id, value, pending);
}

void GraphicSettings::SetResolution(vmk::s32 width, vmk::s32 height, bool pending) {
    StoreInt(k_key_resolution_x, width, pending);
    StoreInt(k_key_resolution_y, height, pending);
    if (!pending) {
        display().set_requested_resolution(width, height);
    }
}

void GraphicSettings::SetWindowMode(vmk::s32 value, bool pending) {
    StoreInt(k_key_window_mode, value, pending);
    if (!pending && (value == 0 || value == 2)) {
        const vmk::s32 flavour = value != 0 ? 1 : 0;
        applied_.set(k_key_fullscreen_mode, flavour);
        display().set_fullscreen_mode(flavour);
        WriteInt(k_key_fullscreen_mode, flavour);
    }
}

void GraphicSettings::SetRefreshRateNum(vmk::s32 value, bool pending) {
    StoreInt(k_key_refresh_rate_num, value, pending);
}

void GraphicSettings::SetRefreshRateDenom(vmk::s32 value, bool pending) {
    StoreInt(k_key_refresh_rate_denom, value, pending);
}

void GraphicSettings::SetWindowLeft(vmk::s32 value) {
    StoreInt(k_key_window_left, value, false);
    display().set_window_position(value, applied_.get(k_key_window_top));
}

void GraphicSettings::SetWindowTop(vmk::s32 value) {
    StoreInt(k_key_window_top, value, false);
    display().set_window_position(applied_.get(k_key_window_left), value);
}

void GraphicSettings::SetWindowWidth(vmk::s32 value, bool pending) {
    StoreInt(k_key_window_width, value, pending);
}

void GraphicSettings::SetWindowHeight(vmk::s32 value, bool pending) {
    StoreInt(k_key_window_height, value, pending);
}

void GraphicSettings::SetVSync(vmk::s32 value, bool pending) {
    StoreInt(k_key_v_sync, value & 0xFF, pending);
    if (!pending) {
        vmk::gs_set_v_sync((value & 0xFF) == 1);
    }
}

void GraphicSettings::SetRenderScale(vmk::s32 value, bool pending) {
    const vmk::s32 scale = clamp_render_scale(value);
    StoreInt(k_key_render_scale, scale, pending);
    if (!pending) {
        display().set_render_scale(scale);
    }
}

void GraphicSettings::SetTextureFiltering(vmk::s32 value, bool pending) {
    const vmk::s32 filtering = clamp_range(value, 0, 4);
    StoreInt(k_key_texture_filtering, filtering, pending);
    if (!pending) {
        g_texture_max_anisotropy = k_anisotropy[filtering];
    }
}

void GraphicSettings::SetTextureQuality(vmk::s32 value, bool pending) {
    const vmk::s32 quality = clamp_range(value, 0, 2);
    StoreInt(k_key_texture_quality, quality, pending);
    if (!pending) {
        g_texture_lod_bias = k_lod_bias[quality];
    }
}

void GraphicSettings::SetGeometryQuality(vmk::s32 value, bool pending) {
    const vmk::s32 quality = clamp_range(value, 0, 3);
    StoreInt(k_key_geometry_quality, quality, pending);
    if (!pending) {
        g_geometry_detail_scale[0] = k_geometry_scale[quality];
        g_geometry_detail_scale[1] = k_geometry_scale[quality];
        g_character_detail_scale = k_character_scale[quality];
    }
}

void GraphicSettings::SetShadowQuality(vmk::s32 value, bool pending) {
    const vmk::s32 quality = clamp_unsigned(value, 3);
    StoreInt(k_key_shadow_quality, quality, pending);
    if (!pending) {
        g_shadow_detail_scale = k_shadow_scale[quality];
        // The map size follows the value as given.
        g_render_config[0].shadow_map_size = value == 0   ? 512
                                             : value == 1 ? 1024
                                             : value == 2 ? 2048
                                                          : 4096;
    }
}

void GraphicSettings::SetAntiAliasingType(vmk::s32 value, bool pending) {
    const vmk::s32 type = clamp_range(value, 0, 3);
    StoreInt(k_key_anti_aliasing_type, type, pending);
    if (!pending && vmk::gs_seam().graphics_exists()) {
        vmk::gs_seam().set_anti_aliasing_off(type == 0);
    }
}

void GraphicSettings::SetFpsMode(vmk::s32 value, bool pending) {
    const vmk::s32 mode = clamp_range(value, 0, 2);
    StoreInt(k_key_fps_mode, mode, pending);
    if (!pending) {
        display().set_frame_rate_mode(mode);
    }
}

void GraphicSettings::SetTattoosEnabled(vmk::s32 value, bool pending) {
    StoreInt(k_key_tattoos_enabled, value & 0xFF, pending);
}

void GraphicSettings::SetGraphicsQualityLevel(vmk::s32 value, bool pending) {
    StoreInt(k_key_graphics_quality_level, clamp_range(value, 0, 4), pending);
}

void GraphicSettings::SetTargetAspect(vmk::s32 x, vmk::s32 y, bool pending) {
    StoreInt(k_key_target_aspect_x, x, pending);
    StoreInt(k_key_target_aspect_y, y, pending);
}

void GraphicSettings::SetUiOffset(float x, float y, bool pending) {
    Block(pending).set_float(k_key_ui_offset_x, x);
    Block(pending).set_float(k_key_ui_offset_y, y);
    if (!pending) {
        WriteInt(k_key_ui_offset_x, truncate(x));
        WriteInt(k_key_ui_offset_y, truncate(y));
    }
}

void GraphicSettings::SetUiScale(float x, float y, bool pending) {
    Block(pending).set_float(k_key_ui_scale_x, x);
    Block(pending).set_float(k_key_ui_scale_y, y);
    if (!pending) {
        WriteInt(k_key_ui_scale_x, truncate(x));
        WriteInt(k_key_ui_scale_y, truncate(y));
    }
}

void GraphicSettings::SetCasType(vmk::s32 value, bool pending) {
    vmk::s32 type = clamp_unsigned(value, 1);
    if (vmk::gs_seam().graphics_exists() && !vmk::gs_seam().cas_supported()) {
        type = 0;
    }
    StoreInt(k_key_cas_type, type, pending);
}

void GraphicSettings::SetCasSharpeningLevel(vmk::s32 value, bool pending) {
    StoreInt(k_key_cas_sharpening_level, clamp_unsigned(value, 100), pending);
}

void GraphicSettings::SetSsaoQuality(vmk::s32 value, bool pending) {
    StoreInt(k_key_ssao_quality, value > 0 ? 1 : 0, pending);
}

void GraphicSettings::SetDynamicResolution(vmk::s32 value, bool pending) {
    const bool on = value > 0;
    StoreInt(k_key_dynamic_rs, on ? 1 : 0, pending);
    if (pending) {
        return;
    }
    if (on && applied_.get(k_key_fps_mode) == 2) {
        applied_.set(k_key_fps_mode, 1);
        display().set_frame_rate_mode(1);
        WriteInt(k_key_fps_mode, 1);
    }
    display().set_dynamic_resolution(on);
}

void GraphicSettings::SetFullscreenMode(vmk::s32 value) {
    StoreInt(k_key_fullscreen_mode, value != 0 ? 1 : 0, false);
    display().set_fullscreen_mode(value);
}

vmk::s32 GraphicSettings::SetDynamicRenderScale(vmk::s32 value) {
    dynamic_render_scale_ = clamp_render_scale(value);
    return dynamic_render_scale_;
}

vmk::s32 GraphicSettings::SetRenderScaleBase(vmk::s32 value) {
    render_scale_base_ = clamp_render_scale(value);
    return render_scale_base_;
}

void GraphicSettings::SetKeyScratch(vmk::u32 index, vmk::s32 value) {
    if (index < 32) {
        key_scratch_[index] = value;
    }
}

void GraphicSettings::SetKeyScratchByte(vmk::u32 index, vmk::s32 value) {
    SetKeyScratch(index, value & 0xFF);
}

// ---- blocks ----------------------------------------------------------------------

void GraphicSettings::BeginEdit() { pending_ = applied_; }
void GraphicSettings::TakeSnapshot() { snapshot_ = applied_; }
void GraphicSettings::RestorePendingFromSnapshot() { pending_ = snapshot_; }

void GraphicSettings::CopyApplied(Values* out) const {
    if (out != nullptr) {
        *out = applied_;
    }
}

void GraphicSettings::RevertToSnapshot() {
    vmk::gs_wait_render(true);
    const Values& s = snapshot_;
    applied_.set(k_key_adapter_id, 0);
    SetOutputId(s.get(k_key_output_id));
    SetResolution(s.get(k_key_resolution_x), s.get(k_key_resolution_y));
    SetWindowMode(s.get(k_key_window_mode));
    SetRefreshRateNum(s.get(k_key_refresh_rate_num));
    SetRefreshRateDenom(s.get(k_key_refresh_rate_denom));
    SetWindowLeft(s.get(k_key_window_left));
    SetWindowTop(s.get(k_key_window_top));
    SetWindowWidth(s.get(k_key_window_width));
    SetWindowHeight(s.get(k_key_window_height));
    SetVSync(s.get(k_key_v_sync));
    SetRenderScale(s.get(k_key_render_scale));
    SetTextureFiltering(s.get(k_key_texture_filtering));
    SetTextureQuality(s.get(k_key_texture_quality));
    SetGeometryQuality(s.get(k_key_geometry_quality));
    SetShadowQuality(s.get(k_key_shadow_quality));
    SetAntiAliasingType(s.get(k_key_anti_aliasing_type));
    SetFpsMode(s.get(k_key_fps_mode));
    SetTattoosEnabled(s.get(k_key_tattoos_enabled) == 1 ? 1 : 0);
    SetGraphicsQualityLevel(s.get(k_key_graphics_quality_level));
    SetCasType(s.get(k_key_cas_type));
    SetCasSharpeningLevel(s.get(k_key_cas_sharpening_level));
    SetSsaoQuality(s.get(k_key_ssao_quality));
    SetDynamicResolution(s.get(k_key_dynamic_rs));
}

namespace {

bool differs(const GraphicSettingsValues& a, const GraphicSettingsValues& b, vmk::s32 first,
             vmk::s32 last) {
    for (vmk::s32 key = first; key <= last; ++key) {
        if (a.get(key) != b.get(key)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool GraphicSettings::HasChangesSinceSnapshot() const {
    return differs(snapshot_, applied_, 0, 6) || differs(snapshot_, applied_, 11, 20) ||
           differs(snapshot_, applied_, 27, 28);
}

bool GraphicSettings::HasDisplayChangesSinceSnapshot() const {
    return differs(snapshot_, applied_, 1, 6) || differs(snapshot_, applied_, 9, 10);
}

bool GraphicSettings::HasResolutionChangedSinceSnapshot() const {
    return differs(snapshot_, applied_, 2, 3);
}

// ---- document writers ------------------------------------------------------------

void GraphicSettings::WriteKey(vmk::s32 index, bool save, const Values* block) {
    const Values& from = block != nullptr ? *block : defaults_;
    if ((index >= 1 && index <= 20) || (index >= 27 && index <= 30)) {
        WriteInt(index, from.get(index));
    }
    if (save) {
        Save();
    }
}

void GraphicSettings::WriteDisplayKeys() {
    for (vmk::s32 key = 1; key <= 10; ++key) {
        WriteInt(key, applied_.get(key));
    }
    Save();
}

void GraphicSettings::WriteAllKeys() {
    for (vmk::s32 key = 1; key <= 30; ++key) {
        if (key <= 20 || key >= 27) {
            WriteInt(key, applied_.get(key));
        }
    }
}

// ---- presets ---------------------------------------------------------------------

bool GraphicSettings::ProbeAdapter(Profile* record) {
    hardware_facts facts;
    if (record == nullptr || !hardware().probe(&facts)) {
        return false;
    }
    record->video_memory_mib = facts.dedicated_video_memory >> 20;
    record->vendor_id = facts.vendor_id;
    record->device_id = facts.device_id;
    record->subsystem_id = facts.subsystem_id;
    record->revision = facts.revision;
    record->processor_count = facts.processor_count;
    record->is_x86 = facts.is_x86;
    record->is_x64 = facts.is_x64;
    return true;
}

bool GraphicSettings::ProbeHardware(Profile* record) {
    if (record == nullptr) {
        return true;
    }
    const bool failed = !ProbeAdapter(record);
    DisplayModeDesc desktop;
    if (display().desktop_mode(0, &desktop)) {
        Values& v = record->values;
        v.set(k_key_refresh_rate_num, static_cast<vmk::s32>(desktop.refresh_numerator));
        v.set(k_key_refresh_rate_denom, static_cast<vmk::s32>(desktop.refresh_denominator));
        DisplayRect rect;
        if (!display().borderless_default()) {
            v.set(k_key_resolution_x, static_cast<vmk::s32>(desktop.width));
            v.set(k_key_resolution_y, static_cast<vmk::s32>(desktop.height));
            v.set(k_key_window_mode, 0);
        } else if (display().output_desktop(0, &rect)) {
            v.set(k_key_resolution_x, rect.right - rect.left);
            v.set(k_key_resolution_y, rect.bottom - rect.top);
            v.set(k_key_window_mode, 2);
        }
    }
    return failed;
}

vmk::s32 GraphicSettings::DetectPreset() {
    Profile profile;
    ProbeHardware(&profile);
    const vmk::u64 score =
        static_cast<vmk::u64>(profile.processor_count) * 500u + profile.video_memory_mib;
    vmk::s32 preset = 0;
    for (const vmk::u64 threshold : {3500u, 5000u, 7500u}) {
        if (score < threshold) {
            break;
        }
        ++preset;
    }
    return preset;
}

vmk::s32 GraphicSettings::ReadQualityKey(vmk::ini_file* doc, vmk::s32 key) const {
    const char* name = graphic_key_name(key);
    const vmk::s32 fallback = defaults_.get(key);
    const vmk::s32 value =
        key == k_key_render_scale
            ? truncate(doc->get_float(k_section, name, static_cast<float>(fallback)))
            : doc->get_int(k_section, name, fallback);
    return clamp_quality(key, value);
}

bool GraphicSettings::ReadProfileFile(Profile* record, const char* format, ...) {
    char name[k_data_path_max];
    std::va_list args;
    va_start(args, format);
    vmk::str_vnprintf(name, sizeof(name), format, args);
    va_end(args);
    if (record == nullptr) {
        return false;
    }
    // Game data lies below the data folder (the file layer's start-up folder),
    // never below whatever folder the program was started from.
    char path[k_data_path_max];
    if (name[0] == '/') {
        vmk::str_nprintf(path, sizeof(path), "%s", name);
    } else {
        vmk::path_format(path, sizeof(path), "%s", name);
    }
    vmk::ini_open_error error = vmk::ini_open_error::none;
    vmk::ini_file* doc = vmk::ini_file::open(path, 0, nullptr, &error);
    if (doc == nullptr) {
        // A missing profile is no fault: the compiled defaults stand in.
        if (error != vmk::ini_open_error::missing) {
            report("%s: %s; the preset's compiled defaults apply", path,
                   vmk::ini_open_error_text(error));
        }
        return false;
    }
    for (const vmk::s32 key : k_profile_keys) {
        record->values.set(key, ReadQualityKey(doc, key));
    }
    vmk::ini_file::close(doc);
    return true;
}

void GraphicSettings::ReadPreset(Profile* record, vmk::s32 level) {
    if (record == nullptr) {
        return;
    }
    if (level == k_quality_custom) {
        record->values = applied_;
        return;
    }
    if (level >= 0 && level < 4) {
        ReadProfileFile(record, "data/profile_%s.cfg", k_preset_names[level]);
    }
}

void GraphicSettings::ApplyPreset(vmk::s32 level, bool pending) {
    level = clamp_range(level, 0, 4);
    Profile profile;
    ReadPreset(&profile, level);
    if (level == k_quality_custom) {
        if (!pending) {
            SetGraphicsQualityLevel(k_quality_custom);
        }
        return;
    }
    const Values& p = profile.values;
    SetRenderScale(p.get(k_key_render_scale), pending);
    SetTextureFiltering(p.get(k_key_texture_filtering), pending);
    SetTextureQuality(p.get(k_key_texture_quality), pending);
    SetGeometryQuality(p.get(k_key_geometry_quality), pending);
    SetShadowQuality(p.get(k_key_shadow_quality), pending);
    SetAntiAliasingType(p.get(k_key_anti_aliasing_type), pending);
    SetCasType(p.get(k_key_cas_type), pending);
    SetCasSharpeningLevel(p.get(k_key_cas_sharpening_level), pending);
    SetSsaoQuality(p.get(k_key_ssao_quality), pending);
    if (!pending) {
        SetGraphicsQualityLevel(level);
    }
}

void GraphicSettings::ApplyDetectedPreset() {
    const vmk::s32 preset = DetectPreset();
    ApplyPreset(preset, true);
    SetGraphicsQualityLevel(preset);
    SetTattoosEnabled(1, true);
}

// ---- applying edits --------------------------------------------------------------

void GraphicSettings::ApplyPending() {
    vmk::gs_wait_render(true);
    applied_ = pending_;
    Values& a = applied_;
    SetResolution(a.get(k_key_resolution_x), a.get(k_key_resolution_y));
    SetRenderScale(a.get(k_key_render_scale));
    SetTextureFiltering(a.get(k_key_texture_filtering));
    SetTextureQuality(a.get(k_key_texture_quality));
    SetShadowQuality(a.get(k_key_shadow_quality));
    SetAntiAliasingType(a.get(k_key_anti_aliasing_type));
    SetGeometryQuality(a.get(k_key_geometry_quality));
    SetSsaoQuality(a.get(k_key_ssao_quality));
    SetFpsMode(a.get(k_key_fps_mode));
    SetDynamicResolution(a.get(k_key_dynamic_rs));
    SetWindowMode(a.get(k_key_window_mode));
    // Pending edits were kept out of the document until now: everything
    // confirmed is written.
    WriteAllKeys();
    for (vmk::s32 key = k_key_target_aspect_x; key <= k_key_target_aspect_y; ++key) {
        WriteInt(key, a.get(key));
    }
    for (vmk::s32 key = k_key_ui_offset_x; key <= k_key_ui_scale_y; ++key) {
        WriteInt(key, truncate(a.get_float(key)));
    }
}

void GraphicSettings::ApplyPendingQuality() {
    vmk::gs_wait_render(true);
    const Values& p = pending_;
    SetTextureQuality(p.get(k_key_texture_quality));
    SetTextureFiltering(p.get(k_key_texture_filtering));
    SetShadowQuality(p.get(k_key_shadow_quality));
    SetGeometryQuality(p.get(k_key_geometry_quality));
    SetAntiAliasingType(p.get(k_key_anti_aliasing_type));
    SetRenderScale(p.get(k_key_render_scale));
    SetCasType(p.get(k_key_cas_type));
    SetCasSharpeningLevel(p.get(k_key_cas_sharpening_level));
    SetSsaoQuality(p.get(k_key_ssao_quality));
    SetDynamicResolution(p.get(k_key_dynamic_rs));
    SetTattoosEnabled(p.get(k_key_tattoos_enabled) == 1 ? 1 : 0);
    // The preset level chosen with the quality values is confirmed with them.
    SetGraphicsQualityLevel(p.get(k_key_graphics_quality_level));
}

vmk::s32 GraphicSettings::RefreshRenderResources() {
    vmk::gs_wait_render(true);
    render::seam().rebuild_render_targets();
    if (render::seam().shadow_maps_exist()) {
        heap_scope heap(k_heap_rt);
        render::seam().rebuild_shadow_maps();
    }
    return 0;
}

void GraphicSettings::ResetToDefaults() {
    WriteDefaults();
    applied_ = defaults_;
}
