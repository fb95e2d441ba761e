#include <cmath>
#include <vector>

#include "src/action/action_time.h"
#include "tests/src/action/frame_fixture.h"

namespace frametest {
namespace {

using TimeStep = FrameTest;

// One frame's requests: a step >= 0 pushes, -1 pops.
using frame_requests = std::vector<vmk::s32>;

struct step_case {
    const char* name;
    std::vector<frame_requests> frames;
    vmk::s32 step;
    vmk::s32 depth;
};

std::vector<vmk::s32> pushes(vmk::s32 first, vmk::s32 count) {
    std::vector<vmk::s32> r;
    for (vmk::s32 i = 0; i < count; ++i) {
        r.push_back(first + i);
    }
    return r;
}

TEST_F(TimeStep, StackCases) {
    // 33 pushes of 100 ... 132 over two frames, then one pop: the pushes past
    // the top overwrite index 31, so the pop returns to the 29th pushed step
    // (128, kept at index 30).
    std::vector<vmk::s32> after = pushes(132, 1);
    after.push_back(-1);
    const step_case cases[] = {
        {"nothing queued", {}, 1, 1},
        {"push 2", {{2}}, 2, 2},
        {"push 0 then pop in one frame", {{0, -1}}, 1, 1},
        {"pop at the bottom", {{-1, -1, -1}}, 1, 0},
        {"pop at the bottom after a push", {{5}, {-1, -1, -1, -1}}, 1, 0},
        {"push past the top", {pushes(100, 32), pushes(132, 1)}, 132, 31},
        {"pop after pushes past the top", {pushes(100, 32), after}, 128, 30},
        {"pops back through pushes", {{2, 3}, {-1}, {-1}}, 1, 1},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const frame_requests& f : c.frames) {
            for (vmk::s32 r : f) {
                if (r < 0) {
                    m().PopTimeStep(__FILE__, __LINE__);
                } else {
                    m().PushTimeStep(r, __FILE__, __LINE__);
                }
            }
            begin();
        }
        EXPECT_EQ(m().m_step, c.step);
        EXPECT_EQ(m().m_step_depth, c.depth);
        EXPECT_EQ(m().m_step_request_count, 0);
        EXPECT_EQ(g_asserts.load(), 0);
    }
}

TEST_F(TimeStep, PushTwoHalvesTheRate) {
    begin();
    const float gravity_1 = m().m_gravity_step;
    EXPECT_EQ(gs.interval, 1);
    EXPECT_FLOAT_EQ(action::GetFrameRatio(), 1.0f);
    m().PushTimeStep(2, __FILE__, __LINE__);
    EXPECT_EQ(m().m_step, 1);  // only at the next frame begin
    begin();
    EXPECT_EQ(m().m_fps, 30);
    EXPECT_FLOAT_EQ(m().m_fps_float, 30.0f);
    EXPECT_FLOAT_EQ(m().m_seconds_per_frame, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(m().m_gravity_step, 4.0f * gravity_1);
    EXPECT_EQ(gs.interval, 2);
    EXPECT_FLOAT_EQ(action::GetFrameRatio(), 0.5f);
    EXPECT_FLOAT_EQ(action::GetFrameMultiplier(), 2.0f);
    for (int g = 0; g < action::k_time_group_count; ++g) {
        EXPECT_FLOAT_EQ(m().m_group_seconds_per_frame[g], 1.0f / 30.0f);
    }
}

TEST_F(TimeStep, StoppedGameKeepsOneSixtiethAndCopiesThePicture) {
    live(action::k_type_frame_copy);
    m().PushTimeStep(0, __FILE__, __LINE__);
    EXPECT_EQ(game.copies, 1);  // asked at once by the push
    begin();
    EXPECT_EQ(m().m_step, 0);
    EXPECT_EQ(m().m_fps, 60);
    EXPECT_EQ(gs.interval, 1);
    EXPECT_EQ(game.copies, 2);  // and again by the frame begin that stops the game
    begin();
    EXPECT_EQ(game.copies, 2);  // nothing queued: no further copy
}

TEST_F(TimeStep, PushZeroThenPopCopiesOnce) {
    live(action::k_type_frame_copy);
    m().PushTimeStep(0, __FILE__, __LINE__);
    m().PopTimeStep(__FILE__, __LINE__);
    begin();
    EXPECT_EQ(m().m_step, 1);
    EXPECT_EQ(game.copies, 1);
}

TEST_F(TimeStep, OverrideAppliesAfterTheRequests) {
    m().PushTimeStep(2, __FILE__, __LINE__);
    m().PushTimeStep(4, __FILE__, __LINE__);
    m().m_override_step = 3;
    begin();
    EXPECT_EQ(m().m_step, 3);
    EXPECT_EQ(m().m_override_step, 0);
    EXPECT_EQ(m().m_step_depth, 3);
    EXPECT_EQ(m().m_step_stack[3], 4);
    EXPECT_EQ(m().m_fps, 20);
    // The stack keeps what the requests left.
    m().PopTimeStep(__FILE__, __LINE__);
    begin();
    EXPECT_EQ(m().m_step, 2);
}

TEST_F(TimeStep, QueueFullDropsAndAsserts) {
    for (int i = 0; i < 32; ++i) {
        m().PushTimeStep(2, __FILE__, __LINE__);
    }
    EXPECT_EQ(g_asserts.load(), 0);
    m().PushTimeStep(7, __FILE__, __LINE__);
    m().PopTimeStep(__FILE__, __LINE__);
    EXPECT_EQ(g_asserts.load(), 2);
    EXPECT_EQ(m().m_step_request_count, 32);
    begin();
    EXPECT_EQ(m().m_step, 2);
    EXPECT_EQ(m().m_step_depth, 31);
    // A count written out of range by a caller is kept inside the queue.
    m().m_step_request_count = 1000;
    begin();
    EXPECT_EQ(m().m_step_request_count, 0);
    EXPECT_EQ(m().m_step_depth, 31);
}

TEST_F(TimeStep, GroupScalesApplyFromTheNextFrame) {
    m().SetTimeScale(2, 0.5f);
    EXPECT_FLOAT_EQ(m().GetTimeScale(2), 1.0f);
    begin();
    EXPECT_FLOAT_EQ(m().GetTimeScale(2), 0.5f);
    EXPECT_FLOAT_EQ(m().GetTimeScaleSquared(2), 0.25f);
    EXPECT_FLOAT_EQ(m().GetTimeScale(1), 1.0f);
    m().m_global_scale = 2.0f;
    m().m_global_squared = 4.0f;
    EXPECT_FLOAT_EQ(m().GetTimeScale(2), 1.0f);
    EXPECT_FLOAT_EQ(m().GetTimeScaleSquared(2), 1.0f);
    m().SetTimeScale(5, 3.0f);  // no such group
    EXPECT_EQ(g_asserts.load(), 1);
}

TEST_F(TimeStep, HalfRateSetsTheMultiplier) {
    struct rate_case {
        vmk::s32 fps_mode;
        bool half;
        bool expected;
    };
    const rate_case cases[] = {{1, false, false}, {0, false, true}, {1, true, true}};
    for (const rate_case& c : cases) {
        display.fps = c.fps_mode;
        display.half = c.half;
        EXPECT_EQ(m().IsHalfRate(), c.expected);
        begin();
        EXPECT_FLOAT_EQ(action::GetFrameMultiplier(), c.expected ? 2.0f : 1.0f);
        EXPECT_FLOAT_EQ(action::GetFrameRatio(), 1.0f);
    }
    EXPECT_EQ(count_of("reset_view"), 3);
}

TEST_F(TimeStep, FrameBeginRunsQueuedDeletions) {
    stub* a = live(200);
    a->RequestDelete();
    EXPECT_EQ(m().GetAction(200), nullptr);
    EXPECT_FALSE(m().m_delete_list.empty());
    m().m_repeat_count = 1;
    begin();
    EXPECT_TRUE(m().m_delete_list.empty());
    EXPECT_EQ(m().m_repeat_count, 0);
}

}  // namespace
}  // namespace frametest
