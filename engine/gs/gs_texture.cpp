#include "engine/gs/gs_texture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/file/buffer.h"
#include "engine/gs/gs_async.h"
#include "engine/gs/gs_dds.h"
#include "engine/gs/gs_image.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

using texture_tree = gs_name_tree<cgs_texture, offsetof(cgs_texture, node), &cgs_texture::key>;

constexpr u32 k_read_whole_file = 0x90000010u;
constexpr u32 k_path_limit = 260;
// The context's resource hooks: three of models, then the texture-destroy callback.
constexpr u32 k_texture_destroy_hook = 3;

bool null_key(const HashedName& key) { return key == HashedName{}; }

cgs_slot_table* texture_slots() {
    cgs_system* s = gs_context();
    return s != nullptr ? &s->slot_tables[k_slots_textures] : nullptr;
}

lock_word& table_lock() { return gs_context()->registry_lock(k_lock_textures); }

avl_hook*& tree_of(u32 request_flags) {
    return gs_context()->texture_trees[request_flags >> k_texreq_group_shift];
}

// The key's object under a hold of the table lock, reference added.
u32 find_locked(const HashedName& key, u32 request_flags) {
    cgs_texture* t = gs_name_find<cgs_texture, offsetof(cgs_texture, node), &cgs_texture::key>(
        tree_of(request_flags), key);
    if (t == nullptr || t->refs.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    t->refs.fetch_add(1, std::memory_order_relaxed);
    return t->handle;
}

isl_allocator* texture_allocator() { return gs_context()->gs_allocator; }

cgs_texture* new_texture() {
    void* at = texture_allocator()->allocate(sizeof(cgs_texture), alignof(cgs_texture));
    return at != nullptr ? new (at) cgs_texture : nullptr;
}

void free_texture(cgs_texture* t) {
    t->~cgs_texture();
    texture_allocator()->free(t);
}

result create_device(cgs_device_texture& d, u32 kind, u32 w, u32 h, u32 depth, u32 mips,
                     gs_format format, u32 usage, u32 request_flags, const void* initial,
                     bool per_mip_views) {
    if (kind == k_texkind_2d && gs_format_is_compressed(format) && (w % 4 != 0 || h % 4 != 0)) {
        return k_fail;
    }
    const u32 tag = ((request_flags & k_texreq_tag_mask) >> k_texreq_tag_shift) << 29;
    if (usage == k_usage_unordered_access && (request_flags & k_texreq_no_uav) == 0) {
        switch (kind) {
            case k_texkind_1d:
                return d.create_uav_1d(w, format, usage | tag);
            case k_texkind_2d:
                return d.create_uav_2d(w, h, format, usage | tag);
            default:
                return k_fail;
        }
    }
    if (usage == k_usage_unordered_access) {
        usage = k_usage_shader_resource;
    }
    const u32 flags = usage == k_usage_staging_read_write ? usage | 0x3B : usage | tag;
    switch (kind) {
        case k_texkind_1d:
            return d.create_1d(initial, w, mips, format, flags);
        case k_texkind_2d:
            return d.create_2d(initial, w, h, mips, format, flags, per_mip_views);
        case k_texkind_cube:
            return d.create_cube(initial, w, mips, format, flags);
        case k_texkind_3d:
            return d.create_3d(initial, w, h, depth, mips, format, flags);
        case k_texkind_1d_array:
            return d.create_1d_array(initial, w, depth, mips, format, flags);
        case k_texkind_2d_array:
            return d.create_2d_array(initial, w, h, depth, mips, format, flags);
        case k_texkind_cube_array:
            return d.create_cube_array(initial, w, depth, mips, format, flags);
        default:
            return k_fail;
    }
}

bool is_array_kind(u32 kind) {
    return kind == k_texkind_1d_array || kind == k_texkind_2d_array || kind == k_texkind_cube_array;
}

void set_sizes(cgs_texture& t, u32 kind, u32 w, u32 h, u32 d) {
    const u32 levels = t.device.mip_count();
    const bool array = is_array_kind(kind);
    t.size_a = (w & 0x7FFF) | ((array ? 1 : std::max(d, 1u)) & 0x1FFF) << 15 | levels << 28;
    t.size_b = (h & 0x7FFF) | ((array ? d : 1) & 0x1FFF) << 15 | kind << 28;
}

// Still drawn as the placeholder: an asynchronous object whose load has not
// made its device texture.
bool shows_placeholder(const cgs_texture& t) {
    return (t.request_flags & k_texreq_async) != 0 && t.kind() == 0;
}

// Removes the key and frees the slot; the caller holds the table lock.
void unregister_locked(cgs_texture* t) {
    if (!null_key(t->key)) {
        texture_tree::remove(tree_of(t->request_flags), t);
        t->key = HashedName{};
    }
    if (t->handle != 0) {
        gs_slot_release(*texture_slots(), t->handle);
        t->handle = 0;
    }
}

void release_device(cgs_texture* t) {
    owner_guard hold(t->lock);
    if (shows_placeholder(*t)) {
        return;  // still the placeholder's record
    }
    t->device.release();
}

void ring_release(void* payload) {
    gs_texture_release_handle(static_cast<u32>(reinterpret_cast<std::uintptr_t>(payload)));
}

void list_release(void* payload) {
    const u32 handle = static_cast<u32>(reinterpret_cast<std::uintptr_t>(payload));
    if (cgs_texture* t = gs_texture_object(handle)) {
        gs_destroy_texture_object(t);
    }
}

u32 size_word(u32 w, u32 h) { return (w & 0x7FFF) | (h & 0x7FFF) << 16; }

constexpr u32 k_max_resolution_pairs = 8;
u32 g_resolution_pairs[k_max_resolution_pairs][2];
std::atomic<u32> g_resolution_pair_count{0};

u32 game_size_word(const cgs_texture& t) {
    const u32 word = size_word(t.width(), t.height());
    const u32 n = g_resolution_pair_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < n; ++i) {
        if (g_resolution_pairs[i][1] == word) {
            return g_resolution_pairs[i][0];
        }
    }
    return word;
}

