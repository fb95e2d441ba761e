#include "engine/file/file_object.h"

#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/page.h"
#include "engine/core/sync.h"
#include "engine/core/system.h"
#include "engine/core/tagged_word.h"
#include "engine/core/thread.h"
#include "engine/file/archive_access.h"
#include "engine/file/archive_mount.h"
#include "engine/file/async_queue.h"
#include "engine/file/file_access.h"
#include "engine/file/file_cache.h"
#include "engine/file/file_service.h"
#include "engine/file/file_slots.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "platform/files/files.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

constexpr u32 k_records_per_object = 4;
constexpr std::size_t k_scratch_bytes = 2048 * 32;
constexpr u32 k_queue_extra_nodes = 64;
constexpr u32 k_max_objects = k_handle_max_capacity;
constexpr u32 k_callback_nesting = 16;

file_layer_state& st() { return context().files; }

// The handles whose callbacks the calling thread is running, innermost last.
// A callback may call into the file layer, which may complete another request
// at once and call that one's callback: hence a small stack.
thread_local handle t_running[k_callback_nesting];
thread_local u32 t_running_depth = 0;
thread_local bool t_callback_thread = false;

class callback_scope {
public:
    explicit callback_scope(handle h) {
        if (t_running_depth < k_callback_nesting) {
            t_running[t_running_depth] = h;
        }
        ++t_running_depth;
    }
    ~callback_scope() { --t_running_depth; }
    callback_scope(const callback_scope&) = delete;
    callback_scope& operator=(const callback_scope&) = delete;
};

u64 current_thread_id() { return platform::threads::current_id(); }

// Flag helpers on the atomic flags word (callers hold the writer lock).
void set_flags(file_object* o, u32 bits) { o->flags.fetch_or(bits, std::memory_order_acq_rel); }
void clear_flags(file_object* o, u32 bits) { o->flags.fetch_and(~bits, std::memory_order_acq_rel); }
u32 flags_of(const file_object* o) { return o->flags.load(std::memory_order_acquire); }

// Serial s was cancelled by file_cancel_wait.
bool serial_cancelled(const file_object* o, u32 serial) {
    return static_cast<s32>(serial - o->cancel_serial) <= 0;
}

// ---- callback records: lock-free free stack ---------------------------------

void record_push_free(file_callback_record* record) {
    auto& top = st().free_records;
    u64 old_bits = top.load(std::memory_order_acquire);
    spin_waiter waiter;
    for (;; waiter.spin()) {
        const tagged_word old{old_bits};
        record->free_next.store(old.as<file_callback_record>(), std::memory_order_relaxed);
        const tagged_word next = tagged_word::compose(record, static_cast<u16>(old.tag() + 1));
        if (top.compare_exchange_weak(old_bits, next.bits, std::memory_order_release,
                                      std::memory_order_acquire)) {
            return;
        }
    }
}

file_callback_record* record_pop_free() {
    auto& top = st().free_records;
    u64 old_bits = top.load(std::memory_order_acquire);
    spin_waiter waiter;
    for (;; waiter.spin()) {
        const tagged_word old{old_bits};
        file_callback_record* record = old.as<file_callback_record>();
        if (record == nullptr) {
            return nullptr;
        }
        file_callback_record* next = record->free_next.load(std::memory_order_relaxed);
        const tagged_word replaced = tagged_word::compose(next, old.tag());
        if (top.compare_exchange_weak(old_bits, replaced.bits, std::memory_order_acquire,
                                      std::memory_order_acquire)) {
            return record;
        }
    }
}

// ---- callback queue ---------------------------------------------------------

void callback_queue_append(file_callback_record* record) {
    file_layer_state& s = st();
    record->next = nullptr;
    {
        spin_guard g(s.callback_lock);
        if (s.callback_tail != nullptr) {
            s.callback_tail->next = record;
        } else {
            s.callback_head = record;
        }
        s.callback_tail = record;
        ++s.callback_count;
    }
    semaphore_release(s.callback_semaphore, 1);
}

