#include "src/file/file_manager.h"

#include <bit>
#include <cstring>
#include <new>

#include "engine/core/assert.h"
#include "engine/core/timer.h"
#include "engine/file/archive.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "src/file/file_base.h"
#include "src/file/file_services.h"
#include "src/memory/alloc.h"

using vmk::handle;
using vmk::s32;
using vmk::s64;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr u32 k_priority = 0;          // queue level of every request
constexpr u32 k_path_max_chars = 259;  // what the file layer accepts
constexpr s32 k_boost_step_limit = 0x7FFFFFFF;
constexpr int k_continue = -1;  // StepOnce: the next state runs in the same call

// Progress of the archive-directory size query (FileRequest::dir_phase).
enum : u8 {
    k_dir_open_pending = 0,
    k_dir_opened = 1,
    k_dir_read_pending = 2,
    k_dir_read_done = 3,
    k_dir_close_pending = 4,
    k_dir_closed = 5,
};

std::atomic<CFileManager*> g_instance{nullptr};

bool status_ok(u32 status) { return vmk::file_status_result(status) == vmk::k_file_ok; }

// Moves the state from the pending value an engine callback answers.
void advance(FileRequest* r, s32 from, s32 to) {
    s32 expected = from;
    r->state.compare_exchange_strong(expected, to, std::memory_order_acq_rel,
                                     std::memory_order_acquire);
}

// A failed transfer moved nothing and marks the request.
void record_failure(FileRequest* r) {
    r->transferred.store(0, std::memory_order_relaxed);
    r->io_error.store(1, std::memory_order_relaxed);
}

// A finished transfer moved the whole size, a failed one nothing; true on success.
bool record_transfer(FileRequest* r, u32 status) {
    if (!status_ok(status)) {
        record_failure(r);
        return false;
    }
    r->transferred.store(r->size, std::memory_order_relaxed);
    return true;
}

// Keeps the handle an open answered with; a failed open or a null handle marks the request.
void record_open(FileRequest* r, handle h, u32 status) {
    r->handle.store(h, std::memory_order_relaxed);
    if (!status_ok(status) || h == 0) {
        r->io_error.store(1, std::memory_order_relaxed);
    }
}

// Engine callbacks: the slot is the user data. Each writes the handle, the
// count and the error mark first, then moves the state (release).
void on_open(handle h, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    record_open(r, h, status);
    advance(r, FILE_REQ_OPEN_PENDING, FILE_REQ_OPENED);
}

void on_dir_open(handle h, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    record_open(r, h, status);
    advance(r, FILE_REQ_DIR_OPEN_PENDING, FILE_REQ_DIR_OPENED);
}

void on_create(handle h, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    record_open(r, h, status);
    advance(r, FILE_REQ_WRITE_OPEN_PENDING, FILE_REQ_WRITE_OPENED);
}

// Lets a data file look at its bytes on the thread that finished the read.
void notify_read_done(FileRequest* r, handle h) {
    if (r->callback == &CFileBase::OnRequestDone && r->user_data != nullptr) {
        auto* file = static_cast<CFileBase*>(r->user_data);
        // The hook sees how many bytes its block holds (the completion stores
        // the same count again); the file's own size may differ by now.
        file->size = r->transferred.load(std::memory_order_relaxed);
        file->OnReadDone(h);
    }
}

void on_read(handle h, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    if (record_transfer(r, status)) {
        notify_read_done(r, h);
    }
    advance(r, FILE_REQ_READ_PENDING, FILE_REQ_READ_DONE);
}

void on_dir_read(handle, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    record_transfer(r, status);
    advance(r, FILE_REQ_DIR_READ_PENDING, FILE_REQ_DIR_READ_DONE);
}

void on_write(handle, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    record_transfer(r, status);
    advance(r, FILE_REQ_WRITE_PENDING, FILE_REQ_WRITE_CLOSE);
}

void on_close(handle, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    if (!status_ok(status)) {
        record_failure(r);
    }
    advance(r, FILE_REQ_CLOSE_PENDING, FILE_REQ_CLOSED);
}

