// Render-target and depth textures: textures that carry the target view
// records needed to render into them, so that later passes can sample what
// was drawn.
//
// Records:
// - A depth surface (`cgs_depth_surface`) holds one depth view record. One
//   made with a texture object is owned through it (flag 16): its references
//   are the texture's, and it goes when the texture goes. A standalone one
//   (flag 17) and a view of another texture's depth (flag 20) count their
//   own references.
// - A render-target record (`cgs_render_target`) holds faces x mips x slices
//   target view records of one texture, face fastest, then mip, then slice.
// Texture objects point at their record through `attached` and say which in
// their request flags: bit 0 a depth surface, bit 1 a render-target record,
// bit 23 a view of another texture's resource.
//
// Failure: every creation returns 0 (or null) when an argument does not fit
// (a zero or oversized side, a count of 0, a selector past the record's
// faces, mips or slices, a view of a view, a view of a texture without the
// record asked for), when the device refuses a resource or a view, or when
// no handle is free; whatever was made so far is released.
//
// Locks: creation runs under the exclusive texture table lock from the point
// where the texture object is made; the records are released by the texture
// destroy hook (installed by gs_target_textures_install) under that lock.
// The blits run on the thread that owns the draw state.
#pragma once

#include <atomic>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/gs/gs_format.h"
#include "engine/gs/gs_targets.h"

