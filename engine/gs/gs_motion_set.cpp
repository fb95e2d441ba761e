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

// Releases the clips and the name table and frees the record; the caller
// holds the set lock exclusively and has unlinked the set.
void destroy(cgs_system& s, cgs_motion_set* set) {
    for (u32 i = 0; set->clips != nullptr && i < set->motion_count; ++i) {
        if (set->clips[i] != nullptr) {
            gs_resource_release(set->clips[i]);
        }
    }
    if (set->names != nullptr) {
        gs_name_table_release(set->names);
    }
    set->~cgs_motion_set();
    s.gs_allocator->free(set);
}

// A new set over a prepared block, every clip built, not yet registered.
cgs_motion_set* make_set(cgs_system& s, const void* block, u64 size) {
    const gmt_header* h = gmt_header_of(block);
    const u32 count = h->motion_count();
    // The motion names: the first `count` records of the name table.
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto names = reinterpret_cast<std::uintptr_t>(h->names());
    if (h->names_table.count < count || (count > 0 && (names < start || names - start > size ||
                                                       size - (names - start) < 32 * u64{count}))) {
        report_refusal(k_what, {"motion names past the name table", 0x48}, size, nullptr, block);
        return nullptr;
    }
    void* memory =
        s.gs_allocator->allocate(sizeof(cgs_motion_set) + 8 * u64{count}, alignof(cgs_motion_set));
    if (memory == nullptr) {
        report_refusal(k_what, {"no memory for the set", 0x30}, size, nullptr, block);
        return nullptr;
    }
    auto* set = new (memory) cgs_motion_set();
    set->name = h->name;
    set->clips = reinterpret_cast<gs_anim_clip**>(set + 1);
    std::memset(static_cast<void*>(set->clips), 0, 8 * u64{count});
    set->motion_count = count;
    for (u32 i = 0; i < count; ++i) {
        set->clips[i] = gs_motion_create(block, size, i);
        if (set->clips[i] == nullptr) {
            destroy(s, set);  // the build wrote its refusal line
            return nullptr;
        }
    }
    set->names = gs_name_table_acquire(count > 0 ? h->names() : nullptr, count);
    if (set->names == nullptr) {
        destroy(s, set);
        report_refusal(k_what, {"no memory for the motion names", 0x48}, size, nullptr, block);
        return nullptr;
    }
    return set;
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
    if (set != nullptr && !name_is_empty(set->name)) {
        set_tree::insert(set_root(*s), set);
    }
    return set;
}

cgs_motion_set* gs_motion_set_load(const char* path, u32 buffer_flags, isl_allocator* allocator) {
    cgs_system* s = gs_context();
    if (s == nullptr || path == nullptr) {
        return nullptr;
    }
    if (cgs_motion_set* hit = gs_motion_set_find(gs_model_path_name(path))) {
        return hit;
    }
    // A synchronous read: the background flag is the caller's to use through
    // the motion buffer itself.
    cgs_gmt_buffer* buffer = gs_gmt_load_plain(path, buffer_flags & ~0x10000u, allocator);
    if (buffer == nullptr) {
        return nullptr;
    }
    cgs_motion_set* set = gs_motion_set_create(buffer->data(), buffer->size());
    csl_buffer::release(buffer);
    return set;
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
    owner_exclusive_guard hold(set_lock(*s));
    const u32 left = set->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        if (!name_is_empty(set->name)) {
            set_tree::remove(set_root(*s), set);
        }
        destroy(*s, set);
    }
    return left;
}

bool gs_motion_set_is_ready(const cgs_motion_set* set) {
    return set != nullptr && set->names != nullptr;
}
bool gs_motion_set_is_settled(const cgs_motion_set* set) {
    return set != nullptr && set->pending == nullptr;
}
bool gs_motion_set_is_empty(const cgs_motion_set* set) {
    return gs_motion_set_is_settled(set) && set->names == nullptr;
}

s32 gs_motion_set_find_motion(const cgs_motion_set* set, const HashedName& name) {
    return set != nullptr && set->names != nullptr ? gs_name_table_find(set->names, name) : -1;
}

gs_anim_clip* gs_motion_set_clip(const cgs_motion_set* set, u32 index) {
    return set != nullptr && set->clips != nullptr && index < set->motion_count ? set->clips[index]
                                                                                : nullptr;
}

u64 gs_motion_set_own_size(const cgs_motion_set* set) {
    if (set == nullptr) {
        return 0;
    }
    return sizeof(cgs_motion_set) + 8 * u64{set->motion_count} +
           (set->names != nullptr ? gs_name_table_size(set->names) : 0);
}

u64 gs_motion_set_size(const cgs_motion_set* set) {
    u64 total = gs_motion_set_own_size(set);
    for (u32 i = 0; set != nullptr && set->clips != nullptr && i < set->motion_count; ++i) {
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
