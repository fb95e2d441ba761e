// The graphics settings: every user-adjustable display and quality value,
// kept in "graphics.ini" (section "GraphicSettings", version 1) in the
// roaming settings folder, and published to the display manager and to the
// render parameters below.
//
// Three blocks of 32 values: the applied values in force, the pending values
// the options screens edit, and a snapshot of the applied values taken when
// an options screen opens. Setters take a `pending` flag: a pending edit
// changes only the pending block, and reaches "graphics.ini" only when it is
// applied (ApplyPending, ApplyPendingQuality); until then cancelling leaves
// the file as it was. An applied edit stores the value, takes effect at once
// and is written into the document (the file is written by Save and Close).
//
// Quality presets come from "data/profile_low.cfg" ... "data/profile_ultra.cfg"
// (section "GraphicSettings"); level 4 means custom. A missing preset file
// leaves the compiled defaults, and every value read from one is clamped into
// its key's range. The detected preset depends on the hardware facts
// (pc/hardware_facts.h): processor count x 500 + video memory in MiB reaching
// 3500, 5000 and 7500 gives medium, high and ultra.
//
// Everything runs on the main thread.
#pragma once

#include <bit>
#include <cstddef>

#include "engine/core/types.h"
#include "pc/settings_file.h"

struct DisplayModeDesc;

// Render parameters published by the applied quality setters.
extern vmk::u32 g_texture_max_anisotropy;  // texture_filtering 0..4 -> 1, 2, 4, 8, 16
extern float g_texture_lod_bias;           // texture_quality 0..2 -> 1.0, 0.5, 0.0
extern float g_geometry_detail_scale[2];   // geometry_quality 0..3 -> 0.5, 1, 4, 8 (two copies)
extern float g_character_detail_scale;     // geometry_quality 0..3 -> 1, 4, 8, 16
extern float g_shadow_detail_scale;        // shadow_quality 0..3 -> 0, 1, 4, 8

// The render-configuration records; the first one's shadow-map size follows
// shadow_quality (0 -> 512, 1 -> 1024, 2 -> 2048, anything else -> 4096).
struct RenderConfig {
    float sizes[4][2] = {
        {1280.0f, 720.0f}, {1280.0f, 720.0f}, {1280.0f, 720.0f}, {1280.0f, 720.0f}};
    float aspect[2] = {16.0f / 9.0f, 16.0f / 9.0f};
    vmk::s32 shadow_map_size = 1024;
    vmk::u64 value = 0;
    bool flag = false;
};
extern RenderConfig g_render_config[3];

namespace pc {

// Key indexes of the value blocks (keys 23 to 26 hold floats).
enum GraphicKey : vmk::s32 {
    k_key_adapter_id = 0,
    k_key_output_id,
    k_key_resolution_x,
    k_key_resolution_y,
    k_key_window_mode,
    k_key_refresh_rate_num,
    k_key_refresh_rate_denom,
    k_key_window_left,
    k_key_window_top,
    k_key_window_width,
    k_key_window_height,
    k_key_v_sync,
    k_key_render_scale,
    k_key_texture_filtering,
    k_key_texture_quality,
    k_key_geometry_quality,
    k_key_shadow_quality,
    k_key_anti_aliasing_type,
    k_key_fps_mode,
    k_key_tattoos_enabled,
    k_key_graphics_quality_level,
    k_key_target_aspect_x,
    k_key_target_aspect_y,
    k_key_ui_offset_x,
    k_key_ui_offset_y,
    k_key_ui_scale_x,
    k_key_ui_scale_y,
    k_key_cas_type,
    k_key_cas_sharpening_level,
    k_key_ssao_quality,
    k_key_dynamic_rs,
    k_key_fullscreen_mode,
    k_graphic_key_count
};

// The key's name in "graphics.ini"; "invalid" outside 0..31.
const char* graphic_key_name(vmk::s32 index);

inline constexpr vmk::s32 k_quality_low = 0;
inline constexpr vmk::s32 k_quality_ultra = 3;
inline constexpr vmk::s32 k_quality_custom = 4;

// 32 consecutive 32-bit values addressed by key index.
struct GraphicSettingsValues {
    GraphicSettingsValues();  // the compiled defaults

