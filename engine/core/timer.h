// The engine timer: the performance counter and its conversion factors.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Kept in the system context; written by timer_start.
struct timer_state {
    u64 frequency = 0;  // counter ticks per second
    double ms_per_tick = 0.0;
    double us_per_tick = 0.0;
    double ns_per_tick = 0.0;
    double t3000_per_tick = 0.0;  // units of 1/3000 s per tick
};

// Reads the counter frequency and stores the four factors; k_fail when the
// frequency cannot be read.
result timer_start();

// Nothing to undo; kept for the shutdown order.
void timer_stop();

}  // namespace vmk

// The current counter value.
vmk::u64 perf_counter_now();

// Ticks as microseconds (saturating at the largest 32-bit value).
vmk::u32 perf_ticks_to_us(vmk::u64 ticks);