u64 staged_key(const cgs_texture* t) { return reinterpret_cast<std::uintptr_t>(t); }

// Where the texture's pair is, or would go, in the sorted staged-upload list.
template <class List>
u32 staged_position(const List& staged, const cgs_texture* t) {
    const u64 key = staged_key(t);
    u32 lo = 0;
    u32 hi = staged.count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (staged.data[mid].key < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Ids past the 16-bit handles name nothing (their low bits would name another
// texture).
cgs_texture* object_of_id(s32 id) {
    return id >= 0 && id < 0xFFFF ? gs_texture_object(static_cast<u32>(id) + 1) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- objects

u32 cgs_texture::create(u32 kind_, u32 w, u32 h, u32 d, u32 mips, gs_format format_, u32 usage_word,
                        const HashedName& key_, u32 flags, const void* initial, bool per_mip_views,
                        const char* name) {
    size_b = kind_ << 28;
    request_flags = flags;
    key = key_;
    debug_name = name;
    if (w == 0 || h == 0 || w > k_image_max_side || h > k_image_max_side) {
        return 0;
    }
    if (create_device(device, kind_, w, h, d, mips, format_, usage_word, flags, initial,
                      per_mip_views) != k_ok) {
        return 0;
    }
    const u32 h_ = gs_slot_alloc(*texture_slots(), this);
    if (h_ == 0) {
        device.release();
        return 0;
    }
    handle = static_cast<u16>(h_);
    set_sizes(*this, kind_, w, h, d);
    format = format_;
    usage = usage_word == k_usage_unordered_access && (flags & k_texreq_no_uav) != 0
                ? k_usage_shader_resource
                : usage_word;
    if (!null_key(key)) {
        texture_tree::insert(tree_of(flags), this);
    }
    return handle;
}

result cgs_texture::create_from_dds(const void* image, u64 image_size) {
    if (image == nullptr || gs_image_file_kind(image, image_size) != k_image_kind_dds) {
        return k_fail;
    }
    cgs_dds_image* dds = cgs_dds_image::create(image, image_size);
    if (dds == nullptr) {
        return k_fail;
    }
    result made = k_fail;
    gs_dds_creation c;
    if (gs_dds_prepare(*dds, &c) == k_ok && c.format != 0 && c.width != 0 && c.height != 0 &&
        c.width <= k_image_max_side && c.height <= k_image_max_side) {
        const u32 flags = (request_flags & ~k_texreq_tag_mask) |
                          (c.source_tag << k_texreq_tag_shift & k_texreq_tag_mask);
        cgs_device_texture loaded;
        if (create_device(loaded, c.kind, c.width, c.height, c.depth, c.mip_count, c.format,
                          k_usage_loaded_texture, flags, c.data, false) == k_ok) {
            // Drawing and mapping see either the placeholder or the whole new record.
            owner_guard hold(lock);
            device = loaded;
            set_sizes(*this, c.kind, c.width, c.height, c.depth);
            format = c.format;
            usage = k_usage_loaded_texture;
            sampler_hint = dds->sampler_hint();
            made = k_ok;
        }
    }
    if (c.converted != nullptr) {
        system_free(c.converted);
    }
    cgs_dds_image::release(dds);
    return made;
}

bool gs_texture_load_failed(u32 handle) {
    if (gs_context() == nullptr) {
        return false;
    }
    owner_read_guard hold(table_lock());
    const cgs_texture* t = gs_texture_object(handle);
    return t != nullptr && shows_placeholder(*t) && t->attached == nullptr;
}

lock_word& gs_texture_table_lock() { return table_lock(); }

void gs_texture_forget_key_locked(cgs_texture* t) {
    if (!null_key(t->key)) {
        texture_tree::remove(tree_of(t->request_flags), t);
        t->key = HashedName{};
    }
}

u32 gs_texture_adopt(cgs_device_texture& device, u32 kind_, u32 w, u32 h, u32 slices,
                     gs_format format_, u32 usage_word, const HashedName& key_, u32 flags,
                     const char* name) {
    cgs_texture* t = gs_context() != nullptr ? new_texture() : nullptr;
    const u32 h_ = t != nullptr ? gs_slot_alloc(*texture_slots(), t) : 0;
    if (h_ == 0) {
        device.release();
        if (t != nullptr) {
            free_texture(t);
        }
        return 0;
    }
    t->device = device;
    device = cgs_device_texture{};
    t->handle = static_cast<u16>(h_);
    const bool array = is_array_kind(kind_);
    t->size_a = (w & 0x7FFF) | 1u << 15 | t->device.mip_count() << 28;
    t->size_b = (h & 0x7FFF) | ((array ? slices : 1) & 0x1FFF) << 15 | kind_ << 28;
    t->format = format_;
    t->usage = usage_word;
    t->request_flags = flags;
    t->key = key_;
    t->debug_name = name;
    if (!null_key(t->key)) {
        texture_tree::insert(tree_of(flags), t);
    }
    return t->handle;
}

cgs_texture* gs_texture_object(u32 handle) {
    cgs_slot_table* slots = texture_slots();
    return slots != nullptr ? static_cast<cgs_texture*>(gs_slot_lookup(*slots, handle)) : nullptr;
}

bool gs_texture_sampler_hints(s32 id, s32* filter_hint, s32* address_hint) {
    if (id < 0 || gs_context() == nullptr) {
        return false;
    }
    u32 word = 0;
    {
        owner_read_guard hold(table_lock());
        cgs_texture* t = gs_texture_object(static_cast<u32>(id) + 1);
        if (t == nullptr) {
            return false;
        }
        owner_guard object(t->lock);
        word = t->sampler_hint;
    }
    // No hint word: the texture's file carried no sampling header.
    *filter_hint = word != 0 ? static_cast<s32>(word >> 8 & 0xFF) : -1;
    *address_hint = word != 0 ? static_cast<s32>(word >> 16 & 0xFF) : -1;
    return true;
}

void gs_texture_install_release() {
    gs_set_ring_release(k_ring_texture_reference, ring_release);
    gs_set_list_release(k_list_texture, list_release);
    gs_set_texture_hint_source(gs_texture_sampler_hints);
}

u32 gs_texture_lookup(const HashedName& key, u32 request_flags) {
    if (null_key(key) || (request_flags & k_texreq_skip_lookup) != 0 || gs_context() == nullptr) {
        return 0;
    }
    owner_read_guard hold(table_lock());
    return find_locked(key, request_flags);
}

u32 gs_texture_create_cached(u32 kind, u32 width, u32 height, u32 depth, u32 mips, gs_format format,
                             u32 usage_word, const HashedName& key, u32 request_flags,
                             const void* initial, bool per_mip_views, const char* debug_name) {
    if (gs_context() == nullptr) {
        return 0;
    }
    // Flag 24 skips the look-up before the lock (the caller has just made
    // it), never the one inside: a key is entered in its tree once.
    const bool shared = !null_key(key);
    if (shared && (request_flags & k_texreq_skip_lookup) == 0) {
        if (const u32 found = gs_texture_lookup(key, request_flags)) {
            return found;
        }
    }
    owner_lock_exclusive(table_lock());
    // A second look inside the lock: two creators of one key share one texture.
    u32 handle = shared ? find_locked(key, request_flags) : 0;
    if (handle == 0) {
        if (cgs_texture* t = new_texture()) {
            handle = t->create(kind, width, height, depth, mips, format, usage_word, key,
                               request_flags, initial, per_mip_views, debug_name);
            if (handle == 0) {
                free_texture(t);
            }
        }
    }
    owner_unlock_exclusive(table_lock());
    return handle;
}

u32 gs_texture_from_image_memory(const HashedName& key, const void* image, u64 size,
                                 u32 request_flags) {
    if (image == nullptr || size == 0) {
        return 0;
    }
    const u32 kind = gs_image_file_kind(image, size);
    if (kind == k_image_kind_dds) {
        cgs_dds_image* dds = cgs_dds_image::create(image, size);
        if (dds == nullptr) {
            return 0;
        }
        u32 handle = 0;
        gs_dds_creation c;
        if (gs_dds_prepare(*dds, &c) == k_ok && c.format != 0) {
            const u32 flags = (request_flags & ~k_texreq_tag_mask) |
                              (c.source_tag << k_texreq_tag_shift & k_texreq_tag_mask);
            handle = gs_texture_create_cached(c.kind, c.width, c.height, c.depth, c.mip_count,
                                              c.format, k_usage_loaded_texture, key, flags, c.data,
                                              false, nullptr);
            if (cgs_texture* t = gs_texture_object(handle)) {
                t->sampler_hint = dds->sampler_hint();
            }
        }
        if (c.converted != nullptr) {
            system_free(c.converted);
        }
        cgs_dds_image::release(dds);
        return handle;
    }
    cgs_image* decoded = nullptr;
    switch (kind) {
        case k_image_kind_tga:
            decoded = cgs_image_tga::create(image, size);
            break;
        case k_image_kind_bmp:
            decoded = cgs_image_bmp::create(image, size);
            break;
        case k_image_kind_pic:
            decoded = cgs_image_pic::create(image, size);
            break;
        case k_image_kind_pvrt:
            decoded = cgs_image_pvrt::create(image, size);
            break;
        default:
            return 0;
    }
    if (decoded == nullptr) {
        return 0;
    }
    u32 handle = 0;
    u32 levels = 0;
    if (csl_buffer* chain = gs_build_mip_chain_rgba8(decoded->texels(), decoded->width(),
                                                     decoded->height(), nullptr, &levels)) {
        handle = gs_texture_create_cached(
            k_texkind_2d, decoded->width(), decoded->height(), 1, levels,
            gs_format_from_dxgi(gs_formats::k_dxgi_r8g8b8a8_unorm), k_usage_loaded_texture, key,
            request_flags & ~k_texreq_tag_mask, chain->data(), false, nullptr);
        csl_buffer::release(chain);
    }
    cgs_image::release(decoded);
    return handle;
}

u32 gs_load_texture_by_name(const char* path, u32 request_flags, handle completion) {
    if (path == nullptr || std::strlen(path) >= k_path_limit || gs_context() == nullptr) {
        return 0;
    }
    const HashedName key(path);
    const bool async = (request_flags & k_texreq_async) != 0;
    if (!async || completion == 0) {
        if (const u32 found = gs_texture_lookup(key, request_flags)) {
            return found;
        }
    }
    if (!async) {
        csl_buffer* file = csl_buffer_load_file(path, k_read_whole_file, nullptr);
        if (file == nullptr) {
            return 0;
        }
        u32 handle = 0;
        if (file->data() != nullptr) {
            handle = gs_texture_from_image_memory(key, file->data(), file->size(),
                                                  request_flags | k_texreq_skip_lookup);
        }
        csl_buffer::release(file);
        return handle;
    }
    bool fire_now = false;
    cgs_async_resource_tex* started = nullptr;
    owner_lock_exclusive(table_lock());
    u32 handle = null_key(key) ? 0 : find_locked(key, request_flags);
    if (handle != 0) {
        cgs_texture* t = gs_texture_object(handle);
        if (completion != 0) {
            if ((t->request_flags & k_texreq_async) != 0 && t->attached != nullptr) {
                // Still loading: the completion waits with the first caller's.
                auto* pending = static_cast<cgs_async_resource_tex*>(t->attached);
                completion_list_add_handle(&pending->waiters, completion);
            } else {
                fire_now = true;
            }
        }
    } else if (cgs_texture* t = new_texture()) {
        t->request_flags = request_flags;
        t->key = key;
        if (const cgs_texture* placeholder = gs_texture_object(k_placeholder_texture_handle)) {
            t->device = placeholder->device;  // drawn as the placeholder until loaded
        }
        handle = gs_slot_alloc(*texture_slots(), t);
        if (handle != 0) {
            t->handle = static_cast<u16>(handle);
            if (!null_key(key)) {
                texture_tree::insert(tree_of(request_flags), t);
            }
            started = gs_texture_request_make(t, path, request_flags, completion);
            if (started == nullptr) {
                unregister_locked(t);
                handle = 0;
            }
        }
        if (handle == 0) {
            free_texture(t);
        }
    }
    owner_unlock_exclusive(table_lock());
    if (fire_now) {
        completion_event_fire(completion, static_cast<u64>(s64{k_async_loaded}), handle);
    }
    if (started != nullptr) {
        // Our caller's reference keeps the texture while the read starts.
        gs_texture_request_start(started, path);
    }
    return handle;
}

u32 gs_texture_handle_add_ref(u32 handle) {
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return 0;
    }
    // A texture whose last reference went stays released: it is on its way
    // to the render side's destruction.
    u32 seen = t->refs.load(std::memory_order_relaxed);
    while (seen != 0 && !t->refs.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
    }
    return seen != 0 ? seen + 1 : 0;
}

u32 gs_texture_release_handle(u32 handle) {
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return 0;
    }
    if (gs_queue_release(k_ring_texture_reference,
                         reinterpret_cast<const void*>(std::uintptr_t{handle & 0xFFFF}))) {
        return 1;
    }
    owner_lock_exclusive(table_lock());
    u32 left = t->refs.load(std::memory_order_relaxed);
    bool last = false;
    if (left != 0) {
        left = t->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // No one finds it by name from here on; it is destroyed after the
            // lock is left, so a pending load's completions fire unlocked.
            gs_texture_forget_key_locked(t);
            last = true;
        }
    }
    owner_unlock_exclusive(table_lock());
    if (last) {
        gs_texture_destroy(t);
    }
    return left;
}

void gs_texture_destroy(cgs_texture* t) {
    owner_lock_exclusive(table_lock());
    if (gs_resource_hook hook = gs_context()->resource_hooks[k_texture_destroy_hook]) {
        hook(t);
    }
    cgs_async_resource_tex* pending = nullptr;
    if ((t->request_flags & k_texreq_async) != 0 && t->attached != nullptr) {
        pending = static_cast<cgs_async_resource_tex*>(t->attached);
        pending->settle_locked();
    }
    release_device(t);
    unregister_locked(t);
    owner_unlock_exclusive(table_lock());
    free_texture(t);
    gs_async_request_delete(pending);  // cancels the read; its waiters hear -1
}

gs_texture_mapping gs_texture_map(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                                  platform::gpu::D3D11_MAP type, gs_subresource selector) {
    gs_texture_mapping m;
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return m;
    }
    owner_lock(t->lock);
    m.data = t->device.map(context, selector, type, &m.row_pitch, &m.depth_pitch);
    if (m.data == nullptr) {
        owner_unlock(t->lock);
        return m;
    }
    const u32 mip = gs_subresource_mip(selector);
    m.width = std::max(1u, t->width() >> mip);
    m.height = std::max(1u, t->height() >> mip);
    return m;
}

void gs_texture_unmap(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                      gs_subresource selector) {
    if (cgs_texture* t = gs_texture_object(handle)) {
        t->device.unmap(context, selector);
        owner_unlock(t->lock);
    }
}

result gs_texture_update(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                         const void* data) {
    return gs_texture_update(context, handle, k_subresource_all, data);
}

result gs_texture_update(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                         gs_subresource selector, const void* data) {
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr || data == nullptr) {
        return k_fail;
    }
    owner_guard hold(t->lock);
    return t->device.update(context, selector, data);
}

result gs_texture_info(gs_texture_info_record* r, u32 handle) {
    const cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr || r == nullptr) {
        return k_fail;
    }
    r->handle = t->handle;
    r->format = t->format;
    r->usage = t->usage;
    r->request_flags = t->request_flags;
    r->width = t->width();
    r->height = t->height();
    r->depth = t->depth();
    r->mip_count = t->mip_count();
    r->kind = t->kind();
    r->array_count = t->array_count();
    r->complete = t->kind() != 0 ? 1 : 0;
    r->extra_memory = 0;
    r->key = t->key;
    return k_ok;
}

cgs_device_texture* gs_texture_device_record(u32 handle) {
    cgs_texture* t = gs_texture_object(handle);
    return t != nullptr ? &t->device : nullptr;
}

