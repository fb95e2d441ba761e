#include "engine/file/file_request.h"

#include <cstring>

#include "engine/core/lock.h"
#include "engine/core/sync.h"
#include "engine/file/archive_access.h"
#include "engine/file/archive_lookup.h"
#include "engine/file/async_queue.h"
#include "engine/file/file_access.h"
#include "engine/file/file_cache.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "platform/files/files.h"

namespace vmk {
namespace {

constexpr u32 k_max_level = 5;
// Folder paths (dir_create, dir_remove) may be longer than file paths.
constexpr std::size_t k_dir_path_bytes = 1040;

u32 flags_of(const file_object* o) { return o->flags.load(std::memory_order_acquire); }
bool is_live(const file_object* o, handle h) {
    return o->own_handle.load(std::memory_order_acquire) == h;
}

bool normalize_file_path(char (&out)[k_path_max], const char* path) {
    return path_normalize_bounded(out, sizeof out, path);
}

u32 clamp_level(u32 priority) { return priority > k_max_level ? k_max_level : priority; }

// The queue that serves requests of `kind` for an object with `flags`.
file_async_queue* serving_queue(u32 flags, u32 kind) {
    const bool archive = (flags & k_file_flag_archive) != 0;
    if (archive &&
        (kind == k_file_kind_open || kind == k_file_kind_read || kind == k_file_kind_cache_read)) {
        return file_archive_queue();
    }
    return file_loose_queue();
}

u32 failure_result(u32 kind) {
    switch (kind) {
        case k_file_kind_read:
            return k_file_read_failed;
        case k_file_kind_write:
            return k_file_write_failed;
        case k_file_kind_cache_read:
            return k_file_no_cached_data;
        default:
            return k_file_open_failed;
    }
}

// Queues a begun request; without a queue (it could not be made at start-up)
// the request fails at once, and a close is done here so the object is not lost.
void submit(file_object* o, handle h, u32 kind, u32 priority, file_async_queue* queue) {
    if (queue != nullptr &&
        succeeded(file_async_queue_push(queue, h, kind, clamp_level(priority)))) {
        return;
    }
    u32 result = failure_result(kind);
    if (kind == k_file_kind_close) {
        isl_file_access* access = file_get_access();
        result = access != nullptr && access->close(h) ? k_file_ok : k_file_bad_handle;
        rw_write_guard g(o->lock);
        o->flags.fetch_and(~(k_file_flag_read | k_file_flag_write), std::memory_order_acq_rel);
    }
    file_object_complete(o, kind - 1, file_status_make(kind, k_file_state_finished, result));
}

void call_back(file_callback callback, handle h, u32 status, void* user_data) {
    if (callback != nullptr) {
        callback(h, status, user_data);
    }
}

result open_async(handle* out, const char* path, file_callback callback, void* user_data,
                  u32 priority, bool checked) {
    if (out != nullptr) {
        *out = 0;
    }
    char normal[k_path_max];
    if (!normalize_file_path(normal, path)) {
        call_back(callback, 0, file_status_make(k_file_kind_open, 1, k_file_open_failed),
                  user_data);
        return k_fail;
    }
    file_object* o = file_object_alloc(normal);
    if (o == nullptr) {
        call_back(callback, 0, file_status_make(k_file_kind_open, 1, k_file_no_object), user_data);
        return k_fail;
    }
    const handle h = o->own_handle.load(std::memory_order_acquire);
    {
        rw_write_guard g(o->lock);
        file_object_set_request_locked(o, k_file_op_open, callback, user_data);
        file_object_begin_locked(o);
    }
    if (out != nullptr) {
        *out = h;
    }
    handle archive = 0;
    u32 entry = 0;
    s32 found = archive_lookup(&archive, &entry, normal);
    if (found == -1) {
        submit(o, h, k_file_kind_open, priority, file_loose_queue());
        return k_ok;
    }
    if (found == 0 && failed(archive_member_bind(o, archive, entry))) {
        found = 1;  // the archive went away meanwhile
    }
    if (found == 0) {
        o->flags.fetch_or(k_file_flag_read, std::memory_order_acq_rel);
        file_object_complete(o, k_file_op_open,
                             file_status_make(k_file_kind_open, k_file_state_finished, k_file_ok));
        return k_ok;
    }
    // An archive covers the path but lacks the member.
    if (out != nullptr) {
        *out = 0;
    }
    const u32 status = file_status_make(k_file_kind_open, k_file_state_finished, k_file_missing);
    {
        rw_write_guard g(o->lock);
        o->status.store(status, std::memory_order_release);
        o->callback = nullptr;
        file_object_end_locked(o);
    }
    call_back(callback, checked ? h : 0, status, user_data);
    file_object_release(o, h);
    return checked ? k_fail : k_ok;
}

// The common part of file_read and file_write.
result request_transfer(handle h, void* buffer, u32 length, file_callback callback, void* user_data,
                        u32 priority, bool write) {
    const u32 kind = write ? k_file_kind_write : k_file_kind_read;
    const u32 mode = write ? k_file_flag_write : k_file_flag_read;
    file_object* o = file_object_get(h);
    u32 refusal = k_file_bad_handle;
    file_async_queue* queue = nullptr;
    if (o != nullptr) {
        rw_write_guard g(o->lock);
        const u32 flags = flags_of(o);
        if (!is_live(o, h) || (flags & mode) == 0) {
            refusal = k_file_bad_handle;
        } else if ((flags & k_file_flag_busy) != 0) {
            refusal = k_file_busy;
        } else if (buffer == nullptr && length != 0) {
            refusal = failure_result(kind);
        } else {
            refusal = k_file_ok;
            o->bytes_done.store(0, std::memory_order_relaxed);
            o->request_length = length;
            o->request_buffer = buffer;
            file_object_set_request_locked(o, write ? k_file_op_write : k_file_op_read, callback,
                                           user_data);
            file_object_begin_locked(o);
            queue = serving_queue(flags, kind);
        }
    }
    if (refusal != k_file_ok) {
        call_back(callback, h, file_status_make(kind, k_file_state_finished, refusal), user_data);
        return k_fail;
    }
    submit(o, h, kind, priority, queue);
    return k_ok;
}

}  // namespace

// ---- asynchronous requests ----------------------------------------------------------

void file_open(handle* out, const char* path, file_callback callback, void* user_data,
               u32 priority) {
    open_async(out, path, callback, user_data, priority, false);
}

result file_open_checked(handle* out, const char* path, file_callback callback, void* user_data,
                         u32 priority) {
    return open_async(out, path, callback, user_data, priority, true);
}

void file_create(handle* out, const char* path, file_callback callback, void* user_data,
                 u32 priority) {
    if (out != nullptr) {
        *out = 0;
    }
    char normal[k_path_max];
    if (!normalize_file_path(normal, path)) {
        call_back(callback, 0, file_status_make(k_file_kind_create, 1, k_file_open_failed),
                  user_data);
        return;
    }
    file_object* o = file_object_alloc(normal);
    if (o == nullptr) {
        call_back(callback, 0, file_status_make(k_file_kind_create, 1, k_file_no_object),
                  user_data);
        return;
    }
    const handle h = o->own_handle.load(std::memory_order_acquire);
    {
        rw_write_guard g(o->lock);
        file_object_set_request_locked(o, k_file_op_create, callback, user_data);
        file_object_begin_locked(o);
    }
    if (out != nullptr) {
        *out = h;
    }
    submit(o, h, k_file_kind_create, priority, file_loose_queue());
}

result file_read(handle h, void* buffer, u32 length, file_callback callback, void* user_data,
                 u32 priority) {
    return request_transfer(h, buffer, length, callback, user_data, priority, false);
}

result file_write(handle h, const void* buffer, u32 length, file_callback callback, void* user_data,
                  u32 priority) {
    // The queue only reads from the buffer of a write.
    return request_transfer(h, const_cast<void*>(buffer), length, callback, user_data, priority,
                            true);
}

result file_close(handle h, file_callback callback, void* user_data, u32 priority) {
    const u32 stale = file_status_make(k_file_kind_close, k_file_state_finished, k_file_bad_handle);
    for (;;) {
        file_object* o = file_wait_idle(h);
        if (o == nullptr) {
            call_back(callback, h, stale, user_data);
            return k_fail;
        }
        bool queued = false;
        {
            rw_write_guard g(o->lock);
            if (!is_live(o, h)) {
                continue;  // gone meanwhile: the next wait reports it stale
            }
            const u32 flags = flags_of(o);
            if ((flags & k_file_flag_busy) != 0) {
                continue;  // another request began meanwhile: wait for it too
            }
            queued = (flags & k_file_flag_archive) == 0 &&
                     (flags & (k_file_flag_read | k_file_flag_write)) != 0;
            file_object_set_request_locked(o, k_file_op_close, callback, user_data);
            file_object_begin_locked(o);
        }
        if (queued) {
            submit(o, h, k_file_kind_close, priority, file_loose_queue());
        } else {
            file_object_complete(
                o, k_file_op_close,
                file_status_make(k_file_kind_close, k_file_state_finished, k_file_ok));
        }
        return k_ok;
    }
}

// ---- waiting, status, cancelling -------------------------------------------------------

u32 file_status(handle h) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return 0;
    }
    const u32 flags = flags_of(o);
    file_async_queue* queue = serving_queue(flags, k_file_kind_read);
    if (queue != nullptr) {
        return file_async_queue_status(queue, h);
    }
    return is_live(o, h) ? o->status.load(std::memory_order_acquire) : 0;
}