    vmk::s32 get(vmk::s32 key) const { return raw[key]; }
    void set(vmk::s32 key, vmk::s32 value) { raw[key] = value; }
    float get_float(vmk::s32 key) const { return std::bit_cast<float>(raw[key]); }
    void set_float(vmk::s32 key, float value) { raw[key] = std::bit_cast<vmk::s32>(value); }

    friend bool operator==(const GraphicSettingsValues&, const GraphicSettingsValues&) = default;

    vmk::s32 raw[k_graphic_key_count];
};
static_assert(sizeof(GraphicSettingsValues) == 128);

// The values worked on while defaults and presets are computed, with the
// hardware facts behind them.
struct GraphicSettingsProfile {
    GraphicSettingsValues values;
    vmk::u32 processor_count = 1;
    bool is_x86 = false;
    bool is_x64 = false;
    vmk::u64 video_memory_mib = 0;
    vmk::u32 vendor_id = 0;
    vmk::u32 device_id = 0;
    vmk::u32 subsystem_id = 0;
    vmk::u32 revision = 0;
};

}  // namespace pc

class GraphicSettings final : public pc::SettingsFile {
public:
    using Values = pc::GraphicSettingsValues;
    using Profile = pc::GraphicSettingsProfile;

    static constexpr vmk::s32 k_version = 1;

    // The one object, made on first use and never destroyed; the program's
    // shutdown closes it (SettingsFile::Close) while the engine still runs.
    static GraphicSettings& Instance();

    // All three blocks hold the compiled defaults. Tests make their own.
    GraphicSettings();

    const char* GetFileName() const override { return "graphics.ini"; }
    void Load() override;
    void WriteDefaults() override;
    vmk::s32 GetVersion() const override { return k_version; }

    // SettingsFile::Open, then the applied render_scale clamped and handed on,
    // and the key scratch cleared. False as SettingsFile::Open.
    bool Open();

    // ---- getters (pending: read the pending block) ----------------------------
    vmk::s32 GetAdapterId(bool pending = false) const;
    vmk::s32 GetOutputId(bool pending = false) const;
    void GetResolution(vmk::s32* width, vmk::s32* height, bool pending = false) const;
    vmk::s32 GetWindowMode(bool pending = false) const;
    vmk::s32 GetRefreshRateNum(bool pending = false) const;
    vmk::s32 GetRefreshRateDenom(bool pending = false) const;
    float GetRefreshRate(bool pending = false) const;  // 0 for a denominator of 0
    vmk::s32 GetWindowLeft() const;
    vmk::s32 GetWindowTop() const;
    vmk::s32 GetWindowWidth(bool pending = false) const;
    vmk::s32 GetWindowHeight(bool pending = false) const;
    bool IsVSync(bool pending = false) const;
    vmk::s32 GetRenderScale(bool pending = false) const;
    vmk::s32 GetAppliedRenderScale() const;
    float GetRenderScaleFactor() const;
    vmk::s32 GetTextureFiltering(bool pending = false) const;
    vmk::s32 GetTextureQuality(bool pending = false) const;
    vmk::s32 GetGeometryQuality(bool pending = false) const;
    vmk::s32 GetShadowQuality(bool pending = false) const;
    vmk::s32 GetAntiAliasingType(bool pending = false) const;
    vmk::s32 GetFpsMode(bool pending = false) const;
    bool IsTattoosEnabled(bool pending = false) const;
    vmk::s32 GetGraphicsQualityLevel(bool pending = false) const;
    float GetTargetAspect(bool pending = false) const;  // 0 for a y of 0
    void GetUiOffset(float* x, float* y, bool pending = false) const;
    void GetUiScale(float* x, float* y, bool pending = false) const;
    vmk::s32 GetCasType(bool pending = false) const;
    vmk::s32 GetCasSharpeningLevel(bool pending = false) const;
    float GetCasSharpeningFactor(bool pending = false) const;
    vmk::s32 GetSsaoQuality(bool pending = false) const;
    bool IsSsaoActive() const;
    vmk::s32 GetDynamicResolution(bool pending = false) const;
    vmk::s32 GetDynamicRenderScale() const { return dynamic_render_scale_; }
    float GetDynamicRenderScaleFactor() const { return dynamic_render_scale_ / 100.0f; }
    vmk::s32 GetRenderScaleBase() const { return render_scale_base_; }
    vmk::s32 GetDisplayChangedFlag() const { return display_changed_; }
    vmk::s32 GetKeyScratch(vmk::u32 index) const;

