// The graphics settings store: graphics.ini, the setters' clamps and side
// effects, the presets and the pending block.
#include "pc/graphics_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/pc/graphics_fakes.h"

namespace {

using pc_test::GraphicsSettingsTest;

using GraphicsIni = GraphicsSettingsTest;

TEST_F(GraphicsIni, MissingOldOrSectionlessFileIsRewrittenWithVersionOneAndDefaults) {
    // 8 processors and 4 GiB: score 8096, the ultra preset.
    put_profile("ultra", "render_scale=200\r\ntexture_filtering=4\r\ngraphics_quality_level=3\r\n");
    display.add(0, 0, 1920, 1080);
    const std::vector<const char*> files = {
        nullptr,
        "[System]\r\nversion_number=0\r\n[GraphicSettings]\r\ntexture_quality=0\r\n",
        "[System]\r\nversion_number=2\r\n[GraphicSettings]\r\ntexture_quality=0\r\n",
        "[GraphicSettings]\r\ntexture_quality=0\r\nversion_number=1\r\n",
        "\x7f\x45\x4c\x46\x02\x01 texture_quality=0 \xff\xfe",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file != nullptr ? file : "(none)");
        std::filesystem::remove_all(settings_folder());
        if (file != nullptr) {
            put_graphics_ini(file);
        }
        GraphicSettings s;
        EXPECT_TRUE(s.Open());
        EXPECT_EQ(std::string(s.GetPath()), root_ + "/config/Orvi/Vornak5/graphics.ini");
        EXPECT_TRUE(ini_has("version_number=1")) << graphics_ini();
        EXPECT_TRUE(ini_has("render_scale=200")) << graphics_ini();
        EXPECT_TRUE(ini_has("texture_quality=2")) << graphics_ini();
        EXPECT_TRUE(ini_has("resolution_x=1920")) << graphics_ini();
        EXPECT_TRUE(ini_has("window_mode=0")) << graphics_ini();
        EXPECT_TRUE(ini_has("graphics_quality_level=3")) << graphics_ini();
        EXPECT_EQ(s.GetRenderScale(), 200);
        EXPECT_EQ(s.GetTextureFiltering(), 4);
        EXPECT_EQ(s.GetTextureQuality(), 2);
        EXPECT_EQ(s.GetWindowMode(), 0);
        EXPECT_FLOAT_EQ(s.GetRefreshRate(), 60.0f);
        EXPECT_EQ(s.Defaults().get(pc::k_key_render_scale), 200);
        EXPECT_EQ(display.render_scale, 200);
    }
}

TEST_F(GraphicsIni, BorderlessDefaultTakesTheDesktopSize) {
    display.borderless = true;
    display.add(0, 0, 2560, 1440).desktop_mode.width = 1;  // the rectangle counts
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    vmk::s32 w = 0, h = 0;
    s.GetResolution(&w, &h);
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 1440);
    EXPECT_EQ(s.GetWindowMode(), 2);
}

TEST_F(GraphicsIni, StoredFileIsLoadedAndCheckedWhereItMustBe) {
    put_graphics_ini(
        "[System]\r\nversion_number=1\r\n"
        "[GraphicSettings]\r\nadapter_id=3\r\noutput_id=1\r\nresolution_x=2560\r\n"
        "render_scale=10000\r\ncas_type=2\r\ncas_sharpening_level=250.7\r\n"
        "target_aspect_x=4\r\nfullscreen_mode=1\r\nshadow_quality=2\r\n");
    GraphicSettings s;
    s.SetKeyScratch(5, 9);
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.Applied().get(pc::k_key_adapter_id), 0);
    EXPECT_EQ(s.GetOutputId(), 1);
    vmk::s32 w = 0, h = 0;
    s.GetResolution(&w, &h);
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 720);  // absent: the compiled default
    EXPECT_EQ(s.GetRenderScale(), 400);
    EXPECT_EQ(display.render_scale, 400);
    EXPECT_EQ(s.GetCasType(), 2);  // the file may say 2
    EXPECT_EQ(s.GetCasSharpeningLevel(), 100);
    EXPECT_EQ(s.Applied().get(pc::k_key_target_aspect_x), 16);  // never read
    EXPECT_EQ(s.Applied().get(pc::k_key_fullscreen_mode), 0);   // never read
    EXPECT_EQ(s.GetShadowQuality(), 2);
    EXPECT_EQ(s.GetKeyScratch(5), 0);
    s.Close();
    EXPECT_TRUE(ini_has("render_scale=400"));
}

