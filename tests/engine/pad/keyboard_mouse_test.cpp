// The keyboard object's lookups and the keyboard pad through the poll, with
// the default bindings loaded; and the mouse object's update and hit tests.

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <utility>

#include "engine/core/services/input_config.h"
#include "engine/core/services/keyboard_state.h"
#include "engine/pad/input_mouse.h"
#include "engine/pad/pad_service.h"
#include "platform/window/window.h"
#include "tests/engine/pad/pad_fixture.h"

namespace {

namespace pads = platform::pads;

class Keyboard : public padtest::PadLayer {
protected:
    void SetUp() override {
        PadLayer::SetUp();
        start();
        k_ = g_input_keyboard;
    }
    void TearDown() override {
        for (int key = 0; key < pads::k_key_count; ++key) {
            pads::scripted::set_key(key, false);
        }
        PadLayer::TearDown();
    }
    // Holds `keys` for one frame in `context`; answers record 0.
    const vmk::SixaxisPadRecord& hold(vmk::s32 context, std::initializer_list<int> keys) {
        k_->context = context;
        for (int key : keys) {
            pads::scripted::set_key(key, true);
        }
        frame();
        for (int key : keys) {
            pads::scripted::set_key(key, false);
        }
        return *vmk::pad_record(0);
    }
    CInputKeyboard* k_ = nullptr;
};

TEST_F(Keyboard, KeysPressPadButtonsThroughTheContextsBindings) {
    const struct {
        const char* name;
        vmk::s32 context;
        std::initializer_list<int> keys;
        vmk::u32 mask;
        vmk::u32 expected;
    } cases[] = {
        {"E is cross in Adventure", 0, {'E'}, 0xFFFF, 0x1},
        {"Enter unbound in Adventure: cross", 0, {0x0D}, 0xFFFF, 0x1},
        {"Enter in Combat: nothing", 1, {0x0D}, 0xFFFF, 0x0},
        {"right click unbound in Adventure: circle", 0, {0x02}, 0xFFFF, 0x2},
        {"Escape still counts: options", 0, {0x1B}, 0xFFFF, 1u << 8},
        {"left Alt held: nothing", 0, {'E', 0xA4}, 0xFFFFFFFF, 0x0},
        {"W and S: the stick points up", 0, {'W', 'S'}, 0xF0000, 1u << 16},
        {"D and A: right wins", 0, {'A', 'D'}, 0xF0000, 1u << 19},
        {"UI: arrows are the left stick", 47, {0x26}, 0xF0000, 1u << 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hold(c.context, c.keys).pressed & c.mask, c.expected) << c.name;
        frame();
    }
    hold(0, {'E'});
    EXPECT_EQ(k_->detected_kind, 1);
    EXPECT_EQ(g_input_settings->keyboard_used, 1);
}

TEST_F(Keyboard, FrenchLayoutSwapsTheBoundKeys) {
    k_->DetectLayout(0x040C);
    ASSERT_EQ(k_->layout, 1);
    EXPECT_EQ(hold(0, {'Z'}).pressed & (1u << 16), 1u << 16) << "W is tested as Z";
    frame();
    EXPECT_EQ(hold(0, {'W'}).pressed & (1u << 16), 0u);
    EXPECT_EQ(k_->GetPromptBinding(16, 50).key, 'Z');
    EXPECT_EQ(k_->SwapLayoutKey('Q'), 'A');
    EXPECT_EQ(k_->UnswapLayoutKey('Z'), 'W');
    k_->DetectLayout(0x0407);
    EXPECT_EQ(k_->SwapLayoutKey('Z'), 'Y');
    EXPECT_EQ(k_->SwapLayoutKey('Y'), 'Y') << "the German map only forwards";
    k_->DetectLayout(0x0409);
    EXPECT_EQ(k_->layout, 0);
}

TEST_F(Keyboard, LookupsAndFallbacks) {
    EXPECT_TRUE(k_->IsKeyNonAssignable(0x1B));
    EXPECT_FALSE(k_->IsKeyExcluded(0x1B));
    EXPECT_TRUE(k_->IsKeyExcluded(170));
    EXPECT_EQ(k_->ActionOfPad(3, 0), 153) << "triangle is bound to nothing in Adventure";
    EXPECT_EQ(k_->KeyOfAction(153, 0), 300);
    EXPECT_EQ(k_->PadOfAction(153, 0), 255);
    EXPECT_EQ(k_->ActionOfPad(0, 99), 153);
    // Context 47 reads the defaults whatever the user's list says.
    k_->current_bindings[47].clear();
    EXPECT_EQ(k_->KeyOfAction(155, 47), 'E');
    k_->context = 47;
    EXPECT_EQ(k_->KeyOfAction(155, 49), 'E');
    // A pad button bound to nothing in the context reaches no bit; in
    // "PressAnyButton" and in capture mode it passes unchanged.
    k_->context = 0;
    EXPECT_EQ(k_->RemapPadButton(3, 49), 255);
    k_->context = 50;
    EXPECT_EQ(k_->RemapPadButton(3, 49), 3);
    // Glyph styles.
    const struct { vmk::s32 style, kind; } styles[] = {{1, 5}, {2, 3}, {3, 6}};
    for (const auto& s : styles) {
        k_->SetGlyphStyle(s.style);
        k_->SetActiveDevice(4);
        EXPECT_EQ(k_->GetActiveDevice(), s.kind);
        EXPECT_EQ(k_->GetGlyphStyle(), s.style);
    }
    k_->SetGlyphStyle(0);
    EXPECT_EQ(k_->GetActiveDevice(), 4);
    EXPECT_EQ(k_->last_pad_kind, 4);
}

TEST_F(Keyboard, CaptureTakesTheFirstKey) {
    k_->BeginKeyCapture();
    hold(0, {'K'});
    EXPECT_EQ(k_->captured_key, 'K');
    k_->EndKeyCapture();
    EXPECT_EQ(k_->captured_key, 300);
}

// ---- the mouse ----

using PadMouse = padtest::PadLayer;

vmk::mouse_report at(vmk::s32 x, vmk::s32 y) {
    vmk::mouse_report r;
    r.focused = r.inside = true;
    r.x = x;
    r.y = y;
    return r;
}

TEST(Mouse, ClicksAreReportedWhenTheButtonIsLetGo) {
    vmk::CInputMouse m;
    vmk::mouse_report r = at(10, 10);
    r.buttons[0] = 1;
    m.Update(r, 16000);
    EXPECT_TRUE(m.IsButtonHeld(0));
    EXPECT_FALSE(m.IsButtonClicked(0));
    r.buttons[0] = 0;
    m.Update(r, 16000);
    EXPECT_TRUE(m.IsButtonClicked(0));
    vmk::s32 decision = -1;
    m.CheckConfirmCancel(false, decision);
    EXPECT_EQ(decision, -1) << "not hovering";
    EXPECT_TRUE(m.HitRect(0, 0, 100, 100));
    m.CheckConfirmCancel(false, decision);
    EXPECT_EQ(decision, 1);
    m.Update(r, 16000);
    EXPECT_FALSE(m.IsButtonClicked(0));
    // Outside the window nothing is read.
    r.buttons[1] = 1;
    r.inside = false;
    m.Update(r, 16000);
    EXPECT_FALSE(m.IsButtonHeld(1));
}

TEST(Mouse, MotionIdleAndSensitivity) {
    vmk::CInputMouse m;
    vmk::mouse_report r = at(5, 5);
    r.dx = 10.0f;
    r.dy = -4.0f;
    m.Update(r, 8000);  // under 10 ms, nothing remembered: as read
    EXPECT_FLOAT_EQ(m.motion_right, 10.0f);
    m.Update(r, 32000);  // normalised to 16 ms
    EXPECT_FLOAT_EQ(m.motion_right, 5.0f);
    EXPECT_FLOAT_EQ(m.motion_up, -4.0f);
    r.dx = 50.0f;
    m.Update(r, 7000);  // 144 frames a second: the remembered value once
    EXPECT_FLOAT_EQ(m.motion_right, 5.0f);
    m.Update(r, 7000);
    EXPECT_FLOAT_EQ(m.motion_right, 50.0f);
    m.Update(r, 32000);
    EXPECT_FLOAT_EQ(m.GetScaledDeltaX(50), 1.0f);
    EXPECT_NEAR(m.GetScaledDeltaX(1), 0.02f, 1e-6);
    EXPECT_FLOAT_EQ(m.GetScaledDeltaX(100), 2.0f);
    r.dx = r.dy = 0.0f;
    for (int f = 0; f < vmk::CInputMouse::k_idle_frames - 1; ++f) {
        m.Update(r, 16000);
    }
    EXPECT_EQ(m.idle, 0);
    m.Update(r, 16000);
    EXPECT_EQ(m.idle, 1);
}

TEST(Mouse, ListsAndGrids) {
    vmk::CInputMouse m;
    m.Update(at(130, 15), 16000);
    vmk::s32 index = -1;
    EXPECT_TRUE(m.HitList(0, 0, 30, 50, 10, 4, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(m.HitList(0, 0, 30, 50, 10, 4, index)) << "same cell";
    EXPECT_EQ(index, 2);

    // 5 columns, 40 cells from 0: 41 tests over 40 cells in 8 rows.
    std::set<std::pair<vmk::s32, vmk::s32>> cells;
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 6; ++col) {
            vmk::CInputMouse g;
            g.Update(at(col * 20 + 5, row * 20 + 5), 16000);
            vmk::s32 c = -1, r = -1;
            if (g.HitGrid(5, 40, 0, 0, 0, 0, 10, 10, 10, 10, c, r, false, 0, 0, 0)) {
                EXPECT_EQ(c, col);
                EXPECT_EQ(r, row);
                cells.insert({c, r});
            }
        }
    }
    EXPECT_EQ(cells.size(), 40u);
    EXPECT_EQ(cells.rbegin()->second, 7);

    const vmk::mouse_point points[] = {{200, 200}, {120, 20}, {140, 10}};
    vmk::s32 nearest = -1;
    EXPECT_TRUE(m.NearestPoint(points, nearest));
    EXPECT_EQ(nearest, 1);
    EXPECT_FALSE(m.NearestPoint({}, nearest));
}

// What an update asks of the window, by window mode and cursor visibility;
// a mouse that is not read also forgets its held buttons.
TEST(Mouse, WindowModeAndVisibilityDecideReadingImageAndClip) {
    using req = vmk::mouse_window_request;
    struct row {
        const char* name;
        vmk::s32 mode;
        vmk::u8 visible, alternate;
        bool focused, inside;
        vmk::s32 x;
        bool read;
        req::image_kind image;
        bool clip;
        vmk::s32 inset;
    };
    const row rows[] = {
        {"windowed, shown", 1, 1, 0, true, true, 10, true, req::k_normal, false, 0},
        {"windowed, hidden: held a pixel in", 1, 0, 0, true, true, 10, true, req::k_hidden, true,
         1},
        {"windowed, hidden, on the edge pixel", 1, 0, 0, true, true, 0, false, req::k_normal, false,
         0},
        {"windowed, outside", 1, 1, 0, true, false, 10, false, req::k_normal, false, 0},
        {"full screen, shown: held", 0, 1, 0, true, true, 10, true, req::k_normal, true, 0},
        {"full screen, outside: still read", 0, 1, 0, true, false, 10, true, req::k_normal, true,
         0},
        {"borderless, shown: let go", 2, 1, 0, true, true, 10, true, req::k_normal, false, 0},
        {"borderless, alternate image", 2, 1, 1, true, true, 10, true, req::k_alternate, false, 0},
        {"no focus", 0, 1, 0, false, true, 10, false, req::k_normal, false, 0},
    };
    for (const row& c : rows) {
        vmk::CInputMouse m;
        m.cursor_visible = c.visible;
        m.alternate_cursor = c.alternate;
        vmk::mouse_report r = at(c.x, 10);
        r.window_mode = c.mode;
        r.focused = c.focused;
        r.inside = c.inside;
        r.buttons[0] = 1;
        const req q = m.Update(r, 16000);
        EXPECT_EQ(q.apply, c.read) << c.name;
        EXPECT_EQ(m.IsButtonHeld(0), c.read) << c.name;
        if (!c.read) {
            continue;
        }
        EXPECT_EQ(q.image, c.image) << c.name;
        EXPECT_EQ(q.clip, c.clip) << c.name;
        EXPECT_EQ(q.left, c.inset) << c.name;
        EXPECT_EQ(q.top, c.inset) << c.name;
        EXPECT_EQ(q.right, 1280 - c.inset) << c.name;
        EXPECT_EQ(q.bottom, 720 - c.inset) << c.name;
    }
}

TEST(Mouse, MarginsAreLeftOutOfTheLayoutScreen) {
    vmk::CInputMouse m;
    vmk::mouse_report r = at(640, 40);
    r.client_height = 800;  // letterbox bars of 40 pixels
    r.margin_y = 40.0f;
    m.Update(r, 16000);
    EXPECT_FLOAT_EQ(m.cursor_x, 640.0f);
    EXPECT_FLOAT_EQ(m.cursor_y, 0.0f);
    r.x = 1919;
    r.y = 760;
    r.client_width = 2560;  // and pillars of 320
    r.margin_x = 320.0f;
    m.Update(r, 16000);
    EXPECT_FLOAT_EQ(m.cursor_x, 1066.0f) << "(1919 - 320) x 1280 / 1920, rounded";
    EXPECT_FLOAT_EQ(m.cursor_y, 720.0f);
}

}  // namespace