    // ---- setters ----------------------------------------------------------------
    void SetOutputId(vmk::s32 value, bool pending = false);
    void SetResolution(vmk::s32 width, vmk::s32 height, bool pending = false);
    void SetWindowMode(vmk::s32 value, bool pending = false);
    void SetRefreshRateNum(vmk::s32 value, bool pending = false);
    void SetRefreshRateDenom(vmk::s32 value, bool pending = false);
    void SetWindowLeft(vmk::s32 value);
    void SetWindowTop(vmk::s32 value);
    void SetWindowWidth(vmk::s32 value, bool pending = false);
    void SetWindowHeight(vmk::s32 value, bool pending = false);
    void SetVSync(vmk::s32 value, bool pending = false);
    void SetRenderScale(vmk::s32 value, bool pending = false);
    void SetTextureFiltering(vmk::s32 value, bool pending = false);
    void SetTextureQuality(vmk::s32 value, bool pending = false);
    void SetGeometryQuality(vmk::s32 value, bool pending = false);
    void SetShadowQuality(vmk::s32 value, bool pending = false);
    void SetAntiAliasingType(vmk::s32 value, bool pending = false);
    void SetFpsMode(vmk::s32 value, bool pending = false);
    void SetTattoosEnabled(vmk::s32 value, bool pending = false);
    void SetGraphicsQualityLevel(vmk::s32 value, bool pending = false);
    void SetTargetAspect(vmk::s32 x, vmk::s32 y, bool pending = false);
    void SetUiOffset(float x, float y, bool pending = false);
    void SetUiScale(float x, float y, bool pending = false);
    void SetCasType(vmk::s32 value, bool pending = false);
    void SetCasSharpeningLevel(vmk::s32 value, bool pending = false);
    void SetSsaoQuality(vmk::s32 value, bool pending = false);
    void SetDynamicResolution(vmk::s32 value, bool pending = false);
    void SetFullscreenMode(vmk::s32 value);
    // Clamped to 50..400 (a value <= 50 taken unsigned gives 50, >= 400 gives
    // 400, so negative values give 400); return the stored value.
    vmk::s32 SetDynamicRenderScale(vmk::s32 value);
    vmk::s32 SetRenderScaleBase(vmk::s32 value);
    void SetDisplayChangedFlag(vmk::s32 value) { display_changed_ = value; }
    void SetKeyScratch(vmk::u32 index, vmk::s32 value);
    void SetKeyScratchByte(vmk::u32 index, vmk::s32 value);

    // ---- blocks -------------------------------------------------------------------
    void BeginEdit();                   // pending <- applied
    void TakeSnapshot();                // snapshot <- applied
    void RestorePendingFromSnapshot();  // pending <- snapshot
    void CopyApplied(Values* out) const;
    // Restores every applied value (but keys 21-26 and 31) from the snapshot
    // through its setter, side effects and writes included.
    void RevertToSnapshot();
    bool HasChangesSinceSnapshot() const;
    bool HasDisplayChangesSinceSnapshot() const;
    bool HasResolutionChangedSinceSnapshot() const;
    const Values& Applied() const { return applied_; }
    const Values& Pending() const { return pending_; }
    const Values& Snapshot() const { return snapshot_; }
    const Values& Defaults() const { return defaults_; }

