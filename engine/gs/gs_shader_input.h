// What vertex shaders read: their packed bytecode copies, the shared input
// signatures (one per distinct set of 32 input element descriptors) and the
// semantic tables that turn attribute and semantic names into codes.
//
// Packed bytecode: the bytecode's little-endian 32-bit words as a byte
// stream of codes (a trailing part of a size that is not a multiple of 4 is
// dropped):
//   0x00-0x3F  a run of (byte & 0x3F) zero words
//   0x40-0x5F  + 2 bytes: one word ((byte & 0x1F) << 16 | b1 << 8 | b2)
//   0x60-0x7F  + 1 byte: one word ((byte & 0x1F) << 8 | b1)
//   0x80-0xBF  one word (byte & 0x3F)
//   0xC0-0xDF  + 4n bytes: n = byte & 0x1F literal words, big-endian
//   0xE0-0xFF  + 3 bytes: one word ((byte & 0x1F) << 24 | b1 << 16 | b2 << 8 | b3)
// Packed data is read only within its size, and unpacked only within the
// capacity given: a truncated code or an overlong result fails (0).
//
// Input signatures: shared by every vertex shader with the same 32 words,
// reference counted, found in the context's tree under the input-signature
// lock (look-ups and new references shared, creation and the release that
// destroys exclusive). Each carries a lock word and the root of its input
// layouts, which die with it.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

struct cgs_system;

// ---- packed bytecode ----

// The packed form of `size` bytes of bytecode into `out` (null: only the
// size): its size in bytes.
u32 gs_pack_words(u8* out, const void* bytecode, u32 size);
// Unpacks `packed_size` bytes into `out` (null: only the size), writing at
// most `capacity` bytes: the unpacked size, or 0 when the data is truncated
// or unpacks to more than `capacity` (with out null: more than 4 GiB).
u32 gs_unpack_words(void* out, u32 capacity, const u8* packed, u32 packed_size);

// ---- semantic tables ----

// The attribute code of a semantic name and index (case-insensitive):
// POSITION 0-3 -> 1-4, BLENDWEIGHT 5-8, BLENDINDICES 9-12, NORMAL 13-16,
// TANGENT 17-20, BINORMAL 21-24, COLOR 0-7 -> 25-32, TEXCOORD 0-31 -> 33-64,
// SV_POSITION 0 -> 1; anything else 0.
u32 gs_semantic_code(const char* name, u32 index);
// Copies `attribute` without its digits, upper-cased, into `name` (at most
// `capacity` bytes with the terminator; longer names are cut): the number the
// digits spell, 0 without digits.
u32 gs_semantic_split(char* name, u32 capacity, const char* attribute);
// The index (1-10) of the split name in "POSITION", "NORMAL", "COLOR",
// "TEXCOORD", "TANGENT", "BINORMAL", "BLENDINDICES", "BLENDWEIGHT", "PSIZE",
// "POSITIONT"; 0 when not there. `semantic_index` (may be null) receives the
// digits' number.
u32 gs_semantic_find(const char* attribute, u32* semantic_index);
// The name of index 1-10; null otherwise.
const char* gs_semantic_name(u32 index);

// ---- input signatures ----

struct alignas(16) cgs_input_signature {
    std::atomic<s32> references{1};
    u32 id = 0;    // CRC-32C of the 32 words
    u32 used = 0;  // non-zero words
    lock_word layout_lock{0};
    avl_hook hook;
    u32* words = nullptr;         // 32 words
    avl_hook* layouts = nullptr;  // the input layouts made for it
};

// The signature of `words` (32), made when missing, with one reference for
// the caller; null when memory runs out or there is no context.
cgs_input_signature* gs_input_signature_get(const u32* words);
cgs_input_signature* gs_input_signature_get(cgs_system& system, const u32* words);
s32 gs_input_signature_addref(cgs_input_signature* signature);
// At 0 the signature leaves the tree and is destroyed with its layouts.
s32 gs_input_signature_release(cgs_input_signature* signature);
// Removes and frees every input layout of the signature (under its lock).
void gs_input_layouts_drop(cgs_input_signature* signature);
// Teardown: destroys every signature.
void gs_input_signature_cache_clear(cgs_system& system);

}  // namespace vmk
