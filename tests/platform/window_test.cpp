// The window layer: the null window's geometry and destruction, the system
// window's translation of desktop events into messages (on SDL's dummy video
// driver), and a real window under a virtual X display (SystemWindowLayer:
// run by CTest under xvfb-run with VORNAK5_REQUIRE_DISPLAY=1).
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/window/window.h"

namespace {

namespace pw = platform::window;

std::vector<pw::message> g_seen;
std::int64_t record(const pw::message& m) {
    g_seen.push_back(m);
    return pw::default_procedure(m);
}

class NullWindowState : public ::testing::Test {
protected:
    void SetUp() override {
        pw::set_backend(nullptr);
        pw::null_reset();
        g_seen.clear();
        previous_ = pw::set_procedure(record);
    }
    void TearDown() override {
        pw::set_procedure(previous_);
        pw::null_reset();
    }
    pw::procedure previous_ = nullptr;
};

TEST_F(NullWindowState, KeepsStyleAndPlacementOfItsWindows) {
    const pw::handle w = pw::create_main(pw::window_desc{"t", 1920, 1080, true});
    ASSERT_NE(w, pw::k_no_window);
    pw::null_window_state s;
    ASSERT_TRUE(pw::null_window_info(w, &s));
    EXPECT_FALSE(s.visible);
    EXPECT_TRUE(s.topmost);
    EXPECT_EQ(s.client, (pw::rect{0, 0, 1920, 1080}));

    pw::rect frame;
    ASSERT_TRUE(pw::frame_extents(w, &frame));
    EXPECT_EQ(frame, pw::k_null_overlapped_frame);
    ASSERT_TRUE(pw::set_style(w, pw::frame_style::popup));
    ASSERT_TRUE(pw::frame_extents(w, &frame));
    EXPECT_EQ(frame, pw::rect{});
    EXPECT_EQ(pw::get_style(w), pw::frame_style::popup);

    ASSERT_TRUE(pw::place(w, 10, 20, 800, 600, true));
    EXPECT_FALSE(pw::place(w, 0, 0, -1, 600, true));
    pw::rect client;
    ASSERT_TRUE(pw::client_rect(w, &client));
    EXPECT_EQ(client, (pw::rect{10, 20, 810, 620}));
    EXPECT_TRUE(pw::is_visible(w));
    pw::minimise(w);
    EXPECT_FALSE(pw::is_visible(w));
    pw::activate(w);
    EXPECT_TRUE(pw::is_visible(w));

    EXPECT_FALSE(pw::frame_extents(w + 1000, &frame));
    EXPECT_EQ(frame, pw::rect{});
    pw::destroy(w);
}

TEST_F(NullWindowState, CloseDestroysTheWindowAndTheProcedureHearsItOnce) {
    const pw::handle w = pw::create_main(pw::window_desc{"t", 800, 600, false});
    pw::dispatch(pw::message{w, pw::k_msg_close, 0, 0});
    pw::destroy(w);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].id, pw::k_msg_close);
    EXPECT_EQ(g_seen[1].id, pw::k_msg_destroy);
    EXPECT_EQ(g_seen[1].window, w);
    pw::null_window_state s;
    ASSERT_TRUE(pw::null_window_info(w, &s));
    EXPECT_TRUE(s.destroyed);
}

std::vector<pw::message> g_own_seen;
std::int64_t record_own(const pw::message& m) {
    g_own_seen.push_back(m);
    return 5;
}

// A window made with its own procedure hears its messages and its
// destruction there; other windows still go to the program's procedure, and
// so does the handle once the window is gone.
TEST_F(NullWindowState, AWindowsOwnProcedureHearsItsMessages) {
    g_own_seen.clear();
    pw::window_desc desc{"own", 64, 64, false};
    desc.own_procedure = record_own;
    const pw::handle own = pw::create_main(desc);
    const pw::handle plain = pw::create_main(pw::window_desc{"t", 800, 600, false});
    EXPECT_EQ(pw::procedure_of(own), record_own);
    EXPECT_EQ(pw::procedure_of(plain), record);
    pw::dispatch(pw::message{own, pw::k_msg_paint, 0, 0});
    pw::dispatch(pw::message{plain, pw::k_msg_paint, 0, 0});
    pw::destroy(own);
    ASSERT_EQ(g_own_seen.size(), 2u);
    EXPECT_EQ(g_own_seen[0].id, pw::k_msg_paint);
    EXPECT_EQ(g_own_seen[1].id, pw::k_msg_destroy);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].window, plain);
    EXPECT_EQ(pw::procedure_of(own), record);
    pw::destroy(plain);
}

