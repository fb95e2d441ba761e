// Per-thread engine state: every thread that touches the engine has one record.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct thread_record {
    u32 engine_thread_number = 0;  // 1 to 4,096 once registered, 0 = none
    u32 job_worker_index = 0;      // 0 main thread, 1-6 job workers, higher for other pools
    u32 output_flags = 0;          // bit 0: this thread's debug output is muted

    // A thread that ends still holding an engine thread number gives it back,
    // so short-lived threads do not use the 4,096 numbers up.
    ~thread_record();
};

// The calling thread's record.
inline thread_record& this_thread() {
    static thread_local thread_record record;
    return record;
}

}  // namespace vmk
