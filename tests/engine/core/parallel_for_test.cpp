#include "engine/core/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/job.h"
#include "engine/core/lock.h"
#include "engine/core/system.h"
#include "engine/core/thread_record.h"

namespace vmk {
namespace {

class ParallelFor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(system_init(nullptr), 0); }
    void TearDown() override {
        mt_task_stop();
        system_shutdown();
    }
};

// What one loop records: runs per index, the worker of each index and the
// order of indexes on the calling thread.
struct loop_record {
    explicit loop_record(u32 count) : runs(count), worker(count) {}
    std::vector<std::atomic<u32>> runs;
    std::vector<std::atomic<u32>> worker;
    std::vector<u32> caller_order;  // only worker 0 appends
};

void record_body(u32 worker, void* argument, u32 index) {
    auto* r = static_cast<loop_record*>(argument);
    r->runs[index].fetch_add(1, std::memory_order_relaxed);
    r->worker[index].store(worker, std::memory_order_relaxed);
    if (worker == 0) {
        r->caller_order.push_back(index);
    }
}

TEST_F(ParallelFor, StartSizesThePool) {
    struct row {
        int requested;
        u32 n;
        int result;
    };
    for (const row r : {row{0, 2, 0}, row{-5, 2, 0}, row{20, 8, 0}, row{1, 1, 1}, row{3, 3, 0}}) {
        EXPECT_EQ(mt_task_start(r.requested), r.result) << r.requested;
        EXPECT_EQ(mt_task_count(), r.n) << r.requested;
        mt_task_stop();
        EXPECT_EQ(mt_task_count(), 0u);
    }
}

TEST_F(ParallelFor, CoversEveryIndexExactlyOnce) {
    struct row {
        int pool;
        u32 count;
    };
    for (const row r : {row{2, 100}, row{8, 10000}, row{8, 2}, row{4, 3}, row{3, 1000}}) {
        mt_task_start(r.pool);
        for (int repeat = 0; repeat < 20; ++repeat) {
            loop_record rec(r.count);
            EXPECT_EQ(mt_task_parallel_for(record_body, &rec, r.count), 0);
            for (u32 i = 0; i < r.count; ++i) {
                ASSERT_EQ(rec.runs[i].load(), 1u) << "pool " << r.pool << " index " << i;
                ASSERT_LT(rec.worker[i].load(), static_cast<u32>(r.pool));
            }
            // The calling thread takes its indexes in increasing order.
            for (std::size_t k = 1; k < rec.caller_order.size(); ++k) {
                ASSERT_LT(rec.caller_order[k - 1], rec.caller_order[k]);
            }
        }
        mt_task_stop();
    }
}

TEST_F(ParallelFor, ShortLoopsAndASingleParticipantRunInOrderOnTheCaller) {
    struct row {
        int pool;
        u32 count;
    };
    for (const row r : {row{2, 1}, row{2, 0}, row{1, 50}, row{8, 1}}) {
        mt_task_start(r.pool);
        loop_record rec(r.count);
        EXPECT_EQ(mt_task_parallel_for(record_body, &rec, r.count), 1);
        ASSERT_EQ(rec.caller_order.size(), r.count);
        for (u32 i = 0; i < r.count; ++i) {
            EXPECT_EQ(rec.caller_order[i], i);
        }
        mt_task_stop();
    }
    // A stopped pool also runs on the caller.
    loop_record rec(5);
    EXPECT_EQ(mt_task_parallel_for(record_body, &rec, 5), 1);
    EXPECT_EQ(rec.caller_order.size(), 5u);
}

struct nested_state {
    std::atomic<u32> outer_runs{0};
    std::atomic<u32> inner_results{0};
    std::atomic<u32> inner_runs{0};
    std::atomic<u32> out_of_order{0};
};

