// Completion events: one-shot callbacks registered under engine handles
// (type 10, "Notify"), kept in per-object lists and fired once, either one by
// handle or all of a list at once. Reference-counted buffers and asynchronous
// resources tell their users through them that work has finished.
//
// Locking: one global event lock guards every lookup, list move and
// destruction; each list has a lock of its own, always taken after the global
// one. Callbacks run with no lock held, so a callback may fire, add or destroy
// events, its own included.
//
// A firing event is never freed under its own callback: destroying it from
// the firing thread (or by pointer from anywhere) only marks it, and it is
// freed when the firing ends; destroying it by handle from another thread
// waits until the firing has ended.
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
struct completion_list;

// Callback: (event handle, value a, value b, user data). Value a is what the
// firing passes (a status, as a rule); value b is the firing's own value (the
// list's value when a whole list fires, typically its owner).
using completion_callback = void (*)(handle h, u64 a, u64 b, void* user_data);

// Event flags.
inline constexpr u32 k_completion_firing = 1u << 0;
inline constexpr u32 k_completion_destroy_when_done = 1u << 1;

struct alignas(16) completion_event {
    std::atomic<u32> running_thread{0};  // engine thread number of the firing thread, 0 when idle
    std::atomic<handle> h{0};
    std::atomic<u32> flags{0};                    // changed under the global event lock
    isl_allocator* allocator = nullptr;           // frees the event
    std::atomic<completion_list*> list{nullptr};  // changed under the list's lock
    completion_event* previous = nullptr;         // links, under the list's lock
    completion_event* next = nullptr;
    std::atomic<completion_callback> callback{nullptr};  // taken (and cleared) by the firing
    std::atomic<void*> user_data{nullptr};
};
static_assert(sizeof(completion_event) == 64);

struct completion_list {
    lock_word lock{0};  // owner lock word
    completion_event* head = nullptr;
    completion_event* tail = nullptr;
    u64 value_b = 0;  // passed to every event when the whole list fires
};

// Allocates a cleared event from `allocator` (null = the engine's default
// allocator), stores callback and user data and registers it. Its handle, or 0
// when allocation or registration fails (nothing is left behind).
handle completion_event_create(completion_callback callback, void* user_data,
                               isl_allocator* allocator = nullptr);

// An empty list whose events receive `value_b` when it fires.
void completion_list_init(completion_list* list, u64 value_b);

// Appends the event at the tail and records the list in it. An event can sit
// in one list at a time: one that is already in a list stays where it is (and
// the call asserts), so links are never corrupted.
void completion_list_add(completion_list* list, completion_event* event);

// The same for the event of `h`, under the global lock; nothing for a stale handle.
void completion_list_add_handle(completion_list* list, handle h);

// Unlinks the event when it is in `list`.
void completion_list_remove(completion_list* list, completion_event* event);

// The same by handle, under the global lock.
void completion_list_remove_handle(completion_list* list, handle h);

// Fires the event of `h` with (a, b): its callback runs at most once, on the
// calling thread. Nothing for handle 0, a stale handle, or an event that is
// already firing on some thread.
void completion_event_fire(handle h, u64 a, u64 b);

// Fires every event of the list with (a, the list's value b), in the order
// they were added, each exactly once; an event added meanwhile fires too.
// Each event leaves the list before its callback runs.
void completion_list_fire_all(completion_list* list, u64 a);

// Destroys the event: a firing one is only marked and freed when its firing
// ends; otherwise it leaves its list, its handle is unregistered and it goes
// back to its allocator.
void completion_event_destroy(completion_event* event);

// Destroys the event of `h`, waiting while another thread fires it; from
// inside its own callback the destruction is deferred to the end of the
// firing. Nothing for a stale handle. When it returns, the callback is not
// running on any other thread and never will.
void completion_event_destroy_handle(handle h);

// Unlinks every event of the list; they stay alive, in no list.
void completion_list_clear(completion_list* list);

// The event a live handle names, or null.
completion_event* completion_event_get(handle h);

// Runs body(worker, argument, i) for every i in [0, count) on the
// parallel-for pool together with the calling thread. 1 when it ran inline
// on the calling thread (pool busy, e.g. a dispatch from inside a running
// one; a one-thread pool; fewer than 2 items), 0 when the pool helped.
int parallel_dispatch(void (*body)(u32 worker, void* argument, u32 index), void* argument,
                      u32 count);

// The listener names the engine's buffers use for the same calls.
inline void listener_list_init(completion_list* list, u64 owner) {
    completion_list_init(list, owner);
}
inline void listener_list_destroy(completion_list* list) { completion_list_clear(list); }
inline void listener_list_fire(completion_list* list, u64 result) {
    completion_list_fire_all(list, result);
}
inline handle listener_create(handle* out, completion_callback callback, void* user_data,
                              isl_allocator* allocator = nullptr) {
    *out = completion_event_create(callback, user_data, allocator);
    return *out;
}
inline void listener_attach(completion_list* list, handle h) {
    completion_list_add_handle(list, h);
}
inline void listener_release(handle h) { completion_event_destroy_handle(h); }

}  // namespace vmk
