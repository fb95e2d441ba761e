// Motion sets: creation from a motion block, the registry by name, loading
// by path, releases and the memory report.
#include "engine/gs/gs_motion_set.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

constexpr const char* k_what = "gsgt: motion set";

constexpr std::ptrdiff_t k_hook_offset = offsetof(cgs_motion_set, hook);
using set_tree = gs_name_tree<cgs_motion_set, k_hook_offset, &cgs_motion_set::name>;

lock_word& set_lock(cgs_system& s) { return s.registry_lock(k_lock_motion_buffers); }
avl_hook*& set_root(cgs_system& s) { return s.resource_trees[k_tree_motion_buffers]; }

bool name_is_empty(const HashedName& n) {
    static constexpr HashedName k_empty{};
    return n == k_empty;
}

cgs_motion_set* find_locked(cgs_system& s, const HashedName& name) {
    if (name_is_empty(name)) {
        return nullptr;
    }
    cgs_motion_set* set =
        gs_name_find<cgs_motion_set, k_hook_offset, &cgs_motion_set::name>(set_root(s), name);
    if (set != nullptr) {
        set->refs.fetch_add(1, std::memory_order_relaxed);
    }
    return set;
}

bool is_loading(const cgs_motion_set* set) {
    return (set->state.load(std::memory_order_acquire) & k_motion_set_loading) != 0;
}

void unregister(cgs_system& s, cgs_motion_set* set) {
    if (set->registered) {
        set_tree::remove(set_root(s), set);
        set->registered = false;
    }
}

void register_set(cgs_system& s, cgs_motion_set* set) {
    if (!name_is_empty(set->name)) {
        set_tree::insert(set_root(s), set);
        set->registered = true;
    }
}

// Releases the clips, the name table and what a background set still holds,
// and frees the record; the caller holds the set lock exclusively.
void destroy(cgs_system& s, cgs_motion_set* set) {
    unregister(s, set);
    for (u32 i = 0; set->clips != nullptr && i < set->motion_count; ++i) {
        if (set->clips[i] != nullptr) {
            gs_resource_release(set->clips[i]);
        }
    }
    if (set->background && set->clips != nullptr) {
        s.gs_allocator->free(set->clips);
    }
    if (set->names != nullptr) {
        gs_name_table_release(set->names);
    }
    if (cgs_gmt_buffer* file = set->pending.exchange(nullptr, std::memory_order_acq_rel)) {
        csl_buffer::release(file);
    }
    completion_list_clear(&set->waiters);
    set->~cgs_motion_set();
    s.gs_allocator->free(set);
}

// Builds every clip of a prepared block into `clips` (`count` of them,
// cleared) and the motion name table into the set. False (one refusal line)
// when the names lie outside the block, a clip cannot be built or memory
// runs out; what was built stays for destroy to release.
bool fill(cgs_motion_set* set, gs_anim_clip** clips, const void* block, u64 size,
          const char* source) {
    const gmt_header* h = gmt_header_of(block);
    const u32 count = set->motion_count;
    for (u32 i = 0; i < count; ++i) {
        clips[i] = gs_motion_create(block, size, i);
        if (clips[i] == nullptr) {
            return false;  // the build wrote its refusal line
        }
    }
    set->names = gs_name_table_acquire(count > 0 ? h->names() : nullptr, count);
    if (set->names == nullptr) {
        report_refusal(k_what, {"no memory for the motion names", 0x48}, size, source, block);
        return false;
    }
    return true;
}

// The motion count of a prepared block whose motion names lie inside it, or
// false (one refusal line).
bool motion_names_fit(const void* block, u64 size, const char* source, u32* count) {
    const gmt_header* h = gmt_header_of(block);
    *count = h->motion_count();
    // The motion names: the first `count` records of the name table.
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto names = reinterpret_cast<std::uintptr_t>(h->names());
    if (h->names_table.count < *count ||
        (*count > 0 &&
         (names < start || names - start > size || size - (names - start) < 32 * u64{*count}))) {
        report_refusal(k_what, {"motion names past the name table", 0x48}, size, source, block);
        return false;
    }
    return true;
}

