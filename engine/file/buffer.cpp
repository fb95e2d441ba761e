#include "engine/file/buffer.h"

#include <cstdint>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/looks_like_utf8.h"
#include "engine/core/system.h"
#include "engine/core/text_convert.h"
#include "engine/core/thread_number.h"
#include "engine/core/thread_record.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "engine/file/sllz_buffer.h"

namespace vmk {
namespace {

constinit lock_word g_buckets[k_buffer_buckets]{};

constexpr u64 k_u32_max = 0xFFFFFFFFu;

u32 my_thread_number() {
    const u32 n = this_thread().engine_thread_number;
    return n != 0 ? n : thread_number();
}

bool owned_by_me(const lock_word& lock) {
    return (lock.load(std::memory_order_acquire) >> 16) == my_thread_number();
}

void* handle_as_user_data(handle h) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(h));
}
handle user_data_as_handle(void* p) {
    return static_cast<handle>(reinterpret_cast<std::uintptr_t>(p));
}

u32 alignment_of(u32 flags) {
    const u32 a = flags & k_buffer_align_mask;
    return a < 16 ? 16 : a;
}

u32 text_target(u32 flags) { return (flags & k_buffer_text_mask) >> k_buffer_text_shift; }

// Zero bytes reserved after the data: two for bit 29 or a conversion, else one
// for bit 30.
u32 terminator_room(u32 flags) {
    if ((flags & (k_buffer_two_zeros | k_buffer_text_mask)) != 0) {
        return 2;
    }
    return (flags & k_buffer_one_zero) != 0 ? 1 : 0;
}

u32 path_room(u32 flags, const char* path) {
    if ((flags & k_buffer_no_path) != 0) {
        return 0;
    }
    return path != nullptr ? static_cast<u32>(strnlen(path, k_path_max - 1)) + 1 : 1;
}

// The room of a block of `data` bytes and what follows it, when it fits the
// 32-bit sizes.
bool block_total(u64 data, u32 terminators, u32 path_bytes, u32* total) {
    const u64 sum = data + terminators + path_bytes;
    if (data > k_u32_max || sum > k_u32_max) {
        return false;
    }
    *total = static_cast<u32>(sum);
    return true;
}

u8* block_alloc(isl_allocator* allocator, u64 total, u32 flags, bool zero) {
    if (total > k_u32_max) {
        return nullptr;
    }
    const std::size_t bytes = total == 0 ? 1 : static_cast<std::size_t>(total);
    auto* block = static_cast<u8*>(allocator->allocate(bytes, alignment_of(flags)));
    if (block != nullptr && zero) {
        std::memset(block, 0, bytes);
    }
    return block;
}

// A loaded block on its way into a buffer: owned by the pipeline below, which
// frees it on every failure.
struct loaded {
    u8* data = nullptr;
    u32 size = 0;        // data bytes
    u32 path_bytes = 0;  // reserved for the path and its NUL
};

void loaded_free(isl_allocator* allocator, loaded& block) {
    if (block.data != nullptr) {
        allocator->free(block.data);
        block.data = nullptr;
    }
    block.size = 0;
}

// Replaces an SLLZ block by its decoded data, with the same room after it.
bool decode_block(isl_allocator* allocator, u32 flags, loaded& block) {
    sllz_header header{};
    u32 total = 0;
    if (!sllz_check_container(block.data, block.size, &header) ||
        !block_total(header.raw_size, terminator_room(flags), block.path_bytes, &total)) {
        return false;
    }
    u8* out = block_alloc(allocator, total, flags, false);
    if (out == nullptr) {
        return false;
    }
    if (failed(sllz_decompress(out, header.raw_size, block.data, block.size))) {
        allocator->free(out);
        return false;
    }
    allocator->free(block.data);
    block.data = out;
    block.size = header.raw_size;
    return true;
}

// Converts into a new block of `units` + 1 units of `width` bytes, plus the
// path's room; the size counts the units written and the terminator.
template <typename Out, typename In>
bool convert_into(isl_allocator* allocator, u32 flags, loaded& block, const In* source,
                  std::size_t (*convert)(Out*, std::size_t, const In*)) {
    const u64 units = convert(nullptr, 0, source);
    u32 total = 0;
    if (!block_total((units + 1) * sizeof(Out), 0, block.path_bytes, &total)) {
        return false;
    }
    u8* out = block_alloc(allocator, total, flags, false);
    if (out == nullptr) {
        return false;
    }
    const std::size_t written =
        convert(reinterpret_cast<Out*>(out), static_cast<std::size_t>(units + 1), source);
    allocator->free(block.data);
    block.data = out;
    block.size = static_cast<u32>((written + 1) * sizeof(Out));
    return true;
}

