// The action manager's display service over the display manager and the
// graphics settings.
#include <gtest/gtest.h>

#include "pc/action_display.h"
#include "pc/display_manager.h"
#include "pc/graphics_settings.h"

namespace {

TEST(ActionDisplay, ReadsAndWritesTheDisplayManagerAndSettings) {
    CDisplayManager display;
    GraphicSettings settings;
    pc::action_display d(display, settings);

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

    // The frame time is written only once a frame start was stamped.
    d.set_last_frame_time(123.0f);
    EXPECT_FLOAT_EQ(display.frame_time, 0.0166666f);
    display.last_frame_counter = 77;
    EXPECT_EQ(d.frame_start(), 77u);
    d.set_last_frame_time(0.02f);
    EXPECT_FLOAT_EQ(display.frame_time, 0.02f);
}

TEST(ActionDisplay, InstallAndRemoveRestoreTheDefaultService) {
    action::display_service* before = &action::display_seam();
    pc::install_action_display();
    pc::install_action_display();  // once only
    action::display_service* installed = &action::display_seam();
    EXPECT_NE(installed, before);
    EXPECT_NE(dynamic_cast<pc::action_display*>(installed), nullptr);
    pc::remove_action_display();
    EXPECT_EQ(&action::display_seam(), before);
    pc::remove_action_display();  // not installed: nothing
    EXPECT_EQ(&action::display_seam(), before);
}

}  // namespace
