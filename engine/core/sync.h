// Events and semaphores named by engine handles (types 2 and 3).
//
// A holder signals and waits through the calls below, which look the record
// up first: a stale handle, or one of another type, fails at once without
// touching the operating system.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_semaphore_tag = 0x4D455348u;  // "HSEM" in memory order
inline constexpr u32 k_event_tag = 0x54564548u;      // "HEVT" in memory order
inline constexpr u32 k_semaphore_max_count = 0x7FFFFFFFu;

// Wait time that never runs out, and what a wait reports.
inline constexpr u32 k_infinite = 0xFFFFFFFFu;
inline constexpr u32 k_wait_object_0 = 0;          // signalled
inline constexpr u32 k_wait_timeout = 0x102;       // the time ran out
inline constexpr u32 k_wait_failed = 0xFFFFFFFFu;  // stale or wrong handle

// The record a semaphore or event handle names (16 bytes).
struct alignas(16) sync_record {
    u32 tag;
    u32 reserved;
    void* system;  // the platform semaphore or event
};

// Creates a semaphore with `initial_count` (maximum 0x7FFFFFFF); writes its
// handle to `out` (0 on any failure) and returns it as well.
handle semaphore_create(handle* out, u32 initial_count);

// Closes the semaphore `h` names and frees its handle. 0, stale handles and
// handles of another type close nothing.
void semaphore_destroy(handle h);

// Adds `count` to the semaphore. False for a stale handle, a count of 0, or
// when the count would pass 0x7FFFFFFF (then nothing is added).
bool semaphore_release(handle h, u32 count = 1);

// Takes one count, waiting up to `timeout_ms` (k_infinite: no limit; 0: just
// try). k_wait_object_0, k_wait_timeout or k_wait_failed.
u32 semaphore_wait(handle h, u32 timeout_ms = k_infinite);

// Tries to take one count without waiting.
inline bool semaphore_try_wait(handle h) { return semaphore_wait(h, 0) == k_wait_object_0; }

// Creates a manual-reset event, signalled when the low byte of `signalled` is
// non-zero; writes its handle to `out` (0 on any failure) and returns it.
handle event_create(handle* out, u32 signalled);

// Closes the event `h` names and frees its handle, like semaphore_destroy.
void event_destroy(handle h);

// Signals / clears the event; false for a stale handle.
bool event_set(handle h);
bool event_reset(handle h);

// Waits until the event is signalled (it stays signalled), up to `timeout_ms`.
u32 event_wait(handle h, u32 timeout_ms = k_infinite);

}  // namespace vmk
