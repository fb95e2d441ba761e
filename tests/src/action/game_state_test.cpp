#include <cmath>
#include <thread>
#include <vector>

#include "src/action/action_time.h"
#include "tests/src/action/frame_fixture.h"

namespace frametest {
namespace {

using GameState = FrameTest;

constexpr vmk::s32 kPop = action::k_state_pop;
constexpr vmk::s32 kPop14 = action::k_state_pop_suspension;

std::vector<vmk::s32> stack_of(const CActionManager& m) {
    return std::vector<vmk::s32>(m.m_state_stack, m.m_state_stack + m.m_state_top + 1);
}

struct stack_case {
    const char* name;
    std::vector<vmk::s32> start;  // stack from the bottom; empty: as constructed
    std::vector<vmk::s32> requests;
    std::vector<vmk::s32> stack;
    vmk::s32 state;
    int asserts;
};

TEST_F(GameState, StackCases) {
    std::vector<vmk::s32> full_pushes;
    for (int i = 0; i < 15; ++i) {
        full_pushes.push_back(20 + i);
    }
    const stack_case cases[] = {
        {"initial", {}, {}, {0, 0}, 0, 0},
        {"push", {}, {8}, {0, 0, 8}, 8, 0},
        {"push then pop", {}, {13, kPop}, {0, 0}, 0, 0},
        {"pop skips markers", {0, 14, 14}, {kPop}, {14, 14}, 14, 0},
        {"pop below a marker", {0, 5, 14}, {kPop}, {0, 14}, 14, 0},
        {"pop the marker from the middle", {0, 14, 5}, {kPop14}, {0, 5}, 5, 0},
        {"pop the marker with none there", {0, 5}, {kPop14}, {0, 5}, 5, 0},
        {"pop with only markers", {14}, {kPop}, {14}, 14, 0},
        {"pop to the last entry", {}, {kPop}, {0}, 0, 0},
        {"pop on the last entry", {}, {kPop, kPop}, {0}, 0, 1},
        {"pop the last marker", {14}, {kPop14}, {14}, 14, 1},
        {"push past the top",
         {},
         full_pushes,
         {0, 0, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34},
         34,
         1},
    };
    for (const stack_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.start.empty()) {
            for (size_t i = 0; i < c.start.size(); ++i) {
                m().m_state_stack[i] = c.start[i];
            }
            m().m_state_top = static_cast<vmk::s32>(c.start.size()) - 1;
            m().SetState(c.start.back());
        }
        for (vmk::s32 r : c.requests) {
            m().RequestState(r);
        }
        begin();
        EXPECT_EQ(stack_of(m()), c.stack);
        EXPECT_EQ(m().m_state, c.state);
        EXPECT_EQ(m().m_state_mask.load(), 1u << (c.state & 31));
        EXPECT_EQ(m().m_state_request_count, 0);
        EXPECT_EQ(g_asserts.load(), c.asserts);
    }
}

TEST_F(GameState, QueueAndStackStayBounded) {
    // 17 pushes in one frame: the queue keeps 16 (one assertion); the stack
    // fills at the 14th and the last two overwrite its top (two more).
    for (int i = 0; i < 17; ++i) {
        m().RequestState(2);
    }
    EXPECT_EQ(m().m_state_request_count, 16);
    EXPECT_EQ(g_asserts.load(), 1);
    begin();
    std::vector<vmk::s32> expected(16, 2);
    expected[0] = 0;
    expected[1] = 0;
    EXPECT_EQ(stack_of(m()), expected);
    EXPECT_EQ(g_asserts.load(), 3);
    // A count or top written out of range by a caller is kept inside.
    m().m_state_request_count = 400;
    m().m_state_top = 99;
    begin();
    EXPECT_EQ(m().m_state_request_count, 0);
    m().RequestState(kPop);
    begin();
    EXPECT_EQ(m().m_state_top, 14);
}

TEST_F(GameState, RequestsFromSeveralThreads) {
    // The game logic queues requests from the phase jobs of any thread.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 4; ++i) {
                m().RequestState(20 + t);
                m().PushTimeStep(2, __FILE__, __LINE__);
                m().SetTimeScale(t, 0.5f);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(m().m_state_request_count, 16);
    EXPECT_EQ(m().m_step_request_count, 16);
    begin();
    EXPECT_EQ(m().m_state_top, 15);
    EXPECT_EQ(m().m_step_depth, 17);
    EXPECT_FLOAT_EQ(m().GetTimeScale(3), 0.5f);
    EXPECT_EQ(g_asserts.load(), 2);  // the 15th and 16th push overwrite the stack's top
}

TEST_F(GameState, ReenterStateTakesTheTopAgain) {
    m().RequestState(6);
    begin();
    m().SetState(15);
    EXPECT_EQ(m().m_state_mask.load(), 1u << 15);
    begin();
    EXPECT_EQ(m().m_state, 6);
}

TEST_F(GameState, FrozenStatesHoldAndReleaseTheClock) {
    std::atomic<vmk::u32>& flags = core::clock().flags;
    live(action::k_type_frame_copy);
    struct step {
        vmk::s32 request;
        vmk::u32 flags_after;  // after the tick applied the request
    };
    const step steps[] = {{8, 1}, {5, 1}, {0, 0}, {13, 0}};
    vmk::u32 before_copies = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(s.request);
        if (s.request == 0) {
            m().RequestState(kPop);
            m().RequestState(kPop);
        } else {
            m().RequestState(s.request);
        }
        before_copies = game.copies;
        begin();
        // The tick applies the request at its next start.
        const vmk::u32 f = flags.load();
        if ((f & core::k_clock_request_hold) != 0) {
            flags.store((f | 1u) & ~(core::k_clock_request_hold | core::k_clock_request_release));
        } else if ((f & core::k_clock_request_release) != 0) {
            flags.store(f & ~(1u | core::k_clock_request_release));
        }
        EXPECT_EQ(flags.load(), s.flags_after);
    }
    // Entering 8 and entering 13 copied the picture; 8 to 5 and back to 0 did not.
    EXPECT_EQ(game.copies, 2);
    EXPECT_EQ(before_copies + 1, static_cast<vmk::u32>(game.copies));
}

