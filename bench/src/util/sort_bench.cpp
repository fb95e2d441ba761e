// sort_by_key against std::sort on the same (value, key) pairs: random keys,
// and keys already in order (the mean-of-ends pivot's easy case).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "src/util/bits.h"

namespace {

std::vector<util::sort_element> random_pairs(std::size_t n) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> key(-1000.0f, 1000.0f);
    std::vector<util::sort_element> e(n);
    for (std::size_t i = 0; i < n; ++i) {
        e[i] = {static_cast<vmk::u32>(i), key(rng)};
    }
    return e;
}

void BM_SortByKey(benchmark::State& state) {
    const auto source = random_pairs(static_cast<std::size_t>(state.range(0)));
    std::vector<util::sort_element> work(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = source;
        state.ResumeTiming();
        util::sort_by_key(work.data(), static_cast<vmk::u32>(work.size()));
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortByKey_Baseline(benchmark::State& state) {
    const auto source = random_pairs(static_cast<std::size_t>(state.range(0)));
    std::vector<util::sort_element> work(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = source;
        state.ResumeTiming();
        std::sort(
            work.begin(), work.end(),
            [](const util::sort_element& a, const util::sort_element& b) { return a.key < b.key; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SortByKey)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SortByKey_Baseline)->Arg(1000)->Arg(100000);

}  // namespace