file_callback_record* callback_queue_take() {
    file_layer_state& s = st();
    spin_waiter waiter;
    for (;;) {
        {
            spin_guard g(s.callback_lock);
            file_callback_record* record = s.callback_head;
            if (record != nullptr) {
                s.callback_head = record->next;
                if (s.callback_head == nullptr) {
                    s.callback_tail = nullptr;
                }
                --s.callback_count;
                record->next = nullptr;
                return record;
            }
        }
        waiter.spin();  // the semaphore ran ahead of the append: it is on its way
    }
}

// ---- releasing objects --------------------------------------------------------

// Returns the object to the ring (the caller has cleared it).
void ring_push(file_object* object) {
    file_layer_state& s = st();
    spin_guard g(s.ring_lock);
    s.free_ring[s.ring_write] = object;
    ++s.ring_count;
    s.ring_write = s.ring_write == s.object_count ? 0 : s.ring_write + 1;
}

// Clears an in-use object under its writer lock (held by the caller). False
// when it was not in use (already returned).
bool clear_for_free(file_object* o) {
    if ((flags_of(o) & k_file_flag_in_use) == 0 &&
        o->own_handle.load(std::memory_order_acquire) == 0) {
        return false;
    }
    o->flags.store(0, std::memory_order_release);
    o->position.store(0, std::memory_order_relaxed);
    o->system_handle.store(k_file_invalid_system_handle, std::memory_order_relaxed);
    file_slot_release(o);  // a file closed without the adapter keeps no slot
    o->data_handle = 0;
    o->bytes_done.store(0, std::memory_order_relaxed);
    const handle h = o->own_handle.load(std::memory_order_relaxed);
    if (h != 0) {
        handle_unregister(h);
        o->queue_node.store(0, std::memory_order_relaxed);
        o->status.store(0, std::memory_order_release);
        o->own_handle.store(0, std::memory_order_release);
        o->cache_object = nullptr;
    }
    o->callback = nullptr;
    o->user_data = nullptr;
    o->callbacks_pending = 0;
    o->callbacks_running = 0;
    o->callback_thread.store(0, std::memory_order_relaxed);
    return true;
}

// Frees the object when it still is the incarnation `h`.
void free_if(file_object* o, handle h) {
    bool freed = false;
    {
        rw_write_guard g(o->lock);
        if (o->own_handle.load(std::memory_order_relaxed) == h) {
            freed = clear_for_free(o);
        }
    }
    if (freed) {
        ring_push(o);
    }
}

// Ends a callback that ran on this thread (open, create, close, cache read).
void finish_running(file_object* o, handle h) {
    bool release = false;
    {
        rw_write_guard g(o->lock);
        if (o->own_handle.load(std::memory_order_relaxed) != h) {
            return;
        }
        if (o->callbacks_running > 0) {
            --o->callbacks_running;
        }
        if (o->callbacks_running == 0) {
            clear_flags(o, k_file_flag_cb_running);
            o->callback_thread.store(0, std::memory_order_relaxed);
        }
        release = (flags_of(o) & k_file_flag_release_after) != 0 && o->callbacks_running == 0 &&
                  o->callbacks_pending == 0;
    }
    if (release) {
        free_if(o, h);
    }
}

void end_locked(file_object* o) {
    o->queue_node.store(0, std::memory_order_release);
    clear_flags(o, k_file_flag_busy);
    event_set(o->event);
}

// ---- the callback thread --------------------------------------------------------