// Text conversion of a terminated block (two zero bytes follow the data).
bool convert_text(isl_allocator* allocator, u32 flags, loaded& block) {
    const u32 target = text_target(flags);
    u8* text = block.data;
    u32 length = block.size;
    u32 source = k_buffer_text_sjis;
    u32 skip = 0;
    if (length >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
        source = k_buffer_text_utf16;
        skip = 2;
        // A half unit at the end is dropped: zeroing it ends the text on the
        // unit it shares with the first terminator byte.
        if ((length - skip) % 2 != 0) {
            text[length - 1] = 0;
            --length;
        }
    } else if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        source = k_buffer_text_utf8;
        skip = 3;
    } else if (str::looks_like_utf8(reinterpret_cast<const char*>(text))) {
        source = k_buffer_text_utf8;
    }

    if (source == target) {
        const u32 width = target == k_buffer_text_utf16 ? 2 : 1;
        const u32 bytes = length - skip;
        std::memmove(text, text + skip, bytes);
        std::memset(text + bytes, 0, width);
        block.size = bytes + width;
        return true;
    }

    const char* narrow = reinterpret_cast<const char*>(text + skip);
    const char16_t* wide = reinterpret_cast<const char16_t*>(text + skip);
    switch (source * 4 + target) {
        case k_buffer_text_utf8 * 4 + k_buffer_text_utf16:
            return convert_into<char16_t, char>(allocator, flags, block, narrow, utf8_to_utf16);
        case k_buffer_text_utf8 * 4 + k_buffer_text_sjis:
            return convert_into<char, char>(allocator, flags, block, narrow, utf8_to_sjis);
        case k_buffer_text_sjis * 4 + k_buffer_text_utf16:
            return convert_into<char16_t, char>(allocator, flags, block, narrow, sjis_to_utf16);
        case k_buffer_text_sjis * 4 + k_buffer_text_utf8:
            return convert_into<char, char>(allocator, flags, block, narrow, sjis_to_utf8);
        case k_buffer_text_utf16 * 4 + k_buffer_text_utf8:
            return convert_into<char, char16_t>(allocator, flags, block, wide, utf16_to_utf8);
        case k_buffer_text_utf16 * 4 + k_buffer_text_sjis:
            return convert_into<char, char16_t>(allocator, flags, block, wide, utf16_to_sjis);
        default:
            return false;
    }
}

// Allocates the block that a whole file of `file_bytes` is read into (negative:
// its size is unknown), with room for the terminators and the path; false when
// it cannot be had.
bool file_block_alloc(isl_allocator* allocator, u32 flags, const char* path, s64 file_bytes,
                      loaded& block) {
    block.path_bytes = path_room(flags, path);
    u32 total = 0;
    if (file_bytes < 0 ||
        !block_total(static_cast<u64>(file_bytes), terminator_room(flags), block.path_bytes,
                     &total) ||
        (block.data = block_alloc(allocator, total, flags, (flags & k_buffer_zero_fill) != 0)) ==
            nullptr) {
        return false;
    }
    block.size = static_cast<u32>(file_bytes);
    return true;
}

// Decodes, terminates, converts and places the path: the steps that follow a
// whole-file read. On failure the block is freed.
bool complete_block(isl_allocator* allocator, u32 flags, loaded& block, const char* path,
                    char** path_out) {
    *path_out = nullptr;
    if ((flags & k_buffer_sllz) != 0 && block.size > k_sllz_header_size &&
        sllz_check_header(block.data, block.size) != nullptr &&
        !decode_block(allocator, flags, block)) {
        loaded_free(allocator, block);
        return false;
    }
    // Every reserved terminator byte is written, so no byte of the room is
    // left undefined whatever bits 29 and 30 say.
    const u32 terminators = terminator_room(flags);
    std::memset(block.data + block.size, 0, terminators);
    u32 path_at = block.size + terminators;
    if (text_target(flags) != k_buffer_text_none) {
        if (!convert_text(allocator, flags, block)) {
            loaded_free(allocator, block);
            return false;
        }
        path_at = block.size;
    }
    if (block.path_bytes != 0) {
        char* at = reinterpret_cast<char*>(block.data + path_at);
        const u32 copy =
            path != nullptr ? static_cast<u32>(strnlen(path, block.path_bytes - 1)) : 0;
        std::memcpy(at, path, copy);
        at[copy] = '\0';
        *path_out = at;
    }
    return true;
}

}  // namespace

