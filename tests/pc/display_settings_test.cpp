// The display values of the graphics settings checked against the monitors at
// start-up and switched into, and the mode changes taken back from the
// display manager.
#include "pc/display_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pc/graphics_settings.h"
#include "platform/display/display.h"
#include "platform/window/window.h"
#include "src/camera/camera_base.h"
#include "tests/pc/graphics_fakes.h"

namespace {

using pc_test::GraphicsSettingsTest;

DisplayModeDesc mode(vmk::u32 w, vmk::u32 h, vmk::u32 num, vmk::u32 den, vmk::u32 kind = 0) {
    return DisplayModeDesc{w, h, num, den, kind, 0, 0};
}

class DisplayStartup : public GraphicsSettingsTest {
protected:
    // Writes graphics.ini (version 1) with the given "GraphicSettings" lines and
    // opens the settings on it.
    void open_with(const std::string& lines) {
        settings.Close();  // an open document would be saved over the new file
        put_graphics_ini("[System]\r\nversion_number=1\r\n[GraphicSettings]\r\n" + lines);
        ASSERT_TRUE(settings.Open());
    }
    void TearDown() override {
        settings.Close();  // while the engine still runs
        GraphicsSettingsTest::TearDown();
    }

    // A graphics.ini body and the values (key, value) it must end with.
    struct clamp_row {
        std::string file;
        std::vector<std::pair<vmk::s32, vmk::s32>> expected;
    };
    // Opens fresh settings on each file, runs `validate`, and checks that the
    // expected values are applied and written back.
    void expect_clamped(const std::vector<clamp_row>& rows,
                        vmk::u32 (GraphicSettings::*validate)()) {
        for (const clamp_row& r : rows) {
            SCOPED_TRACE(r.file);
            GraphicSettings s;
            put_graphics_ini("[System]\r\nversion_number=1\r\n[GraphicSettings]\r\n" + r.file);
            ASSERT_TRUE(s.Open());
            EXPECT_EQ((s.*validate)(), 0u);
            for (const auto& [key, value] : r.expected) {
                EXPECT_EQ(s.Applied().get(key), value) << pc::graphic_key_name(key);
            }
            s.Close();
            for (const auto& [key, value] : r.expected) {
                EXPECT_TRUE(
                    ini_has(std::string(pc::graphic_key_name(key)) + "=" + std::to_string(value)))
                    << graphics_ini();
            }
        }
    }

