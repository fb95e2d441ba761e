// The model registry: load by path, create from memory, find by name within
// a category, references, slots and the 16 name trees.
#include <cstddef>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/core/lock.h"
#include "engine/file/buffer.h"
#include "engine/file/completion_event.h"
#include "engine/file/path.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

constexpr const char* k_what = "model: registry";
constexpr u32 k_folder_chars = 259;
// csl_buffer flags of a whole-file read into the resource allocator.
constexpr u32 k_read_whole_file = 0x90000010u;

constexpr std::ptrdiff_t k_hook_offset = offsetof(cgs_model_instance, tree);
using model_tree = gs_name_tree<cgs_model_instance, k_hook_offset, &cgs_model_instance::name>;

bool name_is_empty(const HashedName& n) {
    static constexpr HashedName k_empty{};
    return n == k_empty;
}

lock_word& model_lock(cgs_system& s) { return s.registry_lock(k_lock_models); }

avl_hook*& tree_of(cgs_system& s, u32 flags) { return s.model_trees[gs_model_category(flags)]; }

cgs_model_instance* find_locked(cgs_system& s, const HashedName& name, u32 flags) {
    cgs_model_instance* m = gs_model_tree_find(tree_of(s, flags), name);
    if (m != nullptr) {
        m->references.fetch_add(1, std::memory_order_relaxed);
    }
    return m;
}

// A new record with its user blocks, initialised, holding `flags`.
cgs_model_instance* new_record(cgs_system& s, u32 flags) {
    isl_allocator* a = s.resource_allocator;
    void* memory = a != nullptr ? a->allocate(gs_model_record_bytes(flags), 64) : nullptr;
    cgs_model_instance* m = cgs_model_instance::init(static_cast<cgs_model_instance*>(memory));
    if (m != nullptr) {
        m->flags = flags;
    }
    return m;
}

void free_record(cgs_model_instance* m) {
    cgs_system* s = gs_context();
    m->~cgs_model_instance();
    if (s != nullptr && s->resource_allocator != nullptr) {
        s->resource_allocator->free(m);
    }
}

// The last reference: callback, detach, free. The caller holds the model
// lock exclusively.
void destroy_locked(cgs_model_instance* m) {
    if (m->teardown_callback != nullptr) {
        m->teardown_callback(m);
    }
    cgs_model_instance::detach(m);
    free_record(m);
}

// The name record of a block not yet prepared: its sum is stored in the
// block's byte order.
HashedName block_name(const u8* block) {
    HashedName n;
    std::memcpy(static_cast<void*>(&n), block + 0x10, sizeof n);
    if (block[7] == 0 && block[5] != 0) {
        n.sum = byte_swap(n.sum);
    }
    return n;
}

// Prepares the block in place: 0 prepared now, 1 already prepared, negative
// refused (the preparation writes the refusal line).
result prepare(void* block, u64 size) {
    if (size > 0xFFFFFFFFu) {
        report_refusal(k_what, {"model block above 4 GiB", 0}, size, nullptr, block);
        return k_fail;
    }
    return gs_gmd_relocate(block, static_cast<u32>(size));
}

}  // namespace

// ---------------------------------------------------------------- names

HashedName gs_model_path_name(const char* path) {
    char stem[HashedName::k_name_bytes + 1] = {};
    path_part(stem, sizeof stem, path != nullptr ? path : "", k_path_part_stem);
    HashedName n;
    u32 sum = 0;
    u8 before = 0;
    for (u32 i = 0; i < HashedName::k_name_bytes; ++i) {
        u8 c = static_cast<u8>(stem[i]);
        if (c >= 'A' && c <= 'Z' && before < 0x80) {
            c = static_cast<u8>(c + 32);
        }
        n.name[i] = c;
        sum += c;
        before = static_cast<u8>(stem[i]);
    }
    n.sum = static_cast<u16>(sum);
    return n;
}

void gs_model_path_folder(const char* path, char* out) {
    out[0] = 0;
    if (path == nullptr) {
        return;
    }
    u32 end = 0;
    for (u32 i = 0; i < k_folder_chars && path[i] != 0; ++i) {
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') {
            end = i + 1;
        }
    }
    std::memcpy(out, path, end);
    out[end] = 0;
}

// ---------------------------------------------------------------- trees and slots

bool gs_model_tree_insert(avl_hook*& root, cgs_model_instance* m) {
    return model_tree::insert(root, m);
}