// ---- the object ------------------------------------------------------------------

void* csl_buffer::operator new(std::size_t size) noexcept { return system_alloc(size, 16); }

void csl_buffer::operator delete(void* pointer) noexcept { system_free(pointer); }

csl_buffer::csl_buffer(u32 flags, isl_allocator* allocator)
    : flags_(flags), allocator_(allocator != nullptr ? allocator : &context().builtin_allocator) {
    listener_list_init(&listeners_, reinterpret_cast<u64>(this));
}

csl_buffer::~csl_buffer() {
    void* data = data_.exchange(nullptr, std::memory_order_acq_rel);
    if (data != nullptr) {
        allocator_->free(data);
    }
    if (registered_) {
        registered_ = false;
        handle_unregister(own_handle_);
    }
    listener_list_destroy(&listeners_);
}

lock_word& csl_buffer_bucket_lock(handle h) { return g_buckets[h & (k_buffer_buckets - 1)]; }

csl_buffer* csl_buffer::make(u32 flags, isl_allocator* allocator, csl_buffer_callback callback,
                             void* user_data) {
    if (text_target(flags) != k_buffer_text_none) {
        flags |= k_buffer_two_zeros;
    }
    flags &= ~k_buffer_detached;
    auto* buffer = new csl_buffer(flags, allocator);
    if (buffer == nullptr) {
        return nullptr;
    }
    if (!buffer->enrol(callback, user_data)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

bool csl_buffer::enrol(csl_buffer_callback callback, void* user_data) {
    own_handle_ = handle_register(this, k_handle_type_buffer);
    if (own_handle_ == 0) {
        return false;
    }
    registered_ = true;
    if ((flags() & k_buffer_async) != 0 && callback != nullptr) {
        callback_ = callback;
        handle listener = 0;
        listener_create(&listener, &csl_buffer::listener_fired, user_data, nullptr);
        if (listener == 0) {
            return false;  // the destructor unregisters the handle
        }
        listener_.store(listener, std::memory_order_release);
        listener_attach(&listeners_, listener);
    }
    return true;
}

void csl_buffer::listener_fired(handle listener, u64 a, u64 b, void* user_data) {
    auto* buffer = reinterpret_cast<csl_buffer*>(b);
    const s32 result = static_cast<s32>(static_cast<s64>(a));
    if (buffer->callback_ != nullptr) {
        buffer->callback_(result, buffer, user_data);
    }
    handle expected = listener;
    if (buffer->listener_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        listener_release(listener);
    }
}

// ---- references ----------------------------------------------------------------------

u32 csl_buffer::add_ref_unlocked() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }

u32 csl_buffer::add_ref() {
    lock_word& lock = csl_buffer_bucket_lock(own_handle_);
    if (!owner_try_lock_shared(lock)) {
        // A thread that holds its bucket exclusive (inside a release) cannot
        // also take it shared: it is already safe from every other release.
        if (owned_by_me(lock)) {
            return add_ref_unlocked();
        }
        owner_lock_shared(lock);
    }
    const u32 count = add_ref_unlocked();
    rw_unlock_shared(lock);
    return count;
}

u32 csl_buffer::release(csl_buffer* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    owner_lock_exclusive(csl_buffer_bucket_lock(buffer->own_handle_));
    return release_locked(buffer);
}

u32 csl_buffer::release_locked(csl_buffer* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    lock_word& lock = csl_buffer_bucket_lock(buffer->own_handle_);
    const u32 before = buffer->refs_.load(std::memory_order_acquire);
    if (before == 0) {
        VMK_ASSERT(false, "csl_buffer released more often than referenced");
        owner_unlock(lock);
        return 0;
    }
    const u32 left = buffer->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) {
        owner_unlock(lock);
        return left;
    }
    // The handle goes under the lock, so no lookup can add a reference from
    // here on; the rest (which may wait for file requests) runs without it.
    buffer->detach_locked();
    owner_unlock(lock);
    buffer->detach_unlocked();
    delete buffer;
    return 0;
}