    GraphicSettings settings;
};

TEST_F(DisplayStartup, StoredValuesAreClampedToTheMonitor) {
    display.add(0, 0, 1920, 1080, {mode(1920, 1080, 60, 1)});
    const std::vector<clamp_row> rows = {
        {"window_mode=2\r\nwindow_width=640\r\nwindow_height=100\r\n",
         {{pc::k_key_window_width, 800}, {pc::k_key_window_height, 600}}},
        {"window_mode=2\r\nwindow_width=5000\r\nwindow_height=5000\r\n",
         {{pc::k_key_window_width, 1920}, {pc::k_key_window_height, 1080}}},
        {"window_mode=2\r\noutput_id=3\r\n", {{pc::k_key_output_id, 0}}},
        {"window_mode=2\r\noutput_id=-2\r\n", {{pc::k_key_output_id, 0}}},
        {"window_mode=5\r\n", {{pc::k_key_window_mode, 2}, {pc::k_key_fullscreen_mode, 1}}},
        {"window_mode=-1\r\n", {{pc::k_key_window_mode, 0}}},
        {"window_mode=2\r\nwindow_left=-50\r\nwindow_top=9999\r\n",
         {{pc::k_key_window_left, 0}, {pc::k_key_window_top, 1080}}},
        {"window_mode=2\r\nresolution_x=100\r\nresolution_y=9999\r\n",
         {{pc::k_key_resolution_x, 800}, {pc::k_key_resolution_y, 1080}}},
        {"window_mode=2\r\nrender_scale=0\r\ngraphics_quality_level=4\r\n",
         {{pc::k_key_render_scale, 50}}},
        {"window_mode=2\r\nrender_scale=-5\r\ngraphics_quality_level=4\r\n",
         {{pc::k_key_render_scale, 400}}},
        {"window_mode=2\r\nv_sync=7\r\ntattoos_enabled=-3\r\nfps_mode=9\r\n",
         {{pc::k_key_v_sync, 1}, {pc::k_key_tattoos_enabled, 1}, {pc::k_key_fps_mode, 1}}},
    };
    expect_clamped(rows, &GraphicSettings::ValidateAndApply);
}

TEST_F(DisplayStartup, WithoutADisplayTheSameClampsApplyAndNothingIsSwitched) {
    display.add(0, 0, 1920, 1080, {mode(1920, 1080, 60, 1)});
    const std::vector<clamp_row> rows = {
        {"window_mode=1\r\nresolution_x=-5\r\nresolution_y=99999\r\n",
         {{pc::k_key_resolution_x, 800}, {pc::k_key_resolution_y, 1080}}},
        {"window_mode=1\r\nwindow_width=-3\r\nwindow_height=70000\r\nwindow_left=-9\r\n",
         {{pc::k_key_window_width, 800},
          {pc::k_key_window_height, 1080},
          {pc::k_key_window_left, 0}}},
        {"window_mode=9\r\noutput_id=5\r\n",
         {{pc::k_key_window_mode, 2}, {pc::k_key_output_id, 0}}},
        {"window_mode=1\r\nv_sync=7\r\nfps_mode=-4\r\nrender_scale=10000\r\n"
         "graphics_quality_level=4\r\n",
         {{pc::k_key_v_sync, 1}, {pc::k_key_fps_mode, 0}, {pc::k_key_render_scale, 400}}},
    };
    expect_clamped(rows, &GraphicSettings::ValidateWithoutDisplay);
    EXPECT_TRUE(display.switches.empty());
    EXPECT_EQ(display.selected_output, -1);
    EXPECT_FALSE(display.switching);
}

TEST_F(DisplayStartup, NarrowMonitorGivesItsOwnSize) {
    display.add(0, 0, 640, 480);
    open_with("window_mode=2\r\nwindow_width=1280\r\nwindow_height=720\r\n");
    settings.ValidateAndApply();
    EXPECT_EQ(settings.GetWindowWidth(), 640);
    EXPECT_EQ(settings.GetWindowHeight(), 480);
}

TEST_F(DisplayStartup, WindowedModeIsCentredOnItsMonitorAndSwitchedInto) {
    display.add(0, 0, 1920, 1080);
    display.add(1920, 0, 2560, 1440);
    open_with(
        "window_mode=1\r\noutput_id=1\r\nwindow_width=1600\r\nwindow_height=900\r\n"
        "refresh_rate_num=144000\r\nrefresh_rate_denom=1000\r\n");
    EXPECT_EQ(settings.ValidateAndApply(), 0u);
    ASSERT_EQ(display.switches.size(), 1u);
    EXPECT_EQ(display.switches[0], (DisplayModeDesc{1600, 900, 144000, 1000, 1, 0, 1}));
    EXPECT_TRUE(display.switch_used_settings_position[0]);
    EXPECT_TRUE(display.switching_during_switch[0]);
    EXPECT_FALSE(display.switching);
    EXPECT_EQ(settings.GetWindowLeft(), 1920 + 480);
    EXPECT_EQ(settings.GetWindowTop(), 270);
    EXPECT_EQ(display.pos_left, 1920 + 480);
    EXPECT_EQ(display.selected_output, 1);
    ASSERT_EQ(render.screens.size(), 1u);
    EXPECT_FLOAT_EQ(render.screens[0].width, 1600.0f);
    EXPECT_FLOAT_EQ(render.screens[0].inv_height, 1.0f / 900.0f);
    EXPECT_FLOAT_EQ(render.screens[0].aspect, 16.0f / 9.0f);
    EXPECT_EQ(render.target_rebuilds, 1);
    EXPECT_EQ(render.shadow_rebuilds, 1);
    EXPECT_TRUE(ini_has("window_left=2400")) << graphics_ini();
}

TEST_F(DisplayStartup, BorderlessUsesTheWindowSize) {
    display.add(0, 0, 1920, 1080);
    open_with("window_mode=2\r\nwindow_width=1280\r\nwindow_height=720\r\n");
    EXPECT_EQ(settings.ValidateAndApply(), 0u);
    ASSERT_EQ(display.switches.size(), 1u);
    EXPECT_EQ(display.switches[0], (DisplayModeDesc{1280, 720, 0, 0, 2, 0, 0}));
}

TEST_F(DisplayStartup, ExclusiveModeIsSearchedAndTheFoundModeStored) {
    display.add(0, 0, 1920, 1080,
                {mode(1280, 720, 60000, 1000), mode(1600, 900, 59940, 1000),
                 mode(1920, 1080, 60000, 1000)});
    open_with(
        "window_mode=0\r\nresolution_x=1600\r\nresolution_y=900\r\n"
        "refresh_rate_num=60\r\nrefresh_rate_denom=1\r\n");
    EXPECT_EQ(settings.ValidateAndApply(), 0u);
    ASSERT_EQ(display.closest_requests.size(), 1u);
    EXPECT_EQ(display.closest_requests[0], (DisplayModeDesc{1600, 900, 60, 1, 0, 0, 0}));
    ASSERT_EQ(display.switches.size(), 1u);
    EXPECT_EQ(display.switches[0], (DisplayModeDesc{1600, 900, 59940, 1000, 0, 0, 0}));
    EXPECT_FALSE(display.switch_used_settings_position[0]);
    EXPECT_EQ(settings.GetRefreshRateNum(), 59940);
    EXPECT_EQ(display.req_width, 1600);

    // Exclusive mode keeps an oversized resolution for the search.
    open_with("window_mode=0\r\nresolution_x=7680\r\nresolution_y=4320\r\n");
    settings.ValidateAndApply();
    EXPECT_EQ(display.closest_requests.back().width, 7680u);
}

TEST_F(DisplayStartup, FailedSearchesSwitchNothingAndKeepTheStoredMode) {
    display.add(0, 0, 1920, 1080, {mode(1920, 1080, 60, 1)});
    display.closest_fails = true;
    display.loose_fails = true;
    open_with(
        "window_mode=0\r\nresolution_x=1600\r\nresolution_y=900\r\n"
        "refresh_rate_num=75\r\nrefresh_rate_denom=1\r\n");
    EXPECT_EQ(settings.ValidateAndApply(), 2u);  // the looser search's error
    EXPECT_EQ(display.loose_searches, 1);
    EXPECT_TRUE(display.switches.empty());
    vmk::s32 w = 0, h = 0;
    settings.GetResolution(&w, &h);
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 900);
    EXPECT_EQ(settings.GetRefreshRateNum(), 75);
    EXPECT_FALSE(display.switching);
    EXPECT_TRUE(ini_has("resolution_x=1600"));

