// Reference-counted file buffers: a whole file read into memory, synchronously
// or asynchronously, optionally SLLZ-decoded, terminated and converted as
// text, with the file's path kept after the data.
//
// Every buffer is also named by an engine handle (type 12), so file callbacks
// find it safely after it may have gone. References are counted under one of
// 64 bucket owner locks, chosen by the low 6 bits of the handle: adding one
// holds the bucket shared, releasing one holds it exclusive, and the last
// release unregisters the handle before anything is freed, so a late lookup by
// handle finds nothing.
//
// Layout of a loaded block (size = bytes of data, after decoding and
// conversion):
//   data[0 .. size)          the file's bytes, or the converted text with its
//                            terminator (a converted size counts the terminator)
//   terminator room          0, 1 or 2 zero bytes (not counted in the size of an
//                            unconverted load)
//   path                     the normalised path and its NUL (unless flag bit 28)
//
// Failures: a missing file, a failed or short read, a corrupt SLLZ container,
// a size that does not fit, or memory that cannot be had gives a failed buffer
// (state 2, no data) or a failed load, never a ready buffer of garbage or of
// still-compressed bytes.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/file/completion_event.h"

namespace vmk {

class isl_allocator;
class csl_buffer;

// Flags of a buffer.
inline constexpr u32 k_buffer_align_mask = 0xFFFFu;  // data alignment (below 16: 16)
inline constexpr u32 k_buffer_async = 1u << 16;      // asynchronous load
inline constexpr u32 k_buffer_priority_shift = 17;   // bits 17-19: request priority
inline constexpr u32 k_buffer_priority_mask = 7u << 17;
inline constexpr u32 k_buffer_text_shift = 20;  // bits 20-21: text target
inline constexpr u32 k_buffer_text_mask = 3u << 20;
inline constexpr u32 k_buffer_detached = 1u << 25;   // being destroyed
inline constexpr u32 k_buffer_fs_sync = 1u << 26;    // synchronous load through fs_file_*
inline constexpr u32 k_buffer_zero_fill = 1u << 27;  // zero-fill a new data block
inline constexpr u32 k_buffer_no_path = 1u << 28;    // keep no path after the data
inline constexpr u32 k_buffer_two_zeros = 1u << 29;  // two zero bytes after the data
inline constexpr u32 k_buffer_one_zero = 1u << 30;   // one zero byte after the data
inline constexpr u32 k_buffer_sllz = 1u << 31;       // decode an SLLZ file

// Text targets (bits 20-21).
inline constexpr u32 k_buffer_text_none = 0;
inline constexpr u32 k_buffer_text_utf8 = 1;
inline constexpr u32 k_buffer_text_utf16 = 2;
inline constexpr u32 k_buffer_text_sjis = 3;

constexpr u32 buffer_text_flags(u32 target) { return (target & 3u) << k_buffer_text_shift; }
constexpr u32 buffer_priority_flags(u32 level) { return (level & 7u) << k_buffer_priority_shift; }

// States.
inline constexpr u32 k_buffer_not_loaded = 0;
inline constexpr u32 k_buffer_ready = 1;
inline constexpr u32 k_buffer_failed = 2;

// Load phases.
inline constexpr u32 k_buffer_phase_idle = 0;
inline constexpr u32 k_buffer_phase_opening = 1;
inline constexpr u32 k_buffer_phase_reading = 2;
inline constexpr u32 k_buffer_phase_failed = 3;
inline constexpr u32 k_buffer_phase_finishing = 4;

inline constexpr u32 k_buffer_buckets = 64;

// Completion of an asynchronous load: result 1 (ready) or -1 (failed), the
// buffer and the caller's user data. It may run before csl_buffer_load has
// returned, on the calling thread, a file queue thread or the file callback
// thread; the buffer stays alive while it runs, and it may release the
// caller's reference.
using csl_buffer_callback = void (*)(s32 result, csl_buffer* buffer, void* user_data);

// A buffer class's own step at the end of an asynchronous load, run by finish
// before the listeners fire and before the state is set: it takes the load's
// result (1, or -1 with the data already freed) and answers the result the
// buffer ends with (a negative answer frees the data and fails the buffer).
using csl_buffer_load_hook = s32 (*)(s32 result, csl_buffer* buffer);

class alignas(16) csl_buffer {
public:
    // Buffers come from the engine system allocator, 16-byte aligned; a
    // failed allocation gives null.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

