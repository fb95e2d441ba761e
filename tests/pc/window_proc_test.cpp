// The main window's procedure over the null window and a scripted display,
// the Win+Shift+Left/Right decision, and the same window procedure over the
// desktop's window (SystemWindow: run under a virtual X display by CTest).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/core/app_record.h"
#include "engine/gs/gs_service.h"
#include "pc/app_main.h"
#include "pc/display_manager.h"
#include "pc/seams.h"
#include "pc/window_proc.h"
#include "platform/display/display.h"
#include "platform/window/window.h"
#include "src/action/action_service.h"
#include "src/camera/camera_base.h"
#include "src/device/input_service.h"
#include "src/render/render_service.h"
#include "src/system_utility/system_utility.h"

namespace {

namespace pd = platform::display;
namespace pw = platform::window;

class fake_settings : public pc::window_settings {
public:
    vmk::s32 mode = 1;
    vmk::s32 output = 0;
    std::vector<std::string> calls;
    vmk::s32 left = -1, top = -1, width = -1, height = -1;

    vmk::s32 window_mode() override { return mode; }
    vmk::s32 output_id() override { return output; }
    void select_output_best_mode(vmk::u32 o) override {
        calls.push_back("best " + std::to_string(o));
    }
    void apply_display() override {
        calls.push_back(std::string("apply") +
                        (CDisplayManager::Instance().IsSwitching() ? " switching" : ""));
    }
    void sync_from_display() override { calls.push_back("sync"); }
    void set_window_position(vmk::s32 l, vmk::s32 t) override {
        left = l;
        top = t;
    }
    void set_window_size(vmk::s32 w, vmk::s32 h) override {
        width = w;
        height = h;
    }
    void save() override { calls.push_back("save"); }
};

class fake_device : public vmk::gs_service, public render::service {
public:
    std::vector<std::string> calls;
    std::function<void()> on_toggle;
    bool size_known = true;
    bool state_known = true;  // the full-screen state can be asked
    vmk::u32 w = 0, h = 0;

    bool fullscreen_state(bool* fullscreen) override {
        *fullscreen = false;
        return state_known;
    }

    bool swap_chain_size(vmk::u32* width, vmk::u32* height) override {
        *width = w;
        *height = h;
        return size_known;
    }
    void resize_swap_chain(vmk::u32 width, vmk::u32 height) override {
        w = width;
        h = height;
        calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    void set_screen(vmk::u32 width, vmk::u32 height) override {
        calls.push_back("screen " + std::to_string(width) + "x" + std::to_string(height));
    }
    void set_fullscreen(bool on) override { calls.push_back(on ? "full on" : "full off"); }
    void toggle_fullscreen(vmk::s32 output) override {
        calls.push_back("toggle " + std::to_string(output));
        if (on_toggle) {
            on_toggle();
        }
    }
    void store_window_placement(pw::frame_style, const pw::rect&) override {
        calls.push_back("placement");
    }
    bool render_targets_exist() override { return true; }
    void rebuild_render_targets() override { calls.push_back("targets"); }
};

class fake_input : public input::service {
public:
    input::mouse_state mouse_bytes{};
    input::mouse_state mouse() override { return mouse_bytes; }
    void set_mouse(const input::mouse_state& m) override { mouse_bytes = m; }
    std::vector<vmk::u32> chars;
    vmk::u16 layout = 0;
    vmk::u64 device_event = 0;
    std::vector<bool> focus;
    void focus_changed(bool focused) override { focus.push_back(focused); }
    void keyboard_layout_changed(vmk::u16 l) override { layout = l; }
    void put_char(vmk::u16 unit) override { chars.push_back(unit); }
    void device_change(vmk::u64 event, vmk::s64) override { device_event = event; }
};

class live_actions : public action::service {
public:
    bool choice_live = false;
    bool IsLive(vmk::u32 type_id) override {
        return choice_live && type_id == action::k_type_popup_choice;
    }
};

pd::mode hz60(vmk::u32 w, vmk::u32 h) { return pd::mode{w, h, 60000, 1000}; }

bool paused() {
    return (system_utility::current_system_flags() & system_utility::k_system_pause) != 0;
}

// Everything the procedure reaches, set up over the null window and a
// scripted pair of monitors, main loop running.
class WindowProc : public ::testing::Test {
protected:
    void SetUp() override {
        pw::null_reset();
        pc::install_window_procedure();
        system_.add_output(0, "A", {0, 0, 1920, 1080}, {hz60(1280, 720), hz60(1920, 1080)});
        system_.add_output(0, "B", {1920, 0, 4480, 1440}, {hz60(1920, 1080), hz60(2560, 1440)});
        previous_display_ = pd::set_backend(&system_);
        pc::install_window_settings(&settings_);
        vmk::gs_seam_install(&device_);
        render::install_seam(&device_);
        input::install_seam(&input_);
        action::install_seam(&actions_);
        system_utility::reset_system_flags();
        window_ = pw::create_main(pw::window_desc{"test", 1920, 1080, true});
        CDisplayManager& dm = display();
        dm.change_settle_ms = 0;
        DisplayWindowDesc d;
        d.window = window_;
        ASSERT_EQ(dm.Enumerate(&d), 0u);
        dm.placed = 1;
        pc::shell().app_initialised.store(1);
        pc::shell().main_loop_running.store(1);
    }
    void TearDown() override {
        pc::shell().app_initialised.store(0);
        pc::shell().main_loop_running.store(0);
        pw::destroy(window_);
        pw::set_procedure(nullptr);
        CDisplayManager& dm = display();
        dm.ReleaseAdapters();
        dm.placed = 0;
        dm.focus = 0;
        dm.minimise_on_refocus = 0;
        dm.display_changed = 0;
        dm.SetSwitching(false);
        dm.window = pw::k_no_window;
        action::install_seam(nullptr);
        input::install_seam(nullptr);
        render::install_seam(nullptr);
        vmk::gs_seam_install(nullptr);
        pc::install_window_settings(nullptr);
        pd::set_backend(previous_display_);
        system_utility::reset_system_flags();
        pc::reset_window_globals();
        pw::null_reset();
    }

