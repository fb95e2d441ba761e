// Finding a cached sampler state (a binary search of the sorted key array
// under the shared hold of its lock) against an unordered_map of the same
// keys under a std::shared_mutex. Every look-up hits.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"

namespace {

using namespace vmk;

constexpr u32 k_keys = 48;  // about what a frame's draw states ask for

std::vector<u64> sampler_keys() {
    std::vector<u64> keys;
    for (u64 i = 0; i < k_keys; ++i) {
        // Filters, address modes and biases vary, as across materials.
        keys.push_back((k_default_sampler_key ^ (i & 7) ^ ((i >> 3) & 3) << 8) | (i * 37 % 64)
                                                                                     << 32);
    }
    return keys;
}

void BM_SamplerStateGet(benchmark::State& state) {
    auto system = std::make_unique<cgs_system>();
    const std::vector<u64> keys = sampler_keys();
    // No device: the objects are cached without device states, which the
    // look-up never touches.
    for (u64 k : keys) {
        gs_sampler_state_get(*system, nullptr, k);
    }
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gs_sampler_state_get(*system, nullptr, keys[i]));
        i = i + 1 == k_keys ? 0 : i + 1;
    }
    gs_sampler_state_array_free(*system);
}
BENCHMARK(BM_SamplerStateGet);

void BM_SamplerStateGet_Baseline(benchmark::State& state) {
    std::unordered_map<u64, std::unique_ptr<cgs_sampler_state>> map;
    std::shared_mutex mutex;
    const std::vector<u64> keys = sampler_keys();
    for (u64 k : keys) {
        map.emplace(k, std::make_unique<cgs_sampler_state>());
    }
    auto get = [&](u64 key) -> cgs_sampler_state* {
        std::shared_lock<std::shared_mutex> read(mutex);
        const auto it = map.find(key);
        return it != map.end() ? it->second.get() : nullptr;
    };
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get(keys[i]));
        i = i + 1 == k_keys ? 0 : i + 1;
    }
}
BENCHMARK(BM_SamplerStateGet_Baseline);

}  // namespace
