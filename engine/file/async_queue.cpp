#include "engine/file/async_queue.h"

#include <cstdio>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/file/file_access.h"
#include "engine/file/file_cache.h"
#include "engine/file/file_object.h"
#include "platform/clock/clock.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

std::atomic<u32> g_queue_numbers{0};

void list_append(file_async_list& list, file_async_node* node) {
    spin_guard hold(list.lock);
    node->next = nullptr;
    if (list.tail != nullptr) {
        list.tail->next = node;
    } else {
        list.head = node;
    }
    list.tail = node;
    list.count.fetch_add(1, std::memory_order_relaxed);
}

file_async_node* list_pop(file_async_list& list) {
    spin_guard hold(list.lock);
    file_async_node* node = list.head;
    if (node == nullptr) {
        return nullptr;
    }
    list.head = node->next;
    if (list.head == nullptr) {
        list.tail = nullptr;
    }
    node->next = nullptr;
    list.count.fetch_sub(1, std::memory_order_relaxed);
    return node;
}

void list_reset(file_async_list& list) {
    list.head = nullptr;
    list.tail = nullptr;
    list.lock.store(0, std::memory_order_relaxed);
    list.count.store(0, std::memory_order_relaxed);
}

// The node a one-based number names, or null.
file_async_node* node_of(file_async_queue* queue, u32 number) {
    if (number == 0 || number > queue->node_count) {
        return nullptr;
    }
    return &queue->nodes[number - 1];
}

u32 node_number(const file_async_queue* queue, const file_async_node* node) {
    return static_cast<u32>(node - queue->nodes) + 1;
}

u64 now_ms() {
    const u64 frequency = platform::clock::frequency();
    if (frequency == 0) {
        return 0;
    }
    return static_cast<u64>(static_cast<unsigned __int128>(platform::clock::now()) * 1000u /
                            frequency);
}

// The result a failure reports: the code the file access left in the object,
// else the default for the operation.
u32 failure(file_object* object, u32 fallback) {
    const u32 code = static_cast<u32>(object->failure_code.load(std::memory_order_acquire)) & 0xFFu;
    return code != 0 ? code : fallback;
}

void drop_callback(file_object* object) {
    rw_write_guard hold(object->lock);
    object->flags.fetch_or(k_file_flag_drop_callback, std::memory_order_acq_rel);
}

// What serving one node came to.
enum class outcome { done, requeue, defer };

struct thread_state {
    u32 credits = 0;  // nodes put back without a wake count of their own
    bool deferring = false;
    u64 deferred_since = 0;
    u32 deferred_in_a_row = 0;  // preloads put back since other work was last seen
};

// Puts a node back: a continued read at the front of its level (behind other
// continued reads), a held-back preload behind its level's new requests.
void requeue(file_async_queue* queue, file_async_node* node, u32 kind, bool at_front) {
    const u32 level = node->level.load(std::memory_order_relaxed);
    critical_section_guard hold(queue->level_lock);
    node->status.store(file_status_make(kind, k_file_state_queued, 0), std::memory_order_release);
    list_append(at_front ? queue->continued[level] : queue->requests[level], node);
}

