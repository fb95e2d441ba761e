#include "engine/file/completion_event.h"

#include <new>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/parallel_for.h"
#include "engine/core/system.h"
#include "engine/core/thread_number.h"
#include "engine/core/thread_record.h"

namespace vmk {
namespace {

// The global event lock (an owner lock word).
constinit lock_word g_event_lock{0};

void lock_global() {
    spin_waiter waiter;
    while (!owner_try_lock(g_event_lock)) {
        waiter.spin();
    }
}

void unlock_global() { owner_unlock(g_event_lock); }

// The global lock, then the list's lock, each by a try; the global one is let
// go again when the list's is held elsewhere.
void lock_global_and_list(completion_list* list) {
    spin_waiter waiter;
    for (;;) {
        if (owner_try_lock(g_event_lock)) {
            if (owner_try_lock(list->lock)) {
                return;
            }
            owner_unlock(g_event_lock);
        }
        waiter.spin();
    }
}

// The calling thread's engine thread number: unique among live threads, so a
// firing can tell its own thread from every other.
u32 my_thread_id() {
    const u32 n = this_thread().engine_thread_number;
    return n != 0 ? n : thread_number();
}

// Links the event in at the tail; the list's lock is held.
void link_tail(completion_list* list, completion_event* event) {
    event->previous = list->tail;
    event->next = nullptr;
    if (list->tail != nullptr) {
        list->tail->next = event;
    } else {
        list->head = event;
    }
    list->tail = event;
    event->list.store(list, std::memory_order_release);
}

// Unlinks the event from `list`; the list's lock is held and the event is in it.
void unlink(completion_list* list, completion_event* event) {
    if (event->previous != nullptr) {
        event->previous->next = event->next;
    } else {
        list->head = event->next;
    }
    if (event->next != nullptr) {
        event->next->previous = event->previous;
    } else {
        list->tail = event->previous;
    }
    event->previous = nullptr;
    event->next = nullptr;
    event->list.store(nullptr, std::memory_order_release);
}

// Takes the event out of whatever list holds it. The global lock is held, so
// only list-lock-only callers (add, remove, clear) can move it meanwhile: the
// list is read again under its lock.
void leave_list(completion_event* event) {
    for (;;) {
        completion_list* list = event->list.load(std::memory_order_acquire);
        if (list == nullptr) {
            return;
        }
        owner_lock(list->lock);
        const bool still_there = event->list.load(std::memory_order_relaxed) == list;
        if (still_there) {
            unlink(list, event);
        }
        owner_unlock(list->lock);
        if (still_there) {
            return;
        }
    }
}

// Clears the event, unregisters its handle and frees it; the global lock is
// held and the event is not firing.
void free_locked(completion_event* event) {
    event->callback.store(nullptr, std::memory_order_relaxed);
    event->user_data.store(nullptr, std::memory_order_relaxed);
    leave_list(event);
    const handle h = event->h.exchange(0, std::memory_order_relaxed);
    if (h != 0) {
        handle_unregister(h);
    }
    isl_allocator* allocator = event->allocator;
    event->~completion_event();
    allocator->free(event);
}

// Marks the event firing under the global lock. False when it already is:
// that firing has taken (or will take) the callback, so this one has nothing
// to do, and two firings never share one event.
bool mark_firing(completion_event* event) {
    const u32 flags = event->flags.load(std::memory_order_relaxed);
    if ((flags & k_completion_firing) != 0) {
        return false;
    }
    event->flags.store(flags | k_completion_firing, std::memory_order_relaxed);
    return true;
}

// Fires an event this thread has marked firing. The callback runs without any
// lock; whether the event is to be freed is decided under the global lock at
// the end, so a destruction asked for at any moment of the firing (even after
// the callback returned) is carried out, and none is freed under its callback.
void run_firing(completion_event* event, handle h, u64 a, u64 b) {
    const completion_callback callback =
        event->callback.exchange(nullptr, std::memory_order_acq_rel);
    void* const user_data = event->user_data.exchange(nullptr, std::memory_order_acq_rel);
    if (callback != nullptr) {
        event->running_thread.store(my_thread_id(), std::memory_order_release);
        callback(h, a, b, user_data);
        event->running_thread.store(0, std::memory_order_release);
    }
    lock_global();
    const u32 flags = event->flags.load(std::memory_order_relaxed);
    if ((flags & k_completion_destroy_when_done) != 0) {
        event->flags.store(0, std::memory_order_relaxed);
        free_locked(event);
    } else {
        event->flags.store(flags & ~k_completion_firing, std::memory_order_relaxed);
    }
    unlock_global();
}

// Destroys the event with the global lock held: deferred while it fires.
void destroy_locked(completion_event* event) {
    const u32 flags = event->flags.load(std::memory_order_relaxed);
    if ((flags & k_completion_firing) != 0) {
        event->flags.store(flags | k_completion_destroy_when_done, std::memory_order_relaxed);
        return;
    }
    free_locked(event);
}

}  // namespace

completion_event* completion_event_get(handle h) {
    return static_cast<completion_event*>(handle_get(h, k_handle_type_notify));
}

handle completion_event_create(completion_callback callback, void* user_data,
                               isl_allocator* allocator) {
    if (allocator == nullptr) {
        allocator = context().default_allocator;
    }
    void* memory = allocator->allocate(sizeof(completion_event), alignof(completion_event));
    if (memory == nullptr) {
        return 0;
    }
    auto* event = new (memory) completion_event;
    event->allocator = allocator;
    event->callback.store(callback, std::memory_order_relaxed);
    event->user_data.store(user_data, std::memory_order_relaxed);
    // Registration publishes the event; its handle field is written under the
    // global lock so that every reader (all of them take it) sees it set.
    lock_global();
    const handle h = handle_register(event, k_handle_type_notify);
    if (h == 0) {
        free_locked(event);
    } else {
        event->h.store(h, std::memory_order_relaxed);
    }
    unlock_global();
    return h;
}

void completion_list_init(completion_list* list, u64 value_b) {
    list->lock.store(0, std::memory_order_relaxed);
    list->head = nullptr;
    list->tail = nullptr;
    list->value_b = value_b;
}

void completion_list_add(completion_list* list, completion_event* event) {
    if (list == nullptr || event == nullptr) {
        return;
    }
    owner_lock(list->lock);
    const bool free_to_add = event->list.load(std::memory_order_relaxed) == nullptr;
    VMK_ASSERT(free_to_add, "completion event is already in a list");
    if (free_to_add) {
        link_tail(list, event);
    }
    owner_unlock(list->lock);
}

void completion_list_add_handle(completion_list* list, handle h) {
    if (list == nullptr) {
        return;
    }
    lock_global();
    if (completion_event* event = completion_event_get(h)) {
        completion_list_add(list, event);
    }
    unlock_global();
}

void completion_list_remove(completion_list* list, completion_event* event) {
    if (list == nullptr || event == nullptr) {
        return;
    }
    owner_lock(list->lock);
    if (event->list.load(std::memory_order_relaxed) == list) {
        unlink(list, event);
    }
    owner_unlock(list->lock);
}

void completion_list_remove_handle(completion_list* list, handle h) {
    if (list == nullptr) {
        return;
    }
    lock_global();
    if (completion_event* event = completion_event_get(h)) {
        completion_list_remove(list, event);
    }
    unlock_global();
}

void completion_event_fire(handle h, u64 a, u64 b) {
    if (h == 0) {
        return;
    }
    lock_global();
    completion_event* event = completion_event_get(h);
    const bool fire = event != nullptr && mark_firing(event);
    unlock_global();
    if (fire) {
        run_firing(event, h, a, b);
    }
}

void completion_list_fire_all(completion_list* list, u64 a) {
    if (list == nullptr) {
        return;
    }
    for (;;) {
        lock_global_and_list(list);
        completion_event* event = list->head;
        bool fire = false;
        handle h = 0;
        const u64 b = list->value_b;
        if (event != nullptr) {
            fire = mark_firing(event);
            h = event->h.load(std::memory_order_relaxed);
            unlink(list, event);
        }
        owner_unlock(list->lock);
        unlock_global();
        if (event == nullptr) {
            return;
        }
        if (fire) {
            run_firing(event, h, a, b);
        }
    }
}

void completion_event_destroy(completion_event* event) {
    if (event == nullptr) {
        return;
    }
    lock_global();
    destroy_locked(event);
    unlock_global();
}

void completion_event_destroy_handle(handle h) {
    if (h == 0) {
        return;
    }
    const u32 me = my_thread_id();
    spin_waiter waiter;
    for (;;) {
        lock_global();
        completion_event* event = completion_event_get(h);
        if (event == nullptr) {
            unlock_global();
            return;
        }
        const bool firing =
            (event->flags.load(std::memory_order_relaxed) & k_completion_firing) != 0;
        if (firing && event->running_thread.load(std::memory_order_acquire) != me) {
            // Another thread fires it: wait until its callback has returned.
            unlock_global();
            waiter.spin();
            continue;
        }
        destroy_locked(event);
        unlock_global();
        return;
    }
}

void completion_list_clear(completion_list* list) {
    if (list == nullptr) {
        return;
    }
    owner_lock(list->lock);
    completion_event* event = list->head;
    while (event != nullptr) {
        completion_event* next = event->next;
        event->previous = nullptr;
        event->next = nullptr;
        event->list.store(nullptr, std::memory_order_release);
        event = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
    owner_unlock(list->lock);
}

int parallel_dispatch(void (*body)(u32 worker, void* argument, u32 index), void* argument,
                      u32 count) {
    return mt_task_parallel_for(body, argument, count);
}

}  // namespace vmk