TEST_F(GraphicsIni, SharpeningLevelOutsideTheNumberRangeIsCapped) {
    for (const char* level : {"1e30", "-1e30", "nan", "-3", "abc"}) {
        SCOPED_TRACE(level);
        put_graphics_ini(std::string("[System]\r\nversion_number=1\r\n[GraphicSettings]\r\n"
                                     "cas_sharpening_level=") +
                         level + "\r\n");
        GraphicSettings s;
        ASSERT_TRUE(s.Open());
        EXPECT_GE(s.GetCasSharpeningLevel(), 0);
        EXPECT_LE(s.GetCasSharpeningLevel(), 100);
    }
}

// ---- setters -----------------------------------------------------------------------

using GraphicSetters = GraphicsSettingsTest;

TEST_F(GraphicSetters, ClampTable) {
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    struct row {
        const char* what;
        std::function<void(vmk::s32)> set;
        vmk::s32 key;
        vmk::s32 input;
        vmk::s32 stored;
    };
    const std::vector<row> rows = {
        {"render_scale", [&](vmk::s32 v) { s.SetRenderScale(v); }, pc::k_key_render_scale, 0, 50},
        {"render_scale", [&](vmk::s32 v) { s.SetRenderScale(v); }, pc::k_key_render_scale, -5, 400},
        {"render_scale", [&](vmk::s32 v) { s.SetRenderScale(v); }, pc::k_key_render_scale, 10000,
         400},
        {"render_scale", [&](vmk::s32 v) { s.SetRenderScale(v); }, pc::k_key_render_scale, 51, 51},
        {"render_scale", [&](vmk::s32 v) { s.SetRenderScale(v); }, pc::k_key_render_scale, 399,
         399},
        {"shadow", [&](vmk::s32 v) { s.SetShadowQuality(v); }, pc::k_key_shadow_quality, 7, 3},
        {"shadow", [&](vmk::s32 v) { s.SetShadowQuality(v); }, pc::k_key_shadow_quality, -1, 3},
        {"shadow", [&](vmk::s32 v) { s.SetShadowQuality(v); }, pc::k_key_shadow_quality, 2, 2},
        {"filtering", [&](vmk::s32 v) { s.SetTextureFiltering(v); }, pc::k_key_texture_filtering,
         -3, 0},
        {"filtering", [&](vmk::s32 v) { s.SetTextureFiltering(v); }, pc::k_key_texture_filtering, 9,
         4},
        {"texture", [&](vmk::s32 v) { s.SetTextureQuality(v); }, pc::k_key_texture_quality, 5, 2},
        {"geometry", [&](vmk::s32 v) { s.SetGeometryQuality(v); }, pc::k_key_geometry_quality, -1,
         0},
        {"aa", [&](vmk::s32 v) { s.SetAntiAliasingType(v); }, pc::k_key_anti_aliasing_type, 7, 3},
        {"fps", [&](vmk::s32 v) { s.SetFpsMode(v); }, pc::k_key_fps_mode, 5, 2},
        {"fps", [&](vmk::s32 v) { s.SetFpsMode(v); }, pc::k_key_fps_mode, -5, 0},
        {"level", [&](vmk::s32 v) { s.SetGraphicsQualityLevel(v); },
         pc::k_key_graphics_quality_level, 9, 4},
        {"cas level", [&](vmk::s32 v) { s.SetCasSharpeningLevel(v); },
         pc::k_key_cas_sharpening_level, -1, 100},
        {"cas level", [&](vmk::s32 v) { s.SetCasSharpeningLevel(v); },
         pc::k_key_cas_sharpening_level, 250, 100},
        {"ssao", [&](vmk::s32 v) { s.SetSsaoQuality(v); }, pc::k_key_ssao_quality, 5, 1},
        {"ssao", [&](vmk::s32 v) { s.SetSsaoQuality(v); }, pc::k_key_ssao_quality, -5, 0},
        {"v_sync", [&](vmk::s32 v) { s.SetVSync(v); }, pc::k_key_v_sync, 0x101, 1},
        {"tattoos", [&](vmk::s32 v) { s.SetTattoosEnabled(v); }, pc::k_key_tattoos_enabled, 0x200,
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + " " + std::to_string(r.input));
        r.set(r.input);
        EXPECT_EQ(s.Applied().get(r.key), r.stored);
        s.Save();
        EXPECT_TRUE(
            ini_has(std::string(pc::graphic_key_name(r.key)) + "=" + std::to_string(r.stored)))
            << graphics_ini();
    }
}

