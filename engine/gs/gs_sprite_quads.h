// The quad-list packet sprites record: vertices reserved in the context's
// scratch (the checked allocation, which stops the program when the frame's
// scratch is spent) and a draw packet carrying the draw-state snapshot.
//
// Its fields are those of the immediate primitives' array draw (topology 129,
// stride, arena offset of the vertices, vertex count), so it folds onto that
// packet; until then its replay draws nothing on the device.
#pragma once

#include "engine/gs/render_core.h"

namespace vmk {

inline constexpr u8 k_topology_quad_list = 129;

struct cpacket_sprite_quads : cpacket_base {
    u8 topology = k_topology_quad_list;
    u8 stride = 0;
    u32 offset = 0;  // of the vertices from the command arena base
    u32 count = 0;
    void execute(cgs_draw_state& ds) override;
};

// Room for `count` vertices of `stride` bytes (64-byte rounded) in the
// context's scratch; null when the context has no scratch.
u8* gs_sprite_quads_begin(cgs_render_context* c, u32 count, u32 stride);
// Records the reserved vertices as one quad list: the packet, or null when
// the context has no packet memory.
cpacket_sprite_quads* gs_sprite_quads_end(cgs_render_context* c, const u8* vertices, u32 count,
                                          u32 stride);

}  // namespace vmk