u32 callback_thread_main(void*) {
    file_layer_state& s = st();
    t_callback_thread = true;
    for (;;) {
        semaphore_wait(s.callback_semaphore, k_infinite);
        file_callback_record* record = callback_queue_take();
        const handle h = record->h;
        if (h == 0) {
            return 0;  // the exit request
        }
        file_object* o = file_object_get(h);
        if (o != nullptr) {
            bool live = false;
            bool skip = true;
            {
                rw_write_guard g(o->lock);
                if (o->own_handle.load(std::memory_order_relaxed) == h) {
                    live = true;
                    skip = serial_cancelled(o, record->serial) ||
                           (flags_of(o) & k_file_flag_cancelled) != 0;
                    if (!skip) {
                        ++o->callbacks_running;
                        set_flags(o, k_file_flag_cb_running);
                        o->callback_thread.store(current_thread_id(), std::memory_order_relaxed);
                    }
                }
            }
            if (live && !skip) {
                callback_scope scope(h);
                record->callback(h, record->status, record->user_data);
            }
            if (live) {
                bool release = false;
                {
                    rw_write_guard g(o->lock);
                    if (o->own_handle.load(std::memory_order_relaxed) == h) {
                        if (!skip && o->callbacks_running > 0) {
                            --o->callbacks_running;
                        }
                        if (o->callbacks_running == 0) {
                            clear_flags(o, k_file_flag_cb_running);
                            o->callback_thread.store(0, std::memory_order_relaxed);
                        }
                        if (o->callbacks_pending > 0) {
                            --o->callbacks_pending;
                        }
                        if (o->callbacks_pending == 0) {
                            clear_flags(o, k_file_flag_cb_pending);
                        }
                        release = (flags_of(o) & k_file_flag_release_after) != 0 &&
                                  o->callbacks_running == 0 && o->callbacks_pending == 0;
                    }
                }
                if (release) {
                    free_if(o, h);
                }
            }
        }
        record->callback = nullptr;
        record->user_data = nullptr;
        record_push_free(record);
    }
}

// ---- start-up pieces -------------------------------------------------------------

void capture_current_directory(file_layer_state& s) {
    char dir[k_file_path_bytes]{};
    if (!platform::files::current_directory(dir, sizeof dir)) {
        dir[0] = '\0';  // longer than a path may be: paths relative to it cannot be formed
    }
    dir[k_file_path_bytes - 1] = '\0';
    path_to_slashes(dir);
    std::memcpy(s.current_dir, dir, sizeof dir);
    s.current_dir_length = static_cast<u32>(std::strlen(s.current_dir));
    // Data paths are built under the data root when one was set before the
    // start (the program sets the executable's folder), never under whatever
    // folder the process was started from. A root too long for a start-up
    // folder leaves none (no data path can be formed), never a cut one.
    char root[k_fs_path_max];
    if (fs_get_data_root(root, sizeof root)) {
        path_set_startup_dir(std::strlen(root) < k_file_path_bytes ? root : "");
    } else {
        path_set_startup_dir(s.current_dir);
    }
}

template <typename T>
T* system_new() {
    void* memory = system_alloc(sizeof(T), 16);
    return memory != nullptr ? new (memory) T() : nullptr;
}

template <typename T>
void system_delete(T* object) {
    if (object != nullptr) {
        object->~T();
        system_free(object);
    }
}

file_async_queue* make_queue(std::atomic<isl_file_access*>* slot, u32 nodes) {
    file_async_queue* queue = system_new<file_async_queue>();
    if (queue == nullptr) {
        return nullptr;
    }
    if (failed(file_async_queue_init(queue, slot, nodes))) {
        system_delete(queue);
        return nullptr;
    }
    return queue;
}

void stop_queue(std::atomic<file_async_queue*>& slot) {
    file_async_queue* queue = slot.exchange(nullptr, std::memory_order_acq_rel);
    if (queue != nullptr) {
        file_async_queue_destroy(queue);
        system_delete(queue);
    }
}

void release_memory(file_layer_state& s) {
    if (s.page_block != nullptr) {
        page_free(s.page_block);
    }
    if (s.free_ring != nullptr) {
        system_free(s.free_ring);
    }
    s.page_block = nullptr;
    s.free_ring = nullptr;
    s.objects = nullptr;
    s.records = nullptr;
    s.object_count = 0;
    s.ring_read = s.ring_write = s.ring_count = 0;
    s.free_records.store(0, std::memory_order_release);
    s.callback_head = s.callback_tail = nullptr;
    s.callback_count = 0;
}

// The file layer's seam provider.
class layer_provider final : public file_layer_service {
public:
    result start(u32 object_count, void* argument) override {
        return file_initialize(object_count, argument);
    }
    void stop() override { file_terminate(); }
};
layer_provider g_layer_provider;

}  // namespace

