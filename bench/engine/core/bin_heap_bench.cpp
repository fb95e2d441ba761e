#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "engine/core/bin_heap.h"

namespace {

using vmk::u32;
using vmk::u64;

// A churn of 1,024 live slots: each step frees what a random slot holds and
// puts a new block of random size (1 to the argument, small sizes more
// likely) there, writing its first byte. The same steps run against the
// size-class heap, set up as the graphics layer sets up its heap (locked,
// unordered bins), and against the C heap.
constexpr u32 k_slots = 1024;
constexpr u32 k_steps = 1 << 16;

struct step {
    u32 slot;
    u32 size;
};

const std::vector<step>& steps_for(u32 max_size) {
    static std::vector<step> cached;
    static u32 cached_max = 0;
    if (cached_max != max_size) {
        std::mt19937 rng(7);
        cached.resize(k_steps);
        for (step& s : cached) {
            s.slot = rng() % k_slots;
            // Two draws, the smaller kept: sizes lean towards the small end.
            const u32 a = 1 + rng() % max_size;
            const u32 b = 1 + rng() % max_size;
            s.size = a < b ? a : b;
        }
        cached_max = max_size;
    }
    return cached;
}

void BM_SizeClassHeap(benchmark::State& state) {
    const std::vector<step>& steps = steps_for(static_cast<u32>(state.range(0)));
    vmk::bin_heap* heap = vmk::bin_heap_create(
        u64{256} << 20, vmk::k_bin_heap_locked | vmk::k_bin_heap_unordered, nullptr);
    if (heap == nullptr) {
        state.SkipWithError("bin_heap_create failed");
        return;
    }
    std::vector<void*> live(k_slots, nullptr);
    u32 i = 0;
    for (auto _ : state) {
        const step& s = steps[i++ & (k_steps - 1)];
        void*& slot = live[s.slot];
        vmk::bin_heap_free(slot);
        slot = vmk::bin_heap_alloc(heap, s.size, 0);
        static_cast<char*>(slot)[0] = 1;
        benchmark::DoNotOptimize(slot);
    }
    for (void* p : live) {
        vmk::bin_heap_free(p);
    }
    vmk::bin_heap_destroy(heap);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SizeClassHeap)->Arg(256)->Arg(4096)->Arg(65536);

void BM_SizeClassHeap_Baseline(benchmark::State& state) {
    const std::vector<step>& steps = steps_for(static_cast<u32>(state.range(0)));
    std::vector<void*> live(k_slots, nullptr);
    u32 i = 0;
    for (auto _ : state) {
        const step& s = steps[i++ & (k_steps - 1)];
        void*& slot = live[s.slot];
        std::free(slot);
        slot = std::malloc(s.size);
        static_cast<char*>(slot)[0] = 1;
        benchmark::DoNotOptimize(slot);
    }
    for (void* p : live) {
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SizeClassHeap_Baseline)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace
