// A keyed curve set's value at a time (the lookup by key, the search for the
// surrounding points and the Bezier with its shaped tangents) against plain
// linear interpolation over the same points found the same way. Argument =
// points in the curve; each iteration evaluates 64 times spread over it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "src/sound/curve_set.h"
#include "tools/fixtures/curve_set_writer.h"

namespace {

constexpr int k_samples = 64;

std::vector<std::pair<float, float>> points(int n) {
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < n; ++i) {
        p.emplace_back(static_cast<float>(i) * 0.1f, 0.5f + 0.45f * std::sin(0.7f * i));
    }
    return p;
}

std::vector<float> times(int n) {
    std::vector<float> t;
    for (int i = 0; i < k_samples; ++i) {
        t.push_back((static_cast<float>(i) + 0.37f) * 0.1f * static_cast<float>(n) / k_samples);
    }
    return t;
}

void BM_CurveSetValue(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The curve wanted is the fifth of eight channels, as in lip data.
    std::vector<fixtures::curve_plan> curves;
    for (vmk::u32 k = 1; k <= 8; ++k) {
        curves.push_back({k, points(n)});
    }
    const auto bytes = fixtures::curve_set_block(curves, 0.0f, false);
    const snd::curve_set set(bytes.data(), static_cast<vmk::u32>(bytes.size()), true);
    const std::vector<float> at = times(n);
    for (auto _ : state) {
        float sum = 0.0f;
        for (const float x : at) {
            sum += set.value(5, x);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * k_samples);
}

void BM_CurveSetValue_Baseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto p = points(n);
    std::vector<float> t;
    std::vector<float> v;
    for (const auto& [a, b] : p) {
        t.push_back(a);
        v.push_back(b);
    }
    const std::vector<float> at = times(n);
    for (auto _ : state) {
        float sum = 0.0f;
        for (const float x : at) {
            const auto next = std::upper_bound(t.begin(), t.end(), x);
            float r;
            if (next == t.begin()) {
                r = v.front();
            } else if (next == t.end()) {
                r = v.back();
            } else {
                const auto i = static_cast<std::size_t>(next - t.begin()) - 1;
                const float s = (x - t[i]) / (t[i + 1] - t[i]);
                r = v[i] + (v[i + 1] - v[i]) * s;
            }
            sum += r;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * k_samples);
}

BENCHMARK(BM_CurveSetValue)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_CurveSetValue_Baseline)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