TEST_F(GameState, PauseAndResumeOnceAroundStateThirteen) {
    m().RequestState(13);
    m().RequestState(kPop);
    begin();
    EXPECT_EQ(m().m_state, 0);
    EXPECT_EQ(game.pauses, 1);
    EXPECT_EQ(game.resumes, 1);
    EXPECT_EQ(action::pause_nesting(), 0);
    EXPECT_EQ(count_of("interruption"), 0);

    // A restricted pause sets the pause kind instead.
    live(action::k_type_pause_manager);
    live(action::k_type_interruption);
    game.restricted = true;
    m().RequestState(13);
    begin();
    EXPECT_EQ(count_of("pause_kind:0"), 1);
    EXPECT_EQ(count_of("interruption"), 0);
    EXPECT_EQ(game.pauses, 2);
    // Nested in the system pause: only the outer level resumes.
    m().EnterSystemPause();
    EXPECT_EQ(action::pause_nesting(), 2);
    m().RequestState(kPop);
    begin();
    EXPECT_EQ(game.resumes, 1);
    m().LeaveSystemPause();
    EXPECT_EQ(game.resumes, 2);
    EXPECT_EQ(action::pause_nesting(), 0);
    m().LeaveSystemPause();  // not nested: nothing
    EXPECT_EQ(game.resumes, 2);
}

