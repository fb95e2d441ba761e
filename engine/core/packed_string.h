// Packed strings: the engine's 8-byte handles of heap text.
//
// A handle is one 64-bit word: bits 0-43 hold the block address divided by 16
// (blocks are 16-byte aligned; the field is sign-extended from bit 43), bits
// 44-63 the block size divided by 16. The block holds a signed 32-bit length,
// the characters and a terminating zero; its size is (length + 20) rounded
// down to a multiple of 16. The handle 0 is the empty text with no block.
// Blocks come from the global operator new (16-byte aligned form) and are
// released with packed_string_free.
#pragma once

#include "engine/core/types.h"

namespace vmk {

using packed_string = u64;

// The text of a packed string ("" for a handle without a block).
const char* packed_string_text(packed_string handle);

// The stored length (0 for a handle without a block).
u32 packed_string_length(packed_string handle);

}  // namespace vmk

// Builds a packed string holding a copy of `text` (null reads as "") into
// *out, which is overwritten without being freed; returns `out`. A text too
// long for the 20-bit size field is cut to the longest length that fits.
vmk::packed_string* glyph_key_make(vmk::packed_string* out, const char* text);

// Releases the block of a packed string (if any) and clears the handle.
void packed_string_free(vmk::packed_string* handle);

// Stores a copy of `text` (null reads as "") into *handle: the handle's block
// is reused when it holds the text and its terminator, else it is released and
// a new block of (length + 20) rounded down to 16 bytes takes its place. The
// text may lie inside the handle's own block. Cut like glyph_key_make.
void packed_string_assign(vmk::packed_string* handle, const char* text);