TEST_F(GraphicSetters, PublishedRenderParameters) {
    GraphicSettings s;
    struct row {
        vmk::s32 shadow;
        float detail;
        vmk::s32 map;
    };
    for (const row& r : {row{7, 8.0f, 4096}, row{-1, 8.0f, 4096}, row{0, 0.0f, 512},
                         row{1, 1.0f, 1024}, row{2, 4.0f, 2048}, row{3, 8.0f, 4096}}) {
        SCOPED_TRACE(r.shadow);
        s.SetShadowQuality(r.shadow);
        EXPECT_FLOAT_EQ(g_shadow_detail_scale, r.detail);
        EXPECT_EQ(g_render_config[0].shadow_map_size, r.map);
    }
    s.SetTextureFiltering(-3);
    EXPECT_EQ(g_texture_max_anisotropy, 1u);
    s.SetTextureFiltering(3);
    EXPECT_EQ(g_texture_max_anisotropy, 8u);
    s.SetTextureQuality(1);
    EXPECT_FLOAT_EQ(g_texture_lod_bias, 0.5f);
    s.SetGeometryQuality(3);
    EXPECT_FLOAT_EQ(g_geometry_detail_scale[0], 8.0f);
    EXPECT_FLOAT_EQ(g_geometry_detail_scale[1], 8.0f);
    EXPECT_FLOAT_EQ(g_character_detail_scale, 16.0f);
    s.SetAntiAliasingType(0);
    EXPECT_EQ(render.aa_off, 1);
    s.SetAntiAliasingType(2);
    EXPECT_EQ(render.aa_off, 0);
    // Pending edits publish nothing.
    s.SetShadowQuality(0, true);
    EXPECT_EQ(g_render_config[0].shadow_map_size, 4096);
    s.SetTextureFiltering(0, true);
    EXPECT_EQ(g_texture_max_anisotropy, 8u);
}

TEST_F(GraphicSetters, DynamicResolutionMovesFpsModeTwoToOne) {
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    s.SetFpsMode(2);
    s.SetDynamicResolution(0);
    EXPECT_EQ(s.GetFpsMode(), 2);
    EXPECT_EQ(display.dynamic_resolution, 0);
    s.SetDynamicResolution(1);
    EXPECT_EQ(s.GetFpsMode(), 1);
    EXPECT_EQ(display.frame_rate_mode, 1);
    EXPECT_EQ(display.dynamic_resolution, 1);
    s.Save();
    EXPECT_TRUE(ini_has("fps_mode=1"));
    EXPECT_TRUE(ini_has("dynamic_rs=1"));
}