// The three steps of the directory-size query move dir_phase instead.
void advance_phase(FileRequest* r, u8 from, u8 to) {
    u8 expected = from;
    r->dir_phase.compare_exchange_strong(expected, to, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

void on_dir_size_open(handle h, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    record_open(r, h, status);
    advance_phase(r, k_dir_open_pending, k_dir_opened);
}

void on_dir_size_read(handle, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    if (!status_ok(status)) {
        r->io_error.store(1, std::memory_order_relaxed);
    }
    advance_phase(r, k_dir_read_pending, k_dir_read_done);
}

void on_dir_size_close(handle, u32 status, void* user) {
    auto* r = static_cast<FileRequest*>(user);
    if (!status_ok(status)) {
        r->io_error.store(1, std::memory_order_relaxed);
    }
    advance_phase(r, k_dir_close_pending, k_dir_closed);
}

void set_state(FileRequest& r, s32 state) { r.state.store(state, std::memory_order_release); }

bool cancelled(const FileRequest& r) { return r.cancel.load(std::memory_order_acquire) != 0; }

// True when a block of `size` bytes could ever be had from the heap's area 0.
bool heap_can_ever_hold(int heap, u64 size) {
    mem_area_info info{};
    if (!mem_get_area_info(heap, 0, info) || info.start == nullptr) {
        return false;
    }
    const auto* start = static_cast<const char*>(info.start);
    const auto* end = static_cast<const char*>(info.end);
    return end > start && size < static_cast<u64>(end - start);
}

// The heap-selection push of an allocation, popped on every path.
class heap_selection {
public:
    heap_selection(int heap, u32 flags) { mem_push_heap(heap, 0, flags); }
    ~heap_selection() { mem_pop_heap(); }
    heap_selection(const heap_selection&) = delete;
    heap_selection& operator=(const heap_selection&) = delete;
};

}  // namespace

// ---- creation ---------------------------------------------------------------------

CFileManager::CFileManager(u32 count) : slot_count(count), mask_word_count(count / 64 + 1) {
    vmk::critical_section_init(enqueue_lock);
}

CFileManager::~CFileManager() {
    if (slots != nullptr && IsBusy() != 0) {
        // No engine callback may reach a freed slot: end what is in flight.
        CancelAll();
        WaitAll();
    }
    delete[] slots;
    delete[] busy_mask;
    vmk::critical_section_delete(enqueue_lock);
}

CFileManager* CFileManager::Create(u32 count) {
    if (count == 0 || count > 0xFFFFu || g_instance.load(std::memory_order_acquire) != nullptr) {
        return nullptr;
    }
    heap_selection selection(k_heap_instance, 0);
    auto* m = new (std::nothrow) CFileManager(count);
    if (m == nullptr) {
        return nullptr;
    }
    m->slots = new (std::nothrow) FileRequest[count];
    m->busy_mask = new (std::nothrow) std::atomic<u64>[m->mask_word_count];
    if (m->slots == nullptr || m->busy_mask == nullptr) {
        delete m;
        return nullptr;
    }
    m->Reset();
    CFileManager* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, m, std::memory_order_acq_rel)) {
        delete m;
        return nullptr;
    }
    return m;
}

void CFileManager::Destroy() {
    CFileManager* m = g_instance.load(std::memory_order_acquire);
    delete m;
    g_instance.store(nullptr, std::memory_order_release);
}

CFileManager* CFileManager::Get() { return g_instance.load(std::memory_order_acquire); }

void CFileManager::ClearSlot(FileRequest& r) {
    r.state.store(FILE_REQ_FREE, std::memory_order_relaxed);
    r.handle.store(0, std::memory_order_relaxed);
    r.source_kind = FILE_SOURCE_NONE;
    r.write = 0;
    r.archive_directory = 0;
    r.cancel.store(0, std::memory_order_relaxed);
    r.keep_open_on_cancel = 0;
    r.heap_flags = 0;
    r.synchronous = 0;
    r.buffer_slot = nullptr;
    r.heap_id = 0;
    r.allocate_unchecked = 0;
    r.size = 0;
    r.transferred.store(0, std::memory_order_relaxed);
    r.buffer = nullptr;
    r.callback = nullptr;
    r.user_data = nullptr;
    r.path[0] = '\0';
    r.io_error.store(0, std::memory_order_relaxed);
    r.dir_phase.store(0, std::memory_order_relaxed);
    r.path_refused = 0;
    r.handle_held = 0;
    r.capacity = 0;
}

