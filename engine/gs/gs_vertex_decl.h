// Vertex declarations: which vertex elements a draw reads, in which formats,
// from which of up to 16 streams and at which offsets. Every distinct list of
// 32 element descriptors (engine/gs/gs_vertex_format.h) exists once as a
// reference-counted `cgs_vertex_decl` in the context's ordered cache, keyed
// by the 32 descriptors compared as unsigned words, first one first.
//
// Contract:
// - Any thread may get, add references to and release declarations. Look-ups
//   share the context's vertex-format lock; creation and the release that
//   removes take it exclusively. A declaration is immutable once cached.
// - Descriptors are checked before a declaration is built: a semantic code
//   above 64 or a format index above 9 is refused (null).
// - The id of a declaration is the CRC-32C of its 128 descriptor bytes.
// - Declarations of up to two streams keep their per-stream words inline;
//   more streams take a separate 128-byte table, freed with the object.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/types.h"

namespace vmk {

struct cgs_system;

inline constexpr u32 k_empty_vertex_decl_id = 0x082764DBu;

struct alignas(16) cgs_vertex_decl {
    std::atomic<s32> references{1};
    u32 id = 0;  // CRC-32C of the descriptors
    u32 element_count = 0;
    u16 stream_count = 0;  // highest stream with elements, plus one
    // Bytes per vertex of each stream. Kept 16 bits wide: 32 elements of up
    // to 32 bytes pass the 255 a byte would hold.
    u16 strides[16] = {};
    u64* stream_words = nullptr;  // stream_count words: inline_words or a table
    avl_hook hook;
    u32* descriptors = nullptr;  // 32 words
    u64 inline_words[2] = {};
};

// The declaration of `descriptors` (32 words), made when missing, with one
// reference added for the caller; null when a descriptor is refused or there
// is no memory or context.
cgs_vertex_decl* gs_vertex_decl_get(const u32* descriptors);
cgs_vertex_decl* gs_vertex_decl_get(cgs_system& system, const u32* descriptors);
// One stream per word of a 0-terminated list of at most 16; bit j of
// `flag_mask` sets stream j's flag. Null when the first word yields nothing.
cgs_vertex_decl* gs_vertex_decl_from_words(const u64* words, u32 flag_mask);
cgs_vertex_decl* gs_vertex_decl_from_word(u64 word);
// The text notation; a text without elements gives the empty declaration
// only when it reads exactly "GSP0VTX0", otherwise null.
cgs_vertex_decl* gs_vertex_decl_from_text(const char* text);
// 32 words: low byte a semantic code (0: unused), top byte a component mask.
cgs_vertex_decl* gs_vertex_decl_from_semantics(const u32* words);

// Both answer the new count.
s32 gs_vertex_decl_add_ref(cgs_vertex_decl* decl);
s32 gs_vertex_decl_release(cgs_vertex_decl* decl);
// The same with the writer lock already held by the caller.
s32 gs_vertex_decl_release_unlocked(cgs_system& system, cgs_vertex_decl* decl);

// The name of semantic code 0-64 ("POSITION", "TEXCOORD3", ...); codes above
// 64 read "-UNUSED-".
const char* gs_vertex_semantic_name(u32 code);
// Engine format code of element format index 0-9 (0 above).
u32 gs_vertex_element_format_code(u32 index);

struct gs_vertex_element_record {
    const char* name = nullptr;
    u32 format = 0;  // engine format code
    u32 offset = 0;  // bytes / 4
    u32 stream = 0;
    u32 stream_flag = 0;
};
inline constexpr u32 k_missing_element_format = 0x8110CD9Cu;

// Fills `record` for the first descriptor of `semantic`: 0. Missing: the name,
// the format 0x8110CD9C, stream 0 and flag 0, and 1.
u32 gs_vertex_decl_find_element(const cgs_vertex_decl* decl, u32 semantic,
                                gs_vertex_element_record& record);

}  // namespace vmk