// One read step: a cache piece, an archive member's whole request, or at
// most 64 KiB of a loose file. Sets `error` or asks for the node to be put back.
outcome read_step(file_object* object, isl_file_access* access, handle h, u32 kind, u32& error) {
    const u32 flags = object->flags.load(std::memory_order_acquire);
    const u64 length = object->request_length;
    const u64 done = object->bytes_done.load(std::memory_order_acquire);
    auto* buffer = static_cast<u8*>(object->request_buffer);
    if ((flags & k_file_flag_read) == 0 || done > length) {
        error = k_file_bad_handle;
        return outcome::done;
    }
    s64 moved;
    u64 wanted;
    if (object->cache_object != nullptr) {
        wanted = length - done;
        moved = filecache_read(object, access, kind == k_file_kind_cache_read);
    } else if (kind == k_file_kind_cache_read) {
        error = k_file_no_cached_data;
        return outcome::done;
    } else if ((flags & k_file_flag_archive) != 0) {
        wanted = length - done;
        moved = access->read_at(h, buffer + done, static_cast<u32>(wanted),
                                object->position.load(std::memory_order_acquire));
        if (moved == k_file_access_cancelled) {
            error = k_file_cancelled;
            drop_callback(object);
            return outcome::done;
        }
    } else {
        const s64 position = object->position.load(std::memory_order_acquire);
        const u64 size = object->size.load(std::memory_order_acquire);
        const u64 left = position >= 0 && static_cast<u64>(position) < size
                             ? size - static_cast<u64>(position)
                             : 0;
        wanted = length - done;
        if (wanted > k_file_async_step) {
            wanted = k_file_async_step;
        }
        if (wanted > left) {
            wanted = left;
        }
        if (wanted == 0) {
            return outcome::done;  // the end of the file, or nothing asked for
        }
        moved = access->read_at(h, buffer + done, static_cast<u32>(wanted), position);
    }
    if (moved < 0 || static_cast<u64>(moved) > wanted) {
        error = failure(object, k_file_read_failed);
        return outcome::done;
    }
    const u64 now_done = done + static_cast<u64>(moved);
    object->bytes_done.store(now_done, std::memory_order_release);
    // A step that moved nothing ends the request: the file is shorter than it was.
    if (moved > 0 && now_done < length &&
        object->position.load(std::memory_order_acquire) <
            static_cast<s64>(object->size.load(std::memory_order_acquire)) &&
        (flags & k_file_flag_archive) == 0) {
        return outcome::requeue;
    }
    return outcome::done;
}

