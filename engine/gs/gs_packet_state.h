// The draw-packet loader and the per-executor flags.
//
// Replaying a draw packet first loads what its change mask carries into the
// device draw state with one call: vertex stream 0 (bit 7), the instance
// stream 1 (bit 8) and the 16-bit index buffer (bit 9) are bound when they
// differ from what the draw state has applied (keyed by device buffer), the
// constant triple, the fixed-function keys, programs, input layout, textures,
// samplers and constant blocks are requested from the draw state, and a
// depth-stencil key (bit 2) decides whether the current state writes depth. Every loaded draw then
// adds that to its executor's depth-written flag, which a depth copy reads and clears: depth is
// copied only when something wrote it since the last copy or bind.
//
// Executors: 0 the immediate context, r + 1 the deferred row r. Each flag
// pair is touched only by its executor's thread.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/render_core.h"

namespace vmk {

struct gs_executor_flags {
    u32 writes_depth = 0;  // the current depth state tests and writes
    u32 written = 0;       // depth written since the last copy or bind
    // The index buffer object the last loaded packet bound (replays that
    // convert its indices look up its CPU copy).
    const void* index_object = nullptr;
};

// The flags of executor `e` (cut to the last row).
gs_executor_flags& gs_executor_state(u32 executor);

// Depth-stencil key bits 0 (test) and 1 (write).
inline constexpr u64 k_depth_key_test = 0x1;
inline constexpr u64 k_depth_key_write = 0x2;

// Loads the state groups, buffers and depth flags of `packet` into `ds`.
void gs_apply_packet_state(cgs_draw_state& ds, const cpacket_base& packet);
// The same for the groups `mask` names in an unpacked snapshot.
void gs_apply_draw_snapshot(cgs_draw_state& ds, u64 mask, const gs_draw_snapshot& s);

}  // namespace vmk