TEST_F(GraphicSetters, CasTypeFollowsSupportAndWindowModeTheFullscreenFlavour) {
    GraphicSettings s;
    s.SetCasType(1);
    EXPECT_EQ(s.GetCasType(), 1);
    s.SetCasType(7);
    EXPECT_EQ(s.GetCasType(), 1);
    render.cas = false;
    s.SetCasType(1);
    EXPECT_EQ(s.GetCasType(), 0);
    render.exists = false;  // no graphics system yet: nothing to ask
    s.SetCasType(1);
    EXPECT_EQ(s.GetCasType(), 1);

    s.SetWindowMode(2);
    EXPECT_EQ(s.Applied().get(pc::k_key_fullscreen_mode), 1);
    EXPECT_EQ(display.fullscreen_flavour, 1);
    s.SetWindowMode(1);
    EXPECT_EQ(s.Applied().get(pc::k_key_fullscreen_mode), 1);
    s.SetWindowMode(0);
    EXPECT_EQ(s.Applied().get(pc::k_key_fullscreen_mode), 0);
    EXPECT_EQ(display.fullscreen_flavour, 0);
    s.SetFullscreenMode(5);
    EXPECT_EQ(s.Applied().get(pc::k_key_fullscreen_mode), 1);
    EXPECT_EQ(display.fullscreen_flavour, 5);
}

TEST_F(GraphicSetters, ScalesAndScratch) {
    GraphicSettings s;
    EXPECT_EQ(s.SetDynamicRenderScale(30), 50);
    EXPECT_EQ(s.SetDynamicRenderScale(-1), 400);
    EXPECT_EQ(s.SetRenderScaleBase(150), 150);
    EXPECT_FLOAT_EQ(s.GetDynamicRenderScaleFactor(), 4.0f);
    s.SetKeyScratch(31, 5);
    s.SetKeyScratch(32, 6);
    s.SetKeyScratchByte(0, 0x1FF);
    EXPECT_EQ(s.GetKeyScratch(31), 5);
    EXPECT_EQ(s.GetKeyScratch(32), 0);
    EXPECT_EQ(s.GetKeyScratch(0), 0xFF);
    s.SetTargetAspect(21, 0);
    EXPECT_FLOAT_EQ(s.GetTargetAspect(), 0.0f);
    s.SetRefreshRateDenom(0);
    EXPECT_FLOAT_EQ(s.GetRefreshRate(), 0.0f);
    EXPECT_FALSE(s.IsSsaoActive());
    s.SetSsaoQuality(1);
    EXPECT_TRUE(s.IsSsaoActive());
    render.ssao_switch = false;
    EXPECT_FALSE(s.IsSsaoActive());
}

// ---- presets ----------------------------------------------------------------------

using Presets = GraphicsSettingsTest;

TEST_F(Presets, ThresholdsOfTheScore) {
    struct row {
        vmk::u32 processors;
        vmk::u64 memory_mib;
        vmk::s32 preset;
    };
    const std::vector<row> rows = {
        {1, 2999, 0},  // 3499
        {1, 3000, 1},  // 3500
        {2, 3999, 1},  // 4999
        {2, 4000, 2},  // 5000
        {4, 5499, 2},  // 7499
        {4, 5500, 3},  // 7500
        {64, vmk::u64{1} << 40, 3},
    };
    GraphicSettings s;
    for (const row& r : rows) {
        SCOPED_TRACE(r.processors * 500 + r.memory_mib);
        hardware.processors = r.processors;
        hardware.memory_mib = r.memory_mib;
        EXPECT_EQ(s.DetectPreset(), r.preset);
    }
    hardware.adapter_found = false;
    EXPECT_EQ(s.DetectPreset(), 0);
    pc::GraphicSettingsProfile p;
    EXPECT_TRUE(s.ProbeHardware(&p));
    EXPECT_EQ(p.processor_count, 1u);
    EXPECT_EQ(p.video_memory_mib, 0u);
}