    csl_buffer(const csl_buffer&) = delete;
    csl_buffer& operator=(const csl_buffer&) = delete;

    // The deleting destructor: frees the data block through the buffer's
    // allocator and unlinks the listener list. Reached through release only.
    virtual ~csl_buffer();

    // ---- what a reader sees --------------------------------------------------
    u32 size() const { return size_.load(std::memory_order_acquire); }
    void* data() const { return data_.load(std::memory_order_acquire); }
    u32 state() const { return state_.load(std::memory_order_acquire); }
    u32 phase() const { return phase_.load(std::memory_order_acquire); }
    u32 flags() const { return flags_.load(std::memory_order_acquire); }
    // The path kept after the data, or null.
    const char* path() const { return path_.load(std::memory_order_acquire); }
    handle own_handle() const { return own_handle_; }
    u32 ref_count() const { return refs_.load(std::memory_order_acquire); }
    isl_allocator* allocator() const { return allocator_; }
    // The buffer's completion listeners: fired once when a load ends, with
    // value a the result (1 or -1, as a signed 64-bit value) and value b the
    // buffer's address.
    completion_list* listeners() { return &listeners_; }

    // ---- references ----------------------------------------------------------
    // Adds a reference under the bucket lock held shared; the new count.
    u32 add_ref();
    // The same for a caller that holds the bucket lock.
    u32 add_ref_unlocked();
    // Drops a reference under the bucket lock held exclusive; the remaining
    // count. The last one unregisters the handle, detaches the buffer and
    // destroys it. Null gives 0.
    static u32 release(csl_buffer* buffer);
    // The same for a caller that holds the bucket lock exclusive once: that
    // hold is given up in every case.
    static u32 release_locked(csl_buffer* buffer);

    // ---- loading -------------------------------------------------------------
    // Phase 1 and an asynchronous open of the (normalised) path whose
    // completions run on_file_event. k_fail when the open was refused (the
    // load has then finished as failed).
    result load_async(const char* path);
    // Loads synchronously through the file requests / through fs_file_*.
    // 0, or k_fail with the buffer left without data.
    result load_sync(const char* path);
    result load_sync_fs(const char* path);
    // The file callback of asynchronous loads; user data is the buffer's handle.
    static void on_file_event(handle file, u32 status, void* user_data);
    // Finishes a load once: closes the pending file, runs the load hook (when
    // the buffer's class set one) on `result` while holding a reference, fires
    // the listeners with the hook's answer, then marks the buffer failed
    // (negative result; its data is freed) or ready.
    void finish(s32 result);
    // Takes the pending file request, if any, cancels it and closes it: at
    // once (`close_now`) or through a queued close without callback. A load
    // cut short so, on a buffer that is not being destroyed, finishes as failed.
    void cancel_load(bool close_now);

    // ---- the data ------------------------------------------------------------
    // Detaches and frees the data block under the data lock.
    void free_data();
    // Points the buffer at `new_data`, a copy of its whole block (data,
    // terminators and path) from the buffer's allocator, which the buffer
    // frees from then on; the old block is the caller's. The path pointer
    // moves by the same distance. 0; 1 when the buffer holds no data; k_fail
    // when it is not ready.
    result rebase(void* new_data);
    // Ready (state 1, phase 0) for a result of 0 or more, else failed
    // (state 2, phase 3).
    void set_result(s32 result);
    // Unregisters the handle; for an asynchronous buffer marks it detached,
    // releases the listener and cancels a pending file request.
    void detach();

protected:
    // Buffer classes of other subsystems derive from csl_buffer: they construct
    // the object with their own new (the class's operator new above), enrol
    // it, and start its load with load_new.
    csl_buffer(u32 flags, isl_allocator* allocator);