    // ---- document writers --------------------------------------------------------
    // One key (1-20, 27-30; others write nothing) of `block`, or of the
    // defaults table when null; saves the file with `save`.
    void WriteKey(vmk::s32 index, bool save, const Values* block);
    void WriteDisplayKeys();  // keys 1-10 of the applied block, then save
    void WriteAllKeys();      // keys 1-20 and 27-30 of the applied block, no save

    // ---- presets -------------------------------------------------------------------
    vmk::s32 DetectPreset();
    void ReadPreset(Profile* record, vmk::s32 level);
    void ApplyPreset(vmk::s32 level, bool pending);
    void ApplyDetectedPreset();
    // Fills the hardware facts and the desktop defaults of output 0; true when
    // the adapter could not be queried.
    bool ProbeHardware(Profile* record);
    bool ProbeAdapter(Profile* record);
    // Reads the quality keys of the profile file named by the format into
    // the record (each clamped into its range, absent keys from the defaults
    // table); false, record untouched, when the file cannot be read. A
    // relative name is taken below the data folder (the file layer's
    // start-up folder: the executable's folder in the program). A file that
    // is there but refused (not a regular file, over 1 MiB, unreadable) is
    // reported with one line on standard error.
    bool ReadProfileFile(Profile* record, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // ---- the 1280 x 720 layout on the screen (pc/screen_aspect.cpp) ----------------
    // With r = target aspect / screen aspect (pc::screen_aspect): a layout
    // width shrinks by min(r, 1), a height by 1 / max(r, 1), each times the UI
    // scale; a point is mapped about the layout's centre (640, 360) and moved
    // by the UI offset (applied values). The packed forms take {x, y}.
    float ScaleLayoutWidth(float length, bool pending = false) const;
    float ScaleLayoutHeight(float length, bool pending = false) const;
    void MapLayoutPoint(float* x, float* y) const;
    void MapLayoutPoint(float* xy) const;
    void MapLayoutPoint(const float* in_xy, float* out_xy) const;

    // ---- applying edits -------------------------------------------------------------
    void ApplyPending();
    void ApplyPendingQuality();
    vmk::s32 RefreshRenderResources();
    void ResetToDefaults();

    // ---- display (pc/display_settings.cpp) --------------------------------------------
    // Start-up: re-reads "graphics.ini", checks every value against the
    // monitors, applies the stored preset and switches into the stored mode.
    // 0, 1 when the file cannot be read (or was refused when opened), else the
    // mode switch's result.
    vmk::u32 ValidateAndApply();
    // The same checks, clamps and preset without a mode switch, for runs where
    // nothing placed a window: the stored values are made as sound as with a
    // window before they are written back. 0, or 1 when the file cannot be read.
    vmk::u32 ValidateWithoutDisplay();
    vmk::u32 ApplyDisplay();
    vmk::u32 ApplyDisplayMode(const DisplayModeDesc& mode, bool use_settings_position);
    void SyncFromDisplay();
    void SelectOutputBestMode(vmk::u32 output);

private:
    Values& Block(bool pending) { return pending ? pending_ : applied_; }
    const Values& Block(bool pending) const { return pending ? pending_ : applied_; }
    void WriteInt(vmk::s32 key, vmk::s32 value);
    void StoreInt(vmk::s32 key, vmk::s32 value, bool pending);
    vmk::s32 ReadQualityKey(vmk::ini_file* doc, vmk::s32 key) const;
    vmk::u32 Validate(bool switch_mode);

    Values applied_;
    Values pending_;
    Values snapshot_;
    Values defaults_;  // the fall-back of Load; replaced by WriteDefaults
    vmk::s32 display_changed_ = 0;
    vmk::s32 render_scale_base_ = 100;
    vmk::s32 dynamic_render_scale_ = 100;
    vmk::s32 key_scratch_[32] = {};
};