// ---- start-up and shutdown ---------------------------------------------------------

void file_layer_install() { file_layer_seam_install(&g_layer_provider); }

void file_layer_uninstall() {
    if (&file_layer_seam() == &g_layer_provider) {
        file_layer_seam_install(nullptr);
    }
}

bool file_layer_started() { return st().page_block != nullptr; }

result file_initialize(u32 object_count, void* preload_parameter) {
    file_layer_state& s = st();
    if (s.page_block != nullptr || object_count > k_max_objects) {
        return k_fail;
    }

    // 1. The start-up directory and the user folders of this start.
    capture_current_directory(s);
    fs_refresh_user_folders();

    // 2. One page block: objects, callback records, scratch.
    const u64 n = object_count;
    const u64 object_bytes = n * sizeof(file_object);
    const u64 record_bytes = n * k_records_per_object * sizeof(file_callback_record);
    const u64 total = object_bytes + record_bytes + k_scratch_bytes;
    void* block = page_alloc(static_cast<std::size_t>(total));
    auto** ring = static_cast<file_object**>(system_alloc((n + 1) * sizeof(file_object*), 8));
    if (block == nullptr || ring == nullptr) {
        if (block != nullptr) {
            page_free(block);
        }
        if (ring != nullptr) {
            system_free(ring);
        }
        return k_fail;
    }
    s.page_block = block;
    s.free_ring = ring;
    s.object_count = object_count;
    s.ring_read = s.ring_write = s.ring_count = 0;
    auto* bytes = static_cast<unsigned char*>(block);
    s.objects = reinterpret_cast<file_object*>(bytes);
    s.records = reinterpret_cast<file_callback_record*>(bytes + object_bytes);
    void* scratch = bytes + object_bytes + record_bytes;

    // 3. The objects, each with its event (manual reset, signalled).
    for (u32 i = 0; i < object_count; ++i) {
        file_object* o = new (&s.objects[i]) file_object();
        if (event_create(&o->event, 1) == 0) {
            for (u32 j = 0; j < i; ++j) {
                event_destroy(s.objects[j].event);
            }
            release_memory(s);
            return k_fail;
        }
        ring[s.ring_write++] = o;
        ++s.ring_count;
    }
    if (s.ring_write > object_count) {
        s.ring_write = 0;
    }

    // 4. The callback records.
    s.free_records.store(0, std::memory_order_release);
    for (u64 i = 0; i < n * k_records_per_object; ++i) {
        record_push_free(new (&s.records[i]) file_callback_record());
    }

    // 5. The callback semaphore and thread.
    s.callback_head = s.callback_tail = nullptr;
    s.callback_count = 0;
    if (semaphore_create(&s.callback_semaphore, 0) == 0 ||
        thread(&s.callback_thread, callback_thread_main, nullptr, "vmk::file_callback",
               k_thread_any_processor, k_thread_priority_normal, 0) == 0) {
        semaphore_destroy(s.callback_semaphore);
        s.callback_semaphore = 0;
        for (u32 i = 0; i < object_count; ++i) {
            event_destroy(s.objects[i].event);
        }
        release_memory(s);
        return k_fail;
    }

    // 6. The scratch block.
    s.scratch.store(scratch, std::memory_order_release);

    // 7. File accesses and queues; a failed one leaves its pointer null.
    s.default_access = system_new<csl_file_access>();
    s.access.store(s.default_access, std::memory_order_release);
    s.loose_queue.store(make_queue(&s.access, object_count + k_queue_extra_nodes),
                        std::memory_order_release);
    s.archive_access = archive_access_create();  // null when its cache memory cannot be had
    s.archive_access_slot.store(s.archive_access, std::memory_order_release);
    s.archive_queue.store(make_queue(&s.archive_access_slot, object_count + k_queue_extra_nodes),
                          std::memory_order_release);

    // 8. The file-cache preload (no cache is not a failure).
    filecache_set_archive_hooks(archive_mount_preload, archive_destroy_preload);
    filecache_preload_start(preload_parameter);
    return k_ok;
}

