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
    // The render-target view of the subresource asked for (null: none).
    platform::gpu::ID3D11RenderTargetView* target_view = nullptr;
    platform::gpu::DXGI_FORMAT view_format{};
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 1;
    u32 array_size = 1;  // slices; cube maps count cubes here
    bool cube = false;
};

// Fills `out` for the texture of `handle` and the subresource word `sub`;
// false when the handle names no live texture.
using gs_target_texture_lookup = bool (*)(u32 handle, gs_subresource sub, gs_target_texture& out);
// Installs the lookup (null: no handle names a texture); returns the old one.
gs_target_texture_lookup gs_set_target_texture_lookup(gs_target_texture_lookup lookup);

// The subresource index of `sub` in a texture: slice x mips + mip, the slice
// of a cube map being face + 6 x slice.
u32 gs_target_subresource(const gs_target_texture& texture, gs_subresource sub);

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
