// Loading archives through the file layer: the asynchronous load steps, the
// file handle's life, and member extraction from the archive file.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/system.h"
#include "engine/file/archive.h"
#include "engine/file/archive_access.h"
#include "engine/file/file_request.h"
#include "engine/file/mount_tree.h"
#include "engine/file/refusal.h"
#include "engine/file/sllz.h"

namespace vmk {
namespace {

inline void* handle_as_user(handle h) { return reinterpret_cast<void*>(static_cast<uintptr_t>(h)); }
inline handle user_as_handle(void* user) {
    return static_cast<handle>(reinterpret_cast<uintptr_t>(user));
}

// Bytes the last request of `file` moved.
u64 bytes_done(handle file) {
    file_object* o = file_object_get(file);
    return o != nullptr ? o->bytes_done.load(std::memory_order_acquire) : 0;
}

constexpr u64 k_read_max = 0xFFFFFFFFu;  // one request moves at most this many bytes

}  // namespace

void csl_archive::refuse(const char* check, u64 offset, u64 size, u32 error) {
    report_refusal(k_parc_what, {check, offset}, size, path_, directory_);
    finish(error);
}

void csl_archive::set_status(u32 status) {
    u32 seen = flags_.load(std::memory_order_relaxed);
    while (!flags_.compare_exchange_weak(seen, (seen & ~k_archive_status_mask) | status,
                                         std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

void csl_archive::close_file() {
    const handle file = file_.exchange(0, std::memory_order_acq_rel);
    if (file == 0) {
        return;
    }
    file_cancel_wait(file);
    archive_access_forget(file);  // its cached blocks must not outlive the handle
    file_close_sync(file);
}

void csl_archive::finish(u32 error) {
    set_load_state(k_archive_load_done);
    if (error != 0) {
        close_file();
        drop_directory();
        set_status(k_archive_status_failed | (error & 0xFFu));
    } else {
        set_status(k_archive_status_loaded);
    }
    // The callback may release the archive: nothing of it is touched after.
    const archive_load_callback callback = callback_;
    void* const user = user_;
    const handle self = handle_;
    const u32 status = flags() & k_archive_status_mask;
    if (callback != nullptr) {
        callback(self, status, user);
    }
}

void csl_archive::load_event(handle file, u32 status, void* user) {
    // The step holds a reference, so the archive outlives it even when the
    // completion callback drops the owner's.
    csl_archive* a = archive_acquire(user_as_handle(user));
    if (a == nullptr) {
        // Released while its open was in flight: nobody else knows the file.
        if (file != 0 && file_status_kind(status) == k_file_kind_open) {
            file_close_sync(file);
        }
        return;
    }
    if (a->load_state() == k_archive_load_opening && file != 0) {
        a->file_.store(file, std::memory_order_release);
    }
    const u32 error = file_status_result(status);
    if (error != 0) {
        a->finish(error);
    } else {
        a->on_load_event(a->load_state(), status);
    }
    a->release();
}

result csl_archive::start_load(const char* path, archive_load_callback callback, void* user,
                               u8 level, isl_allocator* allocator) {
    callback_ = callback;
    user_ = user;
    queue_level_ = (flags() & k_archive_preload) != 0 ? u8{5} : level;
    if (allocator != nullptr) {
        allocator_ = allocator;
    }
    set_load_state(k_archive_load_opening);
    set_status(0);
    handle file = 0;
    const result r = file_open_checked(&file, path, &csl_archive::load_event,
                                       handle_as_user(handle_), queue_level_);
    // A refused open has called back already (and ended the load).
    return failed(r) ? k_fail : k_ok;
}

// ---- the in-memory class ----

void csl_archive_on_memory::on_load_event(u8 state, u32) {
    if (state == k_archive_load_opening) {
        const s64 size = vmk::file_size(file_);
        if (size < static_cast<s64>(k_parc_header_bytes)) {
            refuse("shorter than the header", 0, size > 0 ? static_cast<u64>(size) : 0,
                   k_archive_error_format);
            return;
        }
        if (static_cast<u64>(size) > k_read_max) {
            refuse("larger than one read", 0, static_cast<u64>(size), k_archive_error_memory);
            return;
        }
        void* block = block_allocator()->allocate(static_cast<std::size_t>(size), 16);
        if (block == nullptr) {
            finish(k_archive_error_memory);
            return;
        }
        drop_directory();
        directory_ = block;
        block_size_ = static_cast<std::size_t>(size);
        archive_size_ = static_cast<u64>(size);
        add_flags(k_archive_owns_directory);
        set_load_state(k_archive_load_rest);
        // A refusal calls back with its error and so ends the load.
        file_read(file_, block, static_cast<u32>(size), &csl_archive::load_event,
                  handle_as_user(handle_), queue_level_);
        return;
    }
    if (state == k_archive_load_rest) {
        const u64 got = bytes_done(file_);
        close_file();
        void* const block = directory_;
        const std::size_t size = block_size_;
        if (got != size) {
            refuse("the file ended before its size", got, size, k_archive_error_format);
            return;
        }
        directory_ = nullptr;  // prepare takes it back
        if (failed(prepare(block, size, size))) {
            directory_ = block;
            finish(k_archive_error_format);
            return;
        }
        finish_mounted();
    }
}

void csl_archive::finish_mounted() {
    if ((flags() & k_archive_no_mount) == 0) {
        mount_components folder;
        char key[k_parc_name_bytes];
        if (failed(mount_path_split(key, folder, path_)) || failed(mount(folder))) {
            finish(k_archive_error_mount);
            return;
        }
    }
    finish(0);
}

// ---- the standard and compact classes ----

void csl_archive_standard::on_load_event(u8 state, u32) {
    if (state == k_archive_load_opening) {
        const s64 size = vmk::file_size(file_);
        if (size < static_cast<s64>(k_parc_header_bytes)) {
            refuse("shorter than the header", 0, size > 0 ? static_cast<u64>(size) : 0,
                   k_archive_error_format);
            return;
        }
        archive_size_ = static_cast<u64>(size);
        void* block = block_allocator()->allocate(k_parc_first_read, 16);
        if (block == nullptr) {
            finish(k_archive_error_memory);
            return;
        }
        drop_directory();
        directory_ = block;
        block_size_ = k_parc_first_read;
        add_flags(k_archive_owns_directory);
        set_load_state(k_archive_load_header);
        // A valid archive may be shorter than the first block.
        const u32 first = static_cast<u32>(std::min<u64>(k_parc_first_read, archive_size_));
        file_read(file_, block, first, &csl_archive::load_event, handle_as_user(handle_),
                  queue_level_);
        return;
    }
    if (state == k_archive_load_header) {
        const u64 got = bytes_done(file_);
        const u64 wanted = std::min<u64>(k_parc_first_read, archive_size_);
        const u64 size = got == wanted ? parc_directory_size(directory_, got) : 0;
        if (got != wanted) {
            refuse("the file ended before its size", got, archive_size_, k_archive_error_format);
            return;
        }
        if (size == 0) {
            refuse("no PARC magic", 0, archive_size_, k_archive_error_format);
            return;
        }
        if (size > archive_size_) {
            refuse("directory counts larger than the archive", k_parc_folder_count, archive_size_,
                   k_archive_error_format);
            return;
        }
        if (size > k_read_max) {
            refuse("directory larger than one read", k_parc_folder_count, archive_size_,
                   k_archive_error_format);
            return;
        }
        if (size != block_size_) {
            void* moved = block_allocator()->reallocate(directory_, size, 16);
            if (moved == nullptr) {
                finish(k_archive_error_memory);
                return;
            }
            directory_ = moved;
            block_size_ = size;
        }
        if (size > got) {
            set_load_state(k_archive_load_rest);
            file_read(file_, static_cast<u8*>(directory_) + got, static_cast<u32>(size - got),
                      &csl_archive::load_event, handle_as_user(handle_), queue_level_);
            return;
        }
        finish_load();
        return;
    }
    if (state == k_archive_load_rest) {
        const u64 got = bytes_done(file_);
        if (got != block_size_ - k_parc_first_read) {
            refuse("the file ended before its size", k_parc_first_read + got, archive_size_,
                   k_archive_error_format);
            return;
        }
        finish_load();
    }
}

void csl_archive_standard::finish_load() {
    void* const block = directory_;
    const std::size_t size = block_size_;
    directory_ = nullptr;  // prepare takes it back
    if (failed(prepare(block, size, archive_size_))) {
        directory_ = block;
        block_size_ = size;
        finish(k_archive_error_format);
        return;
    }
    finish_mounted();
}

void csl_archive_compact::finish_load() {
    void* const block = directory_;
    const std::size_t size = block_size_;
    directory_ = nullptr;
    if (failed(prepare(block, size, archive_size_))) {
        directory_ = block;
        block_size_ = size;
        finish(k_archive_error_format);
        return;
    }
    // Shrink the block to the compact directory and move its addresses.
    const std::size_t resident = tables_.resident_size;
    if (resident < block_size_) {
        void* moved = block_allocator()->reallocate(directory_, resident, 16);
        if (moved != nullptr) {
            parc_relocate(&tables_, moved, true);
            directory_ = moved;
            block_size_ = resident;
        }
    }
    finish_mounted();
}

u64 csl_archive_standard::extract(u32 index, void* buffer, u64 size) {
    member_info m;
    if (failed(member(index, &m)) || buffer == nullptr) {
        return 0;
    }
    // The member is read through a file object bound to it, on the normal
    // member read path.
    const u64 n = std::min<u64>(size, m.size);
    char pseudo[k_file_path_bytes];
    std::snprintf(pseudo, sizeof pseudo, "%s/extract[%u]", key(), index);
    file_object* o = file_object_alloc(pseudo);
    if (o == nullptr) {
        return 0;
    }
    const handle h = o->own_handle.load(std::memory_order_acquire);
    if (failed(archive_member_bind(o, handle_, index))) {
        file_object_free(o);
        return 0;
    }
    o->flags.fetch_or(k_file_flag_read, std::memory_order_acq_rel);
    const s64 got = file_read_sync(h, buffer, static_cast<u32>(n));
    file_close_sync(h);
    return got == static_cast<s64>(n) ? n : 0;
}

}  // namespace vmk
