// How closely presents keep to the 60-frames-a-second cap: the device layer's
// cap (yields while more than 2 ms remain, then spins) against a plain sleep
// until the frame's end. Counters: the mean frame in ms and the mean and
// worst lateness past the 16.667 ms target in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/tvmx/device.h"
#include "platform/clock/clock.h"
#include "platform/gpu/gpu.h"

namespace {

constexpr double k_target_s = 1.0 / 60.0;

struct lateness {
    double total_s = 0.0;
    double worst_s = 0.0;
    double frames_s = 0.0;
    void add(double frame_s) {
        frames_s += frame_s;
        const double late = std::max(0.0, frame_s - k_target_s);
        total_s += late;
        worst_s = std::max(worst_s, late);
    }
    void report(benchmark::State& state) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["frame_ms"] = frames_s / n * 1e3;
        state.counters["late_us"] = total_s / n * 1e6;
        state.counters["worst_late_us"] = worst_s * 1e6;
    }
};

double seconds(std::uint64_t from, std::uint64_t to) {
    return static_cast<double>(to - from) / static_cast<double>(platform::clock::frequency());
}

void BM_PresentCap(benchmark::State& state) {
    platform::gpu::set_backend(platform::gpu::backend_kind::null);
    auto* device = new tvmx::cdevice;
    tvmx_device_params params;
    if (tvmx_create_device(device, &params, nullptr) != 0) {
        state.SkipWithError("no device");
        delete device;
        return;
    }
    lateness l;
    tvmx_present(device, 1);
    std::uint64_t last = tvmx::g_pacing.last_present;
    for (auto _ : state) {
        tvmx_present(device, 1);
        l.add(seconds(last, tvmx::g_pacing.last_present));
        last = tvmx::g_pacing.last_present;
    }
    l.report(state);
    tvmx_destroy_device(device);
    delete device;
}
BENCHMARK(BM_PresentCap)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresentCap_Baseline(benchmark::State& state) {
    lateness l;
    using clock = std::chrono::steady_clock;
    const auto frame =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(k_target_s));
    clock::time_point last = clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(last + frame);
        const clock::time_point now = clock::now();
        l.add(std::chrono::duration<double>(now - last).count());
        last = now;
    }
    l.report(state);
}
BENCHMARK(BM_PresentCap_Baseline)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