csl_buffer* csl_buffer_from_handle(handle h) {
    return static_cast<csl_buffer*>(handle_get(h, k_handle_type_buffer));
}

csl_buffer* csl_buffer_acquire(handle h) {
    if (csl_buffer_from_handle(h) == nullptr) {
        return nullptr;
    }
    lock_word& lock = csl_buffer_bucket_lock(h);
    spin_waiter waiter;
    for (;;) {
        if (owner_try_lock_shared(lock)) {
            csl_buffer* buffer = csl_buffer_from_handle(h);
            if (buffer != nullptr) {
                buffer->add_ref_unlocked();
            }
            rw_unlock_shared(lock);
            return buffer;
        }
        if (owned_by_me(lock)) {
            csl_buffer* buffer = csl_buffer_from_handle(h);
            if (buffer != nullptr) {
                buffer->add_ref_unlocked();
            }
            return buffer;
        }
        // A release holds the bucket: the buffer may be on its way out.
        if (csl_buffer_from_handle(h) == nullptr) {
            return nullptr;
        }
        waiter.spin();
    }
}

// ---- detaching and cancelling ----------------------------------------------------------------

void csl_buffer::detach_locked() {
    if (registered_) {
        registered_ = false;
        handle_unregister(own_handle_);
    }
    if ((flags() & k_buffer_async) != 0) {
        flags_.fetch_or(k_buffer_detached, std::memory_order_acq_rel);
    }
}

void csl_buffer::detach_unlocked() {
    if ((flags() & k_buffer_async) == 0) {
        return;
    }
    const handle listener = listener_.exchange(0, std::memory_order_acq_rel);
    if (listener != 0) {
        listener_release(listener);
    }
    cancel_load(false);
}

void csl_buffer::detach() {
    lock_word& lock = csl_buffer_bucket_lock(own_handle_);
    owner_lock_exclusive(lock);
    detach_locked();
    owner_unlock(lock);
    detach_unlocked();
}

void csl_buffer::cancel_load(bool close_now) {
    const handle file = pending_file_.exchange(0);
    if (file == 0) {
        return;
    }
    file_cancel_wait(file);
    if (close_now) {
        file_close_sync(file);
    } else {
        file_close(file, nullptr, nullptr,
                   (flags() & k_buffer_priority_mask) >> k_buffer_priority_shift);
    }
    // The cancelled request never calls back: a live buffer hears of it here.
    if ((flags() & k_buffer_detached) == 0) {
        finish(-1);
    }
}

// ---- the data ------------------------------------------------------------------------

void csl_buffer::take_block(void** data, u32* size) {
    owner_lock(data_lock_);
    *data = data_.exchange(nullptr, std::memory_order_acq_rel);
    *size = size_.exchange(0, std::memory_order_acq_rel);
    path_.store(nullptr, std::memory_order_release);
    owner_unlock(data_lock_);
}

void csl_buffer::store_block(void* data, u32 size, char* path) {
    owner_lock(data_lock_);
    void* old = data_.exchange(data, std::memory_order_acq_rel);
    size_.store(size, std::memory_order_release);
    path_.store(path, std::memory_order_release);
    owner_unlock(data_lock_);
    if (old != nullptr && old != data) {
        allocator_->free(old);
    }
}

void csl_buffer::free_data() {
    void* data = nullptr;
    u32 size = 0;
    take_block(&data, &size);
    if (data != nullptr) {
        allocator_->free(data);
    }
}

result csl_buffer::rebase(void* new_data) {
    if (state() != k_buffer_ready) {
        return k_fail;
    }
    owner_lock(data_lock_);
    u8* old = static_cast<u8*>(data_.load(std::memory_order_acquire));
    if (old == nullptr) {
        owner_unlock(data_lock_);
        return 1;
    }
    char* path = path_.load(std::memory_order_acquire);
    if (path != nullptr) {
        const std::ptrdiff_t offset = reinterpret_cast<u8*>(path) - old;
        path = reinterpret_cast<char*>(static_cast<u8*>(new_data) + offset);
    }
    data_.store(new_data, std::memory_order_release);
    path_.store(path, std::memory_order_release);
    owner_unlock(data_lock_);
    return k_ok;
}

void csl_buffer::set_result(s32 result) {
    if (result >= 0) {
        phase_.store(k_buffer_phase_idle, std::memory_order_release);
        state_.store(k_buffer_ready, std::memory_order_release);
    } else {
        phase_.store(k_buffer_phase_failed, std::memory_order_release);
        state_.store(k_buffer_failed, std::memory_order_release);
    }
}