void CFileManager::Reset() {
    enqueue_position.store(0, std::memory_order_relaxed);
    serve_position.store(0, std::memory_order_relaxed);
    force_synchronous.store(0, std::memory_order_relaxed);
    stay_on_pending.store(0, std::memory_order_relaxed);
    stop_after_step.store(0, std::memory_order_relaxed);
    time_budget.store(16, std::memory_order_relaxed);
    default_step_limit = 0xFFFF;
    step_limit.store(0xFFFF, std::memory_order_relaxed);
    for (u32 i = 0; i < slot_count; ++i) {
        ClearSlot(slots[i]);
        std::memset(slots[i].path, 0, sizeof slots[i].path);
        slots[i].slot_index = static_cast<u16>(i);
    }
    for (u32 i = 0; i < mask_word_count; ++i) {
        busy_mask[i].store(0, std::memory_order_release);
    }
}

// ---- queuing ----------------------------------------------------------------------

void CFileManager::SetBusy(u16 slot) {
    busy_mask[slot / 64].fetch_or(u64{1} << (slot % 64), std::memory_order_acq_rel);
}

void CFileManager::ClearBusy(u16 slot) {
    busy_mask[slot / 64].fetch_and(~(u64{1} << (slot % 64)), std::memory_order_acq_rel);
}

FileRequest* CFileManager::Take(const char* path, void* buffer, u32 size, FileCompletionFn callback,
                                void* user_data, u8 synchronous) {
    const u16 position = enqueue_position.load(std::memory_order_relaxed);
    FileRequest& r = slots[position];
    if (r.state.load(std::memory_order_acquire) != FILE_REQ_FREE) {
        VMK_ASSERT(false, "file request ring is full");
        return nullptr;
    }
    const u16 index = r.slot_index;
    ClearSlot(r);
    r.slot_index = index;
    r.synchronous = synchronous;
    r.size = size;
    r.capacity = size;
    r.buffer = buffer;
    r.callback = callback;
    r.user_data = user_data;
    // Bounded copy: a path the file layer would refuse fails the request.
    if (path == nullptr) {
        r.path_refused = 1;
    } else {
        std::size_t length = 0;
        while (length <= k_path_max_chars && path[length] != '\0') {
            ++length;
        }
        if (length > k_path_max_chars) {
            r.path_refused = 1;
            length = k_path_max_chars;
        }
        std::memcpy(r.path, path, length);
        r.path[length] = '\0';
    }
    return &r;
}

u16 CFileManager::Publish(FileRequest& r, s32 state) {
    const u16 position = r.slot_index;
    SetBusy(position);
    set_state(r, state);
    enqueue_position.store(static_cast<u16>((position + 1u) % slot_count),
                           std::memory_order_release);
    return position;
}

u16 CFileManager::Enqueue(const char* path, void* buffer, u32 size, FileCompletionFn callback,
                          void* user_data, u8 synchronous, void** buffer_slot, vmk::s8 heap_id,
                          u8 heap_flags, u8 archive_directory, u8 write, u8 allocate_unchecked,
                          u8 keep_open_on_cancel) {
    const u8 sync = force_synchronous.load(std::memory_order_relaxed) != 0 ? 1 : synchronous;
    vmk::critical_section_guard guard(enqueue_lock);
    FileRequest* r = Take(path, buffer, size, callback, user_data, sync);
    if (r == nullptr) {
        return FILE_REQUEST_NONE;
    }
    r->buffer_slot = buffer_slot;
    r->heap_id = heap_id;
    r->heap_flags = heap_flags;
    r->archive_directory = archive_directory;
    r->write = write;
    r->allocate_unchecked = allocate_unchecked;
    r->keep_open_on_cancel = keep_open_on_cancel;
    return Publish(*r, FILE_REQ_QUEUED);
}

// Takes the lock as well: positions are shared with Enqueue on other threads.
u16 CFileManager::EnqueueLoaded(const char* path, void* buffer, u32 size, FileCompletionFn callback,
                                void* user_data) {
    vmk::critical_section_guard guard(enqueue_lock);
    FileRequest* r = Take(path, buffer, size, callback, user_data, 1);
    return r == nullptr ? FILE_REQUEST_NONE : Publish(*r, FILE_REQ_LOADED);
}

// ---- stepping ---------------------------------------------------------------------

int CFileManager::Finish(FileRequest& r) {
    set_state(r, FILE_REQ_FINISHING);
    if (r.callback != nullptr) {
        r.callback(r.user_data, r.size, 1, r.handle.load(std::memory_order_relaxed), r.source_kind);
    }
    set_state(r, FILE_REQ_DONE);
    ClearBusy(r.slot_index);
    return FILE_STEP_FINISHED;
}

