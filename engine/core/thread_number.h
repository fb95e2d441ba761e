// Engine thread numbers: a small number, 1 to 4,096, per thread that uses the engine.
//
// Owner locks store this number as their owner, so a lock word names its owner
// in 16 bits whatever the operating system's thread ids are.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_max_engine_threads = 4096;

// The table of numbers, kept in the system context.
struct thread_number_state {
    lock_word lock{0};
    u64 bitmap[k_max_engine_threads / 64]{};  // bit n - 1 set = number n in use
    u64 os_id[k_max_engine_threads]{};        // holder of number n at [n - 1], 0 when free
    u32 references[k_max_engine_threads]{};
    u32 registered = 0;
    u32 last = 0;  // the number handed out last
};

// Gives the calling thread a number, or one more reference on the one it has.
// Returns 1 when it already had one or one was found for its id, 0 when a new
// number was handed out. When all 4,096 numbers are taken the thread gets
// none and the result is k_fail.
result thread_register();

// The calling thread's number, registering the thread when it has none
// (0 only when every number is taken).
u32 thread_number();

// Drops one reference: 0 when the number was released, 1 when references
// remain, k_fail when the thread has no number.
result thread_unregister();

}  // namespace vmk