TEST_F(GameState, PauseWithoutSoundPauseInQuietSequences) {
    live(action::k_type_interruption);
    game.sequence = 241;
    system_utility::set_overlay_mode(3);
    m().RequestState(13);
    begin();
    EXPECT_EQ(game.pauses, 0);
    EXPECT_EQ(system_utility::get_overlay_mode(), 0u);
    game.sequence = 100;
    m().RequestState(kPop);
    m().RequestState(13);
    begin();
    EXPECT_EQ(count_of("interruption"), 1);
    EXPECT_EQ(game.pauses, 1);
}

TEST_F(GameState, SystemEventPushesAndPopsTheSuspension) {
    live(action::k_type_message);
    system_utility::enter_system_pause();
    begin();
    EXPECT_EQ(m().m_state, action::k_state_system);
    EXPECT_EQ(count_of("talk_pause:1"), 1);
    begin();  // still pending: no second push
    EXPECT_EQ(m().m_state_top, 2);
    system_utility::leave_system_pause();
    begin();
    EXPECT_EQ(m().m_state, 0);
    EXPECT_EQ(m().m_state_top, 1);
    EXPECT_EQ(count_of("talk_pause:0"), 1);
}

TEST_F(GameState, StateCallbacksRunLastRegisteredFirst) {
    static std::vector<int> seen;
    seen.clear();
    auto* a =
        m().AddStateCallback([](vmk::s32 o, vmk::s32 n) { seen.push_back(100 + o * 10 + n); });
    auto* b =
        m().AddStateCallback([](vmk::s32 o, vmk::s32 n) { seen.push_back(200 + o * 10 + n); });
    m().SetState(3);
    EXPECT_EQ(seen, (std::vector<int>{203, 103}));
    m().RemoveStateCallback(b);
    m().SetState(1);
    EXPECT_EQ(seen, (std::vector<int>{203, 103, 131}));
    m().RemoveStateCallback(a);
}

TEST_F(GameState, WaitState) {
    m().RequestWaitState();
    m().RequestWaitState();
    EXPECT_EQ(m().m_state_request_count, 1);
    m().LeaveWaitState();  // not allowed yet
    begin();
    EXPECT_EQ(m().m_state, action::k_state_wait);
    m().AllowLeaveWaitState();
    EXPECT_EQ(m().m_wait_state, 3);
    m().LeaveWaitState();
    EXPECT_EQ(m().m_wait_state, 0);
    begin();
    EXPECT_EQ(m().m_state, 0);
}

TEST_F(GameState, PassSets) {
    struct set_case {
        const char* name;
        vmk::s32 step;
        vmk::s32 state;
        bool clock_held;
        vmk::u32 rebuild;
        bool dynamic;
        bool event;
        vmk::u32 repeat;
        vmk::s32 repeat_count;
        vmk::s32 sequence;
        vmk::s32 set;
    };
    using namespace action;
    const set_case cases[] = {
        {"normal", 1, 0, false, 0, false, false, 0, 0, 100, k_pass_set_normal},
        {"step 0", 0, 0, false, 0, false, false, 0, 0, 100, k_pass_set_stopped},
        {"pause", 1, 13, false, 0, false, false, 0, 0, 100, k_pass_set_stopped},
        {"clock held", 1, 0, true, 0, false, false, 0, 0, 100, k_pass_set_stopped},
        {"clock held, rebuilding", 1, 0, true, 1, false, false, 0, 0, 100, k_pass_set_normal},
        {"clock held, rebuilding, dynamic", 1, 0, true, 1, true, false, 0, 0, 100,
         k_pass_set_stopped},
        {"system event", 1, 0, false, 0, false, true, 0, 0, 100, k_pass_set_stopped},
        {"repeat first", 1, 0, false, 0, false, false, 3, 0, 241, k_pass_set_repeat_first},
        {"repeat second", 1, 0, false, 0, false, false, 1, 1, 100, k_pass_set_repeat_second},
        {"repeat only wanted", 1, 0, false, 0, false, false, 2, 0, 100, k_pass_set_normal},
        {"2D only 240", 1, 0, false, 0, false, false, 0, 0, 240, k_pass_set_2d},
        {"2D only 244", 1, 0, false, 0, false, false, 0, 0, 244, k_pass_set_2d},
        {"other sequence", 1, 0, false, 0, false, false, 0, 0, 242, k_pass_set_normal},
    };
    for (const set_case& c : cases) {
        SCOPED_TRACE(c.name);
        m().m_step = c.step;
        m().SetState(c.state);
        core::clock().flags.store(c.clock_held ? 1u : 0u);
        render.rebuild = c.rebuild != 0;
        display.dynamic = c.dynamic;
        if (c.event) {
            system_utility::enter_system_pause();
        }
        m().m_repeat_flags = c.repeat;
        m().m_repeat_count = c.repeat_count;
        game.sequence = c.sequence;
        m().SelectPassSet();
        EXPECT_EQ(m().m_pass_set, m().m_pass_sets[c.set]);
        if (c.event) {
            system_utility::leave_system_pause();
        }
    }
    // The sets' passes in drawing order.
    std::vector<int> normal;
    for (int i = 0; i <= 25; ++i) {
        if (i < 11 || i > 13) {
            normal.push_back(i);
        }
    }
    std::vector<int> first;
    for (int i = 1; i <= 22; ++i) {
        if (i < 11 || i > 13) {
            first.push_back(i);
        }
    }
    const std::vector<int> expected[] = {normal, {23, 24, 25}, first, normal, {25}};
    for (int set = 0; set < k_pass_set_count; ++set) {
        m().m_pass_set = m().m_pass_sets[set];
        EXPECT_EQ(selected_passes(), expected[set]) << set;
    }
}