void inner_body(u32 worker, void* argument, u32 index) {
    auto* s = static_cast<nested_state*>(argument);
    thread_local u32 expected = 0;
    if (index == 0) {
        expected = 0;
    }
    if (worker != 0 || index != expected) {
        s->out_of_order.fetch_add(1);
    }
    expected = index + 1;
    s->inner_runs.fetch_add(1);
}

void outer_body(u32, void* argument, u32) {
    auto* s = static_cast<nested_state*>(argument);
    s->outer_runs.fetch_add(1);
    s->inner_results.fetch_add(static_cast<u32>(mt_task_parallel_for(inner_body, s, 16)));
}

TEST_F(ParallelFor, NestedCallsRunSeriallyOnTheirThread) {
    mt_task_start(4);
    nested_state s;
    EXPECT_EQ(mt_task_parallel_for(outer_body, &s, 40), 0);
    EXPECT_EQ(s.outer_runs.load(), 40u);
    EXPECT_EQ(s.inner_results.load(), 40u);  // every inner call ran alone
    EXPECT_EQ(s.inner_runs.load(), 40u * 16u);
    EXPECT_EQ(s.out_of_order.load(), 0u);
    // The pool is free again afterwards.
    loop_record rec(100);
    EXPECT_EQ(mt_task_parallel_for(record_body, &rec, 100), 0);
}

struct async_state {
    std::atomic<u32> gate{0};
    std::atomic<u32> ran{0};
    std::atomic<u32> worker_index{0};
};

void async_call(void* argument) {
    auto* s = static_cast<async_state*>(argument);
    while (s->gate.load(std::memory_order_acquire) == 0) {
        yield();
    }
    s->worker_index.store(this_thread().job_worker_index);
    s->ran.fetch_add(1);
}

TEST_F(ParallelFor, AsyncCallHoldsThePoolUntilWait) {
    mt_task_start(2);
    async_state s;
    const int started = mt_task_async(async_call, &s);
    EXPECT_EQ(started, 0);
    // Meanwhile every request runs on the caller.
    loop_record rec(10);
    EXPECT_EQ(mt_task_parallel_for(record_body, &rec, 10), 1);
    EXPECT_EQ(rec.caller_order.size(), 10u);
    async_state inline_call;
    inline_call.gate.store(1);
    EXPECT_EQ(mt_task_async(async_call, &inline_call), 1);
    EXPECT_EQ(inline_call.ran.load(), 1u);
    mt_task_wait(1);  // nothing

    s.gate.store(1, std::memory_order_release);
    mt_task_wait(started);
    EXPECT_EQ(s.ran.load(), 1u);
    EXPECT_EQ(s.worker_index.load(), 1u + k_job_workers);  // pool thread 1
    loop_record after(10);
    EXPECT_EQ(mt_task_parallel_for(record_body, &after, 10), 0);
}

TEST_F(ParallelFor, SingleParticipantPoolRunsAsyncCallsAtOnce) {
    EXPECT_EQ(mt_task_start(1), 1);
    async_state s;
    s.gate.store(1);
    EXPECT_EQ(mt_task_async(async_call, &s), 1);
    EXPECT_EQ(s.ran.load(), 1u);
    mt_task_wait(1);
    loop_record rec(20);
    EXPECT_EQ(mt_task_parallel_for(record_body, &rec, 20), 1);
    EXPECT_EQ(rec.caller_order.size(), 20u);
}

// Two threads asking at once: one gets the pool, the other runs alone; both
// cover their ranges exactly once.
TEST_F(ParallelFor, ConcurrentRequestsBothComplete) {
    mt_task_start(4);
    for (int repeat = 0; repeat < 50; ++repeat) {
        loop_record a(500);
        loop_record b(500);
        std::thread other([&] { mt_task_parallel_for(record_body, &b, 500); });
        mt_task_parallel_for(record_body, &a, 500);
        other.join();
        for (u32 i = 0; i < 500; ++i) {
            ASSERT_EQ(a.runs[i].load(), 1u);
            ASSERT_EQ(b.runs[i].load(), 1u);
        }
    }
}

}  // namespace
}  // namespace vmk
