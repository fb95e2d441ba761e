// The render core's vertex-format entry points over the vertex format words
// and declarations (engine/gs/gs_vertex_format.h, gs_vertex_decl.h), with
// the element-record form game code uses.
//
// Element word (u32): bits 0-6 usage, 7-18 byte offset, 19-22 usage index,
// 24-31 format code / 4. Element record: usage, byte offset, format code,
// usage index; a list ends with a record of usage 255.
//
// Declarations answered carry one reference for the caller.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_vertex_decl.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

struct gs_vertex_element {
    u32 usage = 0;
    u32 offset = 0;
    u32 format = 0;
    u32 usage_index = 0;
};
static_assert(sizeof(gs_vertex_element) == 16);
inline constexpr u32 k_element_list_end = 255;

constexpr u32 gs_element_word(const gs_vertex_element& e) {
    return (e.usage & 0x7F) | (e.offset & 0xFFF) << 7 | (e.usage_index & 0xF) << 19 |
           (e.format / 4 & 0xFF) << 24;
}
constexpr gs_vertex_element gs_element_from_word(u32 w) {
    return {w & 0x7F, (w >> 7) & 0xFFF, (w >> 24) * 4, (w >> 19) & 0xF};
}

// The elements of `word` into `out` (room for 33 records, the terminator
// included) and its stride when `stride` is set: the element count (0 for an
// invalid word, the terminator still written).
u32 gs_vertex_format_elements(gs_vertex_element* out, u32* stride, u64 word);
// The declaration of records ending with usage 255 (at most 32 before it):
// null when the list runs past that, or a record names a usage outside
// 1-64, a format code no element format has, a usage index above 15 or an
// offset that is not a multiple of 4 below 1,024.
cgs_vertex_decl* gs_vertex_format_from_elements(const gs_vertex_element* records);
cgs_vertex_decl* gs_vertex_format_create(u64 word);
// The elements of a, in a's order, whose usage one of b's elements has.
cgs_vertex_decl* gs_vertex_format_common(u64 a, u64 b);
// At most 16 declaration words (count past that is cut).
cgs_vertex_decl* gs_vertex_format_from_words(const u64* words, u32 count);
// Parses a name beginning with "GS": the stream count; min(count, 2) words
// go to `out`.
u32 gs_vertex_format_parse(u64* out, const char* name);
// `buffer` holds k_vertex_format_text_max bytes; an invalid word writes "".
char* gs_vertex_format_name(char* buffer, u64 word);
u32 gs_vertex_format_stride(u64 word);
void gs_convert_vertices(void* out, u64 out_word, const void* in, u64 in_word, u32 count);
void gs_convert_vertices_in_place(void* data, u64 word, u32 count, u32 mode_a, u32 mode_b);
// The declaration of a vertex program's input (no reference added); null
// when handle - 1 is past the vertex-shader slots or the slot is empty.
cgs_vertex_decl* gs_vertex_program_format(u32 handle);

}  // namespace vmk