TEST_F(GameState, RenderSuspended) {
    struct suspend_case {
        bool frame_flag;
        vmk::s32 drs;
        bool half;
        vmk::u32 change;
        vmk::u32 rebuild;
        bool dynamic;
        vmk::s32 fps;
        bool suspended;
    };
    const suspend_case cases[] = {
        {false, 0, false, 0, 0, false, 0, false},  // frame flag clear
        {true, 0, false, 0, 0, false, 0, true},    // 30-frames mode, odd frame
        {true, 0, true, 0, 0, false, 1, true},     // display at half rate
        {true, 0, false, 0, 0, false, 1, false},   // 60 frames, not at half rate
        {true, 1, false, 1, 0, false, 0, false},   // display change with dynamic_rs
        {true, 1, true, 1, 0, false, 0, true},     // ... not while at half rate
        {true, 0, false, 1, 0, false, 0, true},    // ... nor without dynamic_rs
        {true, 0, false, 0, 1, false, 0, false},   // rebuilding without dynamic resolution
        {true, 0, false, 0, 1, true, 0, true},     // rebuilding with it
    };
    for (const suspend_case& c : cases) {
        display.frame = c.frame_flag;
        display.drs = c.drs;
        display.half = c.half;
        display.change = c.change;
        render.rebuild = c.rebuild != 0;
        display.dynamic = c.dynamic;
        display.fps = c.fps;
        EXPECT_EQ(m().IsRenderSuspended(), c.suspended) << (&c - cases);
    }
}