int CFileManager::Fail(FileRequest& r) {
    const handle h = r.handle.load(std::memory_order_relaxed);
    if (r.handle_held != 0) {
        // Nothing of the request may call back into the slot afterwards.
        vmk::file_cancel_wait(h);
        vmk::file_close_sync(h);
        r.handle_held = 0;
    }
    set_state(r, FILE_REQ_FINISHING);
    if (r.callback != nullptr) {
        r.callback(r.user_data, 0, 0, h, r.source_kind);
    }
    set_state(r, FILE_REQ_DONE);
    ClearBusy(r.slot_index);
    r.cancel.store(0, std::memory_order_relaxed);
    return FILE_STEP_FINISHED;
}

int CFileManager::Close(FileRequest& r, bool* go_on) {
    const handle h = r.handle.load(std::memory_order_relaxed);
    if (r.synchronous == 0) {
        if (r.handle_held != 0) {
            r.handle_held = 0;
            set_state(r, FILE_REQ_CLOSE_PENDING);
            vmk::file_close(h, &on_close, &r, k_priority);
        } else {
            set_state(r, FILE_REQ_CLOSED);
        }
        return FILE_STEP_PENDING;
    }
    if (r.handle_held != 0) {
        r.handle_held = 0;
        if (vmk::failed(vmk::file_close_sync(h))) {
            r.io_error.store(1, std::memory_order_relaxed);
        }
    }
    set_state(r, FILE_REQ_CLOSED);
    *go_on = true;
    return k_continue;
}

int CFileManager::StepRead(FileRequest& r, bool* go_on) {
    if (cancelled(r)) {
        return Close(r, go_on);
    }
    const handle h = r.handle.load(std::memory_order_relaxed);
    const s64 file_size = vmk::file_size(h);
    if (file_size < 0) {
        r.io_error.store(1, std::memory_order_relaxed);
        return Close(r, go_on);
    }
    r.transferred.store(file_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(file_size),
                        std::memory_order_relaxed);
    if (r.buffer_slot != nullptr) {
        if (file_size >= s64{0xFFFFFFFF}) {
            r.io_error.store(1, std::memory_order_relaxed);  // too large to load
            return Close(r, go_on);
        }
        if (static_cast<u64>(file_size) < r.size) {
            r.size = static_cast<u32>(file_size);
        }
        if (r.size == 0) {
            return Close(r, go_on);  // an empty file allocates nothing
        }
        if (r.allocate_unchecked == 0 && file_services()->MeshBuilderHasPending()) {
            return FILE_STEP_PENDING;
        }
        void* block = nullptr;
        bool never_fits = false;
        {
            heap_selection selection(r.heap_id, r.heap_flags);
            never_fits = !heap_can_ever_hold(mem_current_heap(), r.size);
            if (never_fits) {
                r.io_error.store(1, std::memory_order_relaxed);  // the heap can never hold it
            } else if (mem_can_alloc(r.size) == 0) {
                return FILE_STEP_PENDING;  // tried again at the next step
            } else {
                block = mem_alloc(r.size, FILE_MANAGER_TAG, FILE_MANAGER_LINE_READ);
            }
        }
        if (never_fits) {
            return Close(r, go_on);
        }
        if (block == nullptr) {
            return FILE_STEP_PENDING;
        }
        *r.buffer_slot = block;
        r.buffer = block;
    } else {
        if (static_cast<u64>(file_size) < r.size) {
            r.size = static_cast<u32>(file_size);  // the bytes there are to read
        }
        if (r.size == 0) {
            return Close(r, go_on);
        }
        if (r.buffer == nullptr) {
            r.io_error.store(1, std::memory_order_relaxed);
            return Close(r, go_on);
        }
    }
    if (r.synchronous == 0) {
        set_state(r, FILE_REQ_READ_PENDING);
        vmk::file_read(h, r.buffer, r.size, &on_read, &r, k_priority);
        return FILE_STEP_PENDING;
    }
    set_state(r, FILE_REQ_READ_DONE);
    const s64 got = vmk::file_read_sync(h, r.buffer, r.size);
    if (got != static_cast<s64>(r.size)) {
        r.transferred.store(0, std::memory_order_relaxed);
        r.io_error.store(1, std::memory_order_relaxed);
    } else {
        notify_read_done(&r, h);
    }
    return Close(r, go_on);
}