u64 gs_texture_memory_size(const cgs_texture& t) {
    // Array slices (faces for cubes) stay for every level; a volume's depth
    // halves with its width and height.
    const bool volume = t.kind() == k_texkind_3d;
    u32 slices = volume ? t.depth() : std::max(1u, t.device.array_count());
    u64 total = 0;
    u32 w = t.width();
    u32 h = t.height();
    for (u32 level = 0; level < t.mip_count(); ++level) {
        total += gs_level_size(t.format, w, h) * slices;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        slices = volume ? std::max(1u, slices / 2) : slices;
    }
    return total;
}

gs_texture_view_source gs_texture_view_source_of(const cgs_texture& t) {
    gs_texture_view_source s;
    s.resource = t.device.resource;
    s.format = t.device.format;
    s.flags = t.device.flags;
    s.width = t.width();
    s.height = t.height();
    s.array_size = t.device.array_count();
    s.mips = t.mip_count();
    return s;
}

gpu::HRESULT gs_create_rt_view_of_texture(cgs_target* record, const cgs_texture& texture,
                                          gs_subresource selector) {
    return gs_create_rt_view_of_texture(record, gs_texture_view_source_of(texture), selector);
}

// ---------------------------------------------------------------- ids

s32 gs_create_texture(u32 width, u32 height, gs_format format, u32 mips, const void* initial,
                      u32 /*ignored*/, u32 flags, const char* debug_name) {
    const u32 handle = gs_texture_create_cached(k_texkind_2d, width, height, 0, mips, format,
                                                k_usage_shader_resource, HashedName{}, flags,
                                                initial, false, debug_name);
    return static_cast<s32>(handle) - 1;
}

