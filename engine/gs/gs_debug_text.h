// Immediate debug text and the debug font: text drawn at once as textured
// quads on the calling thread's render context, in the glyphs of the
// "debugfont" texture (a 16 x 8 grid of cells for the codes 32-127: row
// (code - 32) / 16, column code % 16).
//
// Contract:
// - Font create and release run at start-up and shutdown on the main thread;
//   text is recorded on any thread with a render context (none: nothing).
// - Text is formatted into 512 bytes; longer text is cut there.
// - Nothing is drawn while text is disabled or when no font was found.
// - Each character is two quads (eight vertices of {x, y, z, colour, u, v}):
//   a black shadow offset by size / 8, then the glyph, its top edge in the
//   style colour and its bottom edge a quarter as bright. Codes outside
//   33-126 draw zero-area quads; every code advances the pen by the size.
#pragma once

#include <cstdarg>

#include "engine/core/types.h"
#include "engine/gs/gs_buffer_draw.h"

namespace vmk {

inline constexpr u32 k_debug_text_bytes = 512;

// Looks the "debugfont" texture up (category 0): found, it becomes the font
// with the first sampler filter and text is enabled; not found, the font
// stays none. Either way the queued-text buffer is emptied.
void gs_debug_font_create();
// Releases the font texture when there is one.
void gs_debug_font_release();

void gs_debug_text_styled_va(const gs_text_style& style, float x, float y, const char* format,
                             std::va_list args);
void gs_debug_text_styled(const gs_text_style& style, float x, float y, const char* format, ...);
// The default style: size 12, white.
void gs_debug_text_va(float x, float y, const char* format, std::va_list args);
void gs_debug_text(float x, float y, const char* format, ...);

}  // namespace vmk