result file_wait(handle h) {
    file_object* o = file_object_get(h);
    if (o == nullptr || !is_live(o, h)) {
        return k_fail;
    }
    if ((flags_of(o) & k_file_flag_busy) == 0) {
        return 1;
    }
    file_object_wait_event(o);
    return k_ok;
}

file_object* file_wait_idle(handle h) {
    const bool own_thread_callbacks = file_on_callback_thread();
    for (;;) {
        file_object* o = file_object_get(h);
        if (o == nullptr) {
            return nullptr;
        }
        if ((flags_of(o) & k_file_flag_busy) != 0) {
            file_object_wait_event(o);
        }
        bool wait = false;
        {
            rw_read_guard g(o->lock);
            if (!is_live(o, h)) {
                return nullptr;
            }
            const u32 flags = flags_of(o);
            if ((flags & k_file_flag_busy) != 0) {
                wait = true;  // a new request began meanwhile
            } else if (!file_in_own_callback(h)) {
                // Pending callbacks queue behind the running one on the callback
                // thread: there they cannot be waited for, and once cancelled they
                // are only skipped.
                wait = o->callbacks_running != 0 ||
                       (o->callbacks_pending != 0 && !own_thread_callbacks &&
                        (flags & k_file_flag_cancelled) == 0);
            }
        }
        if (!wait) {
            return o;
        }
        sleep(0);
    }
}