void file_terminate() {
    file_layer_state& s = st();
    if (s.page_block == nullptr) {
        return;
    }
    filecache_preload_stop();
    stop_queue(s.archive_queue);
    s.archive_access_slot.store(nullptr, std::memory_order_release);
    system_delete(s.archive_access);
    s.archive_access = nullptr;
    stop_queue(s.loose_queue);

    // The callback thread delivers what is queued, then meets the exit record.
    file_callback_record* exit_record = record_pop_free();
    file_callback_record local_exit;
    if (exit_record == nullptr) {
        exit_record = &local_exit;  // no object, no record: the thread still needs one
    }
    exit_record->h = 0;
    callback_queue_append(exit_record);
    thread_join(s.callback_thread);
    s.callback_thread = 0;
    semaphore_destroy(s.callback_semaphore);
    s.callback_semaphore = 0;

    // Files still open: close them and retire their handles, so that no handle
    // outlives the memory it names.
    isl_file_access* access = s.access.load(std::memory_order_acquire);
    for (u32 i = 0; i < s.object_count; ++i) {
        file_object* o = &s.objects[i];
        const handle h = o->own_handle.load(std::memory_order_acquire);
        if (h == 0) {
            continue;
        }
        const u32 flags = flags_of(o);
        if ((flags & k_file_flag_archive) == 0 &&
            (flags & (k_file_flag_read | k_file_flag_write)) != 0 && access != nullptr) {
            access->close(h);
        }
        rw_write_guard g(o->lock);
        clear_for_free(o);
    }
    s.access.store(nullptr, std::memory_order_release);
    system_delete(s.default_access);
    s.default_access = nullptr;

    for (u32 i = 0; i < s.object_count; ++i) {
        event_destroy(s.objects[i].event);
        s.objects[i].~file_object();
    }
    s.scratch.store(nullptr, std::memory_order_release);
    release_memory(s);
    filecache_release();
}

// ---- objects --------------------------------------------------------------------------

file_object* file_object_alloc(const char* path) {
    file_layer_state& s = st();
    if (s.free_ring == nullptr) {
        return nullptr;
    }
    file_object* o = nullptr;
    {
        spin_guard g(s.ring_lock);
        if (s.ring_count != 0) {
            o = s.free_ring[s.ring_read];
            --s.ring_count;
            s.ring_read = s.ring_read == s.object_count ? 0 : s.ring_read + 1;
        }
    }
    if (o == nullptr) {
        return nullptr;
    }
    handle h = 0;
    {
        rw_write_guard g(o->lock);
        o->system_handle.store(k_file_invalid_system_handle, std::memory_order_relaxed);
        o->position.store(0, std::memory_order_relaxed);
        h = handle_register(o, k_handle_type_file);
        o->own_handle.store(h, std::memory_order_release);
        o->cache_object = nullptr;
        std::memset(o->path, 0, sizeof o->path);
        if (path != nullptr) {
            std::size_t length = 0;
            while (length < k_file_path_bytes - 1 && path[length] != '\0') {
                ++length;
            }
            std::memcpy(o->path, path, length);
        }
        o->request_length = 0;
        o->entry_index = 0;
        o->failure_code.store(0, std::memory_order_relaxed);
        o->data_handle = 0;
        o->entry_offset = 0;
        o->request_buffer = nullptr;
        o->bytes_done.store(0, std::memory_order_relaxed);
        o->size.store(0, std::memory_order_relaxed);
        o->callback = nullptr;
        o->user_data = nullptr;
        o->callback_thread.store(0, std::memory_order_relaxed);
        o->operation = 0;
        o->queue_node.store(0, std::memory_order_relaxed);
        o->status.store(0, std::memory_order_release);
        o->callbacks_pending = 0;
        o->callbacks_running = 0;
        o->request_serial = 0;
        o->cancel_serial = 0;
        o->flags.store(h != 0 ? k_file_flag_in_use : 0, std::memory_order_release);
    }
    if (h == 0) {
        ring_push(o);  // the handle table is full
        return nullptr;
    }
    return o;
}

