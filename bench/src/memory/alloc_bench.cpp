// Allocating and freeing a batch of small blocks (16-256 bytes) in the engine
// heaps against the C run-time heap, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

constexpr int k_batch = 64;

bool heaps_up() {
    static const bool up = mem_startup() == vmk::k_ok;
    return up;
}

std::vector<std::size_t> batch_sizes(int seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::vector<std::size_t> sizes(k_batch);
    for (std::size_t& s : sizes) {
        s = 16 + rng() % 241;
    }
    return sizes;
}

void BM_MemAllocFree(benchmark::State& state) {
    if (!heaps_up()) {
        state.SkipWithError("mem_startup failed");
        return;
    }
    const std::vector<std::size_t> sizes = batch_sizes(state.thread_index());
    std::vector<void*> blocks(k_batch);
    mem_push_heap(k_heap_temp, 0, 0);
    for (auto _ : state) {
        for (int i = 0; i < k_batch; ++i) {
            blocks[i] = mem_alloc(sizes[i], "bench", 1);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < k_batch; ++i) {
            mem_free(blocks[i]);
        }
    }
    mem_pop_heap();
    state.SetItemsProcessed(state.iterations() * k_batch);
}

void BM_MemAllocFree_Baseline(benchmark::State& state) {
    const std::vector<std::size_t> sizes = batch_sizes(state.thread_index());
    std::vector<void*> blocks(k_batch);
    for (auto _ : state) {
        for (int i = 0; i < k_batch; ++i) {
            blocks[i] = std::malloc(sizes[i]);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < k_batch; ++i) {
            std::free(blocks[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}

}  // namespace

BENCHMARK(BM_MemAllocFree)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MemAllocFree_Baseline)->Threads(1)->Threads(8)->UseRealTime();