result file_cancel_wait(handle h) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return k_fail;
    }
    {
        // Every request begun so far loses its callback: the one in flight and
        // any whose callback is still queued.
        rw_write_guard g(o->lock);
        if (!is_live(o, h)) {
            return k_fail;
        }
        if ((flags_of(o) & k_file_flag_busy) != 0 && o->operation == k_file_op_close) {
            return k_fail;  // a close runs to its end
        }
        o->cancel_serial = o->request_serial;
        o->flags.fetch_or(k_file_flag_cancelled, std::memory_order_acq_rel);
    }
    for (;;) {
        const u32 flags = flags_of(o);
        if (!is_live(o, h)) {
            return k_fail;
        }
        if ((flags & k_file_flag_busy) == 0) {
            break;
        }
        u32 kind = file_status_kind(o->status.load(std::memory_order_acquire));
        file_async_queue* queue = serving_queue(flags, kind);
        if (queue != nullptr && failed(file_async_queue_cancel(queue, h))) {
            return k_fail;
        }
        if (!is_live(o, h)) {
            return k_fail;
        }
        if ((flags_of(o) & k_file_flag_busy) != 0) {
            sleep(0);
        }
    }
    for (;;) {
        bool wait = false;
        {
            rw_read_guard g(o->lock);
            if (!is_live(o, h)) {
                return k_fail;
            }
            wait = o->callbacks_running != 0 && !file_in_own_callback(h);
        }
        if (!wait) {
            return k_ok;
        }
        sleep(0);
    }
}

