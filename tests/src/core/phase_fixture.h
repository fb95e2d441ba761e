// Shared set-up of the phase scheduler tests: the engine system and the heaps
// up, the scheduler started on the test thread, an assertion handler that
// counts, and a frame driven the way the frame tick drives it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "engine/core/assert.h"
#include "engine/core/lock.h"
#include "engine/core/system.h"
#include "src/core/frame_core.h"
#include "src/core/phase.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace phasetest {

inline std::atomic<int> g_asserts{0};
inline void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

// The state mask the scheduler reads through its host.
inline std::atomic<vmk::u32> g_state_mask{0};
inline vmk::u32 state_mask() { return g_state_mask.load(); }
// Whether the action manager's state-request queue asks for a snapshot.
inline std::atomic<bool> g_snapshot_requested{false};
inline bool snapshot_requested() { return g_snapshot_requested.load(); }

inline std::atomic<vmk::u32> g_worker_starts{0};
inline std::atomic<vmk::u32> g_worker_exits{0};
inline void worker_start(vmk::u32) { g_worker_starts.fetch_add(1); }
inline void worker_exit(vmk::u32) { g_worker_exits.fetch_add(1); }

// One frame as the tick runs it: a reset, phases 0-35 and 37 (twice when
// `repeat`, with a reset between the passes), then 38 and 39 on this thread.
// `between` runs after each reset, to register the pass's jobs.
template <typename Register>
void run_frame(bool repeat, Register&& between) {
    core::phase_reset();
    for (int pass = 0; pass < (repeat ? 2 : 1); ++pass) {
        if (pass != 0) {
            core::phase_reset();
        }
        between(pass);
        for (vmk::u32 phase = 0; phase <= core::k_phase_stage_clip_setup_after; ++phase) {
            core::phase_run(phase);
        }
        core::phase_run(core::k_phase_render);
    }
    core::phase_run_local(core::k_phase_cleanup);
    core::phase_run_local(core::k_phase_system_sync);
}

inline void run_frame(bool repeat = false) {
    run_frame(repeat, [](int) {});
}

// Waits, with a pause, until `value` reaches `wanted`; the bound of about 20
// seconds only ends a wait that would never succeed (a thread that is slow to
// be scheduled on a loaded machine arrives well before it). True when reached.
inline bool wait_at_least(const std::atomic<vmk::u32>& value, vmk::u32 wanted) {
    for (int i = 0; i < 200000; ++i) {
        if (value.load() >= wanted) {
            return true;
        }
        vmk::sleep_us(100);
    }
    return value.load() >= wanted;
}

class PhaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts = 0;
        g_state_mask = 0;
        g_snapshot_requested = false;
        g_worker_starts = 0;
        g_worker_exits = 0;
        previous_ = vmk::set_assert_handler(count_assert);
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        core::phase_host host;
        host.state_mask = state_mask;
        host.snapshot_requested = snapshot_requested;
        host.worker_start = worker_start;
        host.worker_exit = worker_exit;
        core::phase_set_host(host);
        ASSERT_EQ(core::phase_init(), vmk::k_ok);
    }
    void TearDown() override {
        core::phase_set_observer(nullptr, nullptr);
        core::phase_shutdown();
        core::phase_set_host(core::phase_host{});
        mem_teardown();
        vmk::system_shutdown();
        vmk::set_assert_handler(previous_);
    }

private:
    vmk::assert_handler previous_ = nullptr;
};

}  // namespace phasetest