s32 gs_load_texture_file(const char* path, u32 /*ignored*/, u32 category) {
    if (category >= k_gs_texture_categories) {
        return -1;
    }
    return static_cast<s32>(gs_load_texture_by_name(path, category << k_texreq_group_shift)) - 1;
}

s32 gs_load_texture_image(const void* data, u32 size, const char* name, s32 /*ignored*/,
                          u32 category) {
    if (data == nullptr || category >= k_gs_texture_categories || gs_context() == nullptr) {
        return -1;
    }
    const void* image = data;
    void* copy = nullptr;
    if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
        copy = texture_allocator()->allocate(size, 16);
        if (copy == nullptr) {
            return -1;
        }
        std::memcpy(copy, data, size);
        image = copy;
    }
    const HashedName key = name != nullptr ? HashedName(name) : HashedName{};
    const u32 handle =
        gs_texture_from_image_memory(key, image, size, category << k_texreq_group_shift);
    if (copy != nullptr) {
        texture_allocator()->free(copy);
    }
    return static_cast<s32>(handle) - 1;
}

s32 gs_find_texture(const HashedName& name, u32 category) {
    if (category >= k_gs_texture_categories) {
        return -1;
    }
    return static_cast<s32>(gs_texture_lookup(name, category << k_texreq_group_shift)) - 1;
}