cgs_model_instance* gs_model_tree_find(avl_hook* root, const HashedName& name) {
    return gs_name_find<cgs_model_instance, k_hook_offset, &cgs_model_instance::name>(root, name);
}

bool gs_model_tree_remove(avl_hook*& root, cgs_model_instance* m) {
    return model_tree::remove(root, m);
}

u32 gs_model_slot_reserve(cgs_slot_table& table, cgs_model_instance* m) {
    return gs_slot_alloc(table, m);
}

void cgs_model_instance::detach(cgs_model_instance* m) {
    if (m == nullptr) {
        return;
    }
    cgs_system* s = gs_context();
    if (m->slot_handle() != 0) {
        teardown(m);
        if (s != nullptr) {
            gs_slot_release(s->slot_tables[k_slots_models], m->slot_handle());
            if (!name_is_empty(m->name)) {
                gs_model_tree_remove(tree_of(*s, m->flags), m);
            }
        }
        m->handle = 0;
    }
    if (m->body != nullptr && s != nullptr && s->resource_allocator != nullptr) {
        s->resource_allocator->free(m->body);
    }
    m->body = nullptr;
}

// ---------------------------------------------------------------- creation

namespace {

// Steps 5-9 of creation: the record, its slot, the build, the tree; on
// failure nothing stays registered.
cgs_model_instance* create_built(cgs_system* s, void* block, cgs_gmd_skin_table* skin,
                                 const char* folder_copy, u32 flags) {
    cgs_model_instance* m = new_record(*s, flags);
    if (m == nullptr) {
        return nullptr;
    }
    m->name = block_name(static_cast<const u8*>(block));
    const u32 handle = gs_model_slot_reserve(s->slot_tables[k_slots_models], m);
    m->handle = handle;
    if (handle != 0 && succeeded(cgs_model_instance::build(m, block, skin, folder_copy, flags))) {
        if (!name_is_empty(m->name)) {
            gs_model_tree_insert(tree_of(*s, flags), m);
        }
        return m;
    }
    if (handle != 0) {
        gs_slot_release(s->slot_tables[k_slots_models], handle);
        m->handle = 0;
    }
    cgs_model_instance::teardown(m);
    if (m->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy_locked(m);
    }
    return nullptr;
}

}  // namespace

cgs_model_instance* gs_model_create_instance(void* block, u64 block_size, const char* folder,
                                             u32 flags) {
    cgs_system* s = gs_context();
    if (s == nullptr || block == nullptr) {
        return nullptr;
    }
    char folder_copy[k_folder_chars + 1] = {};
    if (folder != nullptr) {
        std::strncpy(folder_copy, folder, k_folder_chars);
    }
    if (failed(prepare(block, block_size))) {
        return nullptr;
    }
    if (gmd_header_of(block)->mesh_count() == 0) {
        flags = (flags & ~(k_model_merge_meshes | k_model_skin_record)) | k_model_skeleton_only;
    }
    // A rework refused (past its limits, or without memory) leaves the block
    // as it was and the creation fails.
    if ((flags & k_model_merge_meshes) != 0 && failed(gs_gmd_merge_meshes(block))) {
        return nullptr;
    }
    cgs_gmd_skin_table skin;
    if ((flags & k_model_skin_record) != 0 && failed(gs_gmd_build_skin_table(block, &skin))) {
        return nullptr;
    }
    cgs_model_instance* m = create_built(s, block, &skin, folder_copy, flags);
    gs_gmd_free_skin_table(&skin);
    return m;
}

result cgs_model_instance::build_from_buffer(cgs_model_instance* m, cgs_gmd_buffer* buffer,
                                             u32 flags) {
    if (m == nullptr || buffer == nullptr || buffer->data() == nullptr ||
        buffer->size() < k_gmd_header_size || !buffer->header()->prepared()) {
        return k_fail;
    }
    void* block = buffer->data();
    if (gmd_header_of(block)->mesh_count() == 0) {
        flags = (flags & ~(k_model_merge_meshes | k_model_skin_record)) | k_model_skeleton_only;
    }
    if ((flags & k_model_merge_meshes) != 0 && failed(gs_gmd_merge_meshes(block))) {
        return k_fail;
    }
    cgs_gmd_skin_table skin;
    if ((flags & k_model_skin_record) != 0 && failed(gs_gmd_build_skin_table(block, &skin))) {
        return k_fail;
    }
    const result r = build(m, block, &skin, "", flags);
    gs_gmd_free_skin_table(&skin);
    return r;
}