namespace {

// The update the window procedure asks to skip, and the mouse of a
// two-player game whose current player holds a pad.
TEST_F(Keyboard, MouseSkipsOnceAndIsNotReadForAPadPlayer) {
    vmk::CInputMouse m;
    vmk::mouse_report r = ::at(10, 10);
    r.buttons[0] = 1;
    m.skip_next_update = 1;
    EXPECT_FALSE(m.Update(r, 16000).apply);
    EXPECT_EQ(m.skip_next_update, 0);
    EXPECT_FALSE(m.IsButtonHeld(0));
    EXPECT_TRUE(m.Update(r, 16000).apply);

    g_input_settings->two_player = 1;
    k_->current_player = 1;
    k_->player_kind[1] = 3;
    EXPECT_FALSE(m.Update(r, 16000).apply);
    EXPECT_FALSE(m.IsButtonHeld(0));
    k_->player_kind[1] = 1;
    EXPECT_TRUE(m.Update(r, 16000).apply);
    g_input_settings->two_player = 0;
}

// The settings screens' capture mode spends the mouse's motion.
TEST_F(Keyboard, CaptureModeResetsTheMouseMotion) {
    vmk::CInputMouse& m = vmk::pad_mouse();
    m.motion_right = 5.0f;
    m.motion_up = -2.0f;
    k_->BeginKeyCapture();
    frame();
    EXPECT_EQ(m.motion_right, 0.0f);
    EXPECT_EQ(m.motion_up, 0.0f);
    k_->EndKeyCapture();
    m = vmk::CInputMouse{};
}

// The display settings as the mouse reads them.
class fake_display : public vmk::pad_display {
public:
    vmk::s32 mode = 0;
    float share_x = 0.0f, share_y = 0.0f;
    vmk::s32 window_mode() override { return mode; }
    void picture_margins(float* horizontal, float* vertical) override {
        *horizontal = share_x;
        *vertical = share_y;
    }
};

// The frame's mouse update over the scripted mouse, the null window and the
// display settings: the pointer is held in the client area in desktop
// pixels, its image follows the cursor's visibility, and the cursor leaves
// the margins out.
TEST_F(PadMouse, UpdateClipsAndSetsThePointerThroughTheWindow) {
    namespace pw = platform::window;
    const pw::handle w = pw::create_main(pw::window_desc{"t", 1280, 800, false});
    ASSERT_NE(w, pw::k_no_window);
    ASSERT_TRUE(pw::place(w, 100, 50, 1280, 800, true));
    ASSERT_EQ(vmk::PadInit(10, 0, w, 0), vmk::k_ok);
    fake_display display;
    display.share_y = 0.05f;  // 40 of 800 pixels
    vmk::pad_display* previous = vmk::pad_display_install(&display);
    vmk::CInputMouse& m = vmk::pad_mouse();
    m = vmk::CInputMouse{};
    pads::mouse_state state;
    state.focused = state.inside = true;
    state.x = 640;
    state.y = 40;
    state.width = 1280;
    state.height = 800;
    pads::scripted::set_mouse(state);

    auto window = [w] {
        pw::null_window_state s;
        EXPECT_TRUE(pw::null_window_info(w, &s));
        return s;
    };
    vmk::pad_mouse_update();  // full screen: held over the whole client area
    EXPECT_FLOAT_EQ(m.cursor_y, 0.0f);
    EXPECT_TRUE(window().pointer_clipped);
    EXPECT_EQ(window().pointer_clip, (pw::rect{100, 50, 1380, 850}));
    EXPECT_EQ(pw::null_cursor(), pw::cursor_image::normal);

    m.cursor_visible = 0;
    display.mode = 1;  // hidden in a window: held a pixel in
    vmk::pad_mouse_update();
    EXPECT_EQ(window().pointer_clip, (pw::rect{101, 51, 1379, 849}));
    EXPECT_EQ(pw::null_cursor(), pw::cursor_image::hidden);

    m.cursor_visible = 1;
    m.alternate_cursor = 1;
    display.mode = 2;  // shown, borderless: let go
    vmk::pad_mouse_update();
    EXPECT_FALSE(window().pointer_clipped);
    EXPECT_EQ(pw::null_cursor(), pw::cursor_image::alternate);

    // An unreadable margin counts as none.
    display.share_y = std::numeric_limits<float>::quiet_NaN();
    vmk::pad_mouse_update();
    EXPECT_FLOAT_EQ(m.cursor_y, 36.0f) << "40 x 720 / 800";

    vmk::pad_display_install(previous);
    m = vmk::CInputMouse{};
    pw::destroy(w);
    pw::null_reset();
}

// In "Drive_Taxi" a held key rises as an analog ramp and falls after release.
TEST_F(Keyboard, DrivingRampRisesAndFalls) {
    k_->context = 32;
    frame();
    pads::scripted::set_key('W', true);  // R2
    std::vector<int> rising;
    for (int f = 0; f < 40; ++f) {
        frame();
        rising.push_back(vmk::pad_record(0)->analog[5]);
    }
    EXPECT_EQ(rising[0], 55) << "49 + 412 x 0.016";
    EXPECT_EQ(rising[35], 255);
    pads::scripted::set_key('W', false);
    std::vector<int> falling;
    for (int f = 0; f < 60; ++f) {
        frame();
        falling.push_back(vmk::pad_record(0)->analog[5]);
    }
    EXPECT_EQ(falling[0], 248) << "255 - 412 x 0.016";
    for (std::size_t i = 1; i < falling.size(); ++i) {
        EXPECT_LE(falling[i], falling[i - 1]) << i;
    }
    EXPECT_EQ(falling.back(), 0);
}

}  // namespace
