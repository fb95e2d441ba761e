#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "engine/core/avl.h"
#include "engine/core/pool.h"

namespace {

using vmk::u64;

// One 128-byte block taken and given back: the block pool against the C heap.
void BM_PoolPopPush(benchmark::State& state) {
    vmk::lockfree_pool* pool = vmk::lockfree_pool_create_owning(128, 4096);
    for (auto _ : state) {
        void* block = vmk::lockfree_pool_pop(pool, 128);
        benchmark::DoNotOptimize(block);
        vmk::lockfree_pool_push(pool, block);
    }
    vmk::lockfree_pool_destroy(pool);
}
BENCHMARK(BM_PoolPopPush);

void BM_PoolPopPush_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        void* block = std::malloc(128);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_PoolPopPush_Baseline);

struct item {
    vmk::avl_hook hook;
    u64 key;
};
using item_tree = vmk::avl_tree<vmk::avl_unsigned_traits<item, 0, &item::key>>;

std::vector<u64> shuffled_keys(std::size_t n) {
    std::vector<u64> keys(n);
    std::iota(keys.begin(), keys.end(), u64{1});
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    return keys;
}

// Fill a tree of N keys in random order, look each up, empty it again.
void BM_AvlFillFindEmpty(benchmark::State& state) {
    const std::vector<u64> keys = shuffled_keys(static_cast<std::size_t>(state.range(0)));
    std::vector<item> items(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        items[i].key = keys[i];
    }
    for (auto _ : state) {
        vmk::avl_hook* root = nullptr;
        for (item& it : items) {
            item_tree::insert(root, &it);
        }
        for (u64 k : keys) {
            benchmark::DoNotOptimize(item_tree::find(root, k));
        }
        for (item& it : items) {
            item_tree::remove(root, &it);
        }
    }
}
BENCHMARK(BM_AvlFillFindEmpty)->Arg(1024)->Arg(65536);

void BM_AvlFillFindEmpty_Baseline(benchmark::State& state) {
    const std::vector<u64> keys = shuffled_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::set<u64> set;
        for (u64 k : keys) {
            set.insert(k);
        }
        for (u64 k : keys) {
            benchmark::DoNotOptimize(set.find(k));
        }
        for (u64 k : keys) {
            set.erase(k);
        }
    }
}
BENCHMARK(BM_AvlFillFindEmpty_Baseline)->Arg(1024)->Arg(65536);

}  // namespace