cgs_model_instance* gs_model_create(void* block, u64 block_size, const char* folder, u32 flags) {
    cgs_system* s = gs_context();
    if (s == nullptr || block == nullptr || block_size < k_gmd_header_size ||
        load_le32(block) != k_gmd_magic) {
        return nullptr;
    }
    const HashedName name = block_name(static_cast<const u8*>(block));
    owner_exclusive_guard hold(model_lock(*s));
    if (cgs_model_instance* hit = find_locked(*s, name, flags)) {
        return hit;
    }
    return gs_model_create_instance(block, block_size, folder, flags);
}

cgs_model_instance* gs_model_load(const char* path, const char* folder, u32 flags,
                                  handle completion) {
    cgs_system* s = gs_context();
    if (s == nullptr || path == nullptr) {
        return nullptr;
    }
    const HashedName name = gs_model_path_name(path);
    const bool async = (flags & k_model_async) != 0 && completion != 0;
    if (!async) {
        owner_lookup_guard hold(model_lock(*s));
        if (cgs_model_instance* hit = find_locked(*s, name, flags)) {
            return hit;
        }
    }
    if ((flags & k_model_async) != 0) {
        return gs_model_load_async(name, path, folder, flags, completion);
    }
    csl_buffer* file = csl_buffer_load_file(path, k_read_whole_file, s->resource_allocator);
    if (file == nullptr) {
        return nullptr;
    }
    void* block = file->data();
    const u64 size = file->size();
    cgs_model_instance* m = nullptr;
    if (block != nullptr && size >= k_gmd_header_size && load_le32(block) == k_gmd_magic &&
        gmd_header_of(block)->prepared()) {
        // A file is stored unprepared; one that claims otherwise would skip
        // every check of the preparation.
        report_refusal(k_what, {"prepared flag set in a file", 7}, size, path, block);
    } else if (block != nullptr && size >= k_gmd_header_size && load_le32(block) == k_gmd_magic) {
        char folder_copy[k_folder_chars + 1] = {};
        if (folder != nullptr) {
            std::strncpy(folder_copy, folder, k_folder_chars);
        } else {
            gs_model_path_folder(path, folder_copy);
        }
        const HashedName block_key = block_name(static_cast<const u8*>(block));
        owner_exclusive_guard hold(model_lock(*s));
        m = find_locked(*s, block_key, flags);
        if (m == nullptr) {
            m = gs_model_create_instance(block, size, folder_copy, flags);
        }
    } else {
        report_refusal(k_what, {"not a model file", 0}, size, path, block);
    }
    csl_buffer::release(file);
    return m;
}

cgs_model_instance* gs_model_load_async(const HashedName& name, const char* path,
                                        const char* folder, u32 flags, handle completion) {
    cgs_system* s = gs_context();
    gs_model_settings& config = gs_model_config();
    if (s == nullptr || path == nullptr) {
        return nullptr;
    }
    owner_lock_exclusive(model_lock(*s));
    if (cgs_model_instance* hit = find_locked(*s, name, flags)) {
        owner_unlock_exclusive(model_lock(*s));
        if (completion == 0) {
            return hit;
        }
        bool queued = false;
        owner_lock_exclusive(hit->lock);
        if ((hit->flags & k_model_async) != 0 && hit->async_resource != nullptr &&
            config.request_attach != nullptr) {
            queued = config.request_attach(hit, completion);
        }
        owner_unlock_exclusive(hit->lock);
        if (!queued) {
            completion_event_fire(completion, 1, reinterpret_cast<u64>(hit));
        }
        return hit;
    }
    cgs_model_instance* m = new_record(*s, flags);
    if (m == nullptr) {
        owner_unlock_exclusive(model_lock(*s));
        return nullptr;
    }
    m->load_state = 1;
    char folder_copy[k_folder_chars + 1] = {};
    if (folder != nullptr) {
        std::strncpy(folder_copy, folder, k_folder_chars);
    } else {
        gs_model_path_folder(path, folder_copy);
    }
    // The instance is registered before its request starts: a read that ends
    // at once may finish the request (and clear its link) before the start
    // returns, so only the start's answer tells whether it began.
    const u32 handle = gs_model_slot_reserve(s->slot_tables[k_slots_models], m);
    if (handle != 0) {
        m->handle = handle;
        m->name = name;
        if (!name_is_empty(name)) {
            gs_model_tree_insert(tree_of(*s, flags), m);
        }
        const result started = config.request_start != nullptr
                                   ? config.request_start(m, path, folder_copy, flags, completion)
                                   : k_fail;
        if (succeeded(started)) {
            owner_unlock_exclusive(model_lock(*s));
            return m;
        }
        if (!name_is_empty(name)) {
            gs_model_tree_remove(tree_of(*s, flags), m);
        }
        gs_slot_release(s->slot_tables[k_slots_models], handle);
        m->handle = 0;
    }
    cgs_model_instance::teardown(m);
    if (m->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy_locked(m);
    }
    owner_unlock_exclusive(model_lock(*s));
    return nullptr;
}