int CFileManager::StepDirSize(FileRequest& r) {
    const u8 phase = r.dir_phase.load(std::memory_order_acquire);
    if (phase == k_dir_close_pending) {
        return FILE_STEP_PENDING;  // a close cannot be cancelled: wait for it
    }
    if (cancelled(r)) {
        return Fail(r);
    }
    const handle h = r.handle.load(std::memory_order_relaxed);
    switch (phase) {
        case k_dir_opened: {
            if (r.io_error.load(std::memory_order_relaxed) != 0 || h == 0) {
                return Fail(r);
            }
            const s64 file_size = vmk::file_size(h);
            if (file_size < 32) {
                return Fail(r);  // no room for an archive header
            }
            r.transferred.store(file_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(file_size),
                                std::memory_order_relaxed);
            r.dir_phase.store(k_dir_read_pending, std::memory_order_release);
            vmk::file_read(h, r.header, sizeof r.header, &on_dir_size_read, &r, k_priority);
            return FILE_STEP_PENDING;
        }
        case k_dir_read_done:
            if (r.io_error.load(std::memory_order_relaxed) != 0) {
                return Fail(r);
            }
            r.handle_held = 0;
            r.dir_phase.store(k_dir_close_pending, std::memory_order_release);
            vmk::file_close(h, &on_dir_size_close, &r, k_priority);
            return FILE_STEP_PENDING;
        case k_dir_closed: {
            const u64 directory = vmk::parc_directory_size(r.header, sizeof r.header);
            const u64 file_size = r.transferred.load(std::memory_order_relaxed);
            if (r.io_error.load(std::memory_order_relaxed) != 0 || directory == 0 ||
                directory > file_size) {
                return Fail(r);  // no archive, or a directory past the end of the file
            }
            r.size = static_cast<u32>(directory);
            r.handle.store(0, std::memory_order_relaxed);
            set_state(r, FILE_REQ_DIR_OPEN);
            return k_continue;
        }
        default:
            return FILE_STEP_PENDING;
    }
}

int CFileManager::StepDirRead(FileRequest& r) {
    const s32 state = r.state.load(std::memory_order_acquire);
    const handle h = r.handle.load(std::memory_order_relaxed);
    switch (state) {
        case FILE_REQ_DIR_OPEN:
        case FILE_REQ_DIR_OPEN_18: {
            set_state(r, FILE_REQ_DIR_OPEN_PENDING);
            handle out = 0;
            vmk::file_open(&out, r.path, &on_dir_open, &r, k_priority);
            if (out != 0) {
                r.handle.store(out, std::memory_order_relaxed);
                r.handle_held = 1;
            }
            return FILE_STEP_PENDING;
        }
        case FILE_REQ_DIR_OPEN_PENDING:
        case FILE_REQ_DIR_READ_PENDING:
            return cancelled(r) ? Fail(r) : FILE_STEP_PENDING;
        case FILE_REQ_DIR_OPENED:
            if (r.io_error.load(std::memory_order_relaxed) != 0 || h == 0 || cancelled(r) ||
                vmk::file_size(h) < static_cast<s64>(r.size)) {
                return Fail(r);
            }
            set_state(r, FILE_REQ_DIR_READ);
            [[fallthrough]];
        case FILE_REQ_DIR_READ:
            if (r.buffer_slot != nullptr) {
                void* block = nullptr;
                {
                    heap_selection selection(r.heap_id, r.heap_flags);
                    block = mem_alloc(r.size, FILE_MANAGER_TAG, FILE_MANAGER_LINE_DIR);
                }
                if (block == nullptr) {
                    return Fail(r);
                }
                *r.buffer_slot = block;
                r.buffer = block;
            } else if (r.buffer == nullptr || r.size > r.capacity) {
                return Fail(r);  // the directory does not fit the caller's buffer
            }
            set_state(r, FILE_REQ_DIR_READ_PENDING);
            vmk::file_read(h, r.buffer, r.size, &on_dir_read, &r, k_priority);
            return FILE_STEP_PENDING;
        case FILE_REQ_DIR_READ_DONE:
            if (r.io_error.load(std::memory_order_relaxed) != 0) {
                return Fail(r);
            }
            r.handle_held = 0;  // the open archive goes to the request's owner
            return Finish(r);
        default:
            return FILE_STEP_NO_PROGRESS;
    }
}