// A new set over a prepared block, every clip built, not yet registered.
cgs_motion_set* make_set(cgs_system& s, const void* block, u64 size) {
    u32 count = 0;
    if (!motion_names_fit(block, size, nullptr, &count)) {
        return nullptr;
    }
    void* memory =
        s.gs_allocator->allocate(sizeof(cgs_motion_set) + 8 * u64{count}, alignof(cgs_motion_set));
    if (memory == nullptr) {
        report_refusal(k_what, {"no memory for the set", 0x30}, size, nullptr, block);
        return nullptr;
    }
    auto* set = new (memory) cgs_motion_set();
    set->name = gmt_header_of(block)->name;
    set->clips = reinterpret_cast<gs_anim_clip**>(set + 1);
    std::memset(static_cast<void*>(set->clips), 0, 8 * u64{count});
    set->motion_count = count;
    if (!fill(set, set->clips, block, size, nullptr)) {
        destroy(s, set);
        return nullptr;
    }
    set->state.store(k_motion_set_ready, std::memory_order_release);
    return set;
}

// Fills a background set from its read buffer: true when it became ready.
bool fill_background(cgs_system& s, cgs_motion_set* set, cgs_gmt_buffer* buffer) {
    const void* block = buffer->data();
    const u64 size = buffer->size();
    u32 count = 0;
    if (block == nullptr || !motion_names_fit(block, size, buffer->source(), &count)) {
        return false;
    }
    auto* clips = static_cast<gs_anim_clip**>(
        s.gs_allocator->allocate(8 * u64{count > 0 ? count : 1}, alignof(gs_anim_clip*)));
    if (clips == nullptr) {
        report_refusal(k_what, {"no memory for the clips", 0x30}, size, buffer->source(), block);
        return false;
    }
    std::memset(static_cast<void*>(clips), 0, 8 * u64{count});
    set->clips = clips;
    set->motion_count = count;
    if (fill(set, clips, block, size, buffer->source())) {
        return true;
    }
    // An empty set keeps nothing of a failed build.
    for (u32 i = 0; i < count; ++i) {
        if (clips[i] != nullptr) {
            gs_resource_release(clips[i]);
        }
    }
    s.gs_allocator->free(clips);
    set->clips = nullptr;
    set->motion_count = 0;
    return false;
}

// Ends a background load under the exclusive set lock: the state published,
// the completions fired (the read still holding the record, so a completion
// may let the last reference go), then the read's hold given up.
void settle(cgs_system& s, cgs_motion_set* set, s32 status) {
    set->state.fetch_and(~k_motion_set_loading, std::memory_order_acq_rel);
    completion_list_fire_all(&set->waiters, static_cast<u64>(static_cast<s64>(status)));
    set->reading = false;
    if (set->refs.load(std::memory_order_acquire) == 0) {
        destroy(s, set);
    }
}

}  // namespace

cgs_motion_set* gs_motion_set_create(void* block, u64 size) {
    cgs_system* s = gs_context();
    if (s == nullptr || block == nullptr) {
        return nullptr;
    }
    if (size <= k_gmt_header_size || size > 0xFFFFFFFFu) {
        report_refusal(k_what, {"block size outside 129 bytes to 4 GiB", 0}, size, nullptr, block);
        return nullptr;
    }
    if (failed(gs_gmt_relocate(block, static_cast<u32>(size)))) {
        return nullptr;  // the preparation wrote its refusal line
    }
    owner_exclusive_guard hold(set_lock(*s));
    if (cgs_motion_set* hit = find_locked(*s, gmt_header_of(block)->name)) {
        return hit;
    }
    cgs_motion_set* set = make_set(*s, block, size);
    if (set != nullptr) {
        register_set(*s, set);
    }
    return set;
}

cgs_motion_set* gs_motion_set_load(const char* path, u32 buffer_flags, isl_allocator* allocator) {
    cgs_motion_set* set = nullptr;
    gs_motion_set_load_into(&set, path, buffer_flags, allocator, 0);
    return set;
}