    // The looser search alone finding a mode is enough.
    display.loose_fails = false;
    settings.ValidateAndApply();
    ASSERT_EQ(display.switches.size(), 1u);
    EXPECT_EQ(display.switches[0].width, 1920u);
}

TEST_F(DisplayStartup, StoredPresetReplacesTheQualityValues) {
    display.add(0, 0, 1920, 1080);
    put_profile("medium", "render_scale=80\r\nshadow_quality=0\r\ngraphics_quality_level=1\r\n");
    open_with(
        "window_mode=2\r\ngraphics_quality_level=1\r\nrender_scale=150\r\n"
        "shadow_quality=3\r\n");
    settings.ValidateAndApply();
    EXPECT_EQ(settings.GetRenderScale(), 80);
    EXPECT_EQ(settings.GetShadowQuality(), 0);
    EXPECT_EQ(settings.GetGraphicsQualityLevel(), 1);
    EXPECT_EQ(settings.GetRenderScaleBase(), 150);

    open_with("window_mode=2\r\ngraphics_quality_level=4\r\nrender_scale=150\r\n");
    settings.ValidateAndApply();
    EXPECT_EQ(settings.GetRenderScale(), 150);
    EXPECT_EQ(display.render_scale, 150);
}

TEST_F(DisplayStartup, BigScreenModeAlwaysGivesExclusiveFullScreen) {
    display.add(0, 0, 1920, 1080, {mode(1920, 1080, 60, 1)});
    pc_test::g_big_screen = true;
    open_with("window_mode=1\r\nfullscreen_mode=1\r\n");
    EXPECT_EQ(settings.ValidateAndApply(), 0u);
    EXPECT_EQ(settings.GetWindowMode(), 0);
    ASSERT_EQ(display.switches.size(), 1u);
    EXPECT_EQ(display.switches[0].window_mode, 0u);
    // Exclusive full screen: the flavour follows the window mode.
    EXPECT_EQ(settings.Applied().get(pc::k_key_fullscreen_mode), 0);
}