TEST_F(GameState, RepeatFadeInAndOut) {
    game.camera = true;
    m().StartRepeatFade(1, 30.0f, 1);
    EXPECT_EQ(m().m_repeat_fov, 5000);
    EXPECT_EQ(m().m_repeat_flags, action::k_repeat_wanted);
    auto frame = [&] {
        begin();
        m().UpdateRepeatFlags();
        action::ExecRepeatSetup(m());  // first pass
        m().EndFirstPass();
        action::ExecRepeatSetup(m());  // second pass
    };
    frame();
    EXPECT_EQ(m().m_repeat_flags & action::k_repeat_active, action::k_repeat_active);
    EXPECT_EQ(game.single_pass, 0u);
    EXPECT_FLOAT_EQ(m().m_fade_value, 0.0f);
    for (int i = 0; i < 15; ++i) {
        frame();
    }
    EXPECT_FLOAT_EQ(m().m_fade_value, 0.5f);
    for (int i = 0; i < 20; ++i) {
        frame();
    }
    EXPECT_FLOAT_EQ(m().m_fade_value, 1.0f);
    EXPECT_EQ(m().m_repeat_flags, action::k_repeat_active | action::k_repeat_wanted);
    EXPECT_EQ(count_of("copy:137>138"), 36);

    m().StartRepeatFade(1, 30.0f, 0);
    int frames = 0;
    while ((m().m_repeat_flags & action::k_repeat_wanted) != 0 && frames < 100) {
        frame();
        ++frames;
    }
    // The last frame of the fade draws the band at 1/30; the repeat ends with
    // the next frame.
    EXPECT_EQ(frames, 30);
    EXPECT_NEAR(m().m_fade_value, 1.0f / 30.0f, 1e-6f);
    begin();
    m().UpdateRepeatFlags();
    EXPECT_EQ(m().m_repeat_flags, 0u);
    EXPECT_EQ(game.single_pass, 1u);
}