void file_object_free(file_object* object) {
    if (object == nullptr) {
        return;
    }
    bool freed = false;
    {
        rw_write_guard g(object->lock);
        freed = clear_for_free(object);
    }
    if (freed) {
        ring_push(object);
    }
}

file_object* file_object_get(handle h) {
    if (h == 0) {
        return nullptr;
    }
    return static_cast<file_object*>(handle_get(h, k_handle_type_file));
}

void file_object_release(file_object* object, handle h) {
    if (object == nullptr) {
        return;
    }
    bool release = false;
    {
        rw_write_guard g(object->lock);
        if (object->own_handle.load(std::memory_order_relaxed) != h) {
            return;
        }
        if (object->callbacks_running != 0 || object->callbacks_pending != 0) {
            set_flags(object, k_file_flag_release_after);
        } else {
            release = true;
        }
    }
    if (release) {
        free_if(object, h);
    }
}

bool file_in_own_callback(handle h) {
    const u32 depth = t_running_depth < k_callback_nesting ? t_running_depth : k_callback_nesting;
    for (u32 i = 0; i < depth; ++i) {
        if (t_running[i] == h) {
            return true;
        }
    }
    return false;
}

bool file_on_callback_thread() { return t_callback_thread; }

void file_object_set_request_locked(file_object* o, u32 operation, file_callback callback,
                                    void* user_data) {
    o->operation = operation;
    o->callback = callback;
    o->user_data = user_data;
}

void file_object_begin_locked(file_object* o) {
    ++o->request_serial;
    clear_flags(o, k_file_flag_drop_callback | k_file_flag_cancelled);
    event_reset(o->event);
    set_flags(o, k_file_flag_busy);
}

void file_object_end_locked(file_object* o) { end_locked(o); }

void file_object_set_request(file_object* object, u32 operation, file_callback callback,
                             void* user_data) {
    if (object == nullptr) {
        return;
    }
    rw_write_guard g(object->lock);
    file_object_set_request_locked(object, operation, callback, user_data);
}

void file_object_begin(file_object* object) {
    if (object == nullptr) {
        return;
    }
    rw_write_guard g(object->lock);
    file_object_begin_locked(object);
}

void file_object_end(file_object* object) {
    if (object == nullptr) {
        return;
    }
    rw_write_guard g(object->lock);
    end_locked(object);
}

void file_object_complete(file_object* object, u32 operation, u32 status) {
    if (object == nullptr) {
        return;
    }
    handle h = 0;
    file_callback callback = nullptr;
    void* user_data = nullptr;
    u32 serial = 0;
    const bool deferred = operation == k_file_op_read || operation == k_file_op_write;
    {
        rw_write_guard g(object->lock);
        h = object->own_handle.load(std::memory_order_relaxed);
        if (h == 0) {
            return;  // returned to the pool meanwhile: nothing to complete
        }
        object->status.store(status, std::memory_order_release);
        if (operation == object->operation) {
            callback = object->callback;
            user_data = object->user_data;
        }
        if ((flags_of(object) & k_file_flag_drop_callback) != 0) {
            clear_flags(object, k_file_flag_drop_callback);
            callback = nullptr;
        }
        serial = object->request_serial;
        if (serial_cancelled(object, serial)) {
            callback = nullptr;
        }
        if (callback != nullptr) {
            if (deferred) {
                ++object->callbacks_pending;
                set_flags(object, k_file_flag_cb_pending);
            } else {
                ++object->callbacks_running;
                set_flags(object, k_file_flag_cb_running);
                object->callback_thread.store(current_thread_id(), std::memory_order_relaxed);
            }
        }
        end_locked(object);
    }

    if (callback != nullptr && deferred) {
        // Read and write callbacks go to the callback thread, in completion order.
        file_callback_record* record = record_pop_free();
        while (record == nullptr) {
            sleep(0);  // every record is queued: the callback thread gives one back soon
            record = record_pop_free();
        }
        record->h = h;
        record->status = status;
        record->callback = callback;
        record->user_data = user_data;
        record->serial = serial;
        callback_queue_append(record);
    } else if (callback != nullptr) {
        {
            callback_scope scope(h);
            callback(h, status, user_data);
        }
        finish_running(object, h);
    }
    if (operation == k_file_op_close) {
        file_object_release(object, h);
    }
}