    // Registers a freshly constructed buffer's handle and, with flag bit 16
    // and a callback, attaches its completion listener. false when a handle
    // or listener cannot be had: the caller then deletes the object, which
    // has never been shared.
    bool enrol(csl_buffer_callback callback, void* user_data);
    // The hook finish runs before the listeners; set before the load starts.
    void set_load_hook(csl_buffer_load_hook hook) { load_hook_ = hook; }
    // Loads `path` into an enrolled buffer as csl_buffer_load does, taking
    // over the caller's reference: 0 with *out the buffer (ready, or loading
    // on with bit 16), or k_fail with *out null and the buffer released.
    static result load_new(csl_buffer* buffer, const char* path, csl_buffer** out);

private:
    friend csl_buffer* csl_buffer_create(u32 size, u32 flags, isl_allocator* allocator);
    friend result csl_buffer_load(csl_buffer** out, const char* path, u32 flags,
                                  isl_allocator* allocator, csl_buffer_callback callback,
                                  void* user_data);

    // A registered buffer without data (state 0), with its listener when asked.
    static csl_buffer* make(u32 flags, isl_allocator* allocator, csl_buffer_callback callback,
                            void* user_data);
    static void listener_fired(handle listener, u64 a, u64 b, void* user_data);
    void detach_locked();    // under the bucket lock: unregister, mark
    void detach_unlocked();  // listener and pending request
    void take_block(void** data, u32* size);
    void store_block(void* data, u32 size, char* path);
    void on_open(handle file, void* user_data);
    void on_read(handle file);

    std::atomic<u32> size_{0};
    std::atomic<u32> refs_{1};
    std::atomic<u32> flags_{0};
    std::atomic<u32> state_{k_buffer_not_loaded};
    std::atomic<char*> path_{nullptr};
    std::atomic<void*> data_{nullptr};
    isl_allocator* allocator_ = nullptr;
    std::atomic<handle> pending_file_{0};
    std::atomic<handle> listener_{0};
    std::atomic<u32> phase_{k_buffer_phase_idle};
    csl_buffer_callback callback_ = nullptr;
    csl_buffer_load_hook load_hook_ = nullptr;
    completion_list listeners_;
    handle own_handle_ = 0;
    lock_word data_lock_{0};
    std::atomic<bool> finishing_{false};  // finish runs once
    bool registered_ = false;             // the handle is still registered
    u32 path_room_ = 0;                   // path bytes reserved by an asynchronous open
};

// The bucket lock of a handle (its low 6 bits choose one of 64).
lock_word& csl_buffer_bucket_lock(handle h);

// A ready buffer of `size` bytes (aligned as the flags say, zero-filled with
// bit 27); null when memory or a handle cannot be had.
csl_buffer* csl_buffer_create(u32 size, u32 flags, isl_allocator* allocator);

// Creates a buffer and loads `path` into it (the path is normalised first; one
// whose normal form is longer than 259 characters is refused). With bit 16 the
// load goes on asynchronously and `callback` (when given) reports its end; the
// buffer is returned at once in state 0. Without it the load is synchronous
// (bit 26: through fs_file_*) and the buffer is ready on return. 0, or k_fail
// with *out null; a refused asynchronous load has called back with -1 first.
// *out holds the caller's reference, which the callback may release (it may
// run before this returns).
result csl_buffer_load(csl_buffer** out, const char* path, u32 flags, isl_allocator* allocator,
                       csl_buffer_callback callback, void* user_data);
// The same without a callback: the buffer or null.
csl_buffer* csl_buffer_load_file(const char* path, u32 flags, isl_allocator* allocator);

// The buffer `h` names, or null (no reference is added).
csl_buffer* csl_buffer_from_handle(handle h);
// The buffer `h` names with a reference added (release it), or null once it
// is gone; safe against a concurrent last release.
csl_buffer* csl_buffer_acquire(handle h);

}  // namespace vmk