TEST_F(GameState, RepeatEndsAtOnceWithoutDuration) {
    m().StartRepeatFade(1, 0.0f, 1);
    begin();
    m().UpdateRepeatFlags();
    action::ExecRepeatSetup(m());
    EXPECT_FLOAT_EQ(m().m_fade_value, 1.0f);
    EXPECT_EQ(m().m_repeat_fov, 9102);
    m().StartRepeatFade(1, 0.0f, 0);
    EXPECT_EQ(m().m_repeat_flags, action::k_repeat_active);
    begin();
    m().UpdateRepeatFlags();
    EXPECT_EQ(m().m_repeat_flags, 0u);
    // Outside the repeat the set-up does nothing.
    g_calls.clear();
    action::ExecRepeatSetup(m());
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(GameState, RepeatSetupUpdatesThePoolAndTheLights) {
    stub* pool = live(action::k_type_draw_request_pool);
    stub* lights = live(action::k_type_light_manager);
    m().m_repeat_flags = action::k_repeat_active;
    action::ExecRepeatSetup(m());
    m().m_repeat_count = 1;
    action::ExecRepeatSetup(m());
    EXPECT_EQ(pool->camera_calls, 2);
    EXPECT_EQ(lights->camera_calls, 2);
    EXPECT_EQ(count_of("group_update"), 2);
    EXPECT_EQ(count_of("look_at"), 0);  // no fade mode
}

TEST_F(GameState, FadeBandAndOffset) {
    render::fade_vertex q[4];
    action::repeat_fade_quad(1.0f, 1280.0f, 720.0f, q);
    EXPECT_FLOAT_EQ(q[0].x, 740.0f);
    EXPECT_FLOAT_EQ(q[1].x, 540.0f);
    EXPECT_FLOAT_EQ(q[1].y, 720.0f);
    EXPECT_FLOAT_EQ(q[0].u, 740.0f / 1280.0f - 0.25f);
    EXPECT_FLOAT_EQ(q[2].x, 1280.0f);
    EXPECT_FLOAT_EQ(q[3].u, 0.75f);
    action::repeat_fade_quad(0.0f, 1280.0f, 720.0f, q);
    EXPECT_FLOAT_EQ(q[1].x, 1280.0f);  // entirely beyond the right edge
    action::repeat_fade_quad(2.0f, 0.0f, 0.0f, q);
    for (const render::fade_vertex& v : q) {
        EXPECT_TRUE(std::isfinite(v.u));
    }

    m().m_fade_mode = 1;
    m().m_fade_value = 0.75f;
    EXPECT_FLOAT_EQ(m().GetRepeatFadeOffset(), -0.125f);
    m().DrawRepeatFade();
    EXPECT_EQ(count_of("quad"), 1);
    EXPECT_FLOAT_EQ(render.quad[0].x, 640.0f + 0.5f * 740.0f + 100.0f);
    m().m_fade_mode = 0;
    EXPECT_FLOAT_EQ(m().GetRepeatFadeOffset(), 0.0f);
    m().DrawRepeatFade();
    EXPECT_EQ(count_of("quad"), 1);

    float w[6];
    action::still_picture_weights(w);
    EXPECT_NEAR(w[0] + 2.0f * (w[1] + w[2] + w[3] + w[4] + w[5]), 1.0f, 1e-6f);
    EXPECT_NEAR(w[1] / w[0], std::exp(-0.78125f), 1e-6f);
}

TEST_F(GameState, DrawPhase) {
    // A live frame draws every pass of the normal set, pass 14 on a deferred row.
    render.deferred_row = true;
    m().SelectPassSet();
    m().ExecDraw();
    EXPECT_EQ(count_of("flush"), 23);
    EXPECT_EQ(count_of("fork"), 1);
    EXPECT_EQ(count_of("live:1"), 1);
    EXPECT_EQ(count_of("filter_prepare"), 1);

    // The still picture is made on the first stopped frame only.
    m().RequestState(8);
    begin();
    g_calls.clear();
    for (int i = 0; i < 3; ++i) {
        m().SelectPassSet();
        m().ExecDraw();
    }
    EXPECT_EQ(count_of("still"), 0);  // the clock is held at the next tick only
    core::clock().flags.store(1);
    for (int i = 0; i < 3; ++i) {
        m().SelectPassSet();
        m().ExecDraw();
    }
    EXPECT_EQ(count_of("still"), 1);
    EXPECT_EQ(count_of("present_still"), 3);
    EXPECT_EQ(m().m_still_picture, 1);
    core::clock().flags.store(0);
    m().SelectPassSet();
    m().ExecDraw();
    EXPECT_EQ(m().m_still_picture, 0);
    core::clock().flags.store(1);
    m().ExecDraw();
    EXPECT_EQ(count_of("still"), 2);  // a second stop makes a new one

    // A suspended frame records no pass.
    core::clock().flags.store(0);
    display.fps = 0;
    display.frame = true;
    g_calls.clear();
    m().SelectPassSet();
    m().ExecDraw();
    EXPECT_EQ(count_of("flush"), 0);
    EXPECT_EQ(count_of("filter_prepare"), 0);
    EXPECT_EQ(count_of("live:1"), 0);
}

TEST_F(GameState, DrawPhaseLeavesTheWaitStateWhenTheStageIsReady) {
    stub* stage = live(action::k_type_stage);
    (void)stage;
    m().RequestWaitState();
    begin();
    m().AllowLeaveWaitState();
    core::clock().flags.store(1);
    game.stage_sel = true;
    m().ExecDraw();
    EXPECT_EQ(count_of("copy:137>138"), 1);
    EXPECT_EQ(m().m_state_request_count, 0);  // not ready yet
    game.stage_rdy = true;
    m().ExecDraw();
    EXPECT_EQ(m().m_state_request_count, 1);
    begin();
    EXPECT_EQ(m().m_state, 0);
    EXPECT_EQ(count_of("still"), 0);
}

TEST_F(GameState, SuspensionKeepsTheRenderTargetPassCounters) {
    m().PreparePassLists();
    EXPECT_EQ(count_of("prepare_rows"), 1);
    EXPECT_EQ(count_of("pass_counters"), 1);
    m().SetState(action::k_state_suspension);
    m().PreparePassLists();
    EXPECT_EQ(count_of("prepare_rows"), 2);
    EXPECT_EQ(count_of("pass_counters"), 1);
}

TEST_F(GameState, MotionJobsFinishOnlyWhenIssued) {
    m().FinishMotionJobs();
    EXPECT_EQ(count_of("finish_motion"), 0);
    m().m_motion_jobs = 1;
    m().FinishMotionJobs();
    EXPECT_EQ(count_of("finish_motion"), 1);
}

}  // namespace
}  // namespace frametest
