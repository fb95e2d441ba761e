// The pad layer over SDL's controllers, driven by SDL virtual joysticks under
// the dummy video driver: kinds, dead zone, triggers, hats and motors.

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "engine/core/services/input_config.h"
#include "engine/core/services/keyboard_state.h"
#include "tests/engine/pad/pad_fixture.h"

namespace {

namespace pads = platform::pads;

struct motors {
    Uint16 low = 0;
    Uint16 high = 0;
    int calls = 0;
};

int on_rumble(void* user, Uint16 low, Uint16 high) {
    auto* m = static_cast<motors*>(user);
    m->low = low;
    m->high = high;
    ++m->calls;
    return 0;
}

// The raw axis value SDL reports as trigger value `analog` (0-255) after its
// -32768..32767 -> 0..32767 scaling and ours to 0..255.
Sint16 raw_trigger(int analog) {
    const double out = (analog + 0.5) * 32767.0 / 255.0;
    return static_cast<Sint16>(std::lround(out * 65535.0 / 32767.0 - 32768.0));
}

class SdlPads : public padtest::PadLayer {
protected:
    void SetUp() override {
        PadLayer::SetUp();
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The joystick model below stays a plain joystick whatever SDL's
        // controller database says.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES, "0x10C4/0x82C0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        pads::set_backend(&pads::sdl_backend());
    }
    void TearDown() override {
        PadLayer::TearDown();  // stops the backend
        for (SDL_Joystick* j : opened_) {
            SDL_JoystickClose(j);
        }
        while (SDL_NumJoysticks() > 0) {
            SDL_JoystickDetachVirtual(0);
        }
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // Attaches a virtual device and opens it for setting its values.
    SDL_Joystick* attach(SDL_JoystickType type, Uint16 vendor, Uint16 product, motors* m) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.nhats = type == SDL_JOYSTICK_TYPE_GAMECONTROLLER ? 0 : 1;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = "virtual";
        desc.userdata = m;
        desc.Rumble = m != nullptr ? on_rumble : nullptr;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        opened_.push_back(j);
        return j;
    }
    const vmk::SixaxisPadRecord& rec(vmk::u32 i) { return *vmk::pad_record(i); }

    std::vector<SDL_Joystick*> opened_;
};

TEST_F(SdlPads, ControllersJoysticksAndMotors) {
    motors rumble;
    SDL_Joystick* xbox = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x045E, 0x028E, &rumble);
    SDL_Joystick* ps = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x054C, 0x05C4, nullptr);
    SDL_Joystick* stick = attach(SDL_JOYSTICK_TYPE_ARCADE_STICK, 0x10C4, 0x82C0, nullptr);
    start();
    EXPECT_EQ(lines_with("pads: 3\n"), 1);
    EXPECT_EQ(vmk::pad_position_at(0)->kind, 1000);
    EXPECT_EQ(vmk::pad_position_at(4)->kind, 3000);
    EXPECT_EQ(vmk::pad_position_at(5)->kind, 14);

    // Dead zone below 0.24, full deflection 1; triggers 48 up, 49 down.
    SDL_JoystickSetVirtualAxis(xbox, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(0.23 * 32767));
    SDL_JoystickSetVirtualAxis(xbox, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    SDL_JoystickSetVirtualAxis(xbox, SDL_CONTROLLER_AXIS_TRIGGERLEFT, raw_trigger(48));
    SDL_JoystickSetVirtualAxis(xbox, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, raw_trigger(49));
    SDL_JoystickSetVirtualButton(xbox, SDL_CONTROLLER_BUTTON_A, 1);
    // The hat of model 14 drives the d-pad: 31500 is up and left.
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_LEFTUP);
    SDL_JoystickSetVirtualButton(ps, SDL_CONTROLLER_BUTTON_B, 1);
    frame();
    EXPECT_EQ(rec(0).sticks[0], 0.0f);
    EXPECT_FLOAT_EQ(rec(0).sticks[3], -1.0f);
    EXPECT_EQ(rec(0).analog[4], 48);
    EXPECT_EQ(rec(0).analog[5], 49);
    EXPECT_EQ(rec(0).pressed & 0x30u, 0x20u);
    EXPECT_EQ(rec(0).pressed & 0x3u, 0x3u) << "cross from the first pad, circle from the second";
    EXPECT_EQ(rec(5).pressed & ((1u << 12) | (1u << 14)), (1u << 12) | (1u << 14));
    EXPECT_EQ(rec(5).analog[12], 255);

    // Motors: the last pad that gave input receives the request, once per change.
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualButton(ps, SDL_CONTROLLER_BUTTON_B, 0);
    frame();
    ASSERT_EQ(g_input_settings->active_record, 0);
    const int before = rumble.calls;
    vmk::pad_record(0)->small_motor_speed = 128;
    frame();
    EXPECT_EQ(rumble.calls, before + 1);
    EXPECT_EQ(rumble.low, 0xFFFF) << "this kind runs both motors at full speed";
    frame();
    EXPECT_EQ(rumble.calls, before + 1) << "unchanged: not sent again";
    padtest::g_now += 100;
    frame();
    EXPECT_EQ(rumble.calls, before + 2);
    EXPECT_EQ(rumble.low, 0) << "stopped 100 ms after the last change";
}

TEST_F(SdlPads, ArrivalRescansAfterASecond) {
    start();
    EXPECT_EQ(lines_with("pads: 0\n"), 1);
    frame();
    attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x045E, 0x028E, nullptr);
    frame();
    EXPECT_EQ(vmk::pad_input().device_change_pending, 1);
    EXPECT_EQ(lines_with("pads: "), 1);
    padtest::g_now += 1000;
    frame();
    EXPECT_EQ(lines_with("pads: 1\n"), 1);
    EXPECT_EQ(vmk::pad_position_at(0)->kind, 1000);
}

}  // namespace
