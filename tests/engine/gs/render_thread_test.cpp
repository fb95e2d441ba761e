#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_fixture.h"

namespace {

using namespace vmk;
using gs_test::core_fixture;
using gs_test::marks;
using gs_test::record_mark;
namespace recording = platform::gpu::recording;

TEST_F(core_fixture, the_sixteenth_acquire_waits_for_a_release) {
    std::vector<cgs_render_context*> taken;
    for (int i = 0; i < 15; ++i) {
        taken.push_back(gs_acquire_context(1));
    }
    std::atomic<cgs_render_context*> got{nullptr};
    std::thread worker([&] { got = gs_acquire_context(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), nullptr);
    gs_release_context(taken[4]);
    worker.join();
    EXPECT_EQ(got.load(), taken[4]);
    taken[4] = got;
    for (cgs_render_context* c : taken) {
        gs_release_context(c);
    }
    EXPECT_EQ(g_render_system->lent.load(), 0u);
}

TEST_F(core_fixture, threaded_and_unthreaded_hand_off_replay_the_frame) {
    for (bool threaded : {true, false}) {
        recording::clear_trace(immediate);
        gs_set_threaded(threaded);
        record_mark(10);
        record_mark(11);
        gs_core_frame();
        if (!threaded) {
            // Replayed before the hand-off returned.
            EXPECT_EQ(marks(immediate), (std::vector<u32>{10, 11}));
        }
        gs_core_wait_render(true);
        EXPECT_EQ(marks(immediate), (std::vector<u32>{10, 11})) << threaded;
    }
}

// A mark whose replay sleeps first, so a row can finish after a later one.
void slow_mark_call(const gs_native_callable* self, cgs_draw_state** ds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(self->words[1]));
    (*ds)->context->OMSetDepthStencilState(nullptr,
                                           static_cast<platform::gpu::UINT>(self->words[0]));
}

void record_slow_mark(u32 id, u64 ms) {
    gs_native_callable c;
    c.call = slow_mark_call;
    c.words[0] = id;
    c.words[1] = ms;
    gs_record_native_command(c);
}

TEST_F(core_fixture, rows_execute_in_chain_order_whatever_order_they_finish_in) {
    record_mark(1);
    gs_fork_deferred();
    record_slow_mark(2, 30);  // finishes last
    gs_join_deferred();
    record_mark(3);
    gs_fork_deferred();
    gs_join_deferred();  // an empty row
    gs_fork_deferred();
    record_mark(4);
    gs_join_deferred();
    gs_fork_deferred();
    record_mark(5);
    gs_join_deferred();
    gs_fork_deferred();  // a fifth row: its packets stay in the main chain
    record_mark(6);
    gs_join_deferred();
    gs_core_frame();
    gs_core_wait_render(true);
    EXPECT_EQ(marks(immediate), (std::vector<u32>{1, 2, 3, 4, 5, 6}));
    u32 executed = 0;
    for (const auto& e : recording::trace(immediate)) {
        executed += std::string_view(e.op) == "ExecuteCommandList";
    }
    EXPECT_EQ(executed, 4u);

    // A frame without rows wakes no deferred thread: no list executes.
    recording::clear_trace(immediate);
    record_mark(7);
    gs_core_frame();
    gs_core_wait_render(true);
    for (const auto& e : recording::trace(immediate)) {
        EXPECT_NE(std::string_view(e.op), "ExecuteCommandList");
    }
    EXPECT_EQ(marks(immediate), std::vector<u32>{7});
}

TEST_F(core_fixture, frames_of_workers_on_lent_contexts) {
    constexpr int k_frames = 1000;
    constexpr int k_workers = 4;
    for (int f = 0; f < k_frames; ++f) {
        if (f == k_frames - 1) {
            gs_core_wait_render(true);  // the trace belongs to the render thread until then
            recording::clear_trace(immediate);
        }
        cgs_render_context* lent[k_workers];
        for (auto& l : lent) {
            l = gs_acquire_context(0);
        }
        if (f % 3 == 0) {
            gs_fork_deferred();
            record_mark(100);
            gs_join_deferred();
        }
        std::vector<std::thread> workers;
        for (int w = 0; w < k_workers; ++w) {
            workers.emplace_back([w, l = lent[w]] {
                gs_set_draw_index(static_cast<u32>(w) + 1);
                gs_bind_context(l);
                record_mark(static_cast<u32>(w));
                gs_release_context(l);
            });
        }
        for (auto& t : workers) {
            t.join();
        }
        gs_core_frame();
        if (f == k_frames - 1) {
            gs_core_wait_render(true);
            const std::vector<u32> expected =
                f % 3 == 0 ? std::vector<u32>{0, 1, 2, 3, 100} : std::vector<u32>{0, 1, 2, 3};
            EXPECT_EQ(marks(immediate), expected);
        }
    }
}

TEST_F(core_fixture, stop_with_the_render_side_idle_ends_every_thread) {
    record_mark(1);
    gs_core_frame();
    gs_core_stop();
    EXPECT_FALSE(g_render_system->render_thread.joinable());
    for (const gs_deferred_row& row : g_render_system->rows) {
        EXPECT_FALSE(row.thread.joinable());
    }
    // Flush, hand-off and stop do nothing before a start.
    gs_flush(true);
    gs_core_frame();
    gs_core_stop();
    ASSERT_EQ(gs_core_start({}), k_ok);
}

}  // namespace
