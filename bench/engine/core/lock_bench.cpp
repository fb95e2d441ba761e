// One owner-lock hold with nothing inside, taken and released by 1 and 8
// threads on one word, against a std::mutex. With 8 threads the figure is what
// any operation that takes the word once can reach at most: the memory
// manager's operations each take its one lock, so their rate on 8 threads is
// bounded by this one.
#include <benchmark/benchmark.h>

#include <mutex>

#include "engine/core/lock.h"

namespace {

struct alignas(64) shared_word {
    vmk::lock_word word{0};
};

shared_word g_word;
std::mutex g_mutex;

void BM_OwnerLockHold(benchmark::State& state) {
    for (auto _ : state) {
        vmk::owner_lock(g_word.word);
        vmk::owner_unlock(g_word.word);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OwnerLockHold_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        g_mutex.lock();
        g_mutex.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OwnerLockHold)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OwnerLockHold_Baseline)->Threads(1)->Threads(8)->UseRealTime();
