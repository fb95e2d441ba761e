// Texture objects, their handles and the name cache, and the game's texture
// API over them.
//
// Game code never holds a device texture: it holds a handle, the 1-based
// index of the context's texture slot table, behind which stands a
// reference-counted `cgs_texture`. Textures made from files are shared by
// name: each of the 16 texture groups (request flags bits 28-31) keeps an AVL
// tree of the objects whose key is not the null key.
//
// The game's API speaks in texture ids: id = handle - 1, -1 = none. The
// graphics seam (gs_service.h) already owns the names of find-by-key, load
// from memory and release for the layers below; here they are
// gs_texture_lookup, gs_load_texture_image and gs_texture_release_id.
//
// Locks: the context's texture registry lock (an owner lock) guards the slot
// table and the trees; look-ups hold it shared (or proceed under the
// caller's own exclusive hold), changes exclusive. Each object's own lock
// serialises map, unmap and updates of its device texture. Counts change
// atomically.
//
// Release: the last reference frees the handle and removes the key at once;
// the device texture goes when the render side destroys the object, or at
// once when released on the graphics owner's side.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/gs/gs_device_texture.h"
#include "engine/gs/gs_targets.h"
#include "engine/gs/render_core.h"

namespace vmk {

struct cgs_render_context;
struct cgs_draw_state;

// Request flags.
inline constexpr u32 k_texreq_render_target = 1u << 0;
inline constexpr u32 k_texreq_view_array = 1u << 1;
inline constexpr u32 k_texreq_no_uav = 1u << 6;
inline constexpr u32 k_texreq_tag_shift = 20;
inline constexpr u32 k_texreq_tag_mask = 7u << k_texreq_tag_shift;
inline constexpr u32 k_texreq_views_other = 1u << 23;
inline constexpr u32 k_texreq_skip_lookup = 1u << 24;
inline constexpr u32 k_texreq_async = 1u << 25;
inline constexpr u32 k_texreq_group_shift = 28;

// Dimension kinds.
inline constexpr u32 k_texkind_1d = 1;
inline constexpr u32 k_texkind_2d = 2;
inline constexpr u32 k_texkind_cube = 3;
inline constexpr u32 k_texkind_3d = 4;
inline constexpr u32 k_texkind_1d_array = 9;
inline constexpr u32 k_texkind_2d_array = 10;
inline constexpr u32 k_texkind_cube_array = 11;

// The handle of the engine's placeholder texture.
inline constexpr u32 k_placeholder_texture_handle = 2;

struct cgs_texture {
    std::atomic<u32> refs{1};
    lock_word lock{0};
    u16 handle = 0;
    u32 usage = 0;
    gs_format format = 0;
    u32 request_flags = 0;
    // width (bits 0-14), depth (15-27; 1 for arrays), mip count (28-31)
    u32 size_a = 0;
    // height (bits 0-14), array count (15-27; 1 otherwise), kind (28-31)
    u32 size_b = 0;
    void* attached = nullptr;  // pending request, or a target's view record
    cgs_device_texture device;
    avl_hook node;
    HashedName key;
    const char* debug_name = nullptr;
    u32 spare = 0xFFFFFFFFu;
    u32 sampler_hint = 0;

    u32 width() const { return size_a & 0x7FFF; }
    u32 depth() const { return (size_a >> 15) & 0x1FFF; }
    u32 mip_count() const { return size_a >> 28; }
    u32 height() const { return size_b & 0x7FFF; }
    u32 array_count() const { return (size_b >> 15) & 0x1FFF; }
    u32 kind() const { return size_b >> 28; }
    u32 group() const { return request_flags >> k_texreq_group_shift; }