// ---------------------------------------------------------------- references

cgs_model_instance* gs_model_find(const HashedName& name, u32 category_flags) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    owner_lookup_guard hold(model_lock(*s));
    return find_locked(*s, name, category_flags);
}

u32 gs_model_add_reference(cgs_model_instance* m) {
    cgs_system* s = gs_context();
    if (s == nullptr || m == nullptr) {
        return 0;
    }
    owner_lookup_guard hold(model_lock(*s));
    return m->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 gs_model_release(cgs_model_instance* m) {
    cgs_system* s = gs_context();
    if (s == nullptr || m == nullptr) {
        return 0;
    }
    gs_model_release_install();
    if (gs_queue_release(k_ring_resource_object, m)) {
        return 1;
    }
    owner_exclusive_guard hold(model_lock(*s));
    const u32 left = m->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        destroy_locked(m);
    }
    return left;
}

void gs_model_release_install() {
    static const bool installed = [] {
        gs_set_ring_release(k_ring_resource_object, [](void* object) {
            gs_model_release(static_cast<cgs_model_instance*>(object));
        });
        return true;
    }();
    (void)installed;
}

// ---------------------------------------------------------------- handles

namespace {

cgs_model_instance* by_handle(s32 number) {
    cgs_system* s = gs_context();
    if (s == nullptr || number < 0) {
        return nullptr;
    }
    return static_cast<cgs_model_instance*>(
        gs_slot_lookup(s->slot_tables[k_slots_models], static_cast<u32>(number) + 1));
}

s32 number_of(const cgs_model_instance* m) {
    return m != nullptr ? static_cast<s32>(m->slot_handle()) - 1 : -1;
}

// The render core's texture preparation of a model its public entries made:
// every bound texture from id k_model_prepared_textures_from up takes its
// default sampler word from its own sampling hints. A model still loading
// has bound nothing yet; one made with flag 0x8 holds only the stand-in.
s32 prepared(cgs_model_instance* m) {
    if (m != nullptr && m->load_state == 0 && (m->flags & k_model_no_textures) == 0) {
        for (u32 i = 0; m->texture_handles != nullptr && i < m->texture_count; ++i) {
            const u32 h = m->texture_handles[i];
            if (h != 0 && h != 0xFFFFFFFFu && h - 1 >= k_model_prepared_textures_from) {
                gs_apply_texture_sampler_hints(static_cast<s32>(h - 1));
            }
        }
    }
    return number_of(m);
}

}  // namespace

s32 gs_model_load_handle(const char* path, const char* folder, u32 flags, u32 category) {
    return prepared(gs_model_load(
        path, folder, flags | k_model_public_flags | (category & 0xFu) << k_model_category_shift));
}

s32 gs_model_create_handle(void* block, u64 block_size, u32 flags, u32 category) {
    return prepared(gs_model_create(
        block, block_size, nullptr,
        flags | k_model_public_flags | (category & 0xFu) << k_model_category_shift));
}

s32 gs_model_find_handle(const HashedName& name, u32 category) {
    return number_of(gs_model_find(name, (category & 0xFu) << k_model_category_shift));
}

u32 gs_model_handle_add_reference(s32 number) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    owner_lookup_guard hold(model_lock(*s));
    cgs_model_instance* m = by_handle(number);
    return m != nullptr ? m->references.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
}

cgs_model_instance* gs_model_handle_get(s32 number) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    owner_lookup_guard hold(model_lock(*s));
    cgs_model_instance* m = by_handle(number);
    if (m != nullptr) {
        m->references.fetch_add(1, std::memory_order_relaxed);
    }
    return m;
}

u32 gs_model_handle_release(s32 number) {
    cgs_model_instance* m = nullptr;
    if (cgs_system* s = gs_context()) {
        owner_lookup_guard hold(model_lock(*s));
        m = by_handle(number);
    }
    return m != nullptr ? gs_model_release(m) : 0;
}

}  // namespace vmk
