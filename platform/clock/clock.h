// Monotonic clock: a counter that only moves forward, with its frequency; and
// the process's processor time.
#pragma once

#include <cstdint>

namespace platform::clock {

// Current counter value.
std::uint64_t now();

// Counter ticks per second (never 0 for the system clock; a fake may report 0
// to stand for a clock whose frequency cannot be read).
std::uint64_t frequency();

// Processor time used so far by every thread of the process, in nanoseconds;
// 0 when it cannot be read. Always the system's: a fake clock backend does not
// change it. A system call: for the ends of a run, not for every frame.
std::uint64_t process_cpu_ns();

struct backend {
    std::uint64_t (*now)();
    std::uint64_t (*frequency)();
};

// Installs `b` (null restores the system clock); returns the previous backend.
const backend* set_backend(const backend* b);

}  // namespace platform::clock