result gs_motion_set_load_into(cgs_motion_set** out, const char* path, u32 buffer_flags,
                               isl_allocator* allocator, handle completion) {
    *out = nullptr;
    cgs_system* s = gs_context();
    if (s == nullptr || path == nullptr) {
        return k_fail;
    }
    const bool async = (buffer_flags & k_motion_set_async) != 0;
    const HashedName name = gs_model_path_name(path);
    cgs_motion_set* hit = nullptr;
    bool settled = false;
    {
        // A load ends under the exclusive hold: a set seen loading here is
        // joined before its completions fire.
        owner_lookup_guard hold(set_lock(*s));
        hit = find_locked(*s, name);
        if (hit != nullptr && async && completion != 0) {
            if (is_loading(hit)) {
                completion_list_add_handle(&hit->waiters, completion);
            } else {
                settled = true;
            }
        }
    }
    if (hit != nullptr) {
        if (settled) {
            completion_event_fire(completion, 1, reinterpret_cast<u64>(hit));
        }
        *out = hit;
        return k_ok;
    }
    if (async) {
        return gs_motion_set_load_async(out, name, path, buffer_flags, allocator, completion);
    }
    cgs_gmt_buffer* buffer = gs_gmt_load_plain(path, buffer_flags, allocator);
    if (buffer == nullptr) {
        return k_fail;
    }
    *out = gs_motion_set_create(buffer->data(), buffer->size());
    csl_buffer::release(buffer);
    return *out != nullptr ? k_ok : k_fail;
}

namespace {

void fire_now(handle completion, s64 status, const cgs_motion_set* set) {
    if (completion != 0) {
        completion_event_fire(completion, static_cast<u64>(status), reinterpret_cast<u64>(set));
    }
}

// A new background set of `name`, registered, loading, holding the
// completion; null without memory.
cgs_motion_set* make_background(cgs_system& s, const HashedName& name, const char* path,
                                handle completion) {
    void* memory = s.gs_allocator->allocate(sizeof(cgs_motion_set), alignof(cgs_motion_set));
    if (memory == nullptr) {
        report_refusal(k_what, {"no memory for the set", 0x30}, 0, path, nullptr);
        return nullptr;
    }
    auto* set = new (memory) cgs_motion_set();
    set->name = name;
    set->background = true;
    set->reading = true;
    set->state.store(k_motion_set_loading, std::memory_order_release);
    completion_list_init(&set->waiters, reinterpret_cast<u64>(set));
    if (completion != 0) {
        completion_list_add_handle(&set->waiters, completion);
    }
    register_set(s, set);
    return set;
}

}  // namespace

result gs_motion_set_load_async(cgs_motion_set** out, const HashedName& name, const char* path,
                                u32 buffer_flags, isl_allocator* allocator, handle completion) {
    *out = nullptr;
    cgs_system* s = gs_context();
    if (s == nullptr || path == nullptr) {
        fire_now(completion, -1, nullptr);
        return k_fail;
    }
    lock_word& lock = set_lock(*s);
    cgs_motion_set* set = nullptr;
    bool fresh = false;
    {
        owner_exclusive_guard hold(lock);
        if ((set = find_locked(*s, name)) != nullptr) {
            if (completion != 0 && is_loading(set)) {
                completion_list_add_handle(&set->waiters, completion);
                completion = 0;
            }
        } else if ((set = make_background(*s, name, path, completion)) == nullptr) {
            fire_now(completion, -1, nullptr);
            return k_fail;
        } else {
            fresh = true;
        }
    }
    if (!fresh) {
        fire_now(completion, 1, set);  // a settled set: nothing more will fire
        *out = set;
        return k_ok;
    }
    // Started without the set lock: the file layer may wait for a callback
    // that takes it. The completion may run before this returns; it finds
    // the set held by the creator's reference, which goes to the caller.
    cgs_gmt_buffer* file = nullptr;
    const result started = gs_gmt_load(&file, path, buffer_flags | k_motion_set_async, allocator,
                                       &gs_motion_set_loaded, set);
    owner_lock_exclusive(lock);
    if (failed(started)) {
        if (set->reading) {
            settle(*s, set, -1);  // refused before a callback was set up
        }
        if (set->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy(*s, set);
        }
        owner_unlock_exclusive(lock);
        return k_fail;
    }
    if (set->reading) {
        set->pending.store(file, std::memory_order_release);
        file = nullptr;
    }
    owner_unlock_exclusive(lock);
    if (file != nullptr) {
        csl_buffer::release(file);  // the load ended before it could be kept
    }
    *out = set;
    return k_ok;
}

