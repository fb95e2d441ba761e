// The debug overlay: a font that is part of the program, a byte buffer of
// queued text entries, and a text draw that works directly on a device draw
// state, outside the packet stream.
//
// Queue entry (4-byte aligned, inside the text buffer): x, y, text size
// (f32), colour (u32), link word (bits 0-13 previous entry in 4-byte words,
// 0x3FFF none; bits 14-29 the text's position in 4-byte words; bit 30 mode
// bit 0, bit 31 mode bit 1), then the text and its terminator. An entry that
// does not fit in the remaining capacity is dropped.
//
// Text draw: each line ('\n' ends one, '\r' is skipped) goes to the GPU as
// points of four character codes, padded with zeros; the debug-text program
// grows each into glyph quads from the 128 × 64 font atlas. After each
// '\n' y grows by size + 1.
//
// Threads: print from any thread (the queue is taken under the graphics
// system's overlay lock); flush on the presenting thread; gs_draw_text
// touches only the draw state it is given, which belongs to the thread that
// owns its context. Init and release at bring-up and teardown.
#pragma once

#include <cstdarg>

#include "engine/core/types.h"
#include "engine/gs/gs_buffer_draw.h"

namespace vmk {

struct cgs_draw_state;

inline constexpr u32 k_overlay_font_bytes = 8192;
inline constexpr u32 k_overlay_entry_head = 20;
inline constexpr u32 k_overlay_link_none = 0x3FFF;
inline constexpr u32 k_overlay_format_bytes = 512;
// The low byte of the blend key the text draw sets: preset 1 (source alpha
// over) in bits 0-3, the write mask of all four channels in bits 4-7.
inline constexpr u8 k_text_blend_byte = 0xF1;

struct cgs_debug_overlay {
    u32 font = 0;  // texture handle
    u8* buffer = nullptr;
    u8* last = nullptr;  // null when empty
    u32 capacity = 0;
    u32 used = 0;
    u32 enabled = 0;
    u32 count = 0;
    u64 program = 0;  // the debug-text program
};
cgs_debug_overlay& gs_debug_overlay();

// Creates the font texture ("debugfont"), the debug-text program and a text
// buffer of `capacity` bytes, and enables the overlay. A font that cannot be
// unpacked or made leaves handle 0 (the text then draws without it).
void gs_debug_overlay_init(u32 capacity);
void gs_debug_overlay_release();
// Draws the queued entries oldest first on the immediate draw state and
// empties the queue.
void gs_debug_overlay_flush();
void gs_debug_overlay_print(float x, float y, const char* format, ...);
// The present step's text over the window: the render core's submitted
// debug text, then the overlay's queue, drawn into the back buffer on the
// render core's immediate draw state, whose targets are unbound afterwards
// (the graphics system's while no core runs). Binds nothing when there is
// no text.
void gs_debug_overlay_present();

// Style: size, colour (0xAARRGGBB) and mode flags (bit 1: the graphics
// system's alternative sampler list for the font).
void gs_draw_text(cgs_draw_state& ds, const gs_text_style& style, float x, float y,
                  const char* text);
void gs_draw_text_format(cgs_draw_state& ds, const gs_text_style& style, float x, float y,
                         const char* format, ...);

}  // namespace vmk