TEST_F(Presets, ProfileValuesAreReadAndClamped) {
    put_profile("medium",
                "render_scale=150.9\r\ntexture_filtering=99\r\ntexture_quality=-2\r\n"
                "geometry_quality=-4\r\nshadow_quality=-1\r\nanti_aliasing_type=9\r\n"
                "graphics_quality_level=77\r\ncas_sharpening_level=1000\r\nssao_quality=7\r\n"
                "v_sync=0\r\n");
    GraphicSettings s;
    pc::GraphicSettingsProfile p;
    s.ReadPreset(&p, 1);
    const pc::GraphicSettingsValues& v = p.values;
    EXPECT_EQ(v.get(pc::k_key_render_scale), 150);
    EXPECT_EQ(v.get(pc::k_key_texture_filtering), 4);
    EXPECT_EQ(v.get(pc::k_key_texture_quality), 0);
    EXPECT_EQ(v.get(pc::k_key_geometry_quality), 0);
    EXPECT_EQ(v.get(pc::k_key_shadow_quality), 3);
    EXPECT_EQ(v.get(pc::k_key_anti_aliasing_type), 3);
    EXPECT_EQ(v.get(pc::k_key_graphics_quality_level), 4);
    EXPECT_EQ(v.get(pc::k_key_cas_sharpening_level), 100);
    EXPECT_EQ(v.get(pc::k_key_ssao_quality), 1);
    EXPECT_EQ(v.get(pc::k_key_cas_type), 0);  // absent: the defaults table
    EXPECT_EQ(v.get(pc::k_key_v_sync), 1);    // not a profile key

    // A missing file leaves the record as it was.
    pc::GraphicSettingsProfile untouched;
    s.ReadPreset(&untouched, 0);
    EXPECT_EQ(untouched.values, pc::GraphicSettingsValues());
    // Custom copies the applied block.
    s.SetRenderScale(333);
    s.ReadPreset(&untouched, 4);
    EXPECT_EQ(untouched.values.get(pc::k_key_render_scale), 333);
}

TEST_F(Presets, ProfilesComeFromTheDataFolderNeverFromTheCurrentFolder) {
    put_profile("low", "texture_filtering=3\r\n");
    const std::string foreign = root_ + "/elsewhere";
    put(foreign + "/data/profile_low.cfg", "[GraphicSettings]\r\ntexture_filtering=1\r\n");
    std::filesystem::current_path(foreign);
    GraphicSettings s;
    pc::GraphicSettingsProfile p;
    s.ReadPreset(&p, 0);
    EXPECT_EQ(p.values.get(pc::k_key_texture_filtering), 3);

    // A profile that is there but refused says so once and leaves the record.
    std::filesystem::remove(root_ + "/data/profile_low.cfg");
    ASSERT_EQ(::mkfifo((root_ + "/data/profile_low.cfg").c_str(), 0600), 0);
    pc::GraphicSettingsProfile untouched;
    testing::internal::CaptureStderr();
    s.ReadPreset(&untouched, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vornak5: " + root_ +
                  "/data/profile_low.cfg: not a regular file; the preset's compiled defaults "
                  "apply\n");
    EXPECT_EQ(untouched.values, pc::GraphicSettingsValues());
}

TEST_F(Presets, CorruptProfileFilesFallBackSafely) {
    using namespace std::string_literals;
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    }
    const std::vector<std::string> files = {
        junk,
        "[GraphicSettings]\r\nrender_scale=nan\r\nshadow_quality=99999999999999\r\n",
        "[GraphicSettings]\r\nrender_scale=-1e38\r\ntexture_filtering=\r\n",
        "[GraphicSettings",
        "[GraphicSettings]\r\nrender_scale=1\0 texture_filtering=3"s,  // a NUL inside
    };
    GraphicSettings s;
    for (const std::string& file : files) {
        put(root_ + "/data/profile_low.cfg", file);
        pc::GraphicSettingsProfile p;
        s.ReadPreset(&p, 0);
        const pc::GraphicSettingsValues& v = p.values;
        EXPECT_GE(v.get(pc::k_key_render_scale), 50);
        EXPECT_LE(v.get(pc::k_key_render_scale), 400);
        EXPECT_GE(v.get(pc::k_key_texture_filtering), 0);
        EXPECT_LE(v.get(pc::k_key_texture_filtering), 4);
        EXPECT_GE(v.get(pc::k_key_shadow_quality), 0);
        EXPECT_LE(v.get(pc::k_key_shadow_quality), 3);
        s.ApplyPreset(0, false);
        EXPECT_LE(s.GetShadowQuality(), 3);
    }
}

