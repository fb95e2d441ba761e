#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/sync.h"
#include "engine/core/system.h"
#include "engine/core/thread.h"
#include "engine/gs/render_core.h"
#include "platform/window/window.h"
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

// Who replayed each mark: its id, the executor and the thread.
struct replay_note {
    u32 id;
    u32 executor;
    std::thread::id thread;
};
std::mutex g_notes_lock;
std::vector<replay_note> g_notes;

void noting_mark_call(const gs_native_callable* self, cgs_draw_state** ds) {
    {
        std::lock_guard<std::mutex> hold(g_notes_lock);
        g_notes.push_back(
            {static_cast<u32>(self->words[0]), (*ds)->executor, std::this_thread::get_id()});
    }
    gs_test::mark_call(self, ds);
}

void record_noting_mark(u32 id) {
    gs_native_callable c;
    c.call = noting_mark_call;
    c.words[0] = id;
    gs_record_native_command(c);
}

// Notes each render-side thread as it wakes (rows 0-3, the render thread 4),
// and holds those named in `g_held` there until released.
std::atomic<u32> g_held{0};
std::atomic<bool> g_release_held{false};
std::atomic<std::thread::id> g_row_threads[k_deferred_rows + 1];
void holding_hook(u32 thread) {
    g_row_threads[thread] = std::this_thread::get_id();
    if ((g_held.load() >> thread & 1) != 0) {
        while (!g_release_held.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// A row whose thread has not started by the time its turn comes is replayed
// by another thread (the one that meets it in the main chain, or one helping
// while it would wait) on the row's own deferred context; the lists still
// execute in chain order. A frame the render thread has not started is
// replayed by the thread that waits for it, as an unthreaded hand-off is.
TEST_F(core_fixture, work_whose_thread_has_not_started_is_replayed_by_another_thread) {
    gs_set_wake_hook(holding_hook);
    struct {
        bool threaded;
        u32 held;  // threads held at their wake-up: rows 0-3, the render thread 4
    } const cases[] = {{true, 0b01111}, {false, 0b01111}, {true, 0b00010}, {true, 0b11111}};
    for (const auto& c : cases) {
        gs_set_threaded(c.threaded);
        g_held = c.held;
        g_release_held = false;
        g_notes.clear();
        for (auto& t : g_row_threads) {
            t = std::thread::id{};
        }
        recording::clear_trace(immediate);
        record_noting_mark(0);
        for (u32 r = 0; r < k_deferred_rows; ++r) {
            gs_fork_deferred();
            record_noting_mark(10 + r);
            gs_join_deferred();
        }
        record_noting_mark(1);
        gs_core_frame();
        gs_core_wait_render(false);
        g_release_held = true;  // the held threads find their rows taken
        for (u32 r = 0; r <= k_deferred_rows; ++r) {
            while ((c.held >> r & 1) != 0 && g_row_threads[r].load() == std::thread::id{}) {
                std::this_thread::yield();  // the thread has not woken yet
            }
        }

        EXPECT_EQ(marks(immediate), (std::vector<u32>{0, 10, 11, 12, 13, 1})) << c.held;
        std::lock_guard<std::mutex> hold(g_notes_lock);
        ASSERT_EQ(g_notes.size(), 6u);
        if (!c.threaded || (c.held >> k_deferred_rows & 1) != 0) {
            EXPECT_EQ(g_notes[0].thread, std::this_thread::get_id());
        }
        for (const replay_note& n : g_notes) {
            if (n.id < 10) {
                EXPECT_EQ(n.executor, 0u);
                continue;
            }
            const u32 r = n.id - 10;
            EXPECT_EQ(n.executor, r + 1) << "row " << r;  // its own deferred context
            for (u32 t = 0; t < k_deferred_rows; ++t) {
                // A held thread replays nothing; with all held, no row thread does.
                if ((c.held >> t & 1) != 0 && (t == r || (c.held & 0b1111) == 0b1111)) {
                    EXPECT_NE(n.thread, g_row_threads[t].load()) << "row " << r;
                }
            }
        }
    }
    gs_set_wake_hook(nullptr);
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
    const cgs_render_system& rs = *g_render_system;
    EXPECT_STREQ(thread_name(rs.render_thread), "vmk::gs_render_thread()");
    EXPECT_STREQ(thread_name(rs.rows[3].thread), "vmk::gs_deferred_thread(3)");
    record_mark(1);
    gs_core_frame();
    const u32 free_before = handle_free_count();
    gs_core_stop();
    // Five threads, six semaphores (render, resize, four rows) and five events
    // gave their handles back.
    EXPECT_EQ(handle_free_count(), free_before + 5 + 6 + 5);
    EXPECT_EQ(rs.render_thread, 0u);
    for (const gs_deferred_row& row : rs.rows) {
        EXPECT_EQ(row.thread, 0u);
        EXPECT_EQ(row.wake, 0u);
    }
    // Flush, hand-off and stop do nothing before a start.
    gs_flush(true);
    gs_core_frame();
    gs_core_stop();
    ASSERT_EQ(gs_core_start({}), k_ok);
}

TEST_F(core_fixture, a_start_without_engine_handles_fails_and_leaves_nothing) {
    gs_core_stop();
    system_shutdown();  // no handle table: no semaphore, event or thread can be made
    EXPECT_EQ(gs_core_start({}), -1);
    EXPECT_FALSE(g_render_system->started);
    EXPECT_EQ(g_render_system->arena, nullptr);
    EXPECT_EQ(g_render_system->device, nullptr);
    ASSERT_GE(system_init(nullptr), 0);
    ASSERT_EQ(gs_core_start({}), k_ok);
}

// A threaded hand-off releases the resize worker unless a mode change is
// under way, and notes the frame's start while dynamic resolution is on.
TEST_F(core_fixture, threaded_hand_offs_wake_the_resize_worker_and_note_the_frame_start) {
    const handle resize = g_render_system->resize_semaphore;
    struct {
        bool threaded, mode_change, dynamic;
        u32 releases;
        bool noted;
    } const cases[] = {{true, false, false, 1, false},
                       {true, true, true, 0, true},
                       {false, false, true, 0, false}};
    for (const auto& c : cases) {
        gs_set_threaded(c.threaded);
        gs_set_mode_change(c.mode_change);
        gs_set_dynamic_resolution(c.dynamic);
        const u64 start_before = gs_frame_start();
        gs_core_frame();
        gs_core_wait_render(true);
        u32 taken = 0;
        while (semaphore_try_wait(resize)) {
            ++taken;
        }
        EXPECT_EQ(taken, c.releases) << c.threaded << c.mode_change;
        EXPECT_EQ(gs_frame_start() > start_before, c.noted) << c.threaded << c.dynamic;
    }
    gs_set_mode_change(false);
    gs_set_dynamic_resolution(false);
}

// A window layer that counts its pumps and keeps what it is given queued.
struct counting_window {
    static inline std::atomic<int> pumps{0};
    static inline std::atomic<int> defaults{0};
    static void pump() { ++pumps; }
    static std::int64_t default_procedure(const platform::window::message&) {
        ++defaults;
        return 7;
    }
};

TEST_F(core_fixture, a_slow_frame_is_waited_for_in_steps_that_pump_the_window_layer) {
    platform::window::backend fake = platform::window::null_backend();
    fake.pump = counting_window::pump;
    const platform::window::backend* previous = platform::window::set_backend(&fake);
    counting_window::pumps = 0;
    record_slow_mark(1, 450);  // room for late wake-ups on a busy machine
    gs_core_frame();
    while (g_render_system->frame_claim.load() == 0) {
        std::this_thread::yield();  // the render thread, not this one, replays it
    }
    gs_core_wait_render(true);
    EXPECT_GE(counting_window::pumps.load(), 2);
    EXPECT_EQ(marks(immediate), std::vector<u32>{1});

    // Without pumping the wait is one wait.
    counting_window::pumps = 0;
    record_slow_mark(2, 150);
    gs_core_frame();
    while (g_render_system->frame_claim.load() == 0) {
        std::this_thread::yield();
    }
    gs_core_wait_render(false);
    EXPECT_EQ(counting_window::pumps.load(), 0);
    platform::window::set_backend(previous);
}

TEST(render_window, the_dummy_procedure_answers_paint_and_activation_itself) {
    namespace win = platform::window;
    win::backend fake = win::null_backend();
    fake.default_procedure = counting_window::default_procedure;
    const win::backend* previous = win::set_backend(&fake);
    struct {
        u32 id;
        u64 wparam;
        s64 result;
        int defaults;
    } const cases[] = {{win::k_msg_paint, 0, 0, 0},
                       {win::k_msg_ncactivate, 1, 0, 0},
                       {win::k_msg_ncactivate, 0, 7, 1},
                       {win::k_msg_close, 0, 7, 1},
                       {win::k_msg_activateapp, 1, 7, 1}};
    for (const auto& c : cases) {
        counting_window::defaults = 0;
        EXPECT_EQ(gs_dummy_window_proc({win::k_no_window, c.id, c.wparam, 0}), c.result) << c.id;
        EXPECT_EQ(counting_window::defaults.load(), c.defaults) << c.id;
    }
    win::set_backend(previous);
}

// Executing a row's list clears the immediate context's state; the targets
// bound before it are bound again after it, whatever ran in the row.
TEST_F(core_fixture, targets_are_bound_again_after_a_row_executes) {
    namespace gpu = platform::gpu;
    gpu::D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = gpu::DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = gpu::D3D11_BIND_RENDER_TARGET;
    gpu::ID3D11Texture2D* texture = nullptr;
    ASSERT_GE(g_render_system->device->CreateTexture2D(&desc, nullptr, &texture), 0);
    gpu::ID3D11RenderTargetView* view = nullptr;
    ASSERT_GE(g_render_system->device->CreateRenderTargetView(texture, nullptr, &view), 0);
    gs_set_threaded(false);
    g_render_system->immediate->bind_views(1, &view, nullptr);

    gs_fork_deferred();
    record_mark(1);
    gs_join_deferred();
    record_mark(2);
    gs_core_frame();
    gpu::ID3D11RenderTargetView* bound = nullptr;
    immediate->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(bound, view);
    EXPECT_EQ(marks(immediate), (std::vector<u32>{1, 2}));
    if (bound != nullptr) {
        bound->Release();
    }
    g_render_system->immediate->unbind_targets();
    view->Release();
    texture->Release();
}

}  // namespace
