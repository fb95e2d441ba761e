// Recording draw packets on lent contexts against copying the same bytes,
// and a frame recorded on four threads and replayed with four deferred rows
// against the same frame on one thread.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/system.h"
#include "engine/gs/render_core.h"

namespace {

using namespace vmk;

struct bench_draw : cpacket_base {
    void execute(cgs_draw_state& ds) override {
        ds.context->IASetPrimitiveTopology(
            static_cast<platform::gpu::D3D11_PRIMITIVE_TOPOLOGY>(topology));
    }
};
constexpr int k_draws_per_round = 1000;
constexpr u64 k_draw_groups = k_dirty_blend | k_dirty_vertex_buffer;

// The bytes one draw writes: the packet and its two packed groups.
u32 draw_bytes() {
    static const u32 bytes = ((sizeof(bench_draw) + 7) & ~7u) + gs_snapshot_bytes(k_draw_groups);
    return bytes;
}

// One draw with two changed groups: the blend key and the vertex buffer.
inline void record_draw(cgs_render_context* c, u32 i) {
    c->blend_key = i;
    c->vertex_buffer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + i * 16));
    c->dirty |= k_draw_groups;
    if (auto* p = gs_record<bench_draw>(c)) {
        gs_snapshot_draw_state(c, p, k_groups_buffer_draw);
        p->topology = 4;
    }
}

// The render core on the null GPU, started once for the whole run.
void start_core() {
    static const bool started = [] {
        system_init(nullptr);  // the handle table the render threads need
        platform::gpu::set_backend(platform::gpu::backend_kind::null);
        gs_set_draw_index(0);
        gs_core_start({});
        std::atexit(gs_core_stop);  // before the static objects go
        return true;
    }();
    (void)started;
}

void BM_PacketRecord(benchmark::State& state) {
    start_core();
    // A lent context of a mode other than 0 over this thread's own buffers.
    std::vector<u8> memory(2 * k_lent_half_bytes);
    cgs_render_context* c = gs_acquire_context(1);
    c->packet_chunk = c->write = memory.data();
    c->scratch_chunk = c->scratch = memory.data() + k_lent_half_bytes;
    c->arena_base = memory.data();
    c->packet_capacity = c->scratch_capacity = k_lent_half_bytes;
    c->invalidate();
    record_draw(c, ~0u);  // sends the whole state once: each later draw sends its two groups
    for (auto _ : state) {
        c->write = c->packet_chunk;
        c->scratch = c->scratch_chunk;
        for (int i = 0; i < k_draws_per_round; ++i) {
            record_draw(c, static_cast<u32>(i));
        }
        benchmark::DoNotOptimize(c->write);
        if (c->write - c->packet_chunk !=
            static_cast<std::ptrdiff_t>(k_draws_per_round) * draw_bytes()) {
            state.SkipWithError("a draw wrote other bytes than its packet and two groups");
            break;
        }
    }
    c->write = c->packet_chunk = c->scratch = c->scratch_chunk = nullptr;
    c->arena_base = nullptr;
    gs_release_context(c);
    state.SetBytesProcessed(state.iterations() * k_draws_per_round * draw_bytes());
}
BENCHMARK(BM_PacketRecord)->Threads(1)->Threads(4)->UseRealTime();