TEST_F(DisplayStartup, UnreadableFileChangesNothing) {
    display.add(0, 0, 1920, 1080);
    GraphicSettings never_opened;  // no path: nothing to read
    EXPECT_EQ(never_opened.ValidateAndApply(), 1u);
    EXPECT_TRUE(display.switches.empty());
    EXPECT_FALSE(display.switching);

    open_with("window_mode=2\r\n");
    std::filesystem::remove(settings_file("graphics.ini"));
    EXPECT_EQ(settings.ValidateAndApply(), 1u);
    EXPECT_TRUE(display.switches.empty());
    EXPECT_EQ(display.selected_output, -1);
}

TEST_F(DisplayStartup, WithoutMonitorsNothingBreaks) {
    open_with("window_mode=1\r\noutput_id=2\r\nwindow_width=5000\r\nwindow_height=-7\r\n");
    display.switch_result = 1;
    EXPECT_EQ(settings.ValidateAndApply(), 1u);
    EXPECT_EQ(settings.GetOutputId(), 0);
    EXPECT_EQ(settings.GetWindowWidth(), 5000);  // no monitor to bound it above
    EXPECT_EQ(settings.GetWindowHeight(), 600);  // the lower bounds still hold
    ASSERT_EQ(display.switches.size(), 1u);
    EXPECT_EQ(display.switches[0].height, 600u);
    EXPECT_TRUE(render.screens.empty());
}

// ---- after start-up ------------------------------------------------------------------

using DisplayApply = DisplayStartup;

TEST_F(DisplayApply, ApplyDisplayTakesTheAppliedValues) {
    display.add(0, 0, 1920, 1080);
    open_with(
        "window_mode=1\r\nwindow_width=1024\r\nwindow_height=768\r\nwindow_left=40\r\n"
        "resolution_x=1920\r\nresolution_y=1080\r\n");
    camera::set_display_aspect(0.0f);
    EXPECT_EQ(settings.ApplyDisplay(), 0u);
    EXPECT_EQ(display.switches.back(), (DisplayModeDesc{1024, 768, 0, 0, 1, 0, 0}));
    EXPECT_FLOAT_EQ(camera::display_aspect(), 1024.0f / 768.0f);  // the cameras build for it
    EXPECT_EQ(settings.GetWindowLeft(), 0);
    EXPECT_EQ(display.exclusive, 0);
    EXPECT_FALSE(display.switching);
    EXPECT_TRUE(ini_has("window_left=0"));  // saved

    settings.SetWindowMode(0);
    EXPECT_EQ(settings.ApplyDisplay(), 0u);
    EXPECT_EQ(display.switches.back(), (DisplayModeDesc{1920, 1080, 0, 0, 0, 0, 0}));
    EXPECT_EQ(display.exclusive, 1);

    settings.SetWindowMode(7);
    display.switch_result = 5;
    EXPECT_EQ(settings.ApplyDisplay(), 5u);
    EXPECT_EQ(display.switches.back().width, 0u);
    EXPECT_EQ(display.switches.back().height, 0u);
    EXPECT_FLOAT_EQ(camera::display_aspect(), 16.0f / 9.0f);  // a refused switch keeps the mode's
}

TEST_F(DisplayApply, SyncFromDisplayTakesTheCurrentMode) {
    display.add(0, 0, 1920, 1080);
    display.add(1920, 0, 2560, 1440);
    open_with("window_mode=1\r\n");
    settings.BeginEdit();
    settings.SetShadowQuality(3, true);
    display.current = DisplayModeDesc{2560, 1440, 144000, 1000, 0, 0, 1};
    display.req_width = 2560;
    display.req_height = 1440;
    settings.SyncFromDisplay();
    vmk::s32 w = 0, h = 0;
    settings.GetResolution(&w, &h);
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 1440);
    EXPECT_EQ(settings.GetOutputId(), 1);
    EXPECT_EQ(settings.GetWindowMode(), 0);
    EXPECT_EQ(settings.GetRefreshRateNum(), 144000);
    EXPECT_EQ(settings.Pending(), settings.Applied());
    EXPECT_EQ(settings.GetDisplayChangedFlag(), 1);
    EXPECT_TRUE(ini_has("output_id=1"));
    EXPECT_TRUE(ini_has("resolution_x=2560"));

    display.current = DisplayModeDesc{1366, 768, 60, 1, 1, 0, 0};
    settings.SyncFromDisplay();
    EXPECT_EQ(settings.GetWindowWidth(), 1366);
    EXPECT_EQ(settings.GetWindowHeight(), 768);
    EXPECT_TRUE(ini_has("window_width=1366"));
}