    static CDisplayManager& display() { return CDisplayManager::Instance(); }

    vmk::s64 send(vmk::u32 id, vmk::u64 wparam = 0, vmk::s64 lparam = 0) {
        return pc::MainWndProc(pw::message{window_, id, wparam, lparam});
    }

    pw::null_window_state window_state() {
        pw::null_window_state s;
        EXPECT_TRUE(pw::null_window_info(window_, &s));
        return s;
    }

    bool quit_posted() {
        pw::message m;
        while (pw::peek(&m)) {
            if (m.id == pw::k_msg_quit) {
                return true;
            }
        }
        return false;
    }

    pd::scripted_backend system_;
    pd::backend* previous_display_ = nullptr;
    fake_settings settings_;
    fake_device device_;
    fake_input input_;
    live_actions actions_;
    pw::handle window_ = pw::k_no_window;
};

TEST_F(WindowProc, FullScreenFocusTakenWithoutAltComesStraightBack) {
    settings_.mode = 0;
    send(pw::k_msg_setfocus);
    settings_.calls.clear();

    EXPECT_EQ(send(pw::k_msg_killfocus), 0);
    EXPECT_EQ(pc::window_globals().focus.load(), 0u);
    EXPECT_EQ(display().focus, 0u);
    EXPECT_EQ(pc::window_globals().restore_pending, 1u);
    EXPECT_EQ(display().minimise_on_refocus, 1u);
    EXPECT_EQ(window_state().foreground_requests, 1u);
    EXPECT_FALSE(window_state().minimised);
    EXPECT_FALSE(paused());
    EXPECT_TRUE(device_.calls.empty());

    EXPECT_EQ(send(pw::k_msg_setfocus), 0);
    EXPECT_EQ(pc::window_globals().restore_pending, 0u);
    EXPECT_EQ(device_.calls, std::vector<std::string>{"full on"});
    EXPECT_TRUE(settings_.calls.empty());
    EXPECT_EQ(vmk::app().focus.load(), 1u);
    EXPECT_EQ(display().focus, 1u);
    // The pads hear of every change, the early returns included.
    EXPECT_EQ(input_.focus, (std::vector<bool>{true, false, true}));
}

TEST_F(WindowProc, FullScreenAltTabLeavesFullScreenAndReappliesOnReturn) {
    settings_.mode = 0;
    send(pw::k_msg_syskeydown, 0x12);
    EXPECT_EQ(pc::window_globals().system_key, 1u);
    send(pw::k_msg_killfocus);
    EXPECT_EQ(pc::window_globals().restore_pending, 0u);
    EXPECT_EQ(display().minimise_on_refocus, 0u);
    EXPECT_TRUE(paused());
    EXPECT_EQ(device_.calls, std::vector<std::string>{"full off"});
    EXPECT_TRUE(window_state().minimised);
    EXPECT_EQ(vmk::app().focus.load(), 0u);

    display().SetSwitching(true);
    send(pw::k_msg_setfocus);
    EXPECT_EQ(pc::window_globals().system_key, 0u);
    EXPECT_FALSE(paused());
    EXPECT_EQ(settings_.calls, std::vector<std::string>{"apply switching"});
    EXPECT_FALSE(display().IsSwitching());
}

TEST_F(WindowProc, WindowedFocusPausesUnlessThePromptOrOverlayHoldsIt) {
    send(pw::k_msg_killfocus);
    EXPECT_TRUE(paused());
    EXPECT_FALSE(window_state().minimised);
    EXPECT_TRUE(device_.calls.empty());
    send(pw::k_msg_setfocus);
    EXPECT_FALSE(paused());
    EXPECT_TRUE(settings_.calls.empty());
    EXPECT_EQ(input_.focus, (std::vector<bool>{false, true}));

    actions_.choice_live = true;
    send(pw::k_msg_killfocus);
    EXPECT_FALSE(paused());
    actions_.choice_live = false;
    pc::window_globals().overlay.store(1);
    send(pw::k_msg_killfocus);
    EXPECT_FALSE(paused());
}

TEST_F(WindowProc, WindowIsTopMostOnlyWhileTheProgramIsActive) {
    for (const vmk::s32 mode : {1, 2}) {
        settings_.mode = mode;
        send(pw::k_msg_activateapp, 0);
        EXPECT_FALSE(window_state().topmost) << mode;
        EXPECT_EQ(input_.mouse_bytes.activation, 0u);
        send(pw::k_msg_activateapp, 1);
        EXPECT_TRUE(window_state().topmost) << mode;
        EXPECT_EQ(input_.mouse_bytes.activation, 1u);
    }
    settings_.mode = 0;
    send(pw::k_msg_activateapp, 0);
    EXPECT_TRUE(window_state().topmost);  // full screen leaves it alone
}

TEST_F(WindowProc, AltEnterSwitchesOnceAndOnlyWhenPlaced) {
    settings_.output = 1;
    display().applied = DisplayModeDesc{1280, 720, 60, 1, 1, 0, 1};
    int inner = 0;
    device_.on_toggle = [&] {
        // A second Alt+Enter while the first is handled does nothing.
        inner += 1;
        send(pw::k_msg_syscommand, pw::k_sc_keymenu, 13);
    };
    EXPECT_EQ(send(pw::k_msg_syscommand, pw::k_sc_keymenu, 13), 0);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(device_.calls, (std::vector<std::string>{"toggle 1", "screen 1280x720", "targets"}));
    EXPECT_EQ(settings_.calls, std::vector<std::string>{"sync"});
    EXPECT_FALSE(display().IsSwitching());
    EXPECT_EQ(pc::window_globals().mode_switch_guard, 0u);

    device_.calls.clear();
    display().placed = 0;
    EXPECT_EQ(send(pw::k_msg_syscommand, pw::k_sc_keymenu, 13), 0);
    EXPECT_TRUE(device_.calls.empty());

    EXPECT_EQ(send(pw::k_msg_syscommand, pw::k_sc_keymenu, 0), 0);  // the menu key alone
}

TEST_F(WindowProc, SizeMessagesResizeUnlessTheUserIsStillDragging) {
    camera::set_display_aspect(0.0f);
    const vmk::s64 size_1280x720 = 1280 | (720 << 16);
    send(pw::k_msg_size, pw::k_size_restored, size_1280x720);
    EXPECT_EQ(device_.calls,
              (std::vector<std::string>{"resize 1280x720", "screen 1280x720", "targets"}));
    EXPECT_EQ(pc::shell().width, 1280);
    EXPECT_EQ(pc::shell().height, 720);
    EXPECT_FLOAT_EQ(camera::display_aspect(), 1280.0f / 720.0f);  // the cameras build for it

    device_.calls.clear();
    send(pw::k_msg_entersizemove);
    send(pw::k_msg_size, pw::k_size_restored, 1000 | (700 << 16));
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_EQ(pc::window_globals().last_width, 1000u);
    send(pw::k_msg_size, pw::k_size_minimized, 0);
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_FLOAT_EQ(camera::display_aspect(), 1280.0f / 720.0f);

    // While a mode switch runs the targets and the default size stay.
    send(pw::k_msg_exitsizemove);
    device_.calls.clear();
    display().SetSwitching(true);
    send(pw::k_msg_size, pw::k_size_maximized, size_1280x720);
    EXPECT_EQ(device_.calls, (std::vector<std::string>{"resize 1280x720", "screen 1280x720"}));
    display().SetSwitching(false);
}

TEST_F(WindowProc, EndOfDragStoresTheCornerOnItsMonitorAndTheNewSize) {
    settings_.output = 1;
    device_.w = 1280;
    device_.h = 720;
    // Dragged to (100, 50) on the second monitor (its origin at 1920, 0).
    ASSERT_TRUE(pw::place(window_, 1920 + 100 + 8, 50 + 31, 1000, 700, true));
    send(pw::k_msg_entersizemove);
    send(pw::k_msg_size, pw::k_size_restored, 1000 | (700 << 16));
    send(pw::k_msg_exitsizemove);
    EXPECT_EQ(pc::window_globals().in_size_move, 0u);
    EXPECT_EQ(settings_.left, 100);
    EXPECT_EQ(settings_.top, 50);
    EXPECT_EQ(settings_.width, 1000);
    EXPECT_EQ(settings_.height, 700);
    EXPECT_EQ(settings_.calls, std::vector<std::string>{"save"});
    EXPECT_EQ(device_.calls, (std::vector<std::string>{"placement", "resize 1000x700",
                                                       "screen 1000x700", "targets"}));
    EXPECT_EQ(pc::shell().width, 1000);
    EXPECT_FLOAT_EQ(camera::display_aspect(), 1000.0f / 700.0f);

    // Borderless: the size is not the window size setting.
    settings_.mode = 2;
    settings_.calls.clear();
    send(pw::k_msg_size, pw::k_size_maximized, 1920 | (1080 << 16));
    send(pw::k_msg_entersizemove);
    send(pw::k_msg_size, pw::k_size_restored, 1900 | (1000 << 16));
    send(pw::k_msg_exitsizemove);
    EXPECT_EQ(settings_.width, 1000);
    EXPECT_TRUE(settings_.calls.empty());

    // A full-screen state that cannot be had skips the corner, not the size.
    settings_.mode = 1;
    device_.state_known = false;
    device_.calls.clear();
    settings_.left = settings_.top = -1;
    ASSERT_TRUE(pw::place(window_, 1920 + 300 + 8, 200 + 31, 1100, 700, true));
    send(pw::k_msg_entersizemove);
    send(pw::k_msg_size, pw::k_size_restored, 1100 | (700 << 16));
    send(pw::k_msg_exitsizemove);
    EXPECT_EQ(settings_.left, -1);
    EXPECT_EQ(settings_.top, -1);
    EXPECT_EQ(settings_.width, 1100);
    EXPECT_EQ(device_.calls,
              (std::vector<std::string>{"resize 1100x700", "screen 1100x700", "targets"}));
}

TEST_F(WindowProc, WindowCannotBeSizedBelowAnEightHundredBySixHundredClient) {
    send(pw::k_msg_getminmaxinfo);
    EXPECT_EQ(window_state().min_width, 800);
    EXPECT_EQ(window_state().min_height, 600);
}

TEST_F(WindowProc, DisplayChangeReenumeratesOnlyWhenTheOutputsChanged) {
    send(pw::k_msg_displaychange);
    EXPECT_TRUE(settings_.calls.empty());
    EXPECT_EQ(display().display_changed, 0u);

    system_.adapters[0].outputs[1].desc.rotation = pd::k_rotation_90;
    send(pw::k_msg_displaychange);
    EXPECT_EQ(settings_.calls, (std::vector<std::string>{"best 0", "apply", "sync"}));
    EXPECT_EQ(display().display_changed, 1u);

    // Ignored before the window is placed or while a switch runs.
    settings_.calls.clear();
    system_.adapters[0].outputs.pop_back();
    display().SetSwitching(true);
    send(pw::k_msg_displaychange);
    display().SetSwitching(false);
    display().placed = 0;
    send(pw::k_msg_displaychange);
    EXPECT_TRUE(settings_.calls.empty());
}

TEST_F(WindowProc, KeysCharactersAndDevicesGoToTheInputLayer) {
    EXPECT_EQ(send(pw::k_msg_char, 0x3042), 1);
    EXPECT_EQ(input_.chars, std::vector<vmk::u32>{0x3042});
    EXPECT_EQ(send(pw::k_msg_inputlangchange, 0, 0x0411LL << 16), 1);
    EXPECT_EQ(input_.layout, 0x0411);
    EXPECT_EQ(pc::shell().keyboard_layout, 0x0411);
    EXPECT_EQ(send(pw::k_msg_devicechange, pw::k_device_arrival), 1);
    EXPECT_EQ(input_.device_event, pw::k_device_arrival);
    send(pw::k_msg_syskeyup);
    EXPECT_EQ(pc::window_globals().system_key, 0u);
    EXPECT_EQ(send(pw::k_msg_sizing), 1);
}

TEST_F(WindowProc, ClosingTheWindowEndsTheRunOnlyOnceTheMainLoopRuns) {
    pc::shell().main_loop_running.store(0);
    pw::dispatch(pw::message{window_, pw::k_msg_close, 0, 0});
    EXPECT_EQ(pc::window_globals().destroyed, 1u);
    EXPECT_FALSE(quit_posted());

    pc::reset_window_globals();
    pw::null_reset();
    window_ = pw::create_main(pw::window_desc{"again", 800, 600, false});
    pc::shell().main_loop_running.store(1);
    pw::dispatch(pw::message{window_, pw::k_msg_close, 0, 0});
    EXPECT_TRUE(window_state().destroyed);
    EXPECT_TRUE(quit_posted());

    // A destroyed window ignores full-screen focus handling.
    settings_.mode = 0;
    send(pw::k_msg_killfocus);
    EXPECT_TRUE(device_.calls.empty());
}

TEST(KeyboardHook, WinShiftArrowIsSwallowedOnlyWithFocus) {
    pc::reset_window_globals();
    auto& g = pc::window_globals();
    using pw::k_msg_keydown;
    using pw::k_msg_keyup;
    struct step {
        vmk::s32 code;
        vmk::u32 message;
        vmk::u32 vk;
        bool swallowed;
    };
    g.focus.store(1);
    const step chord[] = {
        {0, k_msg_keydown, pw::k_vk_left, false},  // alone
        {0, k_msg_keydown, pw::k_vk_lwin, false},
        {0, k_msg_keydown, pw::k_vk_left, false},  // Win+Left passes
        {0, k_msg_keydown, pw::k_vk_rshift, false},
        {0, k_msg_keydown, pw::k_vk_left, true},
        {0, k_msg_keydown, pw::k_vk_right, true},
        {0, k_msg_keydown, 0x26, false},  // Up is not moved
        {0, pw::k_msg_syskeydown, pw::k_vk_right, false},
        {1, k_msg_keydown, pw::k_vk_right, false},  // not an action
        {0, k_msg_keyup, pw::k_vk_rshift, false},
        {0, k_msg_keydown, pw::k_vk_right, false},  // Shift released
        {0, k_msg_keydown, pw::k_vk_lshift, false},
        {0, k_msg_keyup, pw::k_vk_lwin, false},
        {0, k_msg_keydown, pw::k_vk_left, false},  // Win released
        {0, k_msg_keydown, pw::k_vk_rwin, false},
    };
    for (std::size_t i = 0; i < std::size(chord); ++i) {
        EXPECT_EQ(pc::LowLevelKeyboardHook(chord[i].code, chord[i].message, chord[i].vk),
                  chord[i].swallowed)
            << i;
    }
    EXPECT_EQ(g.hook_modifiers, pc::k_hook_shift | pc::k_hook_windows);
    EXPECT_TRUE(pc::LowLevelKeyboardHook(0, k_msg_keydown, pw::k_vk_right));
    g.focus.store(0);
    EXPECT_FALSE(pc::LowLevelKeyboardHook(0, k_msg_keydown, pw::k_vk_right));
    pc::reset_window_globals();
}

// ---------------------------------------------------------------------------
// The desktop's window (needs a display: CTest runs these under xvfb-run with
// VORNAK5_REQUIRE_DISPLAY=1; elsewhere they are skipped).

bool display_required() {
    const char* v = std::getenv("VORNAK5_REQUIRE_DISPLAY");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

class SystemWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_required()) {
            GTEST_SKIP() << "set VORNAK5_REQUIRE_DISPLAY=1 on a display to run";
        }
        char why[256];
        const pw::backend* b = pw::open_system_backend(why, sizeof(why));
        ASSERT_NE(b, nullptr) << why;
        previous_window_ = pw::set_backend(b);
        previous_display_ = pd::set_backend(pd::system_backend());
        pc::install_window_procedure();
        pc::install_window_settings(&settings_);
        action::install_seam(&actions_);
        // The window-only graphics stand-in of a desktop run.
        pc::install_seam_providers({.desktop_window = true});
        system_utility::reset_system_flags();
        pc::shell().app_initialised.store(1);
        pc::shell().main_loop_running.store(1);
        CDisplayManager::Instance().change_settle_ms = 0;
        opened_ = true;
    }
    void TearDown() override {
        if (!opened_) {
            return;
        }
        pc::shell().app_initialised.store(0);
        pc::shell().main_loop_running.store(0);
        for (const pw::handle w : windows_) {
            pw::destroy(w);
        }
        pw::set_procedure(nullptr);
        CDisplayManager& dm = CDisplayManager::Instance();
        dm.ReleaseAdapters();
        dm.placed = 0;
        dm.window = pw::k_no_window;
        pc::remove_seam_providers();
        action::install_seam(nullptr);
        pc::install_window_settings(nullptr);
        pd::set_backend(previous_display_);
        pw::set_backend(previous_window_);
        pw::close_system_backend();
        system_utility::reset_system_flags();
        pc::reset_window_globals();
    }