void file_object_wait_event(file_object* object) {
    if (object != nullptr) {
        event_wait(object->event, k_infinite);
    }
}

u32 file_object_busy(file_object* object) {
    if (object == nullptr) {
        return 0;
    }
    return flags_of(object) & k_file_flag_busy;
}

bool file_object_set_path(file_object* object, const char* path) {
    if (object == nullptr) {
        return false;
    }
    rw_write_guard g(object->lock);
    std::memset(object->path, 0, sizeof object->path);
    if (path == nullptr) {
        return true;
    }
    std::size_t length = 0;
    while (length < k_file_path_bytes - 1 && path[length] != '\0') {
        ++length;
    }
    std::memcpy(object->path, path, length);
    return path[length] == '\0';
}

void file_object_attach_entry(file_object* object, handle archive, u32 entry_index) {
    if (object == nullptr) {
        return;
    }
    rw_write_guard g(object->lock);
    object->system_handle.store(static_cast<s64>(archive), std::memory_order_relaxed);
    object->entry_index = entry_index;
    set_flags(object, k_file_flag_archive);
}

// ---- queries by handle --------------------------------------------------------------------

u32 file_kind(handle h) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return 0;
    }
    const u32 flags = flags_of(o);
    if ((flags & k_file_flag_archive) == 0) {
        return 1;
    }
    return (flags & k_file_flag_in_memory) != 0 ? 3 : 2;
}

const char* file_get_path(handle h) {
    file_object* o = file_object_get(h);
    return o != nullptr ? o->path : nullptr;
}

s32 file_get_failure_code(handle h) {
    file_object* o = file_object_get(h);
    return o != nullptr ? o->failure_code.load(std::memory_order_acquire) : 0;
}

void file_set_failure_code(handle h, s32 code) {
    file_object* o = file_object_get(h);
    if (o != nullptr) {
        o->failure_code.store(code, std::memory_order_release);
    }
}

result file_queue_current(file_queue_current_record* record, u32 which_queue) {
    if (record == nullptr) {
        return k_fail;
    }
    std::memset(record, 0, 25);
    file_async_queue* queue = which_queue != 0 ? file_archive_queue() : file_loose_queue();
    if (queue == nullptr) {
        return k_fail;
    }
    const handle h = file_async_queue_current(queue);
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return k_fail;
    }
    rw_read_guard g(o->lock);
    if (o->own_handle.load(std::memory_order_relaxed) != h) {
        return k_fail;
    }
    record->size = o->size.load(std::memory_order_relaxed);
    record->bytes_done = o->bytes_done.load(std::memory_order_relaxed);
    record->status = o->status.load(std::memory_order_acquire);
    record->flags = flags_of(o);
    std::memcpy(record->path, o->path, sizeof record->path);
    return k_ok;
}

// ---- accesses, queues, scratch ---------------------------------------------------------------

isl_file_access* file_get_access() { return st().access.load(std::memory_order_acquire); }

isl_file_access* file_set_access(isl_file_access* access) {
    return st().access.exchange(access, std::memory_order_acq_rel);
}

std::atomic<isl_file_access*>* file_access_slot() { return &st().access; }
std::atomic<isl_file_access*>* file_archive_access_slot() { return &st().archive_access_slot; }

file_async_queue* file_loose_queue() { return st().loose_queue.load(std::memory_order_acquire); }
file_async_queue* file_archive_queue() {
    return st().archive_queue.load(std::memory_order_acquire);
}

void* inflate_scratch_take() { return st().scratch.exchange(nullptr, std::memory_order_acq_rel); }

void inflate_scratch_return(void* block) {
    if (block != nullptr) {
        st().scratch.exchange(block, std::memory_order_acq_rel);
    }
}

}  // namespace vmk
