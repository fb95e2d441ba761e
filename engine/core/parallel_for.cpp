#include "engine/core/parallel_for.h"

#include <atomic>
#include <cstdint>

#include "engine/core/assert.h"
#include "engine/core/format.h"
#include "engine/core/job.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/core/thread_record.h"

namespace vmk {
namespace {

enum : u32 { k_command_loop = 0, k_command_quit = 1, k_command_call = 2 };

constexpr u32 k_pool_stack = 512 * 1024;

struct pool_state {
    std::atomic<u32> busy{0};
    std::atomic<u32> n{0};
    std::atomic<mt_task_body> body{nullptr};
    std::atomic<mt_task_function> function{nullptr};
    std::atomic<void*> argument{nullptr};
    std::atomic<u32> count{0};
    alignas(64) std::atomic<u32> next{0};
    alignas(64) std::atomic<u32> command{0};
    handle work = 0;
    handle done = 0;
    handle threads[k_mt_task_max - 1]{};
};

constinit pool_state g_pool;

// Takes indexes one at a time until none is left.
void run_loop(u32 worker) {
    const mt_task_body body = g_pool.body.load(std::memory_order_relaxed);
    void* const argument = g_pool.argument.load(std::memory_order_relaxed);
    const u32 count = g_pool.count.load(std::memory_order_relaxed);
    for (u32 i = g_pool.next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = g_pool.next.fetch_add(1, std::memory_order_relaxed)) {
        body(worker, argument, i);
    }
}

u32 pool_thread_main(void* argument) {
    const u32 k = static_cast<u32>(reinterpret_cast<std::uintptr_t>(argument));
    this_thread().job_worker_index = k + k_job_workers;
    // Offsets each pool thread's stack differently, so their hot frames do
    // not share cache sets.
    void* stagger = __builtin_alloca(k * 1024 + 128);
    asm volatile("" : : "r"(stagger) : "memory");
    for (;;) {
        semaphore_wait(g_pool.work);
        const u32 command = g_pool.command.load(std::memory_order_acquire);
        if (command == k_command_quit) {
            break;
        }
        if (command == k_command_call) {
            g_pool.function.load(std::memory_order_relaxed)(
                g_pool.argument.load(std::memory_order_relaxed));
        } else {
            run_loop(k);
        }
        semaphore_release(g_pool.done, 1);
    }
    semaphore_release(g_pool.done, 1);
    return 0;
}

void clear_request() {
    g_pool.body.store(nullptr, std::memory_order_relaxed);
    g_pool.function.store(nullptr, std::memory_order_relaxed);
    g_pool.argument.store(nullptr, std::memory_order_relaxed);
    g_pool.count.store(0, std::memory_order_relaxed);
    g_pool.next.store(0, std::memory_order_relaxed);
    g_pool.command.store(k_command_loop, std::memory_order_relaxed);
}

}  // namespace

int mt_task_start(int count) {
    if (g_pool.n.load(std::memory_order_acquire) != 0) {  // already started: left as it is
        return g_pool.n.load(std::memory_order_relaxed) == 1 ? 1 : 0;
    }
    u32 n = static_cast<u32>(count);
    if (count <= 0) {
        n = 2;
    } else if (count > static_cast<int>(k_mt_task_max)) {
        n = k_mt_task_max;
    }
    g_pool.busy.store(0, std::memory_order_relaxed);
    clear_request();
    if (n == 1) {
        g_pool.n.store(1, std::memory_order_release);
        return 1;
    }
    semaphore_create(&g_pool.work, 0);
    semaphore_create(&g_pool.done, 0);
    if (g_pool.work == 0 || g_pool.done == 0) {
        VMK_FATAL("parallel-for pool: cannot create its semaphores");
    }
    g_pool.n.store(n, std::memory_order_release);
    for (u32 k = 1; k < n; ++k) {
        char name[32];
        str_nprintf(name, sizeof name, "mt_task_thread(%d)", static_cast<int>(k - 1));
        thread(&g_pool.threads[k - 1], pool_thread_main,
               reinterpret_cast<void*>(static_cast<std::uintptr_t>(k)), name,
               k_thread_any_processor, k_thread_priority_above_normal, k_pool_stack);
        if (g_pool.threads[k - 1] == 0) {
            VMK_FATAL("parallel-for pool: cannot start its threads");
        }
    }
    return 0;
}

void mt_task_stop() {
    const u32 n = g_pool.n.load(std::memory_order_acquire);
    if (n == 0) {
        return;
    }
    if (n > 1) {
        g_pool.command.store(k_command_quit, std::memory_order_release);
        semaphore_release(g_pool.work, n - 1);
        for (u32 k = 1; k < n; ++k) {
            semaphore_wait(g_pool.done);
        }
        for (u32 k = 1; k < n; ++k) {
            thread_join(g_pool.threads[k - 1]);
            g_pool.threads[k - 1] = 0;
        }
        semaphore_destroy(g_pool.work);
        semaphore_destroy(g_pool.done);
        g_pool.work = 0;
        g_pool.done = 0;
    }
    clear_request();
    g_pool.busy.store(0, std::memory_order_relaxed);
    g_pool.n.store(0, std::memory_order_release);
}

int mt_task_parallel_for(mt_task_body body, void* argument, u32 count) {
    const u32 was_busy = g_pool.busy.exchange(1, std::memory_order_acquire);
    const u32 n = g_pool.n.load(std::memory_order_acquire);
    if (was_busy != 0 || n <= 1 || count < 2) {
        for (u32 i = 0; i < count; ++i) {
            body(0, argument, i);
        }
        if (was_busy == 0) {
            g_pool.busy.store(0, std::memory_order_release);
        }
        return 1;
    }
    g_pool.body.store(body, std::memory_order_relaxed);
    g_pool.argument.store(argument, std::memory_order_relaxed);
    g_pool.count.store(count, std::memory_order_relaxed);
    g_pool.next.store(0, std::memory_order_relaxed);
    g_pool.command.store(k_command_loop, std::memory_order_release);
    semaphore_release(g_pool.work, n - 1);
    run_loop(0);
    for (u32 k = 1; k < n; ++k) {
        semaphore_wait(g_pool.done);
    }
    g_pool.busy.store(0, std::memory_order_release);
    return 0;
}

int mt_task_async(mt_task_function function, void* argument) {
    const u32 was_busy = g_pool.busy.exchange(1, std::memory_order_acquire);
    if (was_busy == 0 && g_pool.n.load(std::memory_order_acquire) > 1) {
        g_pool.function.store(function, std::memory_order_relaxed);
        g_pool.argument.store(argument, std::memory_order_relaxed);
        g_pool.command.store(k_command_call, std::memory_order_release);
        semaphore_release(g_pool.work, 1);
        return 0;
    }
    function(argument);
    return 1;
}

void mt_task_wait(int started) {
    if (started != 0) {
        return;
    }
    semaphore_wait(g_pool.done);
    g_pool.busy.store(0, std::memory_order_release);
}

u32 mt_task_count() { return g_pool.n.load(std::memory_order_relaxed); }

}  // namespace vmk