// The system window on SDL's dummy driver (no display needed): desktop
// events pushed into SDL's queue come out as the desktop's messages.
class SystemWindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // Never a real display here, whatever the environment says.
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        saved_driver_ = driver != nullptr ? driver : "";
        had_driver_ = driver != nullptr;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        char why[256];
        const pw::backend* b = pw::open_system_backend(why, sizeof(why));
        ASSERT_NE(b, nullptr) << why;
        previous_ = pw::set_backend(b);
        window_ = pw::create_main(pw::window_desc{"t", 1024, 768, false});
        ASSERT_NE(window_, pw::k_no_window);
        drain();
    }
    void TearDown() override {
        pw::destroy(window_);
        pw::set_backend(previous_);
        pw::close_system_backend();
        if (had_driver_) {
            setenv("SDL_VIDEODRIVER", saved_driver_.c_str(), 1);
        } else {
            unsetenv("SDL_VIDEODRIVER");
        }
    }

    std::vector<pw::message> drain() {
        std::vector<pw::message> out;
        pw::message m;
        while (pw::peek(&m)) {
            out.push_back(m);
        }
        return out;
    }

    void push_window_event(Uint8 event, Sint32 a = 0, Sint32 b = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = static_cast<Uint32>(window_);
        e.window.event = event;
        e.window.data1 = a;
        e.window.data2 = b;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    void push_key(Uint32 type, SDL_Scancode code, Uint16 mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = static_cast<Uint32>(window_);
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    std::string saved_driver_;
    bool had_driver_ = false;
    const pw::backend* previous_ = nullptr;
    pw::handle window_ = pw::k_no_window;
};

std::vector<std::uint32_t> ids(const std::vector<pw::message>& messages) {
    std::vector<std::uint32_t> out;
    for (const pw::message& m : messages) {
        out.push_back(m.id);
    }
    return out;
}

TEST_F(SystemWindowEvents, WindowEventsBecomeFocusSizeMoveAndCloseMessages) {
    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 1280, 720);
    push_window_event(SDL_WINDOWEVENT_MINIMIZED);
    push_window_event(SDL_WINDOWEVENT_MOVED, 5, 6);
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    const std::vector<pw::message> got = drain();
    EXPECT_EQ(ids(got), (std::vector<std::uint32_t>{
                            pw::k_msg_activateapp, pw::k_msg_killfocus, pw::k_msg_activateapp,
                            pw::k_msg_setfocus, pw::k_msg_size, pw::k_msg_size,
                            pw::k_msg_entersizemove, pw::k_msg_exitsizemove, pw::k_msg_close}));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].wparam, 0u);
    EXPECT_EQ(got[2].wparam, 1u);
    EXPECT_EQ(got[4].wparam, pw::k_size_restored);
    EXPECT_EQ(got[4].lparam, 1280 | (720 << 16));
    EXPECT_EQ(got[5].wparam, pw::k_size_minimized);
    for (const pw::message& m : got) {
        EXPECT_EQ(m.window, window_);
    }
}

TEST_F(SystemWindowEvents, ThePlacementsOwnMoveIsNotASizeMove) {
    ASSERT_TRUE(pw::place(window_, 100, 50, 800, 600, false));
    drain();
    push_window_event(SDL_WINDOWEVENT_MOVED, 100, 50);  // the echo of the placement
    push_window_event(SDL_WINDOWEVENT_MOVED, 120, 60);  // the user's
    push_window_event(SDL_WINDOWEVENT_MOVED, 100, 50);  // the user's, back again
    EXPECT_EQ(ids(drain()),
              (std::vector<std::uint32_t>{pw::k_msg_entersizemove, pw::k_msg_exitsizemove,
                                          pw::k_msg_entersizemove, pw::k_msg_exitsizemove}));
}

TEST_F(SystemWindowEvents, KeysCharactersDisplayAndInterrupt) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
    push_key(SDL_KEYUP, SDL_SCANCODE_LALT, KMOD_NONE);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = static_cast<Uint32>(window_);
    std::strcpy(text.text.text, "a\xe3\x81\x82\xf0\x9f\x98\x80\xff");  // a, U+3042, U+1F600, junk
    ASSERT_EQ(SDL_PushEvent(&text), 1);
    SDL_Event display{};
    display.type = SDL_DISPLAYEVENT;
    display.display.event = SDL_DISPLAYEVENT_CONNECTED;
    ASSERT_EQ(SDL_PushEvent(&display), 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);

    const std::vector<pw::message> got = drain();
    EXPECT_EQ(ids(got),
              (std::vector<std::uint32_t>{
                  pw::k_msg_keydown, pw::k_msg_syskeydown, pw::k_msg_syskeydown,
                  pw::k_msg_syscommand, pw::k_msg_syskeyup, pw::k_msg_char, pw::k_msg_char,
                  pw::k_msg_char, pw::k_msg_char, pw::k_msg_displaychange, pw::k_msg_quit}));
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0].wparam, 0x41u);
    EXPECT_EQ(got[1].wparam, pw::k_vk_menu);
    EXPECT_EQ(got[2].wparam, pw::k_vk_return);
    EXPECT_EQ(got[3].wparam, pw::k_sc_keymenu);
    EXPECT_EQ(got[3].lparam, 13);
    EXPECT_EQ(got[5].wparam, u'a');
    EXPECT_EQ(got[6].wparam, 0x3042u);
    EXPECT_EQ(got[7].wparam, 0xd83du);
    EXPECT_EQ(got[8].wparam, 0xde00u);
    EXPECT_EQ(got[9].window, window_);
}