u32 gs_texture_add_ref(s32 id) {
    const cgs_texture* t = object_of_id(id);
    return t != nullptr ? gs_texture_handle_add_ref(t->handle) : 0;
}

u32 gs_texture_is_valid(s32 id) {
    const cgs_texture* t = object_of_id(id);
    return t != nullptr && t->refs.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

u32 gs_texture_release_id(s32 id) {
    cgs_texture* t = object_of_id(id);
    if (t == nullptr) {
        return 0;
    }
    if (t->refs.load(std::memory_order_acquire) > 1) {
        return gs_texture_release_handle(t->handle);
    }
    owner_lock_exclusive(table_lock());
    const bool last = t->refs.load(std::memory_order_relaxed) == 1;
    if (last) {
        if (!null_key(t->key)) {
            texture_tree::remove(tree_of(t->request_flags), t);
            t->key = HashedName{};
        }
        t->refs.store(0, std::memory_order_release);
    }
    const u32 handle = t->handle;
    owner_unlock_exclusive(table_lock());
    if (!last) {
        return gs_texture_release_handle(handle);  // another thread took a reference meanwhile
    }
    gs_release_list_append(k_list_texture, reinterpret_cast<const void*>(std::uintptr_t{handle}));
    return 0;
}

void gs_set_render_resolution_pairs(const u32 (*pairs)[2], u32 count) {
    count = std::min(count, k_max_resolution_pairs);
    g_resolution_pair_count.store(0, std::memory_order_release);
    for (u32 i = 0; i < count; ++i) {
        g_resolution_pairs[i][0] = pairs[i][0];
        g_resolution_pairs[i][1] = pairs[i][1];
    }
    g_resolution_pair_count.store(count, std::memory_order_release);
}

u32 gs_texture_width(s32 id) {
    const cgs_texture* t = object_of_id(id);
    return t != nullptr ? game_size_word(*t) & 0xFFFF : 0;
}

u32 gs_texture_height(s32 id) {
    const cgs_texture* t = object_of_id(id);
    return t != nullptr ? game_size_word(*t) >> 16 : 0;
}

result gs_get_texture_desc(gs_texture_desc* desc, s32 id) {
    const cgs_texture* t = object_of_id(id);
    if (t == nullptr || desc == nullptr) {
        return k_fail;
    }
    desc->type = t->kind();
    desc->format = t->format;
    desc->width = t->width();
    desc->height = t->height();
    desc->mip_count = t->mip_count();
    desc->constant = 112;
    desc->target_value = 0;
    desc->name_copy = t->key;
    desc->name = &desc->name_copy;
    return k_ok;
}

u64 gs_mip_size(gs_format format, u32 width, u32 height) {
    return gs_level_size(format, width, height);
}

void* gs_texture_update_begin(gs_update_desc* desc, s32 id, u32 level) {
    cgs_texture* t = object_of_id(id);
    cgs_render_context* c = gs_current_context();
    if (t == nullptr || c == nullptr) {
        return nullptr;
    }
    const u32 w = level < 32 ? std::max(1u, t->width() >> level) : 1u;
    const u32 h = level < 32 ? std::max(1u, t->height() >> level) : 1u;
    const u64 size = gs_mip_size(t->format, w, h);
    auto& staged = c->staged;
    const u32 at = staged_position(staged, t);
    void* block;
    if (at < staged.count && staged.data[at].key == staged_key(t)) {
        block = staged.data[at].data;  // the earlier pending block stays
    } else {
        // A level larger than a scratch chunk cannot be staged (16,384 squared
        // texels of 16 bytes would not even fit the 32-bit size).
        if (staged.full() || size > k_scratch_chunk_bytes) {
            return nullptr;
        }
        block = gs_scratch_alloc(c, static_cast<u32>((size + 63) & ~u64{63}));
        if (block == nullptr) {
            return nullptr;
        }
        std::memmove(staged.data + at + 1, staged.data + at,
                     (staged.count - at) * sizeof(cgs_staged_upload));
        staged.data[at] = cgs_staged_upload{staged_key(t), block};
        ++staged.count;
    }
    if (desc != nullptr) {
        desc->data = block;
        desc->pitch = static_cast<u32>(size / h);
        desc->width = w;
        desc->height = h;
    }
    return block;
}

void gs_texture_update_end(s32 id, u32 level) {
    cgs_texture* t = object_of_id(id);
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    auto& staged = c->staged;
    const s32 at = t != nullptr ? fixed_vector_find(staged, staged_key(t)) : -1;
    if (at < 0) {
        return;
    }
    u8* block = static_cast<u8*>(staged.data[at].data);
    std::memmove(staged.data + at, staged.data + at + 1,
                 (staged.count - static_cast<u32>(at) - 1) * sizeof(cgs_staged_upload));
    --staged.count;
    if (auto* p = gs_record<cpacket_cmd_tex_update>(c)) {
        p->handle = t->handle;
        p->level = level;
        p->offset = static_cast<u32>(block - c->arena_base);
    }
}

void cpacket_cmd_tex_update::execute(cgs_draw_state& ds) {
    if (g_render_system->arena == nullptr) {
        return;
    }
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return;
    }
    owner_guard hold(t->lock);
    t->device.update(ds.context, gs_make_subresource(level, 0, 0), g_render_system->arena + offset);
}

void gs_clear_textures() {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    c->invalidate();
    for (u32 slot = 0; slot < 16; ++slot) {
        c->pixel_textures[slot][0] = static_cast<u16>(-1);  // id -1: no texture
        c->sampler_words[slot] = g_render_system->sampler_words[0];
        c->dirty |= u64{1} << (12 + slot);
    }
}

void gs_destroy_texture_object(cgs_texture* t) { gs_texture_destroy(t); }

}  // namespace vmk
