// Fast math and number parsing against the C library.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/fast_math.h"
#include "engine/core/parse.h"

namespace {

std::vector<float> angles(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

void BM_FastSin(benchmark::State& state) {
    const std::vector<float> xs = angles(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : xs) sum += vmk::fast_sinf(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FastSin_Baseline(benchmark::State& state) {
    const std::vector<float> xs = angles(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : xs) sum += sinf(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FastSin)->Arg(1024);
BENCHMARK(BM_FastSin_Baseline)->Arg(1024);

void BM_FastAtan2(benchmark::State& state) {
    const std::vector<float> ys = angles(static_cast<std::size_t>(state.range(0)));
    const std::vector<float> xs = angles(static_cast<std::size_t>(state.range(0)) + 1);
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < ys.size(); ++i) sum += vmk::fast_atan2f(ys[i], xs[i + 1]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FastAtan2_Baseline(benchmark::State& state) {
    const std::vector<float> ys = angles(static_cast<std::size_t>(state.range(0)));
    const std::vector<float> xs = angles(static_cast<std::size_t>(state.range(0)) + 1);
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < ys.size(); ++i) sum += atan2f(ys[i], xs[i + 1]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FastAtan2)->Arg(1024);
BENCHMARK(BM_FastAtan2_Baseline)->Arg(1024);

// Float cells as the data files hold them: short decimals, a few with
// exponents.
std::vector<std::string> float_cells(std::size_t n) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_real_distribution<double> mag(-1000.0, 1000.0);
    std::vector<std::string> cells(n);
    char buf[64];
    for (std::string& s : cells) {
        switch (kind(rng)) {
            case 0:
                std::snprintf(buf, sizeof buf, "%.1f", mag(rng));
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "%.3f", mag(rng));
                break;
            case 2:
                std::snprintf(buf, sizeof buf, "%.6f", mag(rng) / 1000.0);
                break;
            default:
                std::snprintf(buf, sizeof buf, "%.4e", mag(rng) * 1e6);
                break;
        }
        s = buf;
    }
    return cells;
}

void BM_ParseFloat(benchmark::State& state) {
    const std::vector<std::string> cells = float_cells(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
        for (const std::string& s : cells) sum += vmk::str_to_double(s.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseFloat_Baseline(benchmark::State& state) {
    const std::vector<std::string> cells = float_cells(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
        for (const std::string& s : cells) sum += std::strtod(s.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseFloat)->Arg(1024);
BENCHMARK(BM_ParseFloat_Baseline)->Arg(1024);

std::vector<std::string> int_cells(std::size_t n) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(-100000, 100000);
    std::vector<std::string> cells(n);
    for (std::string& s : cells) s = std::to_string(value(rng));
    return cells;
}

void BM_ParseInt(benchmark::State& state) {
    const std::vector<std::string> cells = int_cells(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        long sum = 0;
        for (const std::string& s : cells) sum += vmk::str_to_int(s.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseInt_Baseline(benchmark::State& state) {
    const std::vector<std::string> cells = int_cells(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        long sum = 0;
        for (const std::string& s : cells) sum += std::strtol(s.c_str(), nullptr, 10);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseInt)->Arg(1024);
BENCHMARK(BM_ParseInt_Baseline)->Arg(1024);

}  // namespace
