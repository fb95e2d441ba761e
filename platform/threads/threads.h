// Thread identity, processors and giving up the processor.
#pragma once

#include <cstdint>

namespace platform::threads {

// The operating system's id of the calling thread (never 0, never -1).
std::uint64_t current_id();

// Gives up the rest of the time slice.
void yield();

// Sleeps for `ms` milliseconds (0 behaves as yield).
void sleep_ms(std::uint32_t ms);

// Number of logical processors the process may run on (at least 1).
std::uint32_t processor_count();

// The processors the process may run on, one bit per processor (0 to 63).
std::uint64_t affinity_mask();

}  // namespace platform::threads
