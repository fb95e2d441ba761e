// Effect containers and stage sets.
//
// An effect is one named shader program: a "GSFX" container bundling the
// stage containers (engine/gs/gs_shader_container.h) of its vertex and pixel
// shaders and, when it needs them, a geometry shader and a tessellation
// block holding a hull and a domain container.
//
// Layout (little-endian; offsets from the effect's start):
//   0   magic "GSFX"        4  32 (not read)
//   8   version, 0x50000 or above (files carry 0x50001)
//   12  total size
//   16  the effect's name as a 32-byte HashedName
//   48  vertex offset, size    56  pixel offset, size
//   64  geometry offset, size  72  tessellation block offset, size
//   (size 0: the part is absent)
// Tessellation block: at block offset 16 the hull container's offset, at 24
// the domain container's, both from the block's start; each container runs
// to the block's end at most.
// Effects are outside data: every part must lie within the total size, and
// the total size within the bytes given; a refused effect writes one refusal
// line naming the check.
//
// Stage sets: the shared, reference-counted object that stands for an
// effect's geometry, hull and domain shaders. One exists per distinct
// combination of the three stage slots, found in the context's stage-set
// tree (shader tree k_tree_effects) and numbered by its slot table
// (k_slots_effects).
//   key  (u64): bits 0-15 geometry slot, 16-31 hull slot, 32-47 domain slot
//   word (u64): the key's bits, then bits 48-61 the set's own slot, bit 62 a
//               geometry shader is present, bit 63 a hull shader is present
// The draw states find a set's shaders by its slot through
// gs_fx_stage_program_set, which the context start installs as their
// stage-program lookup (engine/gs/gs_draw_state.h).
// Contract: every operation here runs under the shader lock (the context's
// registry section), held by the caller. Failures answer 0 and leave no set
// and no reference behind.
#pragma once

#include "engine/core/avl.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_draw_state.h"

namespace vmk {

struct cgs_system;
struct cgs_stage_object;

inline constexpr u32 k_effect_header_bytes = 80;
inline constexpr u32 k_effect_min_version = 0x50000;  // accepted: this and above
inline constexpr u32 k_effect_tessellation_bytes = 28;
// Stage-set slots are 14 bits wide in the word.
inline constexpr u32 k_stage_set_max_slot = 0x3FFF;

// One part of a checked effect: null and 0 when absent.
struct gs_effect_part {
    const u8* data = nullptr;
    u32 size = 0;
};

struct gs_effect_container {
    u32 version = 0;
    u32 total_size = 0;
    HashedName name;
    gs_effect_part vertex, pixel, geometry, hull, domain;
    bool tessellation = false;
};

// Checks and reads the effect in `size` bytes: an empty refusal, or the
// check that failed and where.
refusal gs_effect_check(const void* data, u64 size, gs_effect_container& out);
// The same, writing the refusal line (`source` names the file; may be null):
// true when the effect can be used.
bool gs_effect_read(const void* data, u64 size, gs_effect_container& out, const char* source);
// The effect's name as a zero-terminated load name (at most 30 characters).
void gs_effect_load_name(const gs_effect_container& effect, char (&out)[31]);

struct alignas(16) cgs_stage_set {
    s32 references = 1;
    u64 word = 0;  // 0 until registered
    u64 key = 0;
    cgs_stage_object* geometry = nullptr;  // one reference each
    cgs_stage_object* hull = nullptr;
    cgs_stage_object* domain = nullptr;
    // What a draw state binds for the set (the same shaders, no references).
    cgs_stage_program_set program;
    avl_hook hook;
};

// The stage set of the effect's geometry, hull and domain shaders with one
// more reference: its word, or 0 when the effect has none of them, a present
// part fails to load, memory runs out or the table is full. `name` only
// names the source in refusal lines.
u64 gs_fx_stages_load_unlocked(cgs_system& system, const gs_effect_container& effect,
                               const char* name);
// The same from an unchecked effect in `size` bytes.
u64 gs_fx_stages_load_unlocked(cgs_system& system, const void* effect, u64 size, const char* name);
// The live stage set of a word (bits 48-61), or null.
cgs_stage_set* gs_fx_stages_lookup(cgs_system& system, u64 word);
// Drops one reference of the set of `word`: the count left; at 0 the set is
// destroyed (gs_fx_stages_destroy) and freed. 0 when the word names nothing.
s32 gs_fx_stages_release_unlocked(cgs_system& system, u64 word);
s32 gs_fx_stages_add_ref_unlocked(cgs_system& system, u64 word);
// Releases the set's stage shaders, slot and tree entry (none when its word
// is 0); the memory stays the caller's.
void gs_fx_stages_destroy(cgs_system& system, cgs_stage_set* set);
// The draw states' stage-program lookup: the shaders of the live set in
// 14-bit `slot` of the running context, or null.
const cgs_stage_program_set* gs_fx_stage_program_set(u32 slot);

}  // namespace vmk
