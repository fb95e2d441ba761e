#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/job.h"
#include "engine/core/parallel_for.h"
#include "engine/core/system.h"

namespace {

using vmk::u32;
using vmk::u64;

constexpr u32 k_frame_jobs = 8000;

// ---- job system: 8,000 empty jobs a frame, then the end of frame ----

struct empty_job final : vmk::csl_job {
    void run() override {}
};

void ensure_engine() {
    static const bool started = [] {
        vmk::system_init(nullptr);
        vmk::csl_job_start();
        return true;
    }();
    (void)started;
}

// Argument: jobs per reservation (1 = reserve and push one at a time).
void BM_JobSystem(benchmark::State& state) {
    ensure_engine();
    const u32 batch = static_cast<u32>(state.range(0));
    for (auto _ : state) {
        for (u32 i = 0; i < k_frame_jobs; i += batch) {
            const u32 n = std::min(batch, k_frame_jobs - i);
            if (n == 1) {
                vmk::csl_job_slot* slot = vmk::csl_job_reserve();
                slot->set(new empty_job);
                vmk::csl_job_push(0, slot);
            } else {
                vmk::csl_job_slot* first = vmk::csl_job_reserve_n(n);
                for (u32 k = 0; k < n; ++k) {
                    first[k].set(new empty_job);
                }
                vmk::csl_job_push_batch(0, first);
            }
        }
        vmk::csl_job_end_frame();
    }
    state.SetItemsProcessed(state.iterations() * k_frame_jobs);
}
BENCHMARK(BM_JobSystem)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A plain pool of six std::threads over one mutex-guarded queue and a
// condition variable, doing the same frame.
class cv_pool {
public:
    struct job {
        virtual ~job() = default;
        virtual void run() = 0;
    };

    cv_pool() {
        for (int i = 0; i < 6; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~cv_pool() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    void push(job* const* jobs, u32 n) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.insert(queue_.end(), jobs, jobs + n);
            pushed_ += n;
        }
        if (n == 1) {
            wake_.notify_one();
        } else {
            wake_.notify_all();
        }
    }

    void end_frame() {
        std::unique_lock<std::mutex> hold(mutex_);
        done_.wait(hold, [this] { return completed_ == pushed_; });
        completed_ = pushed_ = 0;
        queue_.clear();
        head_ = 0;
    }

private:
    void work() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return quit_ || head_ < queue_.size(); });
            if (quit_) {
                return;
            }
            job* j = queue_[head_++];
            hold.unlock();
            j->run();
            hold.lock();
            if (++completed_ == pushed_) {
                done_.notify_one();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<job*> queue_;
    std::size_t head_ = 0;
    u64 pushed_ = 0;
    u64 completed_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

struct empty_cv_job final : cv_pool::job {
    void run() override {}
};

void BM_JobSystem_Baseline(benchmark::State& state) {
    static cv_pool pool;
    const u32 batch = static_cast<u32>(state.range(0));
    std::vector<empty_cv_job> jobs(k_frame_jobs);
    std::vector<cv_pool::job*> pointers(k_frame_jobs);
    for (u32 i = 0; i < k_frame_jobs; ++i) {
        pointers[i] = &jobs[i];
    }
    for (auto _ : state) {
        for (u32 i = 0; i < k_frame_jobs; i += batch) {
            pool.push(&pointers[i], std::min(batch, k_frame_jobs - i));
        }
        pool.end_frame();
    }
    state.SetItemsProcessed(state.iterations() * k_frame_jobs);
}
BENCHMARK(BM_JobSystem_Baseline)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- parallel for against a serial loop ----

// About a microsecond of arithmetic per index (an object's update, say); each
// index writes its own cache line.
struct alignas(64) loop_out {
    u64 value;
};

void loop_body(u32, void* argument, u32 index) {
    u64 x = index * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 256; ++k) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
    }
    static_cast<loop_out*>(argument)[index].value = x;
}

// Arguments: index count, pool size (the serial baseline ignores the size).
void BM_ParallelFor(benchmark::State& state) {
    ensure_engine();
    const u32 count = static_cast<u32>(state.range(0));
    vmk::mt_task_stop();
    vmk::mt_task_start(static_cast<int>(state.range(1)));
    std::vector<loop_out> out(count);
    for (auto _ : state) {
        vmk::mt_task_parallel_for(loop_body, out.data(), count);
        benchmark::DoNotOptimize(out.data());
    }
    vmk::mt_task_stop();
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ParallelFor_Baseline(benchmark::State& state) {
    const u32 count = static_cast<u32>(state.range(0));
    std::vector<loop_out> out(count);
    for (auto _ : state) {
        for (u32 i = 0; i < count; ++i) {
            loop_body(0, out.data(), i);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void parallel_for_args(benchmark::internal::Benchmark* b) {
    for (int count : {64, 4096}) {
        for (int pool : {2, 4}) {
            b->Args({count, pool});
        }
    }
}
BENCHMARK(BM_ParallelFor)->Apply(parallel_for_args)->UseRealTime();
BENCHMARK(BM_ParallelFor_Baseline)->Apply(parallel_for_args)->UseRealTime();

}  // namespace