u64 gs_motion_set_loaded(s32 status, cgs_gmt_buffer* buffer, void* owner) {
    auto* set = static_cast<cgs_motion_set*>(owner);
    cgs_system* s = gs_context();
    if (s == nullptr || set == nullptr) {
        return static_cast<u64>(static_cast<s64>(status));
    }
    cgs_gmt_buffer* file = nullptr;
    {
        owner_exclusive_guard hold(set_lock(*s));
        file = set->pending.exchange(nullptr, std::memory_order_acq_rel);
        if (set->refs.load(std::memory_order_acquire) == 0) {
            // Let go while loading: its release cancelled the read.
            set->reading = false;
            destroy(*s, set);
        } else {
            if (status >= 0 && !fill_background(*s, set, buffer)) {
                status = -1;
            }
            if (status >= 0) {
                set->state.fetch_or(k_motion_set_ready, std::memory_order_release);
            }
            settle(*s, set, status < 0 ? -1 : status);
        }
    }
    if (file != nullptr) {
        csl_buffer::release(file);
    }
    return static_cast<u64>(static_cast<s64>(status));
}

cgs_motion_set* gs_motion_set_find(const HashedName& name) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    owner_lookup_guard hold(set_lock(*s));
    return find_locked(*s, name);
}

u32 gs_motion_set_add_reference(cgs_motion_set* set) {
    cgs_system* s = gs_context();
    if (s == nullptr || set == nullptr) {
        return 0;
    }
    owner_lookup_guard hold(set_lock(*s));
    return set->refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 gs_motion_set_release(cgs_motion_set* set) {
    cgs_system* s = gs_context();
    if (s == nullptr || set == nullptr) {
        return 0;
    }
    // No deferral: the set owns no device object; its clips defer their own
    // releases and the name tables take their own lock.
    cgs_gmt_buffer* cancel = nullptr;
    u32 left = 0;
    {
        owner_exclusive_guard hold(set_lock(*s));
        left = set->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0 && set->reading) {
            // The read frees the record once it has ended; nobody finds it
            // meanwhile.
            unregister(*s, set);
            cancel = set->pending.exchange(nullptr, std::memory_order_acq_rel);
        } else if (left == 0) {
            destroy(*s, set);
        }
    }
    if (cancel != nullptr) {
        // Outside the lock: the cut-short read ends through the set's
        // completion, on this thread, which frees the set.
        cancel->cancel_load(true);
        csl_buffer::release(cancel);
    }
    return left;
}

bool gs_motion_set_is_ready(const cgs_motion_set* set) {
    return set != nullptr && (set->state.load(std::memory_order_acquire) & k_motion_set_ready) != 0;
}
bool gs_motion_set_is_settled(const cgs_motion_set* set) {
    return set != nullptr && !is_loading(set);
}
bool gs_motion_set_is_empty(const cgs_motion_set* set) {
    return set != nullptr && set->state.load(std::memory_order_acquire) == 0;
}

s32 gs_motion_set_find_motion(const cgs_motion_set* set, const HashedName& name) {
    return gs_motion_set_is_ready(set) ? gs_name_table_find(set->names, name) : -1;
}

gs_anim_clip* gs_motion_set_clip(const cgs_motion_set* set, u32 index) {
    return gs_motion_set_is_ready(set) && index < set->motion_count ? set->clips[index] : nullptr;
}

u64 gs_motion_set_own_size(const cgs_motion_set* set) {
    if (set == nullptr) {
        return 0;
    }
    if (!gs_motion_set_is_ready(set)) {
        return sizeof(cgs_motion_set);
    }
    return sizeof(cgs_motion_set) + 8 * u64{set->motion_count} +
           (set->names != nullptr ? gs_name_table_size(set->names) : 0);
}

u64 gs_motion_set_size(const cgs_motion_set* set) {
    u64 total = gs_motion_set_own_size(set);
    for (u32 i = 0; gs_motion_set_is_ready(set) && i < set->motion_count; ++i) {
        const gs_anim_clip* clip = set->clips[i];
        if (clip == nullptr) {
            continue;
        }
        total += sizeof(gs_anim_clip) + gs_motion_block_size(clip);
        // A row name table shared by several clips counts once.
        bool seen = clip->names == nullptr;
        for (u32 j = 0; j < i && !seen; ++j) {
            seen = set->clips[j] != nullptr && set->clips[j]->names == clip->names;
        }
        if (!seen) {
            total += gs_name_table_size(clip->names);
        }
    }
    return total;
}

}  // namespace vmk