int CFileManager::StepOnce(FileRequest& r, bool* go_on) {
    const s32 state = r.state.load(std::memory_order_acquire);
    const bool cancel = cancelled(r);
    const handle h = r.handle.load(std::memory_order_relaxed);
    switch (state) {
        case FILE_REQ_FREE:
            return FILE_STEP_FREE;
        case FILE_REQ_DONE:
            return FILE_STEP_FINISHED;
        case FILE_REQ_FINISHING:
            return FILE_STEP_PENDING;
        case FILE_REQ_QUEUED:
            if (r.path_refused != 0 || cancel) {
                return Fail(r);
            }
            if (r.path[0] == '\0') {
                return Finish(r);
            }
            if (r.archive_directory != 0) {
                r.dir_phase.store(k_dir_open_pending, std::memory_order_relaxed);
                std::memset(r.header, 0, sizeof r.header);
                set_state(r, FILE_REQ_DIR_START);
            } else if (r.write != 0) {
                set_state(r, FILE_REQ_WRITE_OPEN);
            } else {
                set_state(r, FILE_REQ_OPEN);
            }
            return k_continue;
        case FILE_REQ_OPEN: {
            if (cancel) {
                return Fail(r);
            }
            handle out = 0;
            if (r.synchronous == 0) {
                set_state(r, FILE_REQ_OPEN_PENDING);  // before the callback can run
                vmk::file_open(&out, r.path, &on_open, &r, k_priority);
                if (out != 0) {
                    r.handle.store(out, std::memory_order_relaxed);  // the callback's value too
                    r.handle_held = 1;
                }
                return FILE_STEP_PENDING;
            }
            vmk::file_open_sync(&out, r.path);
            r.handle.store(out, std::memory_order_relaxed);
            r.handle_held = out != 0 ? 1 : 0;
            if (out == 0) {
                r.io_error.store(1, std::memory_order_relaxed);
            }
            set_state(r, FILE_REQ_OPENED_SYNC);
            return k_continue;
        }
        case FILE_REQ_OPEN_PENDING:
            if (!cancel || r.keep_open_on_cancel != 0) {
                return FILE_STEP_PENDING;
            }
            vmk::file_cancel_wait(h);
            return Close(r, go_on);
        case FILE_REQ_OPENED_SYNC:
        case FILE_REQ_OPENED:
            if (r.io_error.load(std::memory_order_relaxed) != 0 || h == 0) {
                return Fail(r);  // the file cannot be opened
            }
            if (cancel) {
                return Close(r, go_on);
            }
            r.source_kind = static_cast<u8>(vmk::file_kind(h));
            set_state(r, FILE_REQ_READ);
            return k_continue;
        case FILE_REQ_READ:
            return StepRead(r, go_on);
        case FILE_REQ_READ_PENDING:
            if (!cancel) {
                return FILE_STEP_PENDING;
            }
            vmk::file_cancel_wait(h);
            return Close(r, go_on);
        case FILE_REQ_CLOSE_9:
        case FILE_REQ_READ_DONE:
        case FILE_REQ_CLOSE_11:
        case FILE_REQ_WRITE_CLOSE:
            return Close(r, go_on);
        case FILE_REQ_CLOSE_PENDING:
            return FILE_STEP_PENDING;
        case FILE_REQ_CLOSED:
        case FILE_REQ_FINISH:
            if (cancel || r.io_error.load(std::memory_order_relaxed) != 0) {
                return Fail(r);
            }
            return Finish(r);
        case FILE_REQ_DIR_START: {
            if (cancel) {
                return Fail(r);
            }
            set_state(r, FILE_REQ_DIR_SIZE_PENDING);
            handle out = 0;
            vmk::file_open(&out, r.path, &on_dir_size_open, &r, k_priority);
            if (out != 0) {
                r.handle.store(out, std::memory_order_relaxed);
                r.handle_held = 1;
            }
            return FILE_STEP_PENDING;
        }
        case FILE_REQ_DIR_SIZE_PENDING:
            return StepDirSize(r);
        case FILE_REQ_DIR_OPEN:
        case FILE_REQ_DIR_OPEN_18:
        case FILE_REQ_DIR_OPEN_PENDING:
        case FILE_REQ_DIR_OPENED:
        case FILE_REQ_DIR_READ:
        case FILE_REQ_DIR_READ_PENDING:
        case FILE_REQ_DIR_READ_DONE:
            return StepDirRead(r);
        case FILE_REQ_LOADED:
            return Finish(r);
        case FILE_REQ_FAILED:
            return Fail(r);
        case FILE_REQ_WRITE_OPEN: {
            if (cancel) {
                return Fail(r);
            }
            handle out = 0;
            if (r.synchronous == 0) {
                set_state(r, FILE_REQ_WRITE_OPEN_PENDING);
                vmk::file_create(&out, r.path, &on_create, &r, k_priority);
                if (out != 0) {
                    r.handle.store(out, std::memory_order_relaxed);
                    r.handle_held = 1;
                }
                return FILE_STEP_PENDING;
            }
            vmk::file_create_sync(&out, r.path);
            r.handle.store(out, std::memory_order_relaxed);
            r.handle_held = out != 0 ? 1 : 0;
            if (out == 0) {
                r.io_error.store(1, std::memory_order_relaxed);
            }
            set_state(r, FILE_REQ_WRITE_OPENED);
            return k_continue;
        }
        case FILE_REQ_WRITE_OPEN_PENDING:
            return FILE_STEP_PENDING;
        case FILE_REQ_WRITE_OPENED:
            if (r.io_error.load(std::memory_order_relaxed) != 0 || h == 0) {
                return Fail(r);  // the file cannot be created
            }
            set_state(r, FILE_REQ_WRITE);
            [[fallthrough]];
        case FILE_REQ_WRITE:
            if (cancel) {
                return Close(r, go_on);  // nothing written: fails after the close
            }
            r.source_kind = static_cast<u8>(vmk::file_kind(h));
            set_state(r, FILE_REQ_WRITE_PENDING);
            vmk::file_write(h, r.buffer, r.size, &on_write, &r, k_priority);
            return k_continue;
        case FILE_REQ_WRITE_PENDING:
            if (!cancel) {
                return FILE_STEP_PENDING;
            }
            vmk::file_cancel_wait(h);
            return Close(r, go_on);
        default:
            return FILE_STEP_NO_PROGRESS;
    }
}

