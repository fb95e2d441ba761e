// File objects: the pooled records behind engine file handles (handle type 5),
// the file layer's start-up and shutdown, and the callback thread
// "vmk::file_callback" that delivers read and write completions.
//
// Thread rules. Every field is guarded by the object's reader/writer word
// `lock`. The words below that are std::atomic may also be read without it:
// `status` is written with release and read with acquire; `flags`,
// `queue_node`, `callback_thread`, `position`, `size`, `bytes_done`,
// `system_handle`, `failure_code` and `own_handle` are atomic so that a queue
// thread and a caller never race on them. The request fields (`operation`,
// `request_length`, `request_buffer`, `callback`, `user_data`) are written by
// the caller before the request is queued and read by the serving queue
// thread while the object is busy (flag bit 2); the queue's semaphore orders
// the two.
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class isl_file_access;
struct file_async_queue;
struct filecache_entry;

// Completion callback: (handle, status word, user data).
using file_callback = void (*)(handle h, u32 status, void* user_data);

inline constexpr u32 k_file_path_bytes = 260;  // 259 characters and a NUL
inline constexpr s64 k_file_invalid_system_handle = -1;

// Operations stored in file_object::operation (the request kind is this + 1).
inline constexpr u32 k_file_op_open = 0;
inline constexpr u32 k_file_op_create = 1;
inline constexpr u32 k_file_op_close = 2;
inline constexpr u32 k_file_op_read = 3;
inline constexpr u32 k_file_op_write = 4;
inline constexpr u32 k_file_op_cache_read = 5;

// Request kinds (bits 16-23 of a status word).
inline constexpr u32 k_file_kind_open = 1;
inline constexpr u32 k_file_kind_create = 2;
inline constexpr u32 k_file_kind_close = 3;
inline constexpr u32 k_file_kind_read = 4;
inline constexpr u32 k_file_kind_write = 5;
inline constexpr u32 k_file_kind_cache_read = 6;

// Request states (bits 8-15).
inline constexpr u32 k_file_state_finished = 1;
inline constexpr u32 k_file_state_queued = 2;
inline constexpr u32 k_file_state_running = 3;
inline constexpr u32 k_file_state_cancelled = 4;  // cancelled before it started

// Results (bits 0-7).
inline constexpr u32 k_file_ok = 0;
inline constexpr u32 k_file_no_cached_data = 0x80;
inline constexpr u32 k_file_missing = 0x81;
inline constexpr u32 k_file_no_object = 0x82;
inline constexpr u32 k_file_open_failed = 0x84;
inline constexpr u32 k_file_bad_handle = 0x85;  // stale handle or wrong open mode
inline constexpr u32 k_file_busy = 0x86;
inline constexpr u32 k_file_read_failed = 0x87;
inline constexpr u32 k_file_write_failed = 0x88;
inline constexpr u32 k_file_cancelled = 0x89;

constexpr u32 file_status_make(u32 kind, u32 state, u32 result) {
    return (kind & 0xFFu) << 16 | (state & 0xFFu) << 8 | (result & 0xFFu);
}
constexpr u32 file_status_kind(u32 status) { return status >> 16 & 0xFFu; }
constexpr u32 file_status_state(u32 status) { return status >> 8 & 0xFFu; }
constexpr u32 file_status_result(u32 status) { return status & 0xFFu; }

// Flags of a file object.
inline constexpr u32 k_file_flag_archive = 0x1;              // served by the archive queue
inline constexpr u32 k_file_flag_busy = 0x4;                 // a request is in flight
inline constexpr u32 k_file_flag_in_memory = 0x10;           // member of an archive held in memory
inline constexpr u32 k_file_flag_compressed = 0x20;          // stored compressed: no seeking
inline constexpr u32 k_file_flag_read = 0x40;                // open for reading
inline constexpr u32 k_file_flag_write = 0x80;               // open for writing
inline constexpr u32 k_file_flag_preload = 0x100;            // deferred (file-cache preload)
inline constexpr u32 k_file_flag_drop_callback = 0x4000000;  // cancelled while queued
inline constexpr u32 k_file_flag_release_after = 0x8000000;  // free once the callback returns
inline constexpr u32 k_file_flag_cb_pending = 0x10000000;    // a callback awaits delivery
inline constexpr u32 k_file_flag_cancelled = 0x20000000;     // a pending callback is skipped
inline constexpr u32 k_file_flag_cb_running = 0x40000000;    // a callback is running
inline constexpr u32 k_file_flag_in_use = 0x80000000;
inline constexpr u32 k_file_flag_callback_bits = 0x7C000000;  // bits 26-30