TEST_F(Presets, ApplyPresetAppliedOrPending) {
    put_profile("medium", "render_scale=75\r\ntexture_quality=1\r\nshadow_quality=0\r\n");
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    s.ApplyPreset(1, false);
    EXPECT_EQ(s.GetRenderScale(), 75);
    EXPECT_EQ(s.GetTextureQuality(), 1);
    EXPECT_EQ(s.GetGraphicsQualityLevel(), 1);
    EXPECT_EQ(g_render_config[0].shadow_map_size, 512);
    s.Save();
    EXPECT_TRUE(ini_has("render_scale=75"));
    EXPECT_TRUE(ini_has("graphics_quality_level=1"));

    put_profile("high", "render_scale=300\r\n");
    const std::string before = graphics_ini();
    s.BeginEdit();
    s.ApplyPreset(2, true);
    EXPECT_EQ(s.GetRenderScale(true), 300);
    EXPECT_EQ(s.GetRenderScale(), 75);
    EXPECT_EQ(s.GetGraphicsQualityLevel(true), 1);  // the level is the caller's
    s.Save();
    EXPECT_EQ(graphics_ini(), before);

    s.ApplyPreset(9, false);  // custom: only the level
    EXPECT_EQ(s.GetGraphicsQualityLevel(), 4);
    EXPECT_EQ(s.GetRenderScale(), 75);

    hardware.processors = 1;
    hardware.memory_mib = 5000;  // high
    s.ApplyDetectedPreset();
    EXPECT_EQ(s.GetGraphicsQualityLevel(), 2);
    EXPECT_EQ(s.GetRenderScale(true), 300);
    EXPECT_TRUE(s.IsTattoosEnabled(true));
}

// ---- the pending block -------------------------------------------------------------

using PendingEdits = GraphicsSettingsTest;

TEST_F(PendingEdits, StayOutOfTheFileUntilAppliedThenAllAreWritten) {
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    const std::string before = graphics_ini();
    const pc::GraphicSettingsValues applied = s.Applied();
    s.TakeSnapshot();
    s.BeginEdit();
    s.SetRenderScale(250, true);
    s.SetResolution(1600, 900, true);
    s.SetTextureFiltering(4, true);
    s.SetVSync(0, true);
    s.SetFpsMode(2, true);
    s.SetDynamicResolution(1, true);
    s.SetWindowMode(2, true);
    s.SetGeometryQuality(3, true);
    s.Save();
    EXPECT_EQ(graphics_ini(), before);
    EXPECT_EQ(s.Applied(), applied);
    EXPECT_EQ(display.render_scale, applied.get(pc::k_key_render_scale));

    frame.waits = 0;
    s.ApplyPending();
    EXPECT_GE(frame.waits, 1);
    EXPECT_EQ(s.GetRenderScale(), 250);
    EXPECT_EQ(s.GetTextureFiltering(), 4);
    EXPECT_EQ(g_texture_max_anisotropy, 16u);
    EXPECT_FLOAT_EQ(g_geometry_detail_scale[0], 8.0f);
    EXPECT_EQ(s.GetFpsMode(), 1);  // dynamic resolution rules out mode 2
    EXPECT_EQ(s.Applied().get(pc::k_key_fullscreen_mode), 1);
    EXPECT_EQ(display.req_width, 1600);
    EXPECT_EQ(display.render_scale, 250);
    s.Save();
    for (const char* line :
         {"render_scale=250", "resolution_x=1600", "resolution_y=900", "texture_filtering=4",
          "v_sync=0", "fps_mode=1", "window_mode=2", "geometry_quality=3", "fullscreen_mode=1"}) {
        EXPECT_TRUE(ini_has(line)) << line << "\n" << graphics_ini();
    }
    EXPECT_TRUE(s.HasChangesSinceSnapshot());
    EXPECT_TRUE(s.HasDisplayChangesSinceSnapshot());
    EXPECT_TRUE(s.HasResolutionChangedSinceSnapshot());
}

