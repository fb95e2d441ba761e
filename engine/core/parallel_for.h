// The parallel-for task pool: a few threads ("mt_task_thread(%d)") that run one
// loop body over an index range together with the calling thread, or one call
// in the background.
//
// The pool serves one request at a time. A request made while another owns the
// pool (including one made from inside a loop body) runs on the calling thread
// alone, so nested parallel fors are simply serial.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Loop body: (worker number, argument, index). Worker 0 is the calling thread,
// pool thread k is worker k.
using mt_task_body = void (*)(u32 worker, void* argument, u32 index);

// Background call: (argument).
using mt_task_function = void (*)(void* argument);

// The largest pool: the calling thread and seven pool threads.
inline constexpr u32 k_mt_task_max = 8;

// Starts the pool with `count` participants, the calling thread included:
// 2 when count <= 0, 8 when count > 8. Returns 1 when the pool has no threads
// (count 1: every request runs on the calling thread), else 0.
int mt_task_start(int count);

// Stops the pool threads and clears the state; nothing when not started.
void mt_task_stop();

// Runs body(worker, argument, i) for every i in [0, count) and returns once
// all have run. 1 when the calling thread ran them all itself (in increasing
// order), 0 when the pool helped.
int mt_task_parallel_for(mt_task_body body, void* argument, u32 count);

// Hands function(argument) to a pool thread and returns 0, or runs it at once
// on the calling thread and returns 1 when the pool is busy or has no threads.
// A result of 0 must be followed by mt_task_wait(0), which releases the pool.
int mt_task_async(mt_task_function function, void* argument);

// Waits for the call that mt_task_async handed out (started == 0) and releases
// the pool; nothing for 1.
void mt_task_wait(int started);

// The pool size n (the calling thread plus n - 1 pool threads); 0 when stopped.
u32 mt_task_count();

}  // namespace vmk