struct alignas(16) file_object {
    // The file slot mark (engine/file/file_slots.h): "FSPC" and the slot
    // number while the object owns a slot; written by the owning thread.
    u32 slot_tag = 0;
    u32 slot_index = 0;
    std::atomic<s64> system_handle{k_file_invalid_system_handle};  // descriptor, or archive handle
    std::atomic<s64> position{0};
    std::atomic<handle> own_handle{0};  // 0 while free
    char path[k_file_path_bytes]{};     // UTF-8, zero-filled
    std::atomic<u32> flags{0};
    u32 request_length = 0;                   // bytes to move in the current request
    u32 entry_index = 0;                      // archive member index
    std::atomic<s32> failure_code{0};         // replaces 0x84/0x87/0x88 when non-zero
    handle event = 0;                         // manual-reset, lives as long as the object
    handle data_handle = 0;                   // archive member: handle reading the archive data
    u64 entry_offset = 0;                     // archive member: offset in the archive
    void* request_buffer = nullptr;           // destination or source of the request
    filecache_entry* cache_object = nullptr;  // attached file-cache entry, or null
    std::atomic<u64> bytes_done{0};           // bytes moved by the current request
    std::atomic<u64> size{0};                 // file size, or a member's stored size
    file_callback callback = nullptr;
    void* user_data = nullptr;
    std::atomic<u64> callback_thread{0};  // id of the thread running its callback
    u32 operation = 0;                    // k_file_op_*
    std::atomic<u32> queue_node{0};       // one-based node index in the serving queue
    std::atomic<u32> status{0};           // last request's status word
    lock_word lock{0};                    // reader/writer word guarding the above
    // Callback bookkeeping of the file layer (the queues leave these alone).
    u32 callbacks_pending = 0;  // read/write callbacks queued or running on the callback thread
    u32 callbacks_running = 0;  // callbacks running now, on any thread
    u32 request_serial = 0;     // counts requests begun
    u32 cancel_serial = 0;      // callbacks of requests up to this serial are skipped
};

// One queued read or write completion.
struct file_callback_record {
    handle h = 0;  // 0 = exit request
    u32 status = 0;
    file_callback callback = nullptr;
    void* user_data = nullptr;
    u32 serial = 0;                                  // request serial of the completion
    std::atomic<file_callback_record*> free_next{};  // free-stack link
    file_callback_record* next = nullptr;            // callback-queue link
};

// Start-up and shutdown. file_initialize takes the file-table capacity and the
// preload parameter; 0 or k_fail (memory, events or the callback thread could
// not be had, more objects than handles, or already started). file_terminate
// stops the queues, lets the callback thread deliver what is queued, closes
// files still open and retires their handles; it does nothing when the layer
// was never started.
result file_initialize(u32 object_count, void* preload_parameter);
void file_terminate();
bool file_layer_started();

// Installs the file layer's seam provider (engine/file/file_service.h), so
// that system_init / system_shutdown start and stop it; the program does this
// once before system_init (pc/seams.cpp), and the uninstall after
// system_shutdown, so a later start-up in the process begins clean.
void file_layer_install();
void file_layer_uninstall();

// Taking and returning objects; looking them up. alloc copies at most 259
// characters of the path (callers refuse longer ones first) and gives null
// when no object or handle is free. free returns the object whatever its
// callbacks are doing (a second free of the same object does nothing); the
// request layer uses file_object_release instead.
file_object* file_object_alloc(const char* path);
void file_object_free(file_object* object);
file_object* file_object_get(handle h);

// Returns the object `h` names to the pool, or, while a callback of it is
// pending or running, marks it to be returned when the last one has ended.
// Nothing happens when the object no longer is `h`.
void file_object_release(file_object* object, handle h);
// True when the calling thread is running a callback of `h`.
bool file_in_own_callback(handle h);
// True on the thread "vmk::file_callback" (read and write callbacks queued
// behind the running one cannot be waited for there).
bool file_on_callback_thread();

// Request bracket and completion. These take the object's writer lock
// themselves; the _locked forms are for callers that hold it.
void file_object_set_request(file_object* object, u32 operation, file_callback callback,
                             void* user_data);
void file_object_begin(file_object* object);  // reset the event, set busy
void file_object_end(file_object* object);    // clear node and busy, signal the event
void file_object_set_request_locked(file_object* object, u32 operation, file_callback callback,
                                    void* user_data);
void file_object_begin_locked(file_object* object);
void file_object_end_locked(file_object* object);
// Called by the queues (without the object's lock) when a request finishes:
// operation k_file_op_*, status kind << 16 | 0x100 | result. Stores the
// status, ends the request and delivers the callback: at once on this thread
// for open, create, close and cache reads, on the callback thread for reads
// and writes; never for a request that was cancelled. After a close the
// object goes back to the pool (once no callback of it is pending or
// running): callers must not free it themselves.
void file_object_complete(file_object* object, u32 operation, u32 status);
void file_object_wait_event(file_object* object);
u32 file_object_busy(file_object* object);  // flag bit 2
// Copies the path (at most 259 characters, rest zero); false when it was longer.
bool file_object_set_path(file_object* object, const char* path);
void file_object_attach_entry(file_object* object, handle archive, u32 entry_index);

// 0 stale, 1 loose file, 2 archive member, 3 member of an archive held in memory.
u32 file_kind(handle h);
const char* file_get_path(handle h);
s32 file_get_failure_code(handle h);
void file_set_failure_code(handle h, s32 code);

// What a queue is serving, for the file-cache preload.
struct file_queue_current_record {
    u64 size;
    u64 bytes_done;
    u32 status;
    u32 flags;
    char path[k_file_path_bytes];
};
result file_queue_current(file_queue_current_record* record, u32 which_queue);

// The installed loose-file access. Queues read the slot again for every
// request, so an installed access takes effect at once.
isl_file_access* file_get_access();
isl_file_access* file_set_access(isl_file_access* access);
std::atomic<isl_file_access*>* file_access_slot();          // loose files
std::atomic<isl_file_access*>* file_archive_access_slot();  // archive members

// The two request queues (null before start-up).
file_async_queue* file_loose_queue();
file_async_queue* file_archive_queue();

// The 64 KB scratch block lent to one decompression at a time: take leaves
// null behind (and returns null when it is lent out); give it back after use.
void* inflate_scratch_take();
void inflate_scratch_return(void* block);

}  // namespace vmk