// ---- creating and loading --------------------------------------------------------------------

csl_buffer* csl_buffer_create(u32 size, u32 flags, isl_allocator* allocator) {
    csl_buffer* buffer = csl_buffer::make(flags & ~k_buffer_async, allocator, nullptr, nullptr);
    if (buffer == nullptr) {
        return nullptr;
    }
    u8* data = block_alloc(buffer->allocator_, size, flags, (flags & k_buffer_zero_fill) != 0);
    if (data == nullptr) {
        csl_buffer::release(buffer);
        return nullptr;
    }
    buffer->store_block(data, size, nullptr);
    buffer->set_result(0);
    return buffer;
}

result csl_buffer_load(csl_buffer** out, const char* path, u32 flags, isl_allocator* allocator,
                       csl_buffer_callback callback, void* user_data) {
    if (out == nullptr) {
        return k_fail;
    }
    *out = nullptr;
    csl_buffer* buffer = csl_buffer::make(flags, allocator, callback, user_data);
    if (buffer == nullptr) {
        return k_fail;
    }
    return csl_buffer::load_new(buffer, path, out);
}

result csl_buffer::load_new(csl_buffer* buffer, const char* path, csl_buffer** out) {
    *out = nullptr;
    const u32 flags = buffer->flags();
    char normal[k_path_max];
    const bool path_ok = path_normalize_bounded(normal, sizeof normal, path);
    if ((flags & k_buffer_async) != 0) {
        buffer->add_ref();  // for the length of this call
        result r = k_fail;
        if (path_ok) {
            r = buffer->load_async(normal);
        } else {
            buffer->finish(-1);
        }
        if (failed(r)) {
            csl_buffer::release(buffer);
            csl_buffer::release(buffer);
            return k_fail;
        }
        *out = buffer;
        csl_buffer::release(buffer);
        return k_ok;
    }
    result r = k_fail;
    if (path_ok) {
        r = (flags & k_buffer_fs_sync) != 0 ? buffer->load_sync_fs(normal)
                                            : buffer->load_sync(normal);
    }
    if (failed(r)) {
        csl_buffer::release(buffer);
        return k_fail;
    }
    buffer->set_result(0);
    *out = buffer;
    return k_ok;
}

csl_buffer* csl_buffer_load_file(const char* path, u32 flags, isl_allocator* allocator) {
    csl_buffer* buffer = nullptr;
    csl_buffer_load(&buffer, path, flags, allocator, nullptr, nullptr);
    return buffer;
}

result csl_buffer::load_sync(const char* path) {
    const u32 flags = this->flags();
    if (!file_exists(path)) {
        return k_fail;
    }
    handle file = 0;
    file_open_sync(&file, path);
    if (file == 0) {
        return k_fail;
    }
    const s64 file_bytes = file_size(file);
    loaded block;
    if (!file_block_alloc(allocator_, flags, path, file_bytes, block)) {
        file_close_sync(file);
        return k_fail;
    }
    const s64 got = block.size == 0 ? 0 : file_read_sync(file, block.data, block.size);
    file_close_sync(file);
    char* kept_path = nullptr;
    if (got != file_bytes) {
        loaded_free(allocator_, block);
        return k_fail;
    }
    if (!complete_block(allocator_, flags, block, path, &kept_path)) {
        return k_fail;
    }
    store_block(block.data, block.size, kept_path);
    return k_ok;
}