    // Makes the device texture and registers the object: its handle, or 0
    // (nothing registered) when the device refuses, the size is refused or no
    // handle is free. The caller holds the table lock exclusively.
    u32 create(u32 kind, u32 width, u32 height, u32 depth, u32 mips, gs_format format,
               u32 usage_word, const HashedName& key, u32 request_flags, const void* initial,
               bool per_mip_views, const char* debug_name);
    // Completes an asynchronous object from a DDS image (only DDS is taken
    // here): the device texture replaces the placeholder's record under the
    // object's lock, with its sizes, format, usage 2049 and sampler hint.
    // k_fail, the placeholder kept, when the image is refused.
    result create_from_dds(const void* image, u64 size);
};

// The object of a handle (its low 16 bits), null when the slot is empty.
cgs_texture* gs_texture_object(u32 handle);

// The texture table lock (an owner lock: shared for look-ups, exclusive for
// changes; its exclusive holder may re-enter).
lock_word& gs_texture_table_lock();
// Registers a texture object over a device record made elsewhere (taken over
// whole; `device` is emptied): its handle, or 0 when no handle is free or no
// object can be had (the record is then released). Kind, sizes, usage, key
// and request flags as cgs_texture::create sets them. The caller holds the
// table lock exclusively.
u32 gs_texture_adopt(cgs_device_texture& device, u32 kind, u32 width, u32 height, u32 slices,
                     gs_format format, u32 usage_word, const HashedName& key, u32 request_flags,
                     const char* debug_name);

// Installs the texture release operations of the release ring and of the
// render core's release list, and gs_texture_sampler_hints as the source of
// the render core's sampler-hint step. Called once at bring-up.
void gs_texture_install_release();
// The sampling hint bytes of texture `id` (handle - 1) from its image file's
// hint word (filter: byte 1, address: byte 2; -1 each when the file had no
// word); false when the id has no texture.
bool gs_texture_sampler_hints(s32 id, s32* filter_hint, s32* address_hint);

// ---- objects and handles ----

// The handle of the key's texture with one more reference, or 0. The null
// key and flag 24 find nothing.
u32 gs_texture_lookup(const HashedName& key, u32 request_flags);
// A cache hit adds a reference; otherwise a new texture. Handle or 0.
u32 gs_texture_create_cached(u32 kind, u32 width, u32 height, u32 depth, u32 mips, gs_format format,
                             u32 usage_word, const HashedName& key, u32 request_flags,
                             const void* initial, bool per_mip_views, const char* debug_name);
// A texture from an image file in memory (DDS, TGA, BMP, PIC, PVRT): handle or
// 0. The key's texture is shared unless flag 24 is set.
u32 gs_texture_from_image_memory(const HashedName& key, const void* image, u64 size,
                                 u32 request_flags);
// A texture by path: handle or 0. The key is the path's first 30
// characters, A-Z lower-cased. Without flag 25 the file is read whole and
// made a texture at once. With it a cached texture is shared; otherwise a
// placeholder object (kind 0, drawn as the placeholder) is entered under the
// key at once and the file is read in the background (gs_async.h). The
// completion event (0 = none) fires once with (1 or -1, handle): at once for
// a texture already complete, else when the pending load ends; with a
// completion the asynchronous path is taken even for a cached key.
u32 gs_load_texture_by_name(const char* path, u32 request_flags, handle completion = 0);

// True for an asynchronous texture whose load has ended without a device
// texture (it stays the placeholder).
bool gs_texture_load_failed(u32 handle);

// Under the table lock: the object leaves its name cache and takes the null key.
void gs_texture_forget_key_locked(cgs_texture* texture);

u32 gs_texture_handle_add_ref(u32 handle);
// The remaining count; 1 when the release was queued for the owner's side.
u32 gs_texture_release_handle(u32 handle);
// Destroys the object now (its last reference is gone).
void gs_texture_destroy(cgs_texture* texture);

// Maps one subresource under the object's lock (held until unmap): null on
// failure. Out sizes are the mip's, at least 1.
struct gs_texture_mapping {
    void* data = nullptr;
    u32 row_pitch = 0;
    u32 depth_pitch = 0;
    u32 width = 0;
    u32 height = 0;
};
gs_texture_mapping gs_texture_map(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                                  platform::gpu::D3D11_MAP type, gs_subresource selector);
void gs_texture_unmap(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                      gs_subresource selector);
// Every subresource, or one, from a block laid out as initial data.
result gs_texture_update(platform::gpu::ID3D11DeviceContext* context, u32 handle, const void* data);
result gs_texture_update(platform::gpu::ID3D11DeviceContext* context, u32 handle,
                         gs_subresource selector, const void* data);

struct gs_texture_info_record {
    u32 handle = 0;
    gs_format format = 0;
    u32 usage = 0;
    u32 request_flags = 0;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 0;
    u32 mip_count = 0;
    u32 kind = 0;
    u32 array_count = 0;
    u32 complete = 0;
    u32 extra_memory = 0;
    HashedName key;
};
// 0, or k_fail for a handle without a texture.
result gs_texture_info(gs_texture_info_record* record, u32 handle);
cgs_device_texture* gs_texture_device_record(u32 handle);
// Bytes of the device texture: level sizes times slices.
u64 gs_texture_memory_size(const cgs_texture& texture);

// What a render-target view over the texture needs.
gs_texture_view_source gs_texture_view_source_of(const cgs_texture& texture);
gpu::HRESULT gs_create_rt_view_of_texture(cgs_target* record, const cgs_texture& texture,
                                          gs_subresource selector);

// ---- the game's texture API: ids ----

s32 gs_create_texture(u32 width, u32 height, gs_format format, u32 mips, const void* initial,
                      u32 ignored, u32 flags, const char* debug_name);
s32 gs_load_texture_file(const char* path, u32 ignored, u32 category);
// The copy made for unaligned data comes from the graphics allocator.
s32 gs_load_texture_image(const void* data, u32 size, const char* name, s32 ignored, u32 category);
s32 gs_find_texture(const HashedName& name, u32 category);
u32 gs_texture_add_ref(s32 id);
u32 gs_texture_is_valid(s32 id);
// 0, or the count left for a shared texture.
u32 gs_texture_release_id(s32 id);
u32 gs_texture_width(s32 id);
u32 gs_texture_height(s32 id);
inline s32 gs_invalid_texture() { return -1; }

// Pairs {nominal size word, actual size word} (width | height << 16): a
// texture whose size equals an actual word reports the nominal one.
void gs_set_render_resolution_pairs(const u32 (*pairs)[2], u32 count);

struct gs_texture_desc {
    u32 type = 0;
    gs_format format = 0;
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 0;
    u32 constant = 112;
    u32 target_value = 0;
    const HashedName* name = nullptr;
    HashedName name_copy;
};
// 0, or k_fail (the record untouched) for an id without a texture.
result gs_get_texture_desc(gs_texture_desc* desc, s32 id);

struct gs_update_desc {
    void* data = nullptr;
    u32 pitch = 0;
    u32 width = 0;
    u32 height = 0;
};
// Bytes of one level of a texture's format.
u64 gs_mip_size(gs_format format, u32 width, u32 height);
// A staging block for level `level` in the calling thread's context, null for
// a bad id or without a context. An earlier pending block for the same
// texture is kept and returned.
void* gs_texture_update_begin(gs_update_desc* desc, s32 id, u32 level);
// Records the upload of the pending block; nothing when none was begun.
void gs_texture_update_end(s32 id, u32 level);
// The calling context's mirrors invalidated and its 16 pixel texture slots
// emptied (sampler word of id 0), each marked for sending.
void gs_clear_textures();
// Destroys a record released to count 0 (the render side's list).
void gs_destroy_texture_object(cgs_texture* texture);

struct cpacket_cmd_tex_update : cpacket_cmd {
    u32 handle = 0;
    u32 level = 0;
    u32 offset = 0;
    void execute(cgs_draw_state& ds) override;
};

}  // namespace vmk
