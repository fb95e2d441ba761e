// Immediate-mode primitives: game code hands the render core vertices (and
// optionally 16-bit indices), or reserves room for them and ends the
// primitive; the data is copied into the context's frame scratch and
// recorded as a draw packet. On the render side the packet's state snapshot
// is loaded into the device draw state and the vertices go through the
// draw state's upload ring into a draw call.
//
// Topologies: 2 line list, 3 line strip, 4 triangle list, 5 triangle strip,
// 128 triangle fan and 129 quad list (4 vertices per quad); fans and quads
// are drawn as triangle lists through the shared index buffers.
//
// Contract:
// - A stride of 0 means the current vertex format: stream 0 of the
//   context's input layout when one is set, else the vertex size kept with
//   the current vertex program (the top 9 bits of its record's first word).
// - Scratch is taken through the context's checked allocation: running out
//   stops with the allocator's message, never writes past the chunk.
// - A context without packet memory records nothing; the calls answer 0.
// - An end without a pending begin records nothing.
// - On replay an indexed fan or quad list whose indices reach past its
//   vertices draws nothing.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_packet_state.h"
#include "engine/gs/render_core.h"

namespace vmk {

struct gs_shared_indices;

inline constexpr u8 k_prim_lines = 2;
inline constexpr u8 k_prim_line_strip = 3;
inline constexpr u8 k_prim_triangles = 4;
inline constexpr u8 k_prim_strip = 5;
inline constexpr u8 k_prim_fan = 128;
inline constexpr u8 k_prim_quads = 129;

struct cpacket_draw_up : cpacket_base {
    u8 stride = 0;
    u32 vertex_offset = 0;  // from the command arena's base
    u32 vertex_count = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_draw_indexed_up : cpacket_base {
    u8 stride = 0;
    u32 vertex_offset = 0;
    u32 vertex_count = 0;
    u32 index_offset = 0;
    u32 index_count = 0;
    void execute(cgs_draw_state& ds) override;
};

// The calling thread's context. The array draws and the ends answer what
// gs_flush does (nothing: 0).
u32 gs_draw_lines_up(const void* vertices, u32 count, u32 stride);
u32 gs_draw_line_strip_up(const void* vertices, u32 count, u32 stride);
u32 gs_draw_triangles_up(const void* vertices, u32 count, u32 stride);
u32 gs_draw_strip_up(const void* vertices, u32 count, u32 stride);
u32 gs_draw_fan_up(const void* vertices, u32 count, u32 stride);
u32 gs_draw_quads_up(const void* vertices, u32 count, u32 stride);
u32 gs_draw_indexed_lines_up(const void* vertices, u32 count, const u16* indices, u32 index_count,
                             u32 stride);
u32 gs_draw_indexed_line_strip_up(const void* vertices, u32 count, const u16* indices,
                                  u32 index_count, u32 stride);
u32 gs_draw_indexed_triangles_up(const void* vertices, u32 count, const u16* indices,
                                 u32 index_count, u32 stride);
u32 gs_draw_indexed_strip_up(const void* vertices, u32 count, const u16* indices, u32 index_count,
                             u32 stride);
u32 gs_draw_indexed_fan_up(const void* vertices, u32 count, const u16* indices, u32 index_count,
                           u32 stride);

// Room for `count` vertices of `stride` bytes, 64-byte aligned, valid until
// the frame has been replayed (null without a context or scratch).
void* gs_lines_begin(u32 count, u32 stride);
void* gs_line_strip_begin(u32 count, u32 stride);
void* gs_triangles_begin(u32 count, u32 stride);
void* gs_strip_begin(u32 count, u32 stride);
void* gs_fan_begin(u32 count, u32 stride);
void* gs_quads_begin(u32 count, u32 stride);
u32 gs_lines_end();
u32 gs_line_strip_end();
u32 gs_triangles_end();
u32 gs_strip_end();
u32 gs_fan_end();
u32 gs_quads_end();

// The stride rule above for context `c`.
u32 gs_current_vertex_stride(const cgs_render_context* c);

// ---------------------------------------------------------------- replay

// The shared index buffers the fan and quad replays draw through (null:
// those draw nothing). Installed by bring-up; returns the previous set.
const gs_shared_indices* gs_set_draw_indices(const gs_shared_indices* indices);

// The loader's constant-block step: `registers` 16-byte registers at the
// arena offset uploaded to a pooled buffer and bound to `slot` when it is
// not the one bound there already.
void gs_bind_vs_constant_block(cgs_draw_state& ds, u32 slot, u32 arena_offset, u32 registers);
void gs_bind_ps_constant_block(cgs_draw_state& ds, u32 slot, u32 arena_offset, u32 registers);

// The frame's final image: the texture id the frame-target passes leave the
// finished picture in (-1: none, the frame draws into the back buffer
// itself). Returns the previous id.
s32 gs_set_final_image(s32 texture);
s32 gs_final_image();
// Render side, after the frame's chains: binds the back buffer as the only
// colour target and draws the final image over all of it with the system
// copy programs (vertex 6, pixel 5) and one point-clamp sampler. Without a
// final image it does nothing (false).
bool gs_replay_final_copy(cgs_draw_state& ds);
// The copy's draw on its own: the texture of `source` (a handle) over the
// whole of the colour target bound now, scaled to it.
void gs_replay_image_copy(cgs_draw_state& ds, u32 source);
// Requests the states of a pass whose picture replaces what the target holds:
// solid, no culling, no blending, no depth test (whatever the frame's last
// draw left requested).
void gs_request_replacing_states(cgs_draw_state& ds);

}  // namespace vmk
