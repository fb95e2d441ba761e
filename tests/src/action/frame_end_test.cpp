#include <string>
#include <vector>

#include "src/action/action_frame_end.h"
#include "src/action/action_time.h"
#include "src/file/file_manager.h"
#include "tests/src/action/frame_fixture.h"

namespace frametest {
namespace {

using FrameEnd = FrameTest;

std::vector<std::string> only(const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const std::string& c : g_calls) {
        for (const std::string& w : wanted) {
            if (c.rfind(w, 0) == 0) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

TEST_F(FrameEnd, HandsTheFrameToTheRenderSide) {
    m().m_frame_end_flag = 5;
    EXPECT_EQ(m().EndFrame(), 0);
    const std::vector<std::string> expected = {"sync",          "terminate", "wait:1",
                                               "clear_counter", "submit:5",  "unbind"};
    EXPECT_EQ(only({"sync", "terminate", "wait", "clear_counter", "submit", "unbind"}), expected);
}

TEST_F(FrameEnd, ThirtyFramesModeDrawsEveryOtherFrame) {
    display.fps = 0;
    int submitted = 0;
    int drawn = 0;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        g_calls.clear();
        begin();
        m().SelectPassSet();
        m().ExecDraw();
        m().EndPasses();
        m().EndFrame();
        const bool suspended_frame = frame % 2 == 1;
        EXPECT_EQ(count_of("submit:0"), suspended_frame ? 0 : 1);
        EXPECT_EQ(count_of("flush"), suspended_frame ? 0 : 23);
        EXPECT_EQ(count_of("clear:35"), suspended_frame ? 0 : 1);
        submitted += count_of("submit:0");
        drawn += count_of("flush") != 0 ? 1 : 0;
    }
    EXPECT_EQ(submitted, 3);
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(m().m_all_frames, 6u);
    EXPECT_EQ(m().m_game_frames, 6u);  // the game itself runs every frame

    // At 60 frames the flag stays clear.
    display.fps = 1;
    for (int frame = 0; frame < 3; ++frame) {
        m().EndFrame();
        EXPECT_FALSE(display.frame);
    }
    // A display at half rate toggles it whatever the setting.
    display.half = true;
    m().EndFrame();
    EXPECT_TRUE(display.frame);
    m().EndFrame();
    EXPECT_FALSE(display.frame);
}

TEST_F(FrameEnd, Counters) {
    struct counter_case {
        vmk::s32 state;
        vmk::u32 game;
        vmk::u32 play;
    };
    const counter_case cases[] = {
        {0, 1, 1}, {3, 1, 1}, {1, 0, 1},  {2, 0, 1},  {5, 0, 1},
        {8, 1, 1}, {4, 0, 0}, {13, 0, 0}, {14, 0, 0}, {15, 1, 1},
    };
    m().PushTimeStep(2, __FILE__, __LINE__);
    begin();
    for (const counter_case& c : cases) {
        SCOPED_TRACE(c.state);
        m().SetState(c.state);
        const vmk::u32 game_frames = m().m_game_frames;
        const vmk::u32 game_time = m().m_game_time;
        const vmk::u32 play = m().m_play_frames;
        const vmk::u32 all = m().m_all_frames;
        const float shader = gs.shader_time;
        m().EndFrame();
        EXPECT_EQ(m().m_game_frames - game_frames, c.game);
        EXPECT_EQ(m().m_game_time - game_time, 2 * c.game);
        EXPECT_EQ(m().m_play_frames - play, c.play);
        EXPECT_EQ(m().m_all_frames - all, 1u);
        EXPECT_FLOAT_EQ(gs.shader_time - shader, c.game != 0 ? 2.0f / 30.0f : 0.0f);
    }
}

TEST_F(FrameEnd, PresentationValue) {
    struct present_case {
        const char* name;
        std::vector<vmk::s32> live;
        const char* scene_name;
        vmk::u32 scene_id;
        vmk::s32 movie_state;
        const char* movie;
        vmk::s32 language;
        int value;  // -1 not set, 0 alternative, 1 normal
    };
    using namespace action;
    const present_case cases[] = {
        {"default", {}, nullptr, 0, 0, nullptr, 0, 0},
        {"screen b2360", {k_type_common_screen}, "b2360", 0, 0, nullptr, 0, 1},
        {"screen c3140", {k_type_common_screen}, "c3140", 0, 0, nullptr, 1, 1},
        {"other screen", {k_type_common_screen}, "b2361", k_scene_normal_present, 0, nullptr, 0, 0},
        {"no screen, scene", {}, nullptr, k_scene_normal_present, 0, nullptr, 0, 1},
        {"staff roll", {k_type_common_screen, k_type_staff_roll}, "x", 0, 0, nullptr, 2, 1},
        {"staff roll, language 3", {k_type_staff_roll}, nullptr, 0, 0, nullptr, 3, -1},
        {"advertisement playing", {k_type_movie}, nullptr, 0, 2, "data/mv/advertise.usm", 0, 1},
        {"a1040 playing", {k_type_movie}, nullptr, 0, 2, "data/a1040.usm", 0, 1},
        {"advertisement stopped", {k_type_movie}, nullptr, 0, 1, "data/mv/advertise.usm", 0, 0},
        {"other movie", {k_type_movie}, nullptr, 0, 2, "data/mv/advertise", 0, 0},
        {"no movie path", {k_type_movie}, nullptr, 0, 2, nullptr, 0, 0},
    };
    for (const present_case& c : cases) {
        SCOPED_TRACE(c.name);
        m().DeleteAll();
        for (vmk::s32 type : c.live) {
            live(type);
        }
        game.scene_name = c.scene_name;
        render.scene = c.scene_id;
        game.movie = c.movie_state;
        game.movie_file = c.movie;
        core::set_language(c.language);
        gs.present_value = -1;
        m().EndPasses();
        EXPECT_EQ(gs.present_value, c.value);
    }
}

TEST_F(FrameEnd, PresentationPair) {
    m().EndFrame();
    EXPECT_EQ(gs.pair, 1);
    live(action::k_type_common_screen);
    game.scene_name = "d4020";
    m().EndFrame();
    EXPECT_EQ(gs.pair, 0);
    m().DeleteAll();
    live(action::k_type_chapter_title);
    m().EndFrame();
    EXPECT_EQ(gs.pair, 0);
}

TEST_F(FrameEnd, DynamicResolution) {
    display.drs = 1;
    game.adventure = true;
    m().EndFrame();
    EXPECT_TRUE(display.dynamic);
    EXPECT_EQ(count_of("dynamic_change"), 1);

    // Not allowed while paused: reset and off.
    live(action::k_type_pause_root);
    m().EndFrame();
    EXPECT_FALSE(display.dynamic);
    EXPECT_EQ(count_of("dynamic_reset"), 1);
    m().DeleteAll();
    game.loading = action::k_loading_showing;
    live(action::k_type_loading);
    m().EndFrame();
    EXPECT_FALSE(display.dynamic);
    m().DeleteAll();

    // A resolution switch installs the other target set and rebuilds for one frame.
    m().EndFrame();
    ASSERT_TRUE(display.dynamic);
    g_calls.clear();
    display.switch_request = true;
    m().EndFrame();
    EXPECT_EQ(action::render_target_set(), 2);
    EXPECT_TRUE(render.rebuild);
    EXPECT_TRUE(display.switched_flag);
    const std::vector<std::string> expected = {"switch_on",    "release_targets",  "reset_layers",
                                               "switch_off",   "apply_resolution", "install_set:2",
                                               "setup_side:2", "presented:1",      "submit:0"};
    EXPECT_EQ(only({"switch", "release", "reset_layers", "apply", "install", "setup", "presented",
                    "submit"}),
              expected);
    display.switch_request = true;
    m().EndFrame();
    EXPECT_EQ(action::render_target_set(), 1);
    m().EndFrame();
    EXPECT_FALSE(render.rebuild);
    action::reset_render_target_set();
}

TEST_F(FrameEnd, RebuildFlagLastsOneFrameWithoutDynamicResolution) {
    render.rebuild = true;
    display.fps = 0;
    display.frame = true;
    display.dynamic = true;  // suspended (a rebuild without it would draw)
    ASSERT_TRUE(m().IsRenderSuspended());
    m().EndFrame();
    EXPECT_FALSE(render.rebuild);
    EXPECT_EQ(count_of("submit:0"), 0);
}

TEST_F(FrameEnd, ServicesRunInOrderAndSkipTheSecondPass) {
    // The file manager's step serves a queued request (its callback notes it).
    ASSERT_NE(CFileManager::Create(8), nullptr);
    static char loaded[4] = {};
    CFileManager::Get()->EnqueueLoaded(
        "loaded", loaded, sizeof(loaded),
        [](void*, vmk::u32, vmk::u32, vmk::u32, vmk::u8) { note("file_step"); }, nullptr);
    m().ServiceFrame();
    CFileManager::Destroy();
    m().UpdateServices();
    m().Update2DLayer();
    const std::vector<std::string> expected = {"file_step", "effect_step", "sprite_layer",
                                               "fade1",     "seq_query",   "ui",
                                               "fade2",     "scene2d",     "layer2d"};
    EXPECT_EQ(g_calls, expected);
    g_calls.clear();
    m().m_repeat_count = 1;
    m().UpdateServices();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(FrameEnd, FrameResultReportsTheQuit) {
    EXPECT_EQ(m().GetFrameResult(), vmk::k_ok);
    system_utility::request_quit();
    EXPECT_EQ(m().GetFrameResult(), vmk::k_fail);
}

TEST_F(FrameEnd, DebugLineUntilTheGameStarted) {
    struct printer final : vmk::gs_service {
        std::string text;
        void debug_print(vmk::s32, vmk::s32, vmk::s32, const char* t) override { text = t; }
    } p;
    vmk::gs_seam_install(&p);
    game.game_started = false;
    m().EndFrame();
    EXPECT_EQ(p.text, "using debug save data");
    game.game_started = true;
    m().EndFrame();
    EXPECT_EQ(p.text, "");
    vmk::gs_seam_install(&gs);
}

}  // namespace
}  // namespace frametest
