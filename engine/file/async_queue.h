// Asynchronous I/O queues: one thread per queue performs the opens, creates,
// reads, writes and closes of file objects through a file access, so that no
// game thread blocks on the disk.
//
// Six priority levels; level 0 is served first and, within a level, reads
// put back after a partial step come before new requests. Loose-file reads
// move at most 64 KiB per step, so one big file does not hold up the others.
// Request nodes come from a fixed pool: pushing never allocates (it waits for
// a free node instead).
//
// Status words: kind << 16 | state << 8 | result (file_object.h).
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class isl_file_access;

inline constexpr u32 k_file_async_levels = 6;
inline constexpr u32 k_file_async_step = 65536;  // a loose-file read step
inline constexpr u32 k_file_async_stack = 256 * 1024;
inline constexpr u32 k_file_async_defer_ms = 1000;  // hold-back of preload requests

struct file_async_node {
    file_async_node* next = nullptr;  // list link, under the list's lock
    std::atomic<handle> file{0};
    std::atomic<u32> status{0};
    std::atomic<u32> cancel{0};
    std::atomic<u32> level{0};
};

struct file_async_list {
    file_async_node* head = nullptr;
    file_async_node* tail = nullptr;
    lock_word lock{0};
    std::atomic<u32> count{0};
};

struct file_async_queue {
    handle wake = 0;  // semaphore: one count per queued or re-queued request
    handle thread = 0;
    std::atomic<isl_file_access*>* access_slot = nullptr;  // read again for every request
    file_async_node* nodes = nullptr;
    u32 node_count = 0;
    u32 number = 0;  // n of "vmk::file_async(n)"
    std::atomic<u32> stop{0};
    std::atomic<handle> current{0};  // the handle being served, 0 when idle
    std::atomic<u64> thread_id{0};   // system id of the queue's thread
    critical_section level_lock;     // orders pushes, pops and cancels
    file_async_list free_list;
    file_async_list continued[k_file_async_levels];
    file_async_list requests[k_file_async_levels];
};

// Builds the queue and starts its thread "vmk::file_async(n)" (n counts the
// queues made so far). `access_slot` holds the file access to call; it is
// read again for every request. k_ok, or k_fail (nothing left behind) when
// the count is 0 or a resource cannot be had.
result file_async_queue_init(file_async_queue* queue, std::atomic<isl_file_access*>* access_slot,
                             u32 node_count);

// Queues request `kind` (k_file_kind_*) for the file object `h` at `level`
// (0-5; larger levels are taken as 5), recording the node and the status
// kind << 16 | 0x200 in the object. Waits while every node is in use.
// k_fail, and nothing queued, for a stale handle or a kind outside 1-6.
result file_async_queue_push(file_async_queue* queue, handle h, u32 kind, u32 level);

// Cancels the handle's request: 1 when the handle is stale or has no request
// in this queue; k_fail for a close; otherwise 0. A queued request ends at
// once with result 0x89 (its event signalled, no callback, the file access
// never called); a running one is marked and the call waits until it has
// ended (without its callback; the wait is skipped on the queue's own
// thread); one that is finishing loses its callback.
result file_async_queue_cancel(file_async_queue* queue, handle h);

// The status of the handle's request while it has a node in this queue,
// else the object's last status; 0 for a stale handle.
u32 file_async_queue_status(file_async_queue* queue, handle h);

// The handle being served, 0 when idle.
handle file_async_queue_current(const file_async_queue* queue);

// Stops the queue: its thread serves every request still queued, then ends;
// then the pool, semaphore and lock are released. The object itself stays
// the caller's. Safe on a queue that was never started.
void file_async_queue_stop(file_async_queue* queue);
inline void file_async_queue_destroy(file_async_queue* queue) { file_async_queue_stop(queue); }

}  // namespace vmk
