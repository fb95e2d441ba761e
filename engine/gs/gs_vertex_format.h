// Vertex format words: one 64-bit word describes a vertex stream (which
// elements, in which order, how many components, which storage), together
// with its text notation, the 32-bit element descriptors declarations are
// built from, the vertex size, byte swapping between platforms and the
// conversion of vertices from one word to another.
//
// Word layout (elements are stored in this order, tightly packed):
//   bits 0-2   position count 0-4      bit 3      position as halves (2 or 4)
//   bits 4-6   weight count 0-4        bits 7-8   weight type: 0 f32, 1 f16
//                                                 (2 or 4), 3 four unorm bytes
//   bit 9      blend indices (four bytes)
//   bit 10     normal                  bits 11-12 normal type
//   bit 13     tangent                 bits 14-15 tangent type
//   bit 16     binormal                bits 17-18 binormal type
//                normal types: 0 three f32, 1 four f16, 2 four bytes 0-255,
//                3 four bytes as byte / 127 - 1
//   bits 19-20 stream bank 0-3
//   bit 21     colour 0                bits 22-23 colour 0 type: 0 four f32,
//   bit 24     colour 1                bits 25-26   1 four f16, 3 unorm bytes
//   bit 27     texture-coordinate slots described in bits 32-63
//   bits 28-31 texture coordinates used, 0-8
//   bits 32-63 eight 4-bit slot descriptions: 0xF unused, else bits 0-1 the
//              component count (0 two, 1 three, 2 four, 3 one) and bits 2-3
//              the type (0 f32, 1 f16, 2 bytes 0-255, 3 unorm bytes). Without
//              bit 27 every used slot is two f32.
// A word naming storage that has no element format (a half element of one or
// three components, type 2 weights or colours, counts past their range) is
// invalid: size 0, no descriptors, nothing converted or swapped.
//
// Element descriptor (32 bits): bits 0-6 semantic code, 7-10 format index,
// 11-13 storage type code, 14-18 size - 1, 19-22 stream number, 23 stream
// flag, 24-31 byte offset / 4.
//
// All functions are pure and may be called from any thread.
#pragma once

#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_vertex_max_streams = 16;
inline constexpr u32 k_vertex_max_elements = 32;
// Longest text of one word, with its terminator.
inline constexpr u32 k_vertex_format_text_max = 48;

// Semantic codes of the first bank; the bank (stream) is added.
enum gs_vertex_semantic : u32 {
    k_semantic_position = 1,
    k_semantic_weights = 5,
    k_semantic_indices = 9,
    k_semantic_normal = 13,
    k_semantic_tangent = 17,
    k_semantic_binormal = 21,
    k_semantic_colour0 = 25,   // + 2 x bank
    k_semantic_colour1 = 26,   // + 2 x bank
    k_semantic_texcoord = 33,  // + 8 x bank + slot
};

struct gs_vertex_format_list {
    u64 words[k_vertex_max_streams] = {};
    u32 flag_mask = 0;  // bit k: stream k was joined by a single "_" (or none)
    u32 count = 0;      // 0 when the text is malformed
};

// Reads the text of one or more streams ("GSNTDVTX2", "GSVTX_GS1VTX"). A
// malformed text, or more than 16 streams, gives count 0.
gs_vertex_format_list gs_vertex_format_parse(const char* text);
// Writes the text of `word` into `out` (at most `capacity` bytes with the
// terminator): its length, or 0 when it does not fit.
u32 gs_vertex_format_text(u64 word, char* out, u32 capacity);

// Bytes per vertex, 0 for an invalid word.
u32 gs_vertex_size(u64 word);

// The element descriptors of `word` into `out` (32 entries): their count, 0
// for an invalid word.
u32 gs_vertex_elements_from_word(u64 word, u32* out);
// The descriptors of a 0-terminated list of at most 16 words, stream j's
// carrying j in bits 19-22 and bit j of `flag_mask` in bit 23: the total
// count. An invalid word ends the list there; the total never passes 32.
u32 gs_vertex_elements_from_words(u32* out, const u64* words, u32 flag_mask);
// The same from a text; 0 when the text is malformed.
u32 gs_vertex_elements_from_text(u32* out, const char* text);
// One descriptor: semantic code 1-64, element format index 0-7, stream
// 0-15 and a byte offset that is a multiple of 4 below 1,024; 0 when any of
// them is out of range.
u32 gs_vertex_descriptor(u32 semantic, u32 format_index, u32 stream, u32 offset);

// Platform codes 1, 2, 3 and 6 are big-endian, the rest little-endian.
bool gs_platform_big_endian(u32 platform);
// Swaps `count` vertices of `word` in place when the two platforms differ in
// byte order: f32 values as 4-byte units, f16 values as 2-byte units, bytes
// untouched. Nothing happens for an invalid word.
void gs_vertex_swap(void* data, u64 word, u32 count, u32 source_platform, u32 target_platform);

// Converts `count` vertices from `source_word` into `target_word`. Elements
// the source lacks take their defaults (position 0,0,0,1; weights 1,0,0,0;
// indices 0,1,2,3; normal 0,1,0,0; tangent 1,0,0,1; binormal 0,0,1,0;
// colour 0 white; colour 1 and coordinates 0). With tangent and binormal in
// the source, the tangent's w becomes the handedness sign. Answers `count`,
// or 0 (nothing written) when either word is invalid. The buffers must not
// overlap.
u32 gs_vertex_convert(void* target, u64 target_word, const void* source, u64 source_word,
                      u32 count);

}  // namespace vmk