TEST_F(SystemWindowEvents, PostedMessagesComeFirstAndTheQuitMessageLast) {
    pw::post_quit(3);
    ASSERT_TRUE(pw::post(pw::message{window_, pw::k_msg_char, 'x', 0}));
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    const std::vector<pw::message> got = drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, pw::k_msg_char);
    EXPECT_EQ(got[1].id, pw::k_msg_close);
    EXPECT_EQ(got[2].id, pw::k_msg_quit);
    EXPECT_EQ(got[2].wparam, 3u);

    // The default handling of the close request destroys the window.
    g_seen.clear();
    const pw::procedure previous = pw::set_procedure(record);
    pw::dispatch(got[1]);
    pw::set_procedure(previous);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].id, pw::k_msg_destroy);
    pw::rect r;
    EXPECT_FALSE(pw::client_rect(window_, &r));
}

// A pump moves the desktop's events into the queue and takes nothing off it:
// the main loop still reads them afterwards, in order.
TEST_F(SystemWindowEvents, PumpQueuesEventsForTheMainLoop) {
    ASSERT_TRUE(pw::post(pw::message{window_, pw::k_msg_char, 'x', 0}));
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    pw::pump();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // what SDL still held is gone
    pw::pump();
    const std::vector<pw::message> got = drain();
    EXPECT_EQ(ids(got), (std::vector<std::uint32_t>{pw::k_msg_char, pw::k_msg_close}));
}

// The pointer is held in an area given in desktop pixels, which the window
// keeps relative to its client area; hiding and showing it reach SDL.
TEST_F(SystemWindowEvents, PointerClipAndImage) {
    ASSERT_TRUE(pw::place(window_, 100, 50, 800, 600, false));
    pw::rect client;
    ASSERT_TRUE(pw::client_rect(window_, &client));
    SDL_Window* w = SDL_GetWindowFromID(static_cast<Uint32>(window_));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(pw::clip_pointer(
        window_, pw::rect{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1}));
    const SDL_Rect* held = SDL_GetWindowMouseRect(w);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->x, 1);
    EXPECT_EQ(held->y, 1);
    EXPECT_EQ(held->w, client.right - client.left - 2);
    EXPECT_EQ(held->h, client.bottom - client.top - 2);
    EXPECT_FALSE(pw::clip_pointer(window_, pw::rect{10, 10, 10, 20})) << "empty area";
    EXPECT_FALSE(pw::clip_pointer(pw::k_no_window, client));
    pw::release_pointer();
    EXPECT_EQ(SDL_GetWindowMouseRect(w), nullptr);

    pw::set_cursor(pw::cursor_image::hidden);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    pw::set_cursor(pw::cursor_image::alternate);  // no such image on the dummy driver
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    pw::set_cursor(pw::cursor_image::normal);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

bool display_required() {
    const char* v = std::getenv("VORNAK5_REQUIRE_DISPLAY");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

TEST(SystemWindowLayer, RealWindowOpensHiddenAndIsPlacedAndRestyled) {
    if (!display_required()) {
        GTEST_SKIP() << "set VORNAK5_REQUIRE_DISPLAY=1 on a display to run";
    }
    char why[256];
    const pw::backend* b = pw::open_system_backend(why, sizeof(why));
    ASSERT_NE(b, nullptr) << why;
    const pw::backend* previous = pw::set_backend(b);
    EXPECT_STRNE(pw::system_driver_name(), "dummy");

    const pw::handle w = pw::create_main(pw::window_desc{"Vornak 5", 1920, 1080, true});
    ASSERT_NE(w, pw::k_no_window);
    EXPECT_FALSE(pw::is_visible(w));
    ASSERT_TRUE(pw::place(w, 40, 30, 800, 600, true));
    EXPECT_TRUE(pw::is_visible(w));
    EXPECT_EQ(pw::display_of(w), 0);
    pw::rect r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        pw::message m;
        while (pw::peek(&m)) {
        }
        if (pw::client_rect(w, &r) && r == pw::rect{40, 30, 840, 630}) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r, (pw::rect{40, 30, 840, 630}));
    ASSERT_TRUE(pw::set_style(w, pw::frame_style::popup));
    pw::rect frame;
    ASSERT_TRUE(pw::frame_extents(w, &frame));
    EXPECT_EQ(frame, pw::rect{});
    pw::set_min_client_size(w, 800, 600);
    pw::destroy(w);
    pw::set_backend(previous);
    pw::close_system_backend();
}

}  // namespace