int CFileManager::Step(u16 slot) {
    if (slot >= slot_count) {
        return FILE_STEP_FREE;
    }
    FileRequest& r = slots[slot];
    for (;;) {
        bool go_on = false;
        const int result = StepOnce(r, &go_on);
        if (result != k_continue) {
            return result;
        }
    }
}

// ---- serving ----------------------------------------------------------------------

u16 CFileManager::PopFront() {
    const u16 position = serve_position.load(std::memory_order_relaxed);
    FileRequest& r = slots[position];
    const s32 state = r.state.load(std::memory_order_acquire);
    if (state != FILE_REQ_DONE && state != FILE_REQ_FREE) {
        VMK_ASSERT(false, "PopFront: the request at the serve position has not finished");
        return position;
    }
    set_state(r, FILE_REQ_FREE);
    const u16 next = static_cast<u16>((position + 1u) % slot_count);
    serve_position.store(next, std::memory_order_release);
    return next;
}

void CFileManager::Serve() {
    const u64 t0 = perf_counter_now();
    const s32 limit = step_limit.load(std::memory_order_relaxed);
    const u64 budget_us = u64{time_budget.load(std::memory_order_relaxed)} * 1000u;
    for (s32 i = 0; i < limit; ++i) {
        const u16 position = serve_position.load(std::memory_order_relaxed);
        const int r = Step(position);
        if (r == FILE_STEP_FREE) {
            return;
        }
        if (r == FILE_STEP_PENDING &&
            (stay_on_pending.load(std::memory_order_relaxed) == 0 ||
             slots[position].state.load(std::memory_order_acquire) == FILE_REQ_FINISHING)) {
            return;
        }
        if (r == FILE_STEP_FINISHED) {
            PopFront();
            continue;
        }
        if (stop_after_step.load(std::memory_order_relaxed) != 0) {
            stop_after_step.store(0, std::memory_order_relaxed);
            return;
        }
        if (perf_ticks_to_us(perf_counter_now() - t0) >= budget_us) {
            return;
        }
    }
}

int CFileManager::WaitRequest(u16 slot) {
    if (slot >= slot_count) {
        return 0;
    }
    const s32 state = slots[slot].state.load(std::memory_order_acquire);
    if (state == FILE_REQ_FREE || state == FILE_REQ_FINISHING) {
        return 0;  // nothing to wait for, or called from inside its own completion
    }
    int pumped = 0;
    for (;;) {
        const int r = Step(slot);
        if (r == FILE_STEP_FINISHED || r == FILE_STEP_FREE) {
            return pumped;
        }
        if (r == FILE_STEP_PENDING) {
            pumped = 1;
            file_services()->PumpSound();
        }
        vmk::yield();
    }
}

