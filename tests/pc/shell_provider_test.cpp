// The shell's seam provider over the display manager and the graphics
// settings, and the one place that installs the program's seam providers.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_core.h"
#include "pc/display_manager.h"
#include "pc/graphics_settings.h"
#include "pc/seams.h"
#include "pc/shell_provider.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/file/file_services.h"
#include "src/render/render_service.h"
#include "src/util/random.h"

namespace {

TEST(ShellProvider, ReadsAndWritesTheDisplayManagerAndSettings) {
    CDisplayManager display;
    GraphicSettings settings;
    pc::shell_provider d(display, settings);

    // Settings: the applied values, not the pending ones.
    settings.SetFpsMode(0);
    settings.SetDynamicResolution(0);
    settings.SetFpsMode(1, true);
    EXPECT_EQ(d.fps_mode(), 0);
    EXPECT_EQ(d.dynamic_rs(), 0);
    settings.SetFpsMode(1);
    settings.SetDynamicResolution(1);
    EXPECT_EQ(d.fps_mode(), 1);
    EXPECT_EQ(d.dynamic_rs(), 1);

    // Flags kept by the display manager.
    display.SetHalfRate(true);
    EXPECT_TRUE(d.half_rate());
    d.set_frame_flag(true);
    EXPECT_TRUE(display.GetFrameFlag());
    display.SetFrameFlag(false);
    EXPECT_FALSE(d.frame_flag());
    d.set_dynamic_resolution(true);
    EXPECT_TRUE(display.IsDynamicResolution());
    display.display_changed = 1;
    EXPECT_EQ(d.display_change(), 1u);
    display.focus = 0;
    EXPECT_FALSE(d.has_focus());
    display.focus = 1;
    EXPECT_TRUE(d.has_focus());

    // The frame start is the render core's stamp of the hand-off; the frame
    // time is written only once one was stamped.
    d.set_last_frame_time(123.0f);
    EXPECT_FLOAT_EQ(display.frame_time, 0.0166666f);
    vmk::g_render_system->frame_start.store(77);
    EXPECT_EQ(d.frame_start(), 77u);
    d.set_last_frame_time(0.02f);
    EXPECT_FLOAT_EQ(display.frame_time, 0.02f);
    vmk::g_render_system->frame_start.store(0);
}

TEST(ShellProvider, WideOffsetGrowsOnlyPastSixteenByNine) {
    struct row {
        vmk::s32 width, height;
        float offset;
    };
    const row rows[] = {{1920, 1080, 0.0f},   {1280, 1024, 0.0f}, {2560, 1080, 213.33333f},
                        {3840, 1080, 640.0f}, {0, 1080, 0.0f},    {1920, 0, 0.0f},
                        {-1920, -1080, 0.0f}};
    for (const row& r : rows) {
        EXPECT_NEAR(pc::wide_offset_for(r.width, r.height), r.offset, 1e-3)
            << r.width << "x" << r.height;
    }
}

TEST(ShellProvider, PictureMarginsAndWindowModeForTheMouse) {
    struct row {
        float target, screen;
        float horizontal, vertical;
    };
    const row rows[] = {
        {16.0f / 9.0f, 16.0f / 9.0f, 0.0f, 0.0f},
        {16.0f / 9.0f, 32.0f / 9.0f, 0.25f, 0.0f},   // pillars: a quarter each side
        {16.0f / 9.0f, 16.0f / 10.0f, 0.0f, 0.05f},  // letterbox: 40 of 800 each side
        {0.0f, 16.0f / 9.0f, 0.0f, 0.0f},            // target aspect unset
        {16.0f / 9.0f, 0.0f, 0.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f, 0.0f},
    };
    for (const row& r : rows) {
        float h = -1.0f;
        float v = -1.0f;
        pc::picture_margin_shares(r.target, r.screen, &h, &v);
        EXPECT_NEAR(h, r.horizontal, 1e-6) << r.target << " on " << r.screen;
        EXPECT_NEAR(v, r.vertical, 1e-6) << r.target << " on " << r.screen;
    }
    CDisplayManager display;
    GraphicSettings settings;
    pc::shell_provider d(display, settings);
    settings.SetWindowMode(2);
    settings.SetWindowMode(0, true);
    EXPECT_EQ(d.window_mode(), 2) << "the applied value";
}

std::vector<std::string> on_default() {
    const char* names[64];
    const std::size_t n = pc::seams_on_default(names, 64);
    return std::vector<std::string>(names, names + n);
}

bool listed(const std::vector<std::string>& names, const std::string& prefix) {
    for (const std::string& n : names) {
        if (n.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(SeamProviders, InstallFillsTheDefaultsAndRemoveEmptiesOnlyThose) {
    const std::vector<std::string> before = on_default();
    EXPECT_EQ(before.size(), pc::seam_count());  // nothing installed yet
    EXPECT_TRUE(listed(before, "src/action: action manager"));
    EXPECT_TRUE(listed(before, "pc: display manager"));

    // A caller's own graphics provider stays; the program's fill the rest.
    struct own_graphics final : vmk::gs_service {
    } graphics;
    vmk::gs_seam_install(&graphics);
    pc::install_seam_providers({.desktop_window = true});
    EXPECT_EQ(&action::seam(), &action::manager_service());
    EXPECT_EQ(&shell::seam(), &pc::the_shell_provider());
    EXPECT_EQ(&vmk::gs_seam(), &graphics);
    const std::vector<std::string> during = on_default();
    // Files, module bridge, actions, entities, cameras and their manager
    // link, shell, the display manager's device side, graphics, input, pads,
    // sound, the scene renderer's render targets and the 2D framework.
    EXPECT_EQ(during.size(), before.size() - 14);
    EXPECT_FALSE(listed(during, "src/ui"));
    EXPECT_FALSE(listed(during, "src/camera"));
    EXPECT_FALSE(listed(during, "src/sound"));
    EXPECT_FALSE(listed(during, "src/entity: entities"));
    EXPECT_FALSE(listed(during, "engine/gs"));
    EXPECT_FALSE(listed(during, "src/render"));

    pc::remove_seam_providers();
    EXPECT_EQ(&vmk::gs_seam(), &graphics);
    EXPECT_FALSE(action::g_seam.installed());
    EXPECT_FALSE(shell::g_seam.installed());
    vmk::gs_seam_install(nullptr);
    EXPECT_EQ(on_default(), before);
}

// The scissor's fixed-aspect margins come from the shell once the program's
// providers are in: a 16:9 target on the headless 800 x 600 screen leaves
// bars of 75 pixels; a caller's own source stays.
TEST(SeamProviders, TheScissorReadsTheDisplaysMargins) {
    GraphicSettings& settings = GraphicSettings::Instance();
    ASSERT_FLOAT_EQ(settings.GetTargetAspect(), 16.0f / 9.0f);  // the default
    pc::install_seam_providers({});
    const vmk::gs_display_margins_source source = vmk::gs_set_display_margins_source(nullptr);
    ASSERT_NE(source, nullptr);
    vmk::gs_display_margins m;
    ASSERT_TRUE(source(m));
    EXPECT_TRUE(m.fixed_aspect);
    EXPECT_FLOAT_EQ(m.x, 0.0f);
    EXPECT_FLOAT_EQ(m.y, 75.0f);
    EXPECT_EQ(m.render_scale, static_cast<vmk::u32>(settings.GetRenderScale()));
    vmk::gs_set_display_margins_source(source);
    pc::remove_seam_providers();
    EXPECT_EQ(vmk::gs_set_display_margins_source(nullptr), nullptr);

    const vmk::gs_display_margins_source own = [](vmk::gs_display_margins&) { return false; };
    vmk::gs_set_display_margins_source(own);
    pc::install_seam_providers({});
    pc::remove_seam_providers();
    EXPECT_EQ(vmk::gs_set_display_margins_source(nullptr), own);
}

// The data files' services reach the game's random numbers once they exist,
// and a caller's own services stay.
TEST(SeamProviders, DataFileServicesAnswerForTheGame) {
    pc::install_seam_providers({});
    ASSERT_TRUE(file_services_installed());
    EXPECT_EQ(file_services()->NextRandom(), 0u);  // no generator yet
    CRandom random;
    random_seed(&random, 7);
    CRandom expected;
    random_seed(&expected, 7);
    g_random = &random;
    EXPECT_EQ(file_services()->NextRandom(), random_next(&expected));
    g_random = nullptr;
    pc::remove_seam_providers();
    EXPECT_FALSE(file_services_installed());

    CFileServices own;
    file_set_services(&own);
    pc::install_seam_providers({});
    EXPECT_EQ(file_services(), &own);
    pc::remove_seam_providers();
    EXPECT_EQ(file_services(), &own);
    file_set_services(nullptr);
}

TEST(SeamProviders, GraphicsAnswersForTheSwapChainOnlyOnceTheDeviceExists) {
    // Before the start (and without one) there is no swap chain to answer
    // for: the window's size is not taken for it, and a resize is dropped.
    pc::install_seam_providers({.desktop_window = true});
    vmk::gs_service& gs = vmk::gs_seam();
    vmk::u32 w = 1;
    vmk::u32 h = 1;
    gs.resize_swap_chain(800, 600);
    EXPECT_FALSE(gs.swap_chain_size(&w, &h));
    EXPECT_EQ(w, 1u);
    bool fullscreen = true;
    EXPECT_FALSE(gs.fullscreen_state(&fullscreen));
    EXPECT_TRUE(fullscreen);
    pc::remove_seam_providers();
}

}  // namespace
