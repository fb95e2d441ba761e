// The pad layer's poll over the scripted pads: device kinds, dead zone,
// triggers, hats, merging, focus, two-player routing and the rescan after a
// device change.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/services/input_config.h"
#include "engine/core/services/keyboard_state.h"
#include "tests/engine/pad/pad_fixture.h"

namespace {

namespace pads = platform::pads;
using padtest::PadLayer;

const vmk::SixaxisPadRecord& rec(vmk::u32 i) { return *vmk::pad_record(i); }

TEST(PadDeadZone, RadialWithRescale) {
    const struct {
        float x, y, ex, ey;
    } cases[] = {
        {0.23f, 0.0f, 0.0f, 0.0f},         // inside the dead zone
        {0.2f, 0.2f, 0.03986f, 0.03986f},  // |v| 0.283 is outside it
        {1.0f, 0.0f, 1.0f, 0.0f},         {0.62f, 0.0f, 0.5f, 0.0f},
        {1.0f, 1.0f, 0.7071f, 0.7071f},  // beyond full: clamped to the unit circle
    };
    for (const auto& c : cases) {
        float x = c.x, y = c.y;
        vmk::pad_dead_zone(x, y);
        EXPECT_NEAR(x, c.ex, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.ey, 1e-3) << c.x << "," << c.y;
    }
}

TEST(PadModels, KindsByVendorAndProduct) {
    EXPECT_EQ(vmk::pad_model_kind(0x054C, 0x05C4), 11);
    EXPECT_EQ(vmk::pad_model_kind(0x045E, 0x02A1), 17);
    EXPECT_EQ(vmk::pad_model_kind(0x1234, 0x5678), 0);
    EXPECT_EQ(vmk::pad_model_of(17).buttons, nullptr);
    EXPECT_EQ(vmk::pad_model_of(18).button_count, 0u);
    EXPECT_EQ(vmk::pad_model_of(7).buttons, vmk::pad_model_of(4).buttons);
}

TEST_F(PadLayer, StartUpLogsThePadsAndKindsFollowTheDevices) {
    add(pads::device_type::joystick, 0x0925, 0x8888);
    add(pads::device_type::controller);
    add(pads::device_type::ps_controller);
    add(pads::device_type::joystick, 0x1234, 0x5678);
    start();
    EXPECT_EQ(lines_with("pads: 4\n"), 1);
    EXPECT_EQ(vmk::pad_position_at(0)->kind, 1000);
    EXPECT_EQ(vmk::pad_position_at(4)->kind, 3);
    EXPECT_EQ(vmk::pad_position_at(5)->kind, 3000);
    EXPECT_EQ(vmk::pad_position_at(6)->kind, 0);
    EXPECT_EQ(vmk::pad_position_at(1)->kind, vmk::k_pad_kind_none);
}

TEST_F(PadLayer, ControllerTriggersSticksAndButtons) {
    const std::int32_t pad = add(pads::device_type::controller);
    start();
    pads::pad_state s = buttons(pads::k_button_a);
    // 48 of 255 leaves L2 up, 49 presses R2.
    s.left_trigger = static_cast<std::int16_t>(48 * 32767 / 255 + 1);
    s.right_trigger = static_cast<std::int16_t>(49 * 32767 / 255 + 128);
    s.left_x = static_cast<std::int16_t>(0.23f * 32767);
    s.right_y = -32767;
    pads::scripted::set_state(pad, s);
    frame();
    EXPECT_EQ(rec(0).analog[4], 48);
    EXPECT_EQ(rec(0).analog[5], 49);
    EXPECT_EQ(rec(0).pressed & 0x3Fu, 0x21u);
    EXPECT_EQ(rec(0).sticks[0], 0.0f);
    EXPECT_FLOAT_EQ(rec(0).sticks[3], -1.0f);
    EXPECT_NE(rec(0).pressed & (1u << 20), 0u) << "right stick up";
    EXPECT_EQ(rec(0).triggered & 1u, 1u);
    EXPECT_EQ(g_input_keyboard->detected_kind, 3);
    frame();
    EXPECT_EQ(rec(0).triggered & 1u, 0u);
    pads::scripted::set_state(pad, {});
    frame();
    EXPECT_EQ(rec(0).released & 1u, 1u);
}

TEST_F(PadLayer, JoystickHatAndKindWithoutButtons) {
    const std::int32_t known = add(pads::device_type::joystick, 0x0925, 0x8888);  // flags 0x3
    const std::int32_t wheel = add(pads::device_type::joystick, 0x045E, 0x02A1);  // kind 17
    start();
    pads::pad_state s;
    s.hat = 31500;
    s.joystick_buttons[2] = 1;  // kind 3: button 2 -> cross
    pads::scripted::set_state(known, s);
    pads::pad_state w;
    w.joystick_buttons[0] = 1;  // no map: ignored
    w.axes[0] = 10000;
    w.hat = 9000;  // no axis flags: the hat is not read
    pads::scripted::set_state(wheel, w);
    frame();
    EXPECT_EQ(rec(4).pressed & 0xF001u, (1u << 12) | (1u << 14) | 1u);
    EXPECT_EQ(rec(4).analog[12], 255);
    EXPECT_EQ(rec(4).analog[14], 255);
    EXPECT_EQ(rec(5).pressed & 0xFFFFu, 0u);
    EXPECT_FLOAT_EQ(rec(5).sticks[0], 1.0f);
    EXPECT_EQ(g_input_keyboard->detected_kind, 4);
}

TEST_F(PadLayer, MergeIntoRecordZero) {
    const std::int32_t a = add(pads::device_type::controller);
    const std::int32_t b = add(pads::device_type::controller);
    start();
    pads::scripted::set_state(a, buttons(pads::k_button_a));
    pads::scripted::set_state(b, buttons(pads::k_button_a));
    g_input_settings->mouse_decision = 1;
    frame();
    EXPECT_EQ(rec(0).pressed & 0xFFFFu, 1u) << "one bit for two devices and the click";
    EXPECT_EQ(g_input_settings->mouse_decision, -1);
    EXPECT_EQ(g_input_settings->several_devices, 1);
    EXPECT_EQ(g_input_settings->active_record, 1);
    // The left stick reaches full at 70 % of the travel past the dead zone.
    pads::pad_state s;
    s.left_x = static_cast<std::int16_t>((0.24f + 0.7f / 1.3157895f) * 32767);
    pads::scripted::set_state(a, s);
    pads::scripted::set_state(b, {});
    frame();
    EXPECT_NEAR(rec(0).sticks[0], 1.0f, 1e-3);
    s.left_x = static_cast<std::int16_t>((0.24f + 0.35f / 1.3157895f) * 32767);
    pads::scripted::set_state(a, s);
    frame();
    EXPECT_NEAR(rec(0).sticks[0], 0.5f, 1e-3);
}

TEST_F(PadLayer, KeyboardNeedsFocus) {
    start();
    pads::scripted::set_key('E', true);  // cross in "UI"
    padtest::g_focused = false;
    frame();
    EXPECT_EQ(rec(0).pressed, 0u);
    EXPECT_EQ(rec(9).pressed, 0u);
    padtest::g_focused = true;
    frame();
    EXPECT_EQ(rec(0).pressed & 0xFFFFu, 1u);
    EXPECT_EQ(g_input_keyboard->detected_kind, 1);
    pads::scripted::set_key('E', false);
}

TEST_F(PadLayer, RescanOnceAfterASecond) {
    const std::int32_t pad = add(pads::device_type::controller);
    start();
    pads::scripted::set_state(pad, buttons(pads::k_button_a));
    frame();
    ASSERT_EQ(g_input_settings->active_record, 0);
    log_.clear();
    pads::scripted::remove(pad);
    for (int i = 0; i < 60; ++i) {  // 960 ms: records untouched
        frame();
        ASSERT_EQ(rec(0).pressed & 1u, 1u);
    }
    padtest::g_now += 100;
    frame();
    EXPECT_EQ(lines_with("pads: 0\n"), 1);
    EXPECT_EQ(g_input_settings->active_pad_lost, 1);
    EXPECT_EQ(g_input_settings->lost_record, 0);
    EXPECT_EQ(g_input_settings->active_record, -1);
    frame();
    frame();
    EXPECT_EQ(lines_with("pads: "), 1);
    EXPECT_EQ(rec(0).pressed, 0u);
}

TEST_F(PadLayer, TwoPlayerRouting) {
    const std::int32_t a = add(pads::device_type::controller);
    const std::int32_t b = add(pads::device_type::controller);
    start();
    g_input_settings->two_player = 1;
    // Records 1 and 2 hold positions 0 and 1.
    g_input_keyboard->player_record[0] = 2;
    g_input_keyboard->player_record[1] = 1;
    pads::scripted::set_state(a, buttons(pads::k_button_a));
    pads::scripted::set_state(b, buttons(pads::k_button_b));
    frame();
    EXPECT_EQ(rec(0).pressed & 0xFu, 2u);
    EXPECT_EQ(rec(8).pressed & 0xFu, 1u);
    EXPECT_EQ(rec(8).triggered & 0xFu, 1u);
    EXPECT_EQ(g_input_keyboard->pad_pressed, 0u);
    g_input_settings->two_player = 0;
}

TEST(PadFinish, DirectionsCancelAndCountersHold) {
    vmk::SixaxisPadRecord r;
    r.pressed = (1u << 12) | (1u << 13) | (1u << 14);  // d-pad up, down, left
    r.sticks[0] = -0.5f;
    vmk::PadFinishRecord(r, 0, false);
    EXPECT_EQ((r.pressed >> 24) & 0xFu, 0x4u) << "up and down cancel; left stays";
    EXPECT_EQ((r.pressed >> 28) & 0xFu, 0x4u);
    EXPECT_NE(r.pressed & (1u << 18), 0u);
    EXPECT_EQ(r.hold[12], 1);
    r.previous = r.pressed;
    vmk::PadFinishRecord(r, 2, false);
    EXPECT_EQ(r.hold[12], 3);
    EXPECT_EQ(r.triggered, 0u);
}

}  // namespace