// Serves one node the thread took (state running): done (completed), or to
// be put back (a read with more to go, or a held-back preload).
outcome serve(file_async_queue* queue, file_async_node* node, u32 kind, thread_state& state) {
    const handle h = node->file.load(std::memory_order_relaxed);
    file_object* object = file_object_get(h);
    if (object == nullptr) {
        // The object was released while its request waited.
        node->status.store(file_status_make(kind, k_file_state_finished, k_file_bad_handle),
                           std::memory_order_release);
        return outcome::done;
    }
    if (node->cancel.load(std::memory_order_acquire) != 0) {
        drop_callback(object);
        const u32 status = file_status_make(kind, k_file_state_finished, k_file_cancelled);
        node->status.store(status, std::memory_order_release);
        file_object_complete(object, kind - 1, status);
        return outcome::done;
    }

    // Preload requests wait until the queue has had nothing else for a while.
    const bool deferred =
        (object->flags.load(std::memory_order_acquire) & k_file_flag_preload) != 0;
    if (deferred && queue->stop.load(std::memory_order_acquire) == 0) {
        const u64 now = now_ms();
        if (!state.deferring) {
            state.deferring = true;
            state.deferred_since = now;
            return outcome::defer;
        }
        if (now - state.deferred_since < k_file_async_defer_ms) {
            return outcome::defer;
        }
    }
    if (!deferred) {
        state.deferring = false;
    }

    queue->current.store(h, std::memory_order_release);
    object->failure_code.store(0, std::memory_order_release);
    isl_file_access* access = queue->access_slot != nullptr
                                  ? queue->access_slot->load(std::memory_order_acquire)
                                  : nullptr;
    u32 error = 0;
    outcome result = outcome::done;
    switch (kind) {
        case k_file_kind_open:
            if (access == nullptr) {
                error = k_file_open_failed;
            } else if (deferred && !access->exists(object->path)) {
                error = k_file_missing;
            } else if (!access->open_read(object->path, h)) {
                error = failure(object, k_file_open_failed);
            } else {
                const s64 size = access->size(h);
                if (size < 0) {
                    access->close(h);
                    error = failure(object, k_file_open_failed);
                } else {
                    {
                        rw_write_guard hold(object->lock);
                        object->size.store(static_cast<u64>(size), std::memory_order_release);
                        object->flags.fetch_or(k_file_flag_read, std::memory_order_acq_rel);
                    }
                    if ((object->flags.load(std::memory_order_acquire) & k_file_flag_archive) ==
                        0) {
                        filecache_attach(object);
                    }
                }
            }
            break;
        case k_file_kind_create:
            if (access == nullptr) {
                error = k_file_open_failed;
            } else if (!access->create_write(object->path, h)) {
                error = failure(object, k_file_open_failed);
            } else {
                {
                    rw_write_guard hold(object->lock);
                    object->size.store(0, std::memory_order_release);
                    object->flags.fetch_or(k_file_flag_write, std::memory_order_acq_rel);
                }
                filecache_invalidate(object);
            }
            break;
        case k_file_kind_close: {
            const u32 flags = object->flags.load(std::memory_order_acquire);
            if ((flags & (k_file_flag_read | k_file_flag_write)) != 0) {
                const bool closed = access != nullptr && access->close(h);
                if (!closed && (flags & k_file_flag_write) != 0) {
                    // Data of a written file may not have reached the disk.
                    error = failure(object, k_file_write_failed);
                }
                {
                    rw_write_guard hold(object->lock);
                    object->flags.fetch_and(~(k_file_flag_read | k_file_flag_write),
                                            std::memory_order_acq_rel);
                }
                if ((flags & k_file_flag_archive) == 0) {
                    filecache_detach(object);
                }
            }
            break;  // completing the close returns the object to the pool
        }
        case k_file_kind_read:
        case k_file_kind_cache_read:
            if (access == nullptr) {
                error = k_file_read_failed;
            } else {
                result = read_step(object, access, h, kind, error);
            }
            break;
        case k_file_kind_write: {
            const u32 flags = object->flags.load(std::memory_order_acquire);
            if ((flags & k_file_flag_write) == 0) {
                error = k_file_bad_handle;
            } else if (access == nullptr) {
                error = k_file_write_failed;
            } else {
                const u32 length = object->request_length;
                const s64 written = access->write(h, object->request_buffer, length);
                object->bytes_done.store(written > 0 ? static_cast<u64>(written) : 0,
                                         std::memory_order_release);
                if (written != static_cast<s64>(length)) {
                    error = failure(object, k_file_write_failed);
                }
            }
            break;
        }
        default:
            error = k_file_bad_handle;
            break;
    }
    queue->current.store(0, std::memory_order_release);
    if (result == outcome::requeue) {
        return result;
    }
    if (node->cancel.load(std::memory_order_acquire) != 0) {
        drop_callback(object);
    }
    const u32 status = file_status_make(kind, k_file_state_finished, error);
    node->status.store(status, std::memory_order_release);
    file_object_complete(object, kind - 1, status);
    return outcome::done;
}

u32 file_async_thread(void* argument) {
    auto* queue = static_cast<file_async_queue*>(argument);
    queue->thread_id.store(platform::threads::current_id(), std::memory_order_release);
    thread_state state;
    for (;;) {
        if (state.credits > 0) {
            --state.credits;
        } else if (semaphore_wait(queue->wake, k_infinite) != k_wait_object_0) {
            sleep(1);  // cannot happen while the queue lives; never spin hot
            continue;
        }
        file_async_node* node = nullptr;
        u32 status = 0;
        {
            critical_section_guard hold(queue->level_lock);
            for (u32 level = 0; level < k_file_async_levels && node == nullptr; ++level) {
                node = list_pop(queue->continued[level]);
                if (node == nullptr) {
                    node = list_pop(queue->requests[level]);
                }
            }
            if (node != nullptr) {
                status = node->status.load(std::memory_order_acquire);
                if (file_status_state(status) != k_file_state_cancelled) {
                    status = file_status_make(file_status_kind(status), k_file_state_running, 0);
                    node->status.store(status, std::memory_order_release);
                }
            }
        }
        if (node == nullptr) {
            if (queue->stop.load(std::memory_order_acquire) != 0) {
                break;
            }
            continue;
        }
        const u32 kind = file_status_kind(status);
        if (file_status_state(status) == k_file_state_cancelled) {
            list_append(queue->free_list, node);
            continue;
        }
        const outcome result = serve(queue, node, kind, state);
        if (result == outcome::done) {
            state.deferred_in_a_row = 0;
            list_append(queue->free_list, node);
            continue;
        }
        requeue(queue, node, kind, result == outcome::requeue);
        ++state.credits;
        if (result != outcome::defer) {
            state.deferred_in_a_row = 0;
            continue;
        }
        // Held back. Once every queued node has been put back, wait for
        // other work or the end of the hold rather than spinning.
        if (++state.deferred_in_a_row < state.credits) {
            continue;
        }
        state.deferred_in_a_row = 0;
        const u64 waited = now_ms() - state.deferred_since;
        if (waited < k_file_async_defer_ms &&
            semaphore_wait(queue->wake, static_cast<u32>(k_file_async_defer_ms - waited)) ==
                k_wait_object_0) {
            ++state.credits;
        }
    }
    return 0;
}

}  // namespace

