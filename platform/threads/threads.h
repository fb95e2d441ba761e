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
// Sleeps for `ns` nanoseconds of the monotonic clock, however often the
// sleep is interrupted (0 returns at once).
void sleep_ns(std::uint64_t ns);

// Number of logical processors the process may run on (at least 1).
std::uint32_t processor_count();

// The processors the process may run on, one bit per processor (0 to 63).
std::uint64_t affinity_mask();

}  // namespace platform::threads

namespace platform::threads {

// A thread of our own. It is created waiting: its entry runs only after
// thread_resume, so its affinity, priority and name can be set first.
struct thread;
using thread_entry = std::uint32_t (*)(void* argument);

// Creates a waiting thread with at least `stack_size` bytes of stack (0: the
// system's default); null when the system refuses.
thread* thread_create(thread_entry entry, void* argument, std::uint64_t stack_size);

// Lets a waiting thread run its entry.
void thread_resume(thread* t);

// Waits for the thread to end (resuming it when still waiting), frees it and
// returns its entry's result.
std::uint32_t thread_join(thread* t);

// The operating system's id of the thread (as current_id gives it there).
std::uint64_t thread_id(const thread* t);

// True when `t` is the calling thread.
bool thread_is_current(const thread* t);

// True on a thread made by thread_create; false on the process's first
// thread and on threads that others start (std::thread, a driver's own).
bool is_own_thread();

// Sets the processors the thread may run on; false when the system refuses.
bool thread_set_affinity(thread* t, std::uint64_t mask);

// The processors the thread may run on (0 when it cannot be read).
std::uint64_t thread_affinity(const thread* t);

// Priority levels: -15 idle, -2 lowest, -1 below normal, 0 normal, 1 above
// normal, 2 highest, 15 time critical. The level is kept and reported as
// asked; the system applies what it can (a lower level becomes a higher nice
// value; raising needs rights a process usually lacks).
void thread_set_priority(thread* t, int level);
int thread_priority(const thread* t);

// Gives the thread a name the system shows, cut to 15 bytes.
void thread_set_name(thread* t, const char* name);

// The name the system shows for the thread ("" when unknown).
void thread_system_name(const thread* t, char* out, std::uint32_t out_size);

// The processors the process could run on when it started.
std::uint64_t process_affinity_mask();

}  // namespace platform::threads