u32 file_is_cancelled(handle h) {
    file_object* o = file_object_get(h);
    if (o == nullptr || !is_live(o, h)) {
        return 0;
    }
    return (flags_of(o) & k_file_flag_cancelled) != 0 ? 1 : 0;
}

// ---- synchronous operations ----------------------------------------------------------

void file_open_sync(handle* out, const char* path) {
    if (out == nullptr) {
        return;
    }
    *out = 0;
    char normal[k_path_max];
    if (!normalize_file_path(normal, path)) {
        return;
    }
    file_object* o = file_object_alloc(normal);
    if (o == nullptr) {
        return;
    }
    const handle h = o->own_handle.load(std::memory_order_acquire);
    handle archive = 0;
    u32 entry = 0;
    const s32 found = archive_lookup(&archive, &entry, normal);
    if (found == 0) {
        if (failed(archive_member_bind(o, archive, entry))) {
            file_object_free(o);  // the archive went away meanwhile
            return;
        }
        o->flags.fetch_or(k_file_flag_read, std::memory_order_acq_rel);
        *out = h;
        return;
    }
    isl_file_access* access = file_get_access();
    if (found != -1 || access == nullptr || !access->open_read(normal, h)) {
        file_object_free(o);
        return;
    }
    const s64 size = access->size(h);
    if (size < 0) {
        access->close(h);
        file_object_free(o);
        return;
    }
    {
        rw_write_guard g(o->lock);
        o->size.store(static_cast<u64>(size), std::memory_order_relaxed);
        o->flags.fetch_or(k_file_flag_read, std::memory_order_acq_rel);
    }
    filecache_attach(o);
    *out = h;
}

void file_create_sync(handle* out, const char* path) {
    if (out == nullptr) {
        return;
    }
    *out = 0;
    char normal[k_path_max];
    if (!normalize_file_path(normal, path)) {
        return;
    }
    file_object* o = file_object_alloc(normal);
    if (o == nullptr) {
        return;
    }
    const handle h = o->own_handle.load(std::memory_order_acquire);
    isl_file_access* access = file_get_access();
    if (access == nullptr || !access->create_write(normal, h)) {
        file_object_free(o);
        return;
    }
    {
        rw_write_guard g(o->lock);
        o->size.store(0, std::memory_order_relaxed);
        o->flags.fetch_or(k_file_flag_write, std::memory_order_acq_rel);
    }
    filecache_invalidate(o);
    *out = h;
}

s64 file_read_sync(handle h, void* buffer, u32 length) {
    file_object* o = file_object_get(h);
    if (o == nullptr || !is_live(o, h) || (flags_of(o) & k_file_flag_read) == 0) {
        return -1;
    }
    if ((flags_of(o) & k_file_flag_in_memory) != 0) {
        return archive_member_read_now(h, buffer, length);  // a copy, no queue
    }
    if (failed(file_read(h, buffer, length, nullptr, nullptr, 0))) {
        return -1;
    }
    file_wait(h);
    rw_read_guard g(o->lock);
    if (!is_live(o, h)) {
        return -1;
    }
    const u32 status = o->status.load(std::memory_order_acquire);
    if (file_status_kind(status) != k_file_kind_read || file_status_result(status) != k_file_ok) {
        return -1;
    }
    return static_cast<s64>(o->bytes_done.load(std::memory_order_relaxed));
}

s64 file_write_sync(handle h, const void* buffer, u32 length) {
    file_object* o = file_object_get(h);
    if (o == nullptr || (buffer == nullptr && length != 0)) {
        return -1;
    }
    {
        // The object is busy while the file access writes, so no queued
        // request moves its position meanwhile.
        rw_write_guard g(o->lock);
        const u32 flags = flags_of(o);
        if (!is_live(o, h) || (flags & k_file_flag_write) == 0 || (flags & k_file_flag_busy) != 0) {
            return -1;
        }
        event_reset(o->event);
        o->flags.fetch_or(k_file_flag_busy, std::memory_order_acq_rel);
    }
    isl_file_access* access = file_get_access();
    const s64 written = access != nullptr ? access->write(h, buffer, length) : -1;
    file_object_end(o);
    return written < 0 ? -1 : written;
}