int CFileManager::WaitAll() {
    int ran = 0;
    while (IsBusy() != 0) {
        ran = 1;
        CFileServices* services = file_services();
        services->PumpSound();
        Serve();
        {
            heap_selection selection(k_heap_stage, 0);
            services->UpdateStageWhileLoading();
        }
        services->PumpMeshBuilder();
        vmk::sleep(1);
    }
    return ran;
}

int CFileManager::IsBusy() const {
    for (u32 i = 0; i < mask_word_count; ++i) {
        if (busy_mask[i].load(std::memory_order_acquire) != 0) {
            return 1;
        }
    }
    return 0;
}

u32 CFileManager::CountBusy() const {
    u32 count = 0;
    for (u32 i = 0; i < mask_word_count; ++i) {
        count += static_cast<u32>(std::popcount(busy_mask[i].load(std::memory_order_acquire)));
    }
    return count;
}

int CFileManager::Cancel(u16 slot) {
    if (slot >= slot_count) {
        return 0;
    }
    FileRequest& r = slots[slot];
    if (r.state.load(std::memory_order_acquire) != FILE_REQ_FREE) {
        r.cancel.store(1, std::memory_order_release);
    }
    return 1;
}

int CFileManager::CancelAll() {
    for (u32 i = 0; i < slot_count; ++i) {
        Cancel(static_cast<u16>(i));
    }
    return 0;
}

void CFileManager::SetBudget(s32 n) {
    if (n < 0) {
        stay_on_pending.store(1, std::memory_order_relaxed);
        time_budget.store(static_cast<u32>(-static_cast<s64>(n)), std::memory_order_relaxed);
        step_limit.store(k_boost_step_limit, std::memory_order_relaxed);
    } else {
        stay_on_pending.store(0, std::memory_order_relaxed);
        time_budget.store(static_cast<u32>(n), std::memory_order_relaxed);
        step_limit.store(default_step_limit, std::memory_order_relaxed);
    }
}

// ---- synchronous reads ------------------------------------------------------------

int CFileManager::WaitFront() {
    const u16 position = serve_position.load(std::memory_order_relaxed);
    const s32 state = slots[position].state.load(std::memory_order_acquire);
    if (state == FILE_REQ_DONE) {
        PopFront();
        return 0;
    }
    if (state == FILE_REQ_FREE || state == FILE_REQ_QUEUED || state == FILE_REQ_FINISHING) {
        return 0;  // nothing in flight (a queued request is not started)
    }
    int pumped = 0;
    for (;;) {
        const int r = Step(position);
        if (r == FILE_STEP_FINISHED || r == FILE_STEP_FREE) {
            return pumped;
        }
        if (r == FILE_STEP_PENDING) {
            pumped = 1;
            file_services()->PumpSound();
        }
        vmk::yield();
    }
}

void* CFileManager::ReadFileSync(const char* path, vmk::s8 heap_id, u8 heap_flags,
                                 bool use_caller_buffer, void* buffer, u32 max_size,
                                 u32* bytes_read, bool skip_drain) {
    if (bytes_read != nullptr) {
        *bytes_read = 0;
    }
    if (!skip_drain) {
        WaitFront();
    }
    if (path == nullptr) {
        return nullptr;
    }
    handle h = 0;
    vmk::file_open_sync(&h, path);
    if (h == 0) {
        return nullptr;
    }
    const s64 file_size = vmk::file_size(h);
    if (file_size < 0 || (use_caller_buffer && buffer == nullptr)) {
        vmk::file_close_sync(h);
        return nullptr;
    }
    const u32 length =
        static_cast<u64>(file_size) < max_size ? static_cast<u32>(file_size) : max_size;
    void* data = buffer;
    if (!use_caller_buffer) {
        // An empty file still gets a (smallest) block: null means failure.
        heap_selection selection(heap_id, heap_flags);
        data = mem_alloc(length != 0 ? length : 1, FILE_MANAGER_TAG, FILE_MANAGER_LINE_SYNC);
        if (data == nullptr) {
            vmk::file_close_sync(h);
            return nullptr;
        }
    }
    const s64 got = length == 0 ? 0 : vmk::file_read_sync(h, data, length);
    vmk::file_close_sync(h);
    if (got != static_cast<s64>(length)) {
        if (!use_caller_buffer) {
            mem_free(data);
        }
        return nullptr;  // a failed or short read
    }
    if (bytes_read != nullptr) {
        *bytes_read = length;
    }
    return data;
}
