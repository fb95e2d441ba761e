// Render targets, viewports, clears and resolves of a draw state.
//
// Colour targets are named by texture handle and subresource word; handle 0
// as the first colour target is the swap chain's back buffer with its
// default depth. The draw state asks the texture layer for what it needs of
// a handle through one lookup (installed by the texture registry; until
// then no handle names a texture, and such handles bind no view).
//
// Contract:
// - Counts are cut to the draw state's room: at most 7 colour targets and
//   4 viewports; a negative colour count binds depth only.
// - A resolve into a texture that is bound as a colour target is deferred
//   until the targets are unbound, and deferred resolves run in the order
//   they were asked for. The list holds a reference to both resources.
// - Only the thread that owns the draw state calls these.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_format.h"
#include "engine/gs/render_core.h"

namespace vmk {

// Target-flag bits of a draw state (from the depth target's flags).
inline constexpr u32 k_target_has_stencil = 0x80000;
inline constexpr u32 k_target_depth_bound = 0x170000;
inline constexpr u32 k_target_depth_variant = 0x300000;

// Clear flags.
inline constexpr u32 k_clear_colour = 1;
inline constexpr u32 k_clear_depth = 2;
inline constexpr u32 k_clear_stencil = 4;
inline constexpr u32 k_clear_discard = 8;

// Resolve flags.
inline constexpr u32 k_resolve_now = 1;
inline constexpr u32 k_resolve_copy = 4;

// What a draw state needs of a texture.
struct gs_target_texture {
    platform::gpu::ID3D11Resource* resource = nullptr;
    // The render-target holder of a render texture; null for plain textures.
    const void* holder = nullptr;
    // The whole texture's shader-resource view (null: none).
    platform::gpu::ID3D11ShaderResourceView* view = nullptr;
    // The render-target view of the subresource asked for (null: none).
    platform::gpu::ID3D11RenderTargetView* target_view = nullptr;
    platform::gpu::DXGI_FORMAT view_format{};
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 1;
    u32 array_size = 1;  // slices; cube maps count cubes here
    u32 samples = 1;     // samples per texel
    bool cube = false;
};

// Fills `out` for the texture of `handle` and the subresource word `sub`;
// false when the handle names no live texture.
using gs_target_texture_lookup = bool (*)(u32 handle, gs_subresource sub, gs_target_texture& out);
// Installs the lookup (null: no handle names a texture); returns the old one.
gs_target_texture_lookup gs_set_target_texture_lookup(gs_target_texture_lookup lookup);
// The installed lookup's answer (`out` emptied first); false without one.
bool gs_look_up_texture(u32 handle, gs_subresource sub, gs_target_texture& out);

// The subresource index of `sub` in a texture: slice x mips + mip, the slice
// of a cube map being face + 6 x slice.
u32 gs_target_subresource(const gs_target_texture& texture, gs_subresource sub);

// ---------------------------------------------------------------- state snapshots

// Groups of a snapshot (bits of its groups word). Callers' masks count only
// bits 16-29; the targets group is taken by the forms with targets.
inline constexpr u32 k_snapshot_programs =
    0x10000;  // program handle, vertex/pixel/geometry samplers
inline constexpr u32 k_snapshot_compute = 0x20000;  // compute program and samplers
inline constexpr u32 k_snapshot_vertex_textures = 0x40000;
inline constexpr u32 k_snapshot_pixel_textures = 0x80000;
inline constexpr u32 k_snapshot_geometry_textures = 0x100000;
inline constexpr u32 k_snapshot_compute_textures = 0x200000;
inline constexpr u32 k_snapshot_raster = 0x400000;
inline constexpr u32 k_snapshot_blend = 0x800000;
inline constexpr u32 k_snapshot_depth_stencil = 0x1000000;
inline constexpr u32 k_snapshot_caller_mask = 0x3FFF0000;
inline constexpr u32 k_snapshot_targets = 0x40000000;

// Stages of fill_empty_textures and of the flags word of set_targets.
inline constexpr u32 k_fill_vertex = 0x200;
inline constexpr u32 k_fill_pixel = 0x400;
inline constexpr u32 k_fill_geometry = 0x800;
inline constexpr u32 k_fill_compute = 0x1000;

// The sampler entry of a slot nothing has set: linear filtering, clamped
// addressing, maximum LOD 15.
inline constexpr gs_sampler_entry cgs_default_sampler_entry{0xF000000000024907ull, 7};

struct cgs_state_snapshot {
    u32 groups = 0;
    u64 program = 0;
    gs_sampler_entry samplers[3][16];  // vertex, pixel, geometry
    u32 compute_program = 0;
    gs_sampler_entry compute_samplers[16];
    u32 textures[4][16] = {};  // vertex, pixel, geometry, compute
    u64 raster_key = 0;
    u32 raster_words[2] = {};
    u64 blend_key = 0;
    u64 depth_stencil_key = 0;
    u32 depth_stencil_word = 0;
    s32 colour_count = 0;
    u32 target_handles[7][2] = {};
    const cgs_target* depth_record = nullptr;

    // The defaults: raster key 0x9F, blend key 0x08F0F0F0F0F0F0F0, depth-stencil
    // key 0x8111811100FFFF13 with word 0, every sampler the default entry.
    void init();
};

// One deferred resolve (24 bytes of payload and the format).
struct gs_deferred_resolve {
    platform::gpu::ID3D11Resource* source = nullptr;       // referenced
    platform::gpu::ID3D11Resource* destination = nullptr;  // referenced
    u32 source_sub = 0;
    u32 destination_sub = 0;
    platform::gpu::DXGI_FORMAT format{};
};

// The capacity after `capacity` when the list is full: half of it more,
// rounded up to an even number, at least 2.
constexpr u32 gs_resolve_list_grow(u32 capacity) {
    u32 step = (capacity / 2 + 1) & ~1u;
    return capacity + (step < 2 ? 2 : step);
}

}  // namespace vmk
