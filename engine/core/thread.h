// Engine threads: named threads with a chosen stack size, processor affinity
// and priority, known to the engine by a handle of type 1.
//
// A thread made here takes an engine thread number before its entry runs,
// runs with flush-to-zero, denormals-are-zero and rounding to nearest, and
// gives its number back when its entry returns.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_thread_tag = 0x44525448u;  // "HTRD" in memory order
inline constexpr u32 k_thread_name_bytes = 28;    // 27 characters and a NUL

// Priorities (the levels the engine asks for).
inline constexpr s32 k_thread_priority_idle = -15;
inline constexpr s32 k_thread_priority_lowest = -2;
inline constexpr s32 k_thread_priority_below_normal = -1;
inline constexpr s32 k_thread_priority_normal = 0;
inline constexpr s32 k_thread_priority_above_normal = 1;
inline constexpr s32 k_thread_priority_highest = 2;
inline constexpr s32 k_thread_priority_time_critical = 15;
// What thread_get_priority answers for a handle that names no thread.
inline constexpr s32 k_thread_priority_error = 0x7FFFFFFF;

// Every processor the process may use.
inline constexpr u64 k_thread_any_processor = ~u64{0};

using thread_entry_fn = u32 (*)(void* argument);

// The record a thread handle names (64 bytes).
struct alignas(64) thread_object {
    u32 tag;
    char name[k_thread_name_bytes];
    void* system;  // the platform thread
    u64 os_id;
    void* argument;
    thread_entry_fn entry;
};
static_assert(sizeof(thread_object) == 64);

// Creates and starts a thread running entry(argument). The name (null:
// "vmk::thread(nullptr)") is kept up to 27 characters; the operating system
// sees its first 15 bytes. The thread runs on (affinity AND the process's
// processors), or on all of the process's processors when that is empty. A
// stack size of 0 takes the context's default stack size. Writes the handle
// to `out` (0 on failure) and returns it as well.
handle thread(handle* out, thread_entry_fn entry, void* argument, const char* name, u64 affinity,
              s32 priority, u32 stack_size);

// Waits for the thread to end, then frees its record: the thread's exit
// code. The handle stops naming the thread as the join begins, so of two
// joiners only one waits; the other, a handle that names no thread (a live
// handle of another type included) and the calling thread's own handle get 0
// at once and leave the handle as it is.
u32 thread_join(handle h);

// The operating-system id of the thread, or ~0 for a handle that names none.
u64 thread_os_id(handle h);

// The priority last asked for, or k_thread_priority_error.
s32 thread_get_priority(handle h);

// Asks for another priority: false for a handle that names no thread or a
// value that is not one of the levels above. Levels the system cannot give
// are still kept and reported.
bool thread_set_priority(handle h, s32 priority);

// The engine name of the thread, or null.
const char* thread_name(handle h);

// The processors a thread is given for `requested` in a process that may use
// `process_mask`.
inline constexpr u64 thread_affinity_for(u64 requested, u64 process_mask) {
    return (requested & process_mask) != 0 ? (requested & process_mask) : process_mask;
}

}  // namespace vmk
