// Operations on device contexts: the output-merger block each context
// carries, clears of its targets, copies and multisample resolves between
// target records, viewports, deferred contexts with their blocks, and
// immediate drawing of caller vertices through a draw context's upload ring
// with the shared index buffers that turn quads and fans into triangle lists.
//
// Target records: a record, or `k_default_target` (-1) for the device
// layer's back buffer. The block of a context is its tvmx::target_state,
// reached through the context's private data.
//
// Contract:
// - Counts are cut to what the arrays hold: 8 block entries, 16 viewports.
// - A fan draws 3 x count - 6 indices (at most the shared fan buffer's 256
//   triangles); quads draw 6 indices per whole quad in chunks of 768
//   vertices; fewer than 3 fan vertices or 4 quad vertices draw nothing.
// - A reservation or copy that does not fit the ring draws nothing.
// - Each operation runs on the thread that owns the context.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_targets.h"
#include "engine/tvmx/device.h"

namespace vmk {

// ---------------------------------------------------------------- the block

// Stores views and colours 0..n-1 (n cut to 8); entries n..7 get null views
// and the default clear colour. `colours` null: the default colour for all.
void gs_om_block_set(tvmx::target_state& block, gpu::ID3D11RenderTargetView* const* views,
                     u32 count, const float (*colours)[4], gpu::ID3D11DepthStencilView* depth,
                     u32 width, u32 height, float clear_depth);
void gs_om_block_reset(tvmx::target_state& block, gpu::ID3D11DepthStencilView* depth,
                       float clear_depth, u32 width, u32 height);

// ---------------------------------------------------------------- clears

// Every block target with colours[i] (null: the default colour).
void gs_clear_targets(gpu::ID3D11DeviceContext* context, const float (*colours)[4]);
void gs_clear_targets_colour(gpu::ID3D11DeviceContext* context, const float colour[4]);
void gs_clear_targets_stored(gpu::ID3D11DeviceContext* context);
void gs_clear_record(gpu::ID3D11DeviceContext* context, const cgs_target* record,
                     const float colour[4]);
// Per-record colours (null: the default colour for each).
void gs_clear_records(gpu::ID3D11DeviceContext* context, const cgs_target* const* records,
                      u32 count, const float (*colours)[4]);
void gs_clear_records_colour(gpu::ID3D11DeviceContext* context, const cgs_target* const* records,
                             u32 count, const float colour[4]);
// The record's own clear colour (default for null); -1 is not taken here.
void gs_clear_record_stored(gpu::ID3D11DeviceContext* context, const cgs_target* record);
void gs_clear_depth(gpu::ID3D11DeviceContext* context);
void gs_clear_depth_stencil(gpu::ID3D11DeviceContext* context, u8 stencil);
void gs_clear_stencil(gpu::ID3D11DeviceContext* context, u8 stencil);
void gs_clear_record_depth(gpu::ID3D11DeviceContext* context, const cgs_target* record);
void gs_clear_record_depth_stencil(gpu::ID3D11DeviceContext* context, const cgs_target* record,
                                   u8 stencil);
void gs_clear_record_stencil(gpu::ID3D11DeviceContext* context, const cgs_target* record,
                             u8 stencil);
// Block targets with their stored colours, then depth and stencil.
void gs_clear_all(gpu::ID3D11DeviceContext* context, u8 stencil);

// ---------------------------------------------------------------- copies

void gs_copy_record(gpu::ID3D11DeviceContext* context, const cgs_target* destination,
                    const cgs_target* source);
void gs_copy_subresource(gpu::ID3D11DeviceContext* context, const cgs_target* destination,
                         gs_subresource destination_selector, const cgs_target* source,
                         gs_subresource source_selector);
// A multisampled source is resolved (each destination slice from the same
// slice), any other copied whole.
void gs_copy_or_resolve(gpu::ID3D11DeviceContext* context, const cgs_target* destination,
                        const cgs_target* source);
void gs_copy_or_resolve_sub(gpu::ID3D11DeviceContext* context, const cgs_target* destination,
                            gs_subresource destination_selector, const cgs_target* source,
                            gs_subresource source_selector);
// The subresource index of a selector in a record: slice x mips + mip, the
// slice of a cube record being face + 6 x slice.
u32 gs_record_subresource(const cgs_target* record, gs_subresource selector);

// ---------------------------------------------------------------- viewports

struct gs_offset {
    float x = 0.0f;
    float y = 0.0f;
};
// One viewport of the block's size at the offset, depth 0-1, and one scissor
// rectangle of the block's size.
void gs_set_full_viewport(gpu::ID3D11DeviceContext* context, const gs_offset* offset);
void gs_set_scissors(gpu::ID3D11DeviceContext* context, const gpu::D3D11_RECT* rects, u32 count);
// One viewport per rectangle (moved by its offset), the first rectangle as
// the scissor; without rectangles the full viewport.
void gs_set_viewports(gpu::ID3D11DeviceContext* context, const gpu::D3D11_RECT* rects, u32 count,
                      const gs_offset* offsets);

// ---------------------------------------------------------------- deferred contexts

struct cgs_deferred_context_record {
    gpu::ID3D11DeviceContext* context = nullptr;
    gpu::IUnknown* extra = nullptr;  // a further interface of the context, when taken
    tvmx::target_state block;
};
gpu::HRESULT gs_create_deferred_context(cgs_deferred_context_record& record);
void gs_release_deferred_context(cgs_deferred_context_record& record);

// ---------------------------------------------------------------- immediate drawing

inline constexpr u32 k_quad_chunk_vertices = 768;
inline constexpr u32 k_quad_chunk_indices = k_quad_list_indices;
inline constexpr u32 k_fan_indices = k_triangle_fan_indices;
inline constexpr u32 k_fan_triangles = k_fan_indices / 3;

// A device context's immediate drawing: its upload ring, the shared index
// buffers, what it has bound, and the last reservation.
struct cgs_draw_context {
    gpu::ID3D11DeviceContext* context = nullptr;
    cgs_geometry_ring* ring = nullptr;
    const gs_shared_indices* indices = nullptr;  // bring-up's: &gs_debug_meshes().indices
    // Applies the context's pending state before each draw (null: none).
    void (*apply)(void* user) = nullptr;
    void* apply_user = nullptr;
    u32 topology = 0;  // 0: none set yet
    gpu::ID3D11Buffer* vertex_buffer = nullptr;
    gpu::ID3D11Buffer* index_buffer = nullptr;
    bool index_dirty = true;  // set when someone else bound an index buffer
    // The last reservation.
    bool mapped = false;
    u32 reserved_count = 0;
    u32 reserved_stride = 0;
};

inline constexpr u32 k_topology_list = 4;
inline constexpr u32 k_topology_strip = 5;

// Reserve `count` vertices of `stride` bytes: the pointer to write them to,
// null when they do not fit (the matching end then draws nothing).
void* gs_ctx_begin(cgs_draw_context& ctx, u32 topology, u32 count, u32 stride);
void* gs_ctx_begin_list(cgs_draw_context& ctx, u32 count, u32 stride);
void* gs_ctx_begin_quads(cgs_draw_context& ctx, u32 count, u32 stride);
void* gs_ctx_begin_strip_quad(cgs_draw_context& ctx, u32 stride);
void gs_ctx_end(cgs_draw_context& ctx);
void gs_ctx_end_fan(cgs_draw_context& ctx);
void gs_ctx_end_quads(cgs_draw_context& ctx);
void gs_ctx_end_strip_quad(cgs_draw_context& ctx);

void gs_ctx_draw_up(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride);
void gs_ctx_draw_up_fan(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride);
void gs_ctx_draw_up_quads(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride);
void gs_ctx_draw_up_strip_quad(cgs_draw_context& ctx, const void* vertices, u32 stride);
void gs_ctx_draw_up_indexed(cgs_draw_context& ctx, const void* vertices, u32 count,
                            const u16* indices, u32 index_count, u32 stride);
void gs_ctx_draw_up_instanced(cgs_draw_context& ctx, const void* instances,
                              u32 vertices_per_instance, u32 instance_count, u32 stride,
                              u32 start_vertex);
void gs_ctx_draw_up_instanced_indexed(cgs_draw_context& ctx, const void* instances,
                                      u32 indices_per_instance, u32 instance_count, u32 stride,
                                      u32 start_index, s32 base_vertex, u32 start_instance);

}  // namespace vmk