result file_close_sync(handle h) {
    file_object* o = file_wait_idle(h);
    if (o == nullptr) {
        return k_fail;
    }
    const u32 flags = flags_of(o);
    result r = k_ok;
    if ((flags & k_file_flag_archive) == 0) {
        if ((flags & (k_file_flag_read | k_file_flag_write)) != 0) {
            isl_file_access* access = file_get_access();
            if (access == nullptr || !access->close(h)) {
                r = k_fail;
            }
            {
                rw_write_guard g(o->lock);
                if (is_live(o, h)) {
                    o->flags.fetch_and(~(k_file_flag_read | k_file_flag_write),
                                       std::memory_order_acq_rel);
                }
            }
            filecache_detach(o);
        } else {
            r = k_fail;
        }
    }
    file_object_release(o, h);
    return r;
}

s64 file_seek(handle h, s64 offset, bool relative) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return -1;
    }
    // A file open for writing grows as it is written: its bound is its size now.
    s64 written_size = -1;
    if ((flags_of(o) & k_file_flag_write) != 0) {
        isl_file_access* access = file_get_access();
        written_size = access != nullptr ? access->size(h) : -1;
    }
    rw_write_guard g(o->lock);
    const u32 flags = flags_of(o);
    if (!is_live(o, h) || (flags & (k_file_flag_busy | k_file_flag_compressed)) != 0) {
        return -1;
    }
    const s64 stored = static_cast<s64>(o->size.load(std::memory_order_relaxed));
    const s64 size = written_size > stored ? written_size : stored;
    s64 target = offset;
    if (relative) {
        const s64 position = o->position.load(std::memory_order_relaxed);
        // Saturate rather than overflow on absurd offsets.
        if (offset > 0 && position > INT64_MAX - offset) {
            target = INT64_MAX;
        } else {
            target = position + offset;
        }
    }
    if (target < 0) {
        target = 0;
    }
    if (target > size) {
        target = size;
    }
    o->position.store(target, std::memory_order_relaxed);
    return target;
}

s64 file_size(handle h) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return -1;
    }
    u32 flags = 0;
    u64 stored = 0;
    {
        rw_read_guard g(o->lock);
        if (!is_live(o, h)) {
            return -1;
        }
        flags = flags_of(o);
        stored = o->size.load(std::memory_order_relaxed);
    }
    if ((flags & k_file_flag_read) != 0) {
        // A member's size is its unpacked size, from the archive's directory.
        return (flags & k_file_flag_archive) != 0 ? archive_member_size(h)
                                                  : static_cast<s64>(stored);
    }
    if ((flags & k_file_flag_write) != 0) {
        isl_file_access* access = file_get_access();
        return access != nullptr ? access->size(h) : -1;
    }
    return -1;
}

bool file_exists(const char* path) {
    char normal[k_path_max];
    if (!normalize_file_path(normal, path)) {
        return false;
    }
    const s32 found = archive_lookup(nullptr, nullptr, normal);
    if (found == 0) {
        return true;
    }
    if (found != -1) {
        return false;
    }
    isl_file_access* access = file_get_access();
    return access != nullptr && access->exists(normal);
}

bool file_delete(const char* path) {
    char normal[k_path_max];
    if (!normalize_file_path(normal, path)) {
        return false;
    }
    isl_file_access* access = file_get_access();
    return access != nullptr && access->remove(normal);
}

bool dir_create(const char* path) {
    char normal[k_dir_path_bytes];
    if (!path_normalize_bounded(normal, sizeof normal, path) || normal[0] == '\0') {
        return false;
    }
    if (!fs_path_writable(normal)) {
        return false;
    }
    return platform::files::make_directory(normal) ||
           platform::files::last_error() == platform::files::error::exists;
}

bool dir_remove(const char* path) {
    char normal[k_dir_path_bytes];
    if (!path_normalize_bounded(normal, sizeof normal, path) || normal[0] == '\0') {
        return false;
    }
    return fs_remove_directory(normal);
}

}  // namespace vmk