    pw::handle make_window(const char* title, bool topmost) {
        const pw::handle w = pw::create_main(pw::window_desc{title, 1920, 1080, topmost});
        if (w != pw::k_no_window) {
            windows_.push_back(w);
        }
        return w;
    }

    // Dispatches window messages until `done` holds or `ms` milliseconds pass.
    bool pump_until(const std::function<bool()>& done, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            pw::message m;
            while (pw::peek(&m)) {
                // The other window stands for another program's: its
                // messages are not ours.
                if (m.id != pw::k_msg_quit && (m.window == windows_[0] || m.window == 0)) {
                    pw::dispatch(m);
                }
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return done();
    }

    const pw::backend* previous_window_ = nullptr;
    pd::backend* previous_display_ = nullptr;
    fake_settings settings_;
    live_actions actions_;
    std::vector<pw::handle> windows_;
    bool opened_ = false;
};

TEST_F(SystemWindow, OpensHiddenIsPlacedAndSwitchesBetweenWindowedAndBorderless) {
    const pw::handle w = make_window("Vornak 5", true);
    ASSERT_NE(w, pw::k_no_window);
    EXPECT_FALSE(pw::is_visible(w));

    CDisplayManager& dm = CDisplayManager::Instance();
    DisplayWindowDesc d;
    d.window = w;
    ASSERT_EQ(dm.Enumerate(&d), 0u);
    DisplayOutputInfo out;
    dm.GetOutput(out, 0, 0);
    const vmk::s32 W = out.DesktopWidth();
    const vmk::s32 H = out.DesktopHeight();
    ASSERT_GE(W, 800);
    ASSERT_GE(H, 600);

    dm.request.window_mode = 1;
    dm.request.window_width = 800;
    dm.request.window_height = 600;
    ASSERT_EQ(dm.ApplyRequestedMode(), 0u);
    pw::rect client;
    ASSERT_TRUE(pump_until([&] {
        return pw::is_visible(w) && pw::client_rect(w, &client) &&
               client.right - client.left == 800;
    }));
    EXPECT_EQ(client.bottom - client.top, 600);
    pw::rect frame;
    ASSERT_TRUE(pw::frame_extents(w, &frame));
    const vmk::s32 outer_w = 800 + frame.left + frame.right;
    EXPECT_EQ(client.left - frame.left,
              out.desktop.left + static_cast<vmk::s32>(static_cast<vmk::u32>(W) >> 1) -
                  static_cast<vmk::s32>(static_cast<vmk::u32>(outer_w) >> 1));
    EXPECT_EQ(pw::get_style(w), pw::frame_style::overlapped);
    // Placing the window is not the user moving it: no corner is stored.
    EXPECT_EQ(settings_.left, -1);
    EXPECT_EQ(settings_.top, -1);

    ASSERT_EQ(dm.SwitchMode(DisplayModeDesc{800, 600, 60, 1, 2, 0, 0}, false), 0u);
    EXPECT_EQ(pw::get_style(w), pw::frame_style::popup);
    ASSERT_TRUE(pump_until([&] {
        return pw::client_rect(w, &client) && client.right - client.left == W &&
               client.bottom - client.top == H;
    }));
    EXPECT_EQ(client.left, out.desktop.left);
    EXPECT_EQ(client.top, out.desktop.top);
    EXPECT_EQ(dm.applied.window_mode, 2u);
    ASSERT_TRUE(pw::frame_extents(w, &frame));
    EXPECT_EQ(frame, pw::rect{});

    ASSERT_EQ(dm.SwitchMode(DisplayModeDesc{1024, 700, 60, 1, 1, 0, 0}, false), 0u);
    EXPECT_EQ(pw::get_style(w), pw::frame_style::overlapped);
    ASSERT_TRUE(pump_until([&] {
        return pw::client_rect(w, &client) && client.right - client.left == 1024 &&
               client.bottom - client.top == 700;
    }));
    EXPECT_EQ(dm.applied.window_mode, 1u);
    EXPECT_FALSE(dm.IsSwitching());
}

TEST_F(SystemWindow, FocusLossPausesAndDisplayChangeIsHandled) {
    const pw::handle w = make_window("Vornak 5", false);
    ASSERT_NE(w, pw::k_no_window);
    CDisplayManager& dm = CDisplayManager::Instance();
    DisplayWindowDesc d;
    d.window = w;
    ASSERT_EQ(dm.Enumerate(&d), 0u);
    dm.request.window_mode = 1;
    dm.request.window_width = 800;
    dm.request.window_height = 600;
    ASSERT_EQ(dm.ApplyRequestedMode(), 0u);

    pw::activate(w);
    ASSERT_TRUE(pump_until([&] { return pc::window_globals().focus.load() == 1; }));
    EXPECT_EQ(dm.focus, 1u);
    EXPECT_FALSE(paused());

    // Another window takes the focus.
    const pw::handle other = make_window("other", false);
    ASSERT_NE(other, pw::k_no_window);
    ASSERT_TRUE(pw::place(other, 0, 0, 400, 300, true));
    pw::activate(other);
    ASSERT_TRUE(pump_until([&] { return pc::window_globals().focus.load() == 0; }));
    EXPECT_EQ(dm.focus, 0u);
    EXPECT_TRUE(paused());

    pw::activate(w);
    ASSERT_TRUE(pump_until([&] { return pc::window_globals().focus.load() == 1; }));
    EXPECT_FALSE(paused());

    // The same display again: a display message changes nothing.
    ASSERT_TRUE(pw::post(pw::message{w, pw::k_msg_displaychange, 0, 0}));
    pump_until([] { return false; }, 200);
    EXPECT_TRUE(settings_.calls.empty());

    // A monitor moved: re-enumerated and the settings follow.
    DisplayOutputInfo out;
    dm.GetOutput(out, 0, 0);
    pd::scripted_backend moved;
    const vmk::s32 width = out.DesktopWidth();
    const vmk::s32 height = out.DesktopHeight();
    auto& o = moved.add_output(
        0, "moved", {100, 0, 100 + width, height},
        {pd::mode{static_cast<vmk::u32>(width), static_cast<vmk::u32>(height), 60000, 1000}});
    o.desc.monitor_token = out.monitor;
    pd::set_backend(&moved);
    ASSERT_TRUE(pw::post(pw::message{w, pw::k_msg_displaychange, 0, 0}));
    ASSERT_TRUE(pump_until([&] { return !settings_.calls.empty(); }));
    EXPECT_EQ(settings_.calls, (std::vector<std::string>{"best 0", "apply", "sync"}));
    EXPECT_EQ(dm.display_changed, 1u);
    dm.GetOutput(out, 0, 0);
    EXPECT_EQ(out.desktop.left, 100);
    pd::set_backend(pd::system_backend());
    dm.display_changed = 0;
}

}  // namespace
