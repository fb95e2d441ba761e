// Draws of geometry that lives in buffer objects, in-place vertex buffer
// updates, and the queued debug text.
//
// Recording: every call works on the calling thread's render context (none:
// nothing happens) and records a draw packet with the context's state. A
// draw first binds its buffers in the context: a changed index buffer sets
// dirty bit 9; a changed vertex buffer, or one bound at a non-zero offset,
// sets dirty bit 7. `gs_draw_indexed` continues the previous indexed draw
// packet instead of recording one when nothing was recorded after it, the
// range follows on with the same base vertex, and no state the draw uses
// changed: fixed-function state, programs, buffers, the constant triple,
// sampled textures and the constants the programs read.
//
// Replay: fans (128) and quads (129) of a vertex buffer draw through the
// shared prebuilt index buffers from the buffer's first vertex; indexed fans
// and quads are converted from the index buffer's CPU copy into the draw
// state's geometry ring (nothing is drawn without a copy, or when the range
// passes it).
//
// Updates: the staged image of a whole buffer comes from the context's
// scratch (the checked allocation) and is uploaded with one
// UpdateSubresource while the buffer's lock is held as a writer.
//
// Debug text queue: two buffers of 8,192 bytes, one recorded, one drawn; an
// entry that does not fit in the frame's buffer is dropped.
#pragma once

#include <cstdarg>

#include "engine/core/types.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/render_core.h"

namespace vmk {

// Draw-packet topologies (`k_prim_*`) are the immediate primitives' own.

struct cpacket_draw_vb : cpacket_base {
    u32 vertex_count = 0;
    u32 start_vertex = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_draw_indexed_vb : cpacket_base {
    u32 index_count = 0;
    u32 start_index = 0;
    s32 base_vertex = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_vb_update : cpacket_cmd {
    cgs_buffer* buffer = nullptr;
    u32 offset = 0;  // the staged image in the command arena
    void execute(cgs_draw_state& ds) override;
};

// The shared index buffers the replay of fans and quads binds; installed by
// the graphics bring-up (null: such draws draw nothing).
void gs_set_buffer_draw_indices(const gs_shared_indices* indices);
const gs_shared_indices* gs_buffer_draw_indices();

// The triangle-list form of `count` quad indices (i0 i1 i2, i0 i2 i3 per
// whole quad) or fan indices (i0, i(k-1), i(k) for k = 2..count-1).
void gs_convert_indices(u16* out, const u16* in, u32 count, bool quads);

// ---- indexed draws: index buffer null = the vertex buffer's companion,
// index count 0 = the index buffer's count.
void gs_draw_indexed_fan_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base);
void gs_draw_indexed_lines_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base);
void gs_draw_indexed_line_strip_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base);
void gs_draw_indexed_triangles_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base);
void gs_draw_indexed_strip_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base);
void gs_draw_indexed_triangles(cgs_buffer* vb, u32 count, u32 start, s32 base);
void gs_draw_indexed_strip(cgs_buffer* vb, u32 count, u32 start, s32 base);
// A triangle list that may continue the previous packet: true when merged.
bool gs_draw_indexed(cgs_buffer* vb, u32 count, u32 start, s32 base);

// ---- non-indexed draws: vertex count 0 = the buffer's count.
void gs_draw_fan(cgs_buffer* vb, u32 count, u32 start);
void gs_draw_lines(cgs_buffer* vb, u32 count, u32 start);
void gs_draw_line_strip(cgs_buffer* vb, u32 count, u32 start);
void gs_draw_triangles(cgs_buffer* vb, u32 count, u32 start);
void gs_draw_quads(cgs_buffer* vb, u32 count, u32 start);
void gs_draw_strip(cgs_buffer* vb, u32 count, u32 start);

// ---- vertex buffers
cgs_buffer* gs_create_vertex_buffer(u64 format, u32 count);
// The staged image of the whole buffer (null: no context, no scratch or no
// room in the context's staging table).
void* gs_vb_update_begin(cgs_buffer* vb);
// Records the upload of the open staged image; nothing without one.
void gs_vb_update_end(cgs_buffer* vb);
// Stages `count` vertices of `format` (0: the buffer's own; count 0: the
// buffer's count) at vertex `start`, converting when the formats differ, and
// records the upload: k_ok, or k_fail when no image was had, the range
// passes the buffer or the formats cannot be converted (nothing recorded).
result gs_vb_write(cgs_buffer* vb, const void* data, u64 format, u32 count, u32 start);

// ---- queued debug text

inline constexpr u32 k_text_queue_bytes = 8192;
inline constexpr u32 k_text_format_bytes = 512;
inline constexpr u32 k_text_link_none = 0x3FFF;

struct gs_text_style {
    float size = 12.0f;
    u32 colour = 0xFFFFFFFF;
    u8 flags = 0;
    u8 mode = 1;
};

// Entry: x, y, size (floats), colour, link word (bits 0-13 previous entry
// in 4-byte units, 0x3FFF none; 14-27 text; 30-31 mode), then the text.
struct gs_text_entry {
    float x;
    float y;
    float size;
    u32 colour;
    u32 link;
};
inline constexpr u32 k_text_entry_head = 20;

struct gs_text_queue {
    alignas(4) u8 buffers[2][k_text_queue_bytes] = {};
    u32 current = 0;  // the buffer recorded into
    u32 used = 0;
    u32 count = 0;
    u32 last = k_text_link_none;  // in 4-byte units
    // The render side's: the submitted buffer, its last entry and count.
    u32 submitted = 1;
    u32 submitted_last = k_text_link_none;
    u32 submitted_count = 0;
};

gs_text_queue& gs_debug_text_queue();
// Empties the recorded queue (font creation does this at start-up).
void gs_debug_text_queue_clear();
// The frame hand-off: the recorded queue becomes the submitted one.
void gs_debug_text_queue_swap();
void gs_debug_text_enable(bool on);
void gs_print_styled_va(const gs_text_style& style, float x, float y, const char* format,
                        std::va_list args);
void gs_print_styled(const gs_text_style& style, float x, float y, const char* format, ...);
void gs_print_va(float x, float y, const char* format, std::va_list args);
void gs_print(float x, float y, const char* format, ...);
// Calls `draw` for each submitted entry in recording order, then forgets
// them; false when a link is out of place (the walk stops there).
using gs_text_visit = void (*)(const gs_text_entry& entry, const char* text, void* user);
bool gs_visit_submitted_text(gs_text_visit draw, void* user);

}  // namespace vmk