result file_async_queue_init(file_async_queue* queue, std::atomic<isl_file_access*>* access_slot,
                             u32 node_count) {
    if (queue == nullptr || access_slot == nullptr || node_count == 0) {
        return k_fail;
    }
    queue->wake = 0;
    queue->thread = 0;
    queue->nodes = nullptr;
    queue->node_count = 0;
    queue->access_slot = access_slot;
    queue->stop.store(0, std::memory_order_relaxed);
    queue->current.store(0, std::memory_order_relaxed);
    queue->thread_id.store(0, std::memory_order_relaxed);
    list_reset(queue->free_list);
    for (u32 level = 0; level < k_file_async_levels; ++level) {
        list_reset(queue->continued[level]);
        list_reset(queue->requests[level]);
    }
    critical_section_init(queue->level_lock);
    if (semaphore_create(&queue->wake, 0) == 0) {
        critical_section_delete(queue->level_lock);
        return k_fail;
    }
    void* block = system_alloc(sizeof(file_async_node) * static_cast<std::size_t>(node_count),
                               alignof(file_async_node));
    if (block == nullptr) {
        semaphore_destroy(queue->wake);
        queue->wake = 0;
        critical_section_delete(queue->level_lock);
        return k_fail;
    }
    queue->nodes = static_cast<file_async_node*>(block);
    queue->node_count = node_count;
    for (u32 i = 0; i < node_count; ++i) {
        new (&queue->nodes[i]) file_async_node();
        list_append(queue->free_list, &queue->nodes[i]);
    }
    queue->number = g_queue_numbers.fetch_add(1, std::memory_order_relaxed);
    char name[32];
    std::snprintf(name, sizeof(name), "vmk::file_async(%u)", queue->number);
    if (thread(&queue->thread, file_async_thread, queue, name, k_thread_any_processor,
               k_thread_priority_normal, k_file_async_stack) == 0) {
        system_free(queue->nodes);
        queue->nodes = nullptr;
        queue->node_count = 0;
        semaphore_destroy(queue->wake);
        queue->wake = 0;
        critical_section_delete(queue->level_lock);
        return k_fail;
    }
    return k_ok;
}

result file_async_queue_push(file_async_queue* queue, handle h, u32 kind, u32 level) {
    if (queue == nullptr || queue->nodes == nullptr || kind < k_file_kind_open ||
        kind > k_file_kind_cache_read) {
        return k_fail;
    }
    if (level >= k_file_async_levels) {
        level = k_file_async_levels - 1;
    }
    file_object* object = file_object_get(h);
    if (object == nullptr) {
        return k_fail;
    }
    file_async_node* node;
    spin_waiter waiter;
    while ((node = list_pop(queue->free_list)) == nullptr) {
        waiter.spin();
    }
    const u32 status = file_status_make(kind, k_file_state_queued, 0);
    node->file.store(h, std::memory_order_relaxed);
    node->cancel.store(0, std::memory_order_relaxed);
    node->level.store(level, std::memory_order_relaxed);
    node->status.store(status, std::memory_order_release);
    {
        rw_write_guard hold(object->lock);
        object->status.store(status, std::memory_order_release);
        object->queue_node.store(node_number(queue, node), std::memory_order_release);
    }
    {
        critical_section_guard hold(queue->level_lock);
        list_append(queue->requests[level], node);
    }
    semaphore_release(queue->wake, 1);
    return k_ok;
}