namespace vmk {

struct cgs_draw_state;

// Request flags of texture objects over target records.
inline constexpr u32 k_texreq_depth_surface = 1u << 0;
inline constexpr u32 k_texreq_target_record = 1u << 1;
inline constexpr u32 k_texreq_reversed_depth = 1u << 5;  // the depth clears to 0
inline constexpr u32 k_texreq_view_of_other = 1u << 23;
inline constexpr u32 k_texreq_group_mask = 0xFu << 28;

// Depth surface flags (bits 28-31: the request flags' texture group).
inline constexpr u32 k_depth_owned = 1u << 16;
inline constexpr u32 k_depth_standalone = 1u << 17;
inline constexpr u32 k_depth_stencil = 1u << 19;
inline constexpr u32 k_depth_view = 1u << 20;
inline constexpr u32 k_depth_read_only = 1u << 21;

// Usage words.
inline constexpr u32 k_usage_uav_view = 34848;

struct cgs_depth_surface {
    std::atomic<u32> references{1};
    u32 texture = 0;  // the texture object that shares it, 0 for standalone records
    gs_format format = 0;
    u32 flags = 0;
    u16 width = 0;
    u16 height = 0;
    u32 sample_word = 1;  // count in the low byte, quality in bits 8-12
    u32 array_count = 1;
    cgs_target view;  // its clear value is the engine's default
};

struct cgs_render_target {
    gs_format format = 0;
    u32 request_flags = 0;
    u32 width = 0;
    u32 height = 0;
    u32 texture = 0;
    u32 faces = 1;
    u32 mips = 1;
    u32 slices = 1;
    u32 view_count = 0;
    u32 usable = 0;
    u32 clear_colour = 0;                         // RGBA, one byte per channel
    gs_subresource selector = k_subresource_all;  // of a one-view record
    u32 subresource = 0;                          // its index in the viewed resource
    cgs_target* views = nullptr;
};

// The format a depth format is sampled in (0 for a format that is no depth
// format of ours).
gs_format gs_depth_readable_format(gs_format depth);

// ---- depth

// A depth texture and its depth view, with a texture object (kind 2, one
// mip) that samples it in the readable format: the handle, 0 on failure.
// Request flag 5 makes the depth clear to 0.
u32 gs_create_depth_texture(u32 width, u32 height, gs_format format, u32 allocation_flags,
                            const HashedName& key, u32 request_flags, const char* name);
// The same as a texture array of `count` slices (kind 10).
u32 gs_create_depth_texture_array(u32 width, u32 height, u32 count, gs_format format,
                                  u32 allocation_flags, const HashedName& key, u32 request_flags,
                                  const char* name);
// A standalone depth surface (no texture object): the record or null.
cgs_depth_surface* gs_depth_surface_create(u32 width, u32 height, gs_format format,
                                           u32 request_flags, const char* name);
// A depth view of slice `selector` of another texture's depth surface, with a
// texture object over that slice: the handle, 0 on failure.
u32 gs_view_depth_subresource(u32 handle, gs_subresource selector, const HashedName& key);
// A read-only depth view of another texture's depth surface (stencil read
// only too for stencil formats): a record of its own (flag 20, or 21 for a
// stencil format) with one reference, or null when the texture holds no
// depth surface or is itself a view.
cgs_depth_surface* gs_depth_surface_read_only_of(u32 handle);
// The texture's depth surface with a reference added (null: none).
cgs_depth_surface* gs_depth_surface_of(u32 handle);
// One more reference on the depth surface of a texture: the new count, 0
// when the handle has none.
u32 gs_depth_target_add_ref(u32 handle);
// Drops one reference; the last one releases the depth view and frees the
// record. Owned records forward to their texture. The count left.
u32 gs_depth_surface_release(cgs_depth_surface* record);

// ---- colour

u32 gs_create_render_texture_2d(u32 width, u32 height, u32 mip_count, gs_format format,
                                u32 request_flags, const void* initial, bool per_mip_views,
                                u32 clear_colour, const char* name);
// A one-level render texture that compute passes also write (it has an
// unordered-access view): the handle, 0 on failure.
u32 gs_create_render_texture_2d_rw(u32 width, u32 height, gs_format format, const char* name);
u32 gs_create_render_texture_array(u32 width, u32 height, u32 slices, gs_format format,
                                   const HashedName& key, u32 request_flags, u32 clear_colour);
u32 gs_create_render_texture_cube(u32 size, u32 mip_count, gs_format format, const HashedName& key,
                                  u32 request_flags, const void* initial, u32 clear_colour);
u32 gs_create_render_texture_cube_array(u32 size, u32 mip_count, u32 cubes, gs_format format,
                                        const HashedName& key, u32 request_flags,
                                        const void* initial, u32 clear_colour);
// A texture object and one-view record over one subresource of a render
// texture (kind 2); and a texture object with an unordered-access view of
// one subresource.
u32 gs_view_texture_subresource(u32 handle, gs_subresource selector, const HashedName& key);
u32 gs_view_texture_uav(u32 handle, gs_subresource selector, const HashedName& key);

// The render-target record of a texture (null: none).
cgs_render_target* gs_render_target_of(u32 handle);
// The view record of a selector (face + faces x (mip + mips x slice)); null
// past the record. A one-view record answers for its own selector only.
cgs_target* gs_render_target_view(cgs_render_target* record, gs_subresource selector);
cgs_target* gs_render_target_last_view(cgs_render_target* record);
// Copies (or resolves, when multisampled) the record's target into its
// texture; nothing for a one-view record.
void gs_render_target_copy_to_texture(platform::gpu::ID3D11DeviceContext* context,
                                      const cgs_render_target* record);
// One subresource of a render texture into one of a staging texture: 0, or
// E_FAIL when either texture or view is missing.
result gs_read_back_subresource(platform::gpu::ID3D11DeviceContext* context, u32 source,
                                gs_subresource source_selector, u32 staging,
                                gs_subresource staging_selector);

// ---- blits into the bound target

// What a downsampling mode draws with: the shader selector and the texel
// offset, for a source of `sw` x `sh` into a target of `tw` x `th`; false
// when the sizes do not fit the mode.
struct gs_downsample_plan {
    u32 selector = 0xD;
    float offset[2] = {0.0f, 0.0f};
};
bool gs_plan_downsample(u32 mode, u32 sw, u32 sh, u32 tw, u32 th, gs_downsample_plan* plan);

// The full-screen draw of the blits: the source bound to pixel slot 16,
// fixed blend and depth states, a rectangle of `width` x `height` with
// texture coordinates from `offset` to 1 + offset, drawn with `shader` and
// the pixel-shader selector. The shader set of the render core installs it;
// without one the copy falls back to a device copy and a downsample fails.
using gs_blit_draw = result (*)(cgs_draw_state& ds, u32 texture, u32 shader, u32 selector,
                                const float offset[2], u32 width, u32 height);
gs_blit_draw gs_set_blit_draw(gs_blit_draw draw);

// E_FAIL without a colour target, for a texture without a render-target
// record or of another size or sample count; 1 when the texture is the bound
// target; else 0 after the draw.
result gs_copy_to_target(cgs_draw_state& ds, u32 handle);
result gs_downsample_to_target(cgs_draw_state& ds, u32 handle, u32 mode);

// Switches colour target slot n (bits 8-10 of `flags`) of the bound targets
// from its texture and selector to `handle` and `selector`; called again with
// the pair it held, it switches back. E_FAIL when the slot holds no texture
// (0 or -1), 1 when it already holds the pair, else 0 after rebinding the
// targets with the same depth target.
result gs_switch_output(cgs_draw_state& ds, u32 flags, u32 handle, gs_subresource selector);

// ---- the drawing API's providers

// Installs the depth and render texture operations of the drawing API, its
// texture lookup for target binding and the texture destroy hook; the
// uninstall puts the defaults back.
void gs_target_textures_install();
void gs_target_textures_uninstall();

}  // namespace vmk
