// The file layer's state in the system context. The file layer lives in the
// engine file library, above the core: the core only holds this state and
// starts and stops the layer through its seam (engine/file/file_service.h).
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

struct file_object;
struct file_callback_record;
struct file_async_queue;
class isl_file_access;

struct file_layer_state {
    // The process's current directory at start-up, '/' separators.
    char current_dir[260]{};
    u32 current_dir_length = 0;

    // The page block: objects, callback records, scratch block.
    u32 object_count = 0;
    void* page_block = nullptr;
    file_object* objects = nullptr;
    file_callback_record* records = nullptr;

    // Free-object ring of object_count + 1 slots.
    file_object** free_ring = nullptr;
    u32 ring_read = 0;
    u32 ring_write = 0;
    u32 ring_count = 0;
    lock_word ring_lock{0};

    // Free callback records: a tagged word (pointer, push counter).
    std::atomic<u64> free_records{0};

    // Callback queue (first in, first out) and its semaphore.
    file_callback_record* callback_head = nullptr;
    file_callback_record* callback_tail = nullptr;
    u32 callback_count = 0;
    lock_word callback_lock{0};
    handle callback_semaphore = 0;
    handle callback_thread = 0;

    // The 64 KB scratch block lent to one decompression at a time.
    std::atomic<void*> scratch{nullptr};

    // File accesses and request queues.
    isl_file_access* default_access = nullptr;      // owned
    isl_file_access* archive_access = nullptr;      // owned
    std::atomic<isl_file_access*> access{nullptr};  // installed loose-file access
    std::atomic<isl_file_access*> archive_access_slot{nullptr};
    std::atomic<file_async_queue*> loose_queue{nullptr};
    std::atomic<file_async_queue*> archive_queue{nullptr};
};

}  // namespace vmk