TEST_F(DisplayApply, SelectOutputBestModeTakesTheLastListedMode) {
    display.add(0, 0, 1920, 1080, {mode(1920, 1080, 60, 1)});
    display.add(1920, 0, 3840, 2160, {mode(1920, 1080, 60, 1), mode(3840, 2160, 120, 1)});
    display.add(0, 1080, 800, 600);  // no modes
    open_with("window_mode=2\r\nrefresh_rate_num=50\r\nrefresh_rate_denom=1\r\n");
    settings.SetWindowLeft(30);
    settings.SelectOutputBestMode(1);
    vmk::s32 w = 0, h = 0;
    settings.GetResolution(&w, &h);
    EXPECT_EQ(w, 3840);
    EXPECT_EQ(settings.GetWindowWidth(), 3840);
    EXPECT_EQ(settings.GetWindowMode(), 0);
    EXPECT_EQ(settings.Applied().get(pc::k_key_fullscreen_mode), 0);
    EXPECT_EQ(settings.GetOutputId(), 1);
    EXPECT_EQ(settings.GetWindowLeft(), 0);
    EXPECT_EQ(settings.GetRefreshRateNum(), 50);  // the rate stays
    EXPECT_TRUE(ini_has("resolution_x=3840"));

    const pc::GraphicSettingsValues before = settings.Applied();
    settings.SelectOutputBestMode(2);
    settings.SelectOutputBestMode(9);
    EXPECT_EQ(settings.Applied(), before);
}

// ---- against the display manager itself ---------------------------------------------

class DisplayManagerStartup : public DisplayStartup {
protected:
    void SetUp() override {
        DisplayStartup::SetUp();
        pc::install_display_port(nullptr);  // the display manager's own port
        previous_ = platform::display::set_backend(&monitors_);
        platform::window::null_reset();
        window_ =
            platform::window::create_main(platform::window::window_desc{"test", 1920, 1080, true});
    }
    void TearDown() override {
        CDisplayManager& m = CDisplayManager::Instance();
        m.ReleaseAdapters();
        m.applied = DisplayModeDesc{};
        m.saved_window_x = m.saved_window_y = 0;
        m.requested_width = m.requested_height = 0;
        m.render_scale = 100;
        m.window = platform::window::k_no_window;
        platform::window::destroy(window_);
        platform::display::set_backend(previous_);
        DisplayStartup::TearDown();
    }

    platform::display::scripted_backend monitors_;
    platform::display::backend* previous_ = nullptr;
    platform::window::handle window_ = platform::window::k_no_window;
};

TEST_F(DisplayManagerStartup, SettingsAreMatchedAgainstTheEnumeratedMonitors) {
    monitors_.add_output(0, "one", platform::display::rect{0, 0, 1920, 1080},
                         {{1280, 720, 60000, 1000}, {1920, 1080, 60000, 1000}});
    CDisplayManager& m = CDisplayManager::Instance();
    DisplayWindowDesc desc;
    desc.window = window_;
    ASSERT_EQ(m.Enumerate(&desc), 0u);
    open_with(
        "window_mode=5\r\noutput_id=3\r\nwindow_width=5000\r\nwindow_height=640\r\n"
        "render_scale=10000\r\ngraphics_quality_level=4\r\n");
    EXPECT_EQ(settings.ValidateAndApply(), 0u);
    EXPECT_EQ(settings.GetWindowMode(), 2);
    EXPECT_EQ(settings.GetOutputId(), 0);
    EXPECT_EQ(settings.GetWindowWidth(), 1920);
    EXPECT_EQ(settings.GetWindowHeight(), 640);
    EXPECT_EQ(m.render_scale, 400);
    EXPECT_EQ(m.fullscreen_mode, 1);
    EXPECT_EQ(m.applied.window_mode, 2u);
    EXPECT_EQ(m.applied.width, 1920u);  // borderless covers the desktop
    EXPECT_FALSE(m.IsSwitching());
}

}  // namespace