result file_async_queue_cancel(file_async_queue* queue, handle h) {
    if (queue == nullptr || queue->nodes == nullptr) {
        return 1;
    }
    file_object* object = file_object_get(h);
    if (object == nullptr) {
        return 1;
    }
    bool wait = false;
    {
        critical_section_guard hold(queue->level_lock);
        const u32 number = object->queue_node.load(std::memory_order_acquire);
        file_async_node* node = node_of(queue, number);
        if (node == nullptr || node->file.load(std::memory_order_acquire) != h) {
            return 1;
        }
        const u32 status = node->status.load(std::memory_order_acquire);
        const u32 kind = file_status_kind(status);
        if (kind == k_file_kind_close) {
            return k_fail;
        }
        switch (file_status_state(status)) {
            case k_file_state_queued: {
                // Ends now; the thread only recycles the node.
                const u32 cancelled =
                    file_status_make(kind, k_file_state_cancelled, k_file_cancelled);
                node->status.store(cancelled, std::memory_order_release);
                {
                    rw_write_guard object_hold(object->lock);
                    object->status.store(cancelled, std::memory_order_release);
                }
                file_object_end(object);
                break;
            }
            case k_file_state_running:
                node->cancel.store(1, std::memory_order_release);
                wait = true;
                break;
            default: {
                node->cancel.store(1, std::memory_order_release);
                rw_write_guard object_hold(object->lock);
                if (object->queue_node.load(std::memory_order_relaxed) == number &&
                    (object->flags.load(std::memory_order_relaxed) & k_file_flag_busy) != 0) {
                    object->flags.fetch_or(k_file_flag_drop_callback, std::memory_order_acq_rel);
                }
                break;
            }
        }
    }
    // The level lock is free again: a running read may need it to put itself
    // back before it sees the cancel.
    if (wait &&
        platform::threads::current_id() != queue->thread_id.load(std::memory_order_acquire)) {
        file_object_wait_event(object);
    }
    return k_ok;
}

u32 file_async_queue_status(file_async_queue* queue, handle h) {
    file_object* object = file_object_get(h);
    if (object == nullptr) {
        return 0;
    }
    if (queue != nullptr && queue->nodes != nullptr) {
        const u32 number = object->queue_node.load(std::memory_order_acquire);
        file_async_node* node = node_of(queue, number);
        if (node != nullptr && node->file.load(std::memory_order_acquire) == h) {
            const u32 status = node->status.load(std::memory_order_acquire);
            if (object->queue_node.load(std::memory_order_acquire) == number) {
                return status;
            }
        }
    }
    return object->status.load(std::memory_order_acquire);
}

handle file_async_queue_current(const file_async_queue* queue) {
    return queue != nullptr ? queue->current.load(std::memory_order_acquire) : 0;
}

void file_async_queue_stop(file_async_queue* queue) {
    if (queue == nullptr || queue->nodes == nullptr) {
        return;
    }
    queue->stop.store(1, std::memory_order_release);
    semaphore_release(queue->wake, 1);
    thread_join(queue->thread);
    queue->thread = 0;
    for (u32 i = 0; i < queue->node_count; ++i) {
        queue->nodes[i].~file_async_node();
    }
    system_free(queue->nodes);
    queue->nodes = nullptr;
    queue->node_count = 0;
    semaphore_destroy(queue->wake);
    queue->wake = 0;
    list_reset(queue->free_list);
    for (u32 level = 0; level < k_file_async_levels; ++level) {
        list_reset(queue->continued[level]);
        list_reset(queue->requests[level]);
    }
    critical_section_delete(queue->level_lock);
}

}  // namespace vmk
