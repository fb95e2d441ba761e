// The action manager inside the frame tick: the core started, the manager's
// pass jobs in their phases, and whole frames run by core::frame_tick.
#include <string>
#include <vector>

#include "engine/core/parallel_for.h"
#include "engine/file/file_object.h"
#include "src/core/core_init.h"
#include "tests/src/action/frame_fixture.h"

namespace frametest {
namespace {

class FrameTickTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts = 0;
        g_calls.clear();
        previous_assert_ = vmk::set_assert_handler(count_assert);
        system_utility::reset_all_for_tests();
        core::reset_tick_state();
        core::clock().flags.store(0);
        core::set_language(core::k_language_japanese);
        action::reset_pause_nesting();
        shell::install_seam(&display);
        render::install_seam(&render);
        game.install(true);
        vmk::gs_seam_install(&gs);
        action::install_seam(&action::manager_service());
        vmk::file_layer_install();
        ASSERT_EQ(core::init(), vmk::k_ok);
        {
            action::heap_scope heap(k_heap_instance);
            manager_ = new CActionManager();
        }
        ASSERT_TRUE(action::create_pass_jobs(*manager_));
        g_calls.clear();
    }
    void TearDown() override {
        EXPECT_EQ(g_asserts.load(), 0);
        action::delete_pass_jobs();
        manager_->DeleteAll();
        delete manager_;
        vmk::mt_task_stop();
        core::shutdown();
        vmk::file_layer_uninstall();
        core::reset_tick_state();
        action::install_seam(nullptr);
        vmk::gs_seam_install(nullptr);
        game.install(false);
        render::install_seam(nullptr);
        shell::install_seam(nullptr);
        system_utility::reset_all_for_tests();
        core::clock().flags.store(0);
        action::reset_pause_nesting();
        vmk::set_assert_handler(previous_assert_);
    }

    stub* live(vmk::s32 type_id) {
        action::heap_scope heap(k_heap_instance);
        return new stub(type_id);
    }

    // One tick; returns the calls it made.
    std::vector<std::string> tick() {
        g_calls.clear();
        EXPECT_EQ(core::frame_tick(), vmk::k_ok);
        return g_calls;
    }

    static int count(const std::vector<std::string>& calls, const std::string& what) {
        int n = 0;
        for (const std::string& c : calls) {
            n += c == what ? 1 : 0;
        }
        return n;
    }
    static std::ptrdiff_t first(const std::vector<std::string>& calls, const std::string& what) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == what) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    }

    fake_display display;
    fake_render render;
    fake_game game;
    fake_gs gs;
    CActionManager* manager_ = nullptr;

private:
    vmk::assert_handler previous_assert_ = nullptr;
};

TEST_F(FrameTickTest, RunsTheActionPassesAndHandsTheFrameOver) {
    stub* a = live(200);
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::vector<std::string> calls = tick();
        EXPECT_EQ(a->camera_calls, frame);
        // Frame begin, the services, the 23 passes of the normal set, then
        // the hand-off to the render side.
        EXPECT_EQ(count(calls, "reset_view"), 1);
        EXPECT_EQ(count(calls, "flush"), 23);
        EXPECT_EQ(count(calls, "submit:0"), 1);
        // The graphics layer's per-pass preparations and the shadow culling.
        EXPECT_EQ(count(calls, "prepare_rows"), 1);
        EXPECT_EQ(count(calls, "pass_counters"), 1);
        EXPECT_EQ(count(calls, "shadow_culling"), 1);
        EXPECT_LT(first(calls, "reset_view"), first(calls, "effect_step"));
        EXPECT_LT(first(calls, "effect_step"), first(calls, "flush"));
        EXPECT_LT(first(calls, "flush"), first(calls, "clear:35"));
        EXPECT_LT(first(calls, "clear:35"), first(calls, "sync"));
        EXPECT_LT(first(calls, "wait:1"), first(calls, "submit:0"));
        EXPECT_EQ(manager_->m_all_frames, static_cast<vmk::u32>(frame));
    }
}

TEST_F(FrameTickTest, RepeatFrameDrawsTwiceAndUpdatesOnce) {
    stub* a = live(200);
    manager_->StartRepeatFade(1, 0.0f, 1);
    std::vector<std::string> calls = tick();
    // First pass: the repeat-first set (19 passes), the picture kept; second
    // pass: the full set (23). The actions update in the first pass only.
    EXPECT_EQ(count(calls, "flush"), 19 + 23);
    EXPECT_EQ(count(calls, "copy:137>138"), 1);
    EXPECT_EQ(count(calls, "live:1"), 1);
    EXPECT_EQ(count(calls, "live:0"), 1);
    EXPECT_EQ(count(calls, "submit:0"), 1);
    EXPECT_EQ(a->camera_calls, 1);
    EXPECT_EQ(manager_->m_repeat_count, 1);

    manager_->StartRepeatFade(1, 0.0f, 0);
    calls = tick();
    EXPECT_EQ(count(calls, "flush"), 23);
    EXPECT_EQ(count(calls, "copy:137>138"), 0);
    EXPECT_EQ(a->camera_calls, 2);
    EXPECT_EQ(manager_->m_repeat_flags, 0u);
}

TEST_F(FrameTickTest, ThirtyFramesModeDrawsEveryOtherFrameButUpdatesEveryFrame) {
    stub* a = live(200);
    display.fps = 0;
    int drawn = 0;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        const std::vector<std::string> calls = tick();
        const bool draws = frame % 2 == 0;
        EXPECT_EQ(count(calls, "flush"), draws ? 23 : 0);
        EXPECT_EQ(count(calls, "submit:0"), draws ? 1 : 0);
        drawn += draws ? 1 : 0;
    }
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(a->camera_calls, 6);
    EXPECT_EQ(manager_->m_all_frames, 6u);
}

TEST_F(FrameTickTest, PausedGameStopsTheActionsAndDrawsTheStillPasses) {
    stub* a = live(200);
    tick();
    manager_->RequestState(action::k_state_pause);
    const std::vector<std::string> calls = tick();
    // The state takes effect at the frame begin: the default group mask keeps
    // the action out, and the stopped set draws passes 23-25 only.
    EXPECT_EQ(a->camera_calls, 1);
    EXPECT_EQ(count(calls, "flush"), 3);
    EXPECT_EQ(count(calls, "present_still"), 1);
    EXPECT_EQ(game.pauses, 1);
}

}  // namespace
}  // namespace frametest