TEST_F(PendingEdits, CancellingLeavesTheFileAsItWas) {
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    s.Close();
    const std::string before = graphics_ini();
    ASSERT_TRUE(s.Open());
    s.TakeSnapshot();
    s.BeginEdit();
    s.SetShadowQuality(3, true);
    s.SetOutputId(1, true);
    s.SetTargetAspect(21, 9, true);
    s.SetUiScale(2.5f, 2.5f, true);
    s.SetGraphicsQualityLevel(4, true);
    EXPECT_NE(s.Pending(), s.Snapshot());
    s.RestorePendingFromSnapshot();
    EXPECT_EQ(s.Pending(), s.Snapshot());
    EXPECT_FALSE(s.HasChangesSinceSnapshot());
    s.Close();
    EXPECT_EQ(graphics_ini(), before);
}

TEST_F(PendingEdits, ApplyPendingQualityTakesTheQualityKeysOnly) {
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    s.SetResolution(1280, 720);
    s.BeginEdit();
    s.SetResolution(800, 600, true);
    s.SetShadowQuality(0, true);
    s.SetTextureQuality(0, true);
    s.SetRenderScale(60, true);
    s.SetGraphicsQualityLevel(0, true);
    s.SetTattoosEnabled(0, true);
    s.ApplyPendingQuality();
    vmk::s32 w = 0, h = 0;
    s.GetResolution(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(s.GetShadowQuality(), 0);
    EXPECT_EQ(g_render_config[0].shadow_map_size, 512);
    EXPECT_FLOAT_EQ(g_texture_lod_bias, 1.0f);
    EXPECT_EQ(s.GetRenderScale(), 60);
    EXPECT_EQ(s.GetGraphicsQualityLevel(), 0);
    EXPECT_FALSE(s.IsTattoosEnabled());
    s.Save();
    EXPECT_TRUE(ini_has("graphics_quality_level=0"));
    EXPECT_TRUE(ini_has("tattoos_enabled=0"));
    EXPECT_TRUE(ini_has("resolution_x=1280"));

    EXPECT_EQ(s.RefreshRenderResources(), 0);
    EXPECT_EQ(render.target_rebuilds, 1);
    EXPECT_EQ(render.shadow_rebuilds, 1);
    render.shadows = false;
    s.RefreshRenderResources();
    EXPECT_EQ(render.shadow_rebuilds, 1);
}

TEST_F(PendingEdits, RevertToSnapshotRestoresThroughTheSetters) {
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    s.SetTattoosEnabled(1);
    s.SetShadowQuality(1);
    s.SetUiScale(1.0f, 1.0f);
    s.TakeSnapshot();
    s.SetTattoosEnabled(0);
    s.SetShadowQuality(3);
    s.SetResolution(640, 480);
    s.SetUiScale(3.0f, 3.0f);
    EXPECT_TRUE(s.HasChangesSinceSnapshot());
    EXPECT_TRUE(s.HasResolutionChangedSinceSnapshot());
    s.RevertToSnapshot();
    EXPECT_TRUE(s.IsTattoosEnabled());
    EXPECT_EQ(s.GetShadowQuality(), 1);
    EXPECT_FLOAT_EQ(g_shadow_detail_scale, 1.0f);
    EXPECT_FALSE(s.HasChangesSinceSnapshot());
    float x = 0.0f, y = 0.0f;
    s.GetUiScale(&x, &y);
    EXPECT_FLOAT_EQ(x, 3.0f);  // keys 21 to 26 are left alone
    s.Save();
    EXPECT_TRUE(ini_has("tattoos_enabled=1"));
    EXPECT_TRUE(ini_has("resolution_x=" + std::to_string(s.Snapshot().get(2))));
}

TEST_F(PendingEdits, ResetToDefaultsRecomputesFromTheHardware) {
    put_profile("low", "render_scale=50\r\n");
    GraphicSettings s;
    ASSERT_TRUE(s.Open());
    s.SetRenderScale(380);
    hardware.processors = 1;
    hardware.memory_mib = 0;  // low
    s.ResetToDefaults();
    EXPECT_EQ(s.GetRenderScale(), 50);
    EXPECT_EQ(s.Applied(), s.Defaults());
    EXPECT_TRUE(ini_has("render_scale=50"));
}

}  // namespace