void BM_PacketRecord_Baseline(benchmark::State& state) {
    const u32 bytes = draw_bytes();
    alignas(8) u8 packet[256] = {};
    std::vector<u8> out;
    out.reserve(k_draws_per_round * bytes);
    for (auto _ : state) {
        out.clear();
        for (int i = 0; i < k_draws_per_round; ++i) {
            packet[0] = static_cast<u8>(i);
            out.insert(out.end(), packet, packet + bytes);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * k_draws_per_round * bytes);
}
BENCHMARK(BM_PacketRecord_Baseline)->Threads(1)->Threads(4)->UseRealTime();

constexpr int k_frame_draws = 10000;

// Waits until `word` differs from `seen`: spins a while first, as the job
// system's workers do, since the next frame is usually microseconds away.
u32 wait_change(const std::atomic<u32>& word, u32 seen) {
    for (int i = 0; i < 256; ++i) {
        const u32 now = word.load(std::memory_order_acquire);
        if (now != seen) {
            return now;
        }
        _mm_pause();
    }
    word.wait(seen, std::memory_order_acquire);
    return word.load(std::memory_order_acquire);
}

// Records one worker's share of the frame on lent context `c`.
void record_share(cgs_render_context* c, u32 shares) {
    gs_bind_context(c);
    for (int i = 0; i < k_frame_draws / static_cast<int>(shares); ++i) {
        record_draw(c, static_cast<u32>(i));
    }
    gs_release_context(c);
}

// Four recording threads: the calling thread and three workers started once
// and woken per frame, as a job system's helping wait and its workers are, so
// the frame pays for recording and replay, not thread creation. The quarters
// are taken from a shared counter, so the calling thread records those no
// worker has started, as a helping wait runs the jobs nobody has taken.
class frame_workers {
public:
    static constexpr u32 k_count = 4;

    frame_workers() {
        for (u32 w = 1; w < k_count; ++w) {
            threads_[w - 1] = std::thread([this, w] { run(w); });
        }
    }
    ~frame_workers() {
        stop_.store(true);
        frame_.fetch_add(1, std::memory_order_release);
        frame_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    // Records a quarter of the frame's draws on each of `lent`, then waits.
    void record(cgs_render_context* const (&lent)[k_count]) {
        for (u32 w = 0; w < k_count; ++w) {
            context_[w] = lent[w];
        }
        done_.store(0, std::memory_order_relaxed);
        // Release: a thread that takes a quarter sees its context.
        next_.store(0, std::memory_order_release);
        frame_.fetch_add(1, std::memory_order_release);
        frame_.notify_all();
        take_quarters();
        for (u32 d = done_.load(std::memory_order_acquire); d != k_count;) {
            d = wait_change(done_, d);
        }
    }

private:
    void take_quarters() {
        for (u32 q; (q = next_.fetch_add(1, std::memory_order_acq_rel)) < k_count;) {
            const auto t0 = std::chrono::steady_clock::now();
            record_share(context_[q], k_count);
            const auto t1 = std::chrono::steady_clock::now();
            quarter_ns_.fetch_add(
                static_cast<u64>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()),
                std::memory_order_relaxed);
            done_.fetch_add(1, std::memory_order_acq_rel);
            done_.notify_one();
        }
    }
    void run(u32 w) {
        gs_set_draw_index(w);
        u32 seen = 0;
        for (;;) {
            seen = wait_change(frame_, seen);
            if (stop_.load()) {
                return;
            }
            take_quarters();
        }
    }

public:
    // Time spent recording quarters, summed over all quarters so far.
    std::atomic<u64> quarter_ns_{0};

private:
    std::thread threads_[k_count - 1];
    alignas(64) std::atomic<u32> frame_{0};
    alignas(64) std::atomic<u32> done_{0};
    alignas(64) std::atomic<u32> next_{k_count};
    cgs_render_context* context_[k_count] = {};
    std::atomic<bool> stop_{false};
};

// Frames as the engine runs them: each hand-off waits for the render side's
// previous frame, so recording frame N + 1 overlaps the replay of frame N.
void BM_ThreadedFrame(benchmark::State& state) {
    start_core();
    frame_workers workers;
    // Where the frame's time goes: recording (workers woken to done) and the
    // hand-off (waiting for the previous frame's replay included).
    double record_us = 0.0;
    double hand_off_us = 0.0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        cgs_render_context* lent[frame_workers::k_count];
        for (cgs_render_context*& c : lent) {
            gs_fork_deferred();
            c = gs_acquire_context(0);
            gs_join_deferred();
        }
        const clock::time_point t0 = clock::now();
        workers.record(lent);
        const clock::time_point t1 = clock::now();
        gs_core_frame();
        const clock::time_point t2 = clock::now();
        record_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
        hand_off_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    gs_core_wait_render(false);
    // One quarter's recording alone, on whichever thread took it.
    state.counters["quarter_us"] = benchmark::Counter(
        static_cast<double>(workers.quarter_ns_.load()) / 1000.0 / frame_workers::k_count,
        benchmark::Counter::kAvgIterations);
    state.counters["record_us"] = benchmark::Counter(record_us, benchmark::Counter::kAvgIterations);
    state.counters["hand_off_us"] =
        benchmark::Counter(hand_off_us, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ThreadedFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ThreadedFrame_Baseline(benchmark::State& state) {
    start_core();
    gs_set_threaded(false);
    for (auto _ : state) {
        for (int i = 0; i < k_frame_draws; ++i) {
            record_draw(&g_render_contexts[0], static_cast<u32>(i));
        }
        gs_core_frame();
    }
    gs_set_threaded(true);
}
BENCHMARK(BM_ThreadedFrame_Baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
