// The phase scheduler against the same work run inline on one thread.
//
// BM_EmptyFrame: a frame of 40 phases without jobs (reset, 0-35, 37, 38, 39).
// BM_FrameTimes: the same frame inside the frame marks that measure where each
// thread's time went; its baseline is the frame without the marks.
// BM_PhaseJobs/N: one phase of N no-op jobs, registered and run on four
// threads; items are jobs. The baselines run the same frame, or the same N
// no-op calls, inline on the calling thread.
#include <benchmark/benchmark.h>

#include "engine/core/system.h"
#include "src/core/phase.h"
#include "src/memory/startup.h"

namespace {

using vmk::u32;
using vmk::u64;

void noop_job(void*, u64 argument, u32) { benchmark::DoNotOptimize(argument); }

// The engine and the scheduler, up for the length of one benchmark.
class scheduler_scope {
public:
    scheduler_scope() {
        ok_ = vmk::succeeded(vmk::system_init(nullptr)) && vmk::succeeded(mem_startup()) &&
              vmk::succeeded(core::phase_init());
    }
    ~scheduler_scope() {
        core::phase_shutdown();
        mem_teardown();
        vmk::system_shutdown();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

void run_empty_frame() {
    core::phase_reset();
    for (u32 phase = 0; phase <= core::k_phase_stage_clip_setup_after; ++phase) {
        core::phase_run(phase);
    }
    core::phase_run(core::k_phase_render);
    core::phase_run_local(core::k_phase_cleanup);
    core::phase_run_local(core::k_phase_system_sync);
}

// Frames of 40 empty phases, inside the frame marks or not.
void empty_frames(benchmark::State& state, bool marks) {
    scheduler_scope scope;
    if (!scope.ok()) {
        state.SkipWithError("the scheduler could not be started");
        return;
    }
    for (auto _ : state) {
        if (marks) {
            core::phase_frame_begin();
        }
        run_empty_frame();
        if (marks) {
            core::phase_frame_end();
        }
    }
    benchmark::DoNotOptimize(core::phase_run_times().frames);
}

void BM_EmptyFrame(benchmark::State& state) { empty_frames(state, false); }
BENCHMARK(BM_EmptyFrame);

void BM_FrameTimes(benchmark::State& state) { empty_frames(state, true); }
BENCHMARK(BM_FrameTimes);

void BM_FrameTimes_Baseline(benchmark::State& state) { empty_frames(state, false); }
BENCHMARK(BM_FrameTimes_Baseline);

// The same 40 phase steps as plain calls with nothing to do.
struct inline_phase {
    u32 count = 0;
    void run() {
        for (u32 i = 0; i < count; ++i) {
            noop_job(nullptr, i, i << 3);
        }
        count = 0;
    }
};

void BM_EmptyFrame_Baseline(benchmark::State& state) {
    inline_phase phases[core::k_phase_count];
    for (auto _ : state) {
        for (u32 phase = 0; phase < core::k_phase_count; ++phase) {
            if (phase != core::k_phase_draw) {
                phases[phase].run();
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyFrame_Baseline);

void BM_PhaseJobs(benchmark::State& state) {
    scheduler_scope scope;
    if (!scope.ok()) {
        state.SkipWithError("the scheduler could not be started");
        return;
    }
    const u32 jobs = static_cast<u32>(state.range(0));
    for (auto _ : state) {
        core::phase_reset();
        for (u32 i = 0; i < jobs; ++i) {
            core::phase_add_job(core::k_phase_render, noop_job, nullptr, i, "noop_job", "bench");
        }
        core::phase_run(core::k_phase_render);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * jobs);
}
BENCHMARK(BM_PhaseJobs)->Arg(4)->Arg(64)->Arg(512)->UseRealTime();

void BM_PhaseJobs_Baseline(benchmark::State& state) {
    const u32 jobs = static_cast<u32>(state.range(0));
    struct record {
        void (*callback)(void*, u64, u32);
        u64 argument;
    };
    static record records[2048];
    for (auto _ : state) {
        for (u32 i = 0; i < jobs; ++i) {
            records[i] = {noop_job, i};
        }
        benchmark::ClobberMemory();
        for (u32 i = 0; i < jobs; ++i) {
            records[i].callback(nullptr, records[i].argument, i << 3);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * jobs);
}
BENCHMARK(BM_PhaseJobs_Baseline)->Arg(4)->Arg(64)->Arg(512)->UseRealTime();

}  // namespace
