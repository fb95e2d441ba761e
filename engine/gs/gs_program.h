// Shader programs: what a draw selects with one 64-bit program handle.
//
// A program joins a vertex shader, a pixel shader and optionally a stage set
// (geometry, hull and domain shaders, engine/gs/gs_effect.h) under a name.
// Programs are shared by name: each has a HashedName key and a reference
// count, lives in the context's program tree (shader tree
// k_tree_effect_programs) and owns a slot of the program table
// (k_slots_effect_programs).
//
// Program handle:
//   bits 0-15   vertex shader slot (1-based)
//   bits 16-31  pixel shader slot
//   bits 32-47  program slot
//   bits 48-63  bits 48-63 of the stage-set word (0: no stage set)
// A handle of 0 means no program.
//
// Look-up API for draw code:
//   gs_program_find(key)          handle with a reference added, 0 if absent
//   gs_program_find_object(key)   the program object, no reference added
//   gs_program_of_handle(handle)  the program object of a handle, or null
//   gs_program_release(handle)    drops the reference again
// The built-in programs are found by index (engine/gs/gs_builtin_shaders.h).
//
// Contract:
// - Look-ups and added references hold the program lock (registry lock
//   k_lock_effect_programs) shared and count atomically; creation, build and
//   release hold it exclusively. Shader creation and destruction also hold
//   the shader lock (the registry section), and leave it on every path.
// - Effects are outside data: gs_effect_program_create takes the size of
//   what holds the effect and checks it whole (gs_effect_read).
// - Every failure answers 0 and leaves no program, slot or shader behind.
// - A program made from an effect registers its two stages' description
//   words with the render core's program tables (gs_register_program), so
//   that draws with it send the constant blocks and textures it reads.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace vmk {

struct cgs_system;

struct alignas(16) cgs_effect_program {
    std::atomic<u32> references{1};
    u64 handle = 0;  // 0 until its shaders exist
    HashedName key;
    avl_hook hook;
};

inline u32 gs_program_vertex_slot(u64 handle) { return static_cast<u32>(handle) & 0xFFFF; }
inline u32 gs_program_pixel_slot(u64 handle) { return static_cast<u32>(handle >> 16) & 0xFFFF; }
inline u32 gs_program_slot(u64 handle) { return static_cast<u32>(handle >> 32) & 0xFFFF; }
inline u64 gs_program_stage_word(u64 handle) { return handle & 0xFFFF000000000000ull; }

// The program of the effect in `size` bytes with one more reference: the
// existing program of the effect's name, or a new one built from its parts.
// 0 when the effect is refused or a shader or slot cannot be had. `source`
// names the effect's file in refusal lines (may be null).
u64 gs_effect_program_create(const void* effect, u64 size, const char* source = nullptr);
// The same from the effect file at `path` (read whole; an SLLZ file is
// decoded); the file buffer is released before returning.
u64 gs_effect_program_load(const char* path);
// The program named `key`, with one more reference; or a new one made from
// the existing vertex slot (low 16 bits of `vertex`) and pixel shader (slot
// in bits 16-31 of `pixel_word`), each gaining a reference. 0 when a slot
// that is not 0 names no live shader or no program slot is free.
u64 gs_program_create(const HashedName& key, u32 vertex, u32 pixel_word);

// Handle with one more reference, 0 when absent.
u64 gs_program_find(const HashedName& key);
// The program object, no reference added (null when absent).
cgs_effect_program* gs_program_find_object(const HashedName& key);
// The program object in the slot of `handle` (bits 32-47), or null.
cgs_effect_program* gs_program_of_handle(u64 handle);

// The new count, 0 when absent.
s32 gs_program_addref(const HashedName& key);
s32 gs_program_addref(u64 handle);
// The count left; at 0 the program releases its shaders, slot and tree
// entry and is freed. 0 when absent. The object form takes a program the
// caller holds a reference on.
s32 gs_program_release(u64 handle);
s32 gs_program_release(const HashedName& key);
s32 gs_program_release(cgs_effect_program* program);

// Teardown: destroys every program still registered, whatever its count.
void gs_program_cache_clear(cgs_system& system);

}  // namespace vmk