result csl_buffer::load_sync_fs(const char* path) {
    const u32 flags = this->flags();
    if (!fs_file_exists(path)) {
        return k_fail;
    }
    fs_file* file = fs_file_open(path);
    if (file == nullptr) {
        return k_fail;
    }
    const s64 file_bytes = fs_file_size(file);
    loaded block;
    if (!file_block_alloc(allocator_, flags, path, file_bytes, block)) {
        fs_file_close(file);
        return k_fail;
    }
    u32 done = 0;
    while (done < block.size) {
        const s64 got = fs_file_read(file, block.data + done, block.size - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<u32>(got);
    }
    fs_file_close(file);
    char* kept_path = nullptr;
    if (done != block.size) {
        loaded_free(allocator_, block);
        return k_fail;
    }
    if (!complete_block(allocator_, flags, block, path, &kept_path)) {
        return k_fail;
    }
    store_block(block.data, block.size, kept_path);
    return k_ok;
}

result csl_buffer::load_async(const char* path) {
    phase_.store(k_buffer_phase_opening, std::memory_order_release);
    const u32 level = (flags() & k_buffer_priority_mask) >> k_buffer_priority_shift;
    handle file = 0;
    if (failed(file_open_checked(&file, path, &csl_buffer::on_file_event,
                                 handle_as_user_data(own_handle_), level))) {
        return k_fail;  // the refusal has called back and finished the load
    }
    if (file == 0) {
        return k_ok;
    }
    // The open's callbacks may already have run to the end of the load. Both
    // sides use sequentially consistent operations: either finish sees the
    // handle stored here, or this sees that finish has begun and closes it.
    pending_file_.store(file);
    if (finishing_.load()) {
        const handle taken = pending_file_.exchange(0);
        if (taken != 0) {
            file_cancel_wait(taken);
            file_close_sync(taken);
        }
    }
    return k_ok;
}

void csl_buffer::finish(s32 result) {
    if (finishing_.exchange(true)) {
        return;
    }
    phase_.store(k_buffer_phase_finishing, std::memory_order_release);
    const handle file = pending_file_.exchange(0);
    if (file != 0) {
        file_cancel_wait(file);
        file_close_sync(file);
    }
    if (result < 0) {
        free_data();  // a failed buffer keeps no partial or undecoded bytes
    }
    add_ref();
    if (load_hook_ != nullptr) {
        // The class's own step (preparing what was loaded) decides the result
        // before anyone hears of it, so a refusal fails the buffer.
        result = load_hook_(result, this);
        if (result < 0) {
            free_data();
        }
    }
    listener_list_fire(&listeners_, static_cast<u64>(static_cast<s64>(result)));
    set_result(result);
    release(this);
}

void csl_buffer::on_file_event(handle file, u32 status, void* user_data) {
    csl_buffer* buffer = csl_buffer_acquire(user_data_as_handle(user_data));
    if (buffer == nullptr) {
        return;  // gone: its release has cancelled the request
    }
    if (file_status_result(status) != k_file_ok || (buffer->flags() & k_buffer_detached) != 0) {
        buffer->finish(-1);
    } else {
        switch (file_status_kind(status)) {
            case k_file_kind_open:
                buffer->on_open(file, user_data);
                break;
            case k_file_kind_read:
                buffer->on_read(file);
                break;
            default:
                buffer->finish(-1);
                break;
        }
    }
    release(buffer);
}

void csl_buffer::on_open(handle file, void* user_data) {
    const u32 flags = this->flags();
    loaded block;
    if (!file_block_alloc(allocator_, flags, file_get_path(file), file_size(file), block)) {
        finish(-1);
        return;
    }
    if ((this->flags() & k_buffer_detached) != 0) {
        allocator_->free(block.data);
        finish(-1);
        return;
    }
    path_room_ = block.path_bytes;
    store_block(block.data, block.size, nullptr);
    phase_.store(k_buffer_phase_reading, std::memory_order_release);
    // A refused read calls back at once with its failure, which finishes the load.
    file_read(file, block.data, block.size, &csl_buffer::on_file_event, user_data,
              (flags & k_buffer_priority_mask) >> k_buffer_priority_shift);
}

void csl_buffer::on_read(handle file) {
    const u32 flags = this->flags();
    loaded block;
    void* data = nullptr;
    take_block(&data, &block.size);
    block.data = static_cast<u8*>(data);
    block.path_bytes = path_room_;
    // The read stops at the end of the file: fewer bytes than the size asked
    // for means the file changed or the read failed part way.
    file_object* object = file_object_get(file);
    const bool whole = object != nullptr &&
                       object->own_handle.load(std::memory_order_acquire) == file &&
                       object->bytes_done.load(std::memory_order_acquire) == block.size;
    if (block.data == nullptr || !whole) {
        loaded_free(allocator_, block);
        finish(-1);
        return;
    }
    char* kept_path = nullptr;
    if (!complete_block(allocator_, flags, block, file_get_path(file), &kept_path)) {
        finish(-1);
        return;
    }
    if ((this->flags() & k_buffer_detached) != 0) {
        loaded_free(allocator_, block);
        finish(-1);
        return;
    }
    store_block(block.data, block.size, kept_path);
    finish(1);
}

}  // namespace vmk
