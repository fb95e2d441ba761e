// The render core's program facts and the system shader set.
//
// Program words: bits 0-15 the vertex program's 1-based handle, bits 16-31
// the pixel program's (0: none); vertex and pixel loads answer words with
// only their own half set, and game code combines them with OR.
//
// Registration writes, per program handle, the program's description word
// (its container's resource word: texture-slot mask in bits 0-15, the
// constant blocks it reads in bits 16-31) and the constant units of those
// blocks into the render core's program tables, which the draw-state
// snapshot reads. Handles past the tables change nothing.
//
// The system set is loaded once at render-core start-up from the containers
// that the shader archive provides by entry name, and released at shutdown.
// A container the source cannot provide leaves its word 0 (no program).
//
// Pixel constants go to the calling thread's pixel constant shadow: a write
// outside its slot's registers changes nothing.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_shader_container.h"

namespace vmk {

// ---------------------------------------------------------------- registration

u32 gs_register_program(u32 word);
// The unit mask of the constant blocks in bits 16-31 of a description word.
u64 gs_vs_units_of(u64 description);
u64 gs_ps_units_of(u64 description);

// Load and register: the program word, 0 when the container is refused.
u32 gs_load_vertex_shader(const void* container, u64 size, const char* name);
u32 gs_load_pixel_shader(const void* container, u64 size, const char* name);
// The new count (0 when the word names no program), the count left.
s32 gs_add_ref_vertex_shader(u32 word);
s32 gs_add_ref_pixel_shader(u32 word);
s32 gs_release_vertex_shader(u32 word);
s32 gs_release_pixel_shader(u32 word);

// ---------------------------------------------------------------- the system set

inline constexpr u32 k_system_vertex_count = 12;
inline constexpr u32 k_system_pixel_count = 11;
inline constexpr u32 k_system_cmaa2_count = 4;
inline constexpr u32 k_system_cas_count = 2;
inline constexpr u32 k_system_assao_count = 8;

extern const char* const k_system_vertex_names[k_system_vertex_count];
extern const char* const k_system_pixel_names[k_system_pixel_count];
extern const char* const k_system_cmaa2_names[k_system_cmaa2_count];
extern const char* const k_system_cas_names[k_system_cas_count];
extern const char* const k_system_assao_names[k_system_assao_count];

struct gs_system_programs {
    u32 vertex[k_system_vertex_count] = {};
    u32 pixel[k_system_pixel_count] = {};
    u64 effect = 0;
    u32 fxaa = 0;
    u32 cmaa2[k_system_cmaa2_count] = {};
    u32 cas[k_system_cas_count] = {};
    u32 assao[k_system_assao_count] = {};
    u32 frame_resolve = 0;  // the picture into the final image ("sys_frame_resolve")
    // Copies of pixel programs 10 and 9 (the 2D lanczos forms), put back at
    // release after the game swapped in the plain forms.
    u32 saved_pixel_10 = 0;
    u32 saved_pixel_9 = 0;
};
// The system program words (one set for the process; read inline by the
// per-sprite paths).
extern gs_system_programs g_gs_system_programs;
inline gs_system_programs& gs_system_program_words() { return g_gs_system_programs; }

// Where the system containers come from: the shader archive's embedded
// containers by entry name, and its embedded effect. Null entries provide
// nothing.
struct gs_system_shader_source {
    // The container of `name` and its size, or null.
    const void* (*find)(const char* name, u64* size) = nullptr;
    // The embedded effect's 64-bit word (0 when there is none) and its release.
    u64 (*load_effect)() = nullptr;
    void (*release_effect)(u64 word) = nullptr;
};
gs_system_shader_source gs_set_system_shader_source(const gs_system_shader_source& source);

void gs_load_system_shaders();
void gs_release_system_shaders();

// ---------------------------------------------------------------- effects by id

// The effect registry the look-ups walk (under its reader lock): installed
// by the effect layer; until then every look-up answers null.
struct gs_effect_registry {
    void* (*lookup)(u32 id) = nullptr;
    void* (*find_key)(u64 key) = nullptr;
    u32 (*id_of)(const void* effect) = nullptr;
    s32 (*add_ref)(void* effect) = nullptr;
    s32 (*release)(void* effect) = nullptr;  // the count left
};
gs_effect_registry gs_set_effect_registry(const gs_effect_registry& registry);

void* gs_effect_lookup(u32 id);
// Through a one-entry cache {id, effect}; a null answer is cached too, so a
// missing id is looked up again only after another id was asked for. The
// cache holds no reference.
void* gs_find_effect(u32 id);
s32 gs_effect_add_ref(u32 id);
// 0 for id 0; the cache is emptied when the last reference went.
s32 gs_release_effect(u32 id);
u32 gs_effect_id(u64 key);
void* gs_effect_find_key(u64 key);

// ---------------------------------------------------------------- pixel constants

struct gs_ps_constant_slot {
    u16 base;
    u16 per_element;
    u16 elements;
};
inline constexpr u32 k_ps_constant_slot_count = 12;
inline constexpr gs_ps_constant_slot k_ps_constant_slots[k_ps_constant_slot_count] = {
    {16, 4, 1}, {208, 1, 16}, {116, 1, 92}, {56, 1, 1}, {59, 1, 1}, {52, 4, 1},
    {20, 1, 8}, {28, 1, 8},   {72, 1, 4},   {64, 1, 2}, {67, 1, 1}, {66, 1, 2}};

// Copies count elements (16-byte registers each per_element) from `data`
// into the slot's registers from element `first`: the dirty units set, 0 when
// the range leaves the slot or there is no context.
u64 gs_set_ps_constants(u32 slot, const void* data, u32 count, u32 first);
// 4 x 4 float matrices at register 208 + first (the low form: 116 + first),
// transposed unless flag bit 0 is set; the range must stay inside its block
// (208-223, 116-207). Null matrices names the matrix-stack top, which this
// build has not: nothing is written. The dirty units set.
u64 gs_set_ps_matrices(u32 first, const float* matrices, u32 count, u32 flags);
u64 gs_set_ps_matrices_low(u32 first, const float* matrices, u32 count, u32 flags);

// Calls kept for their callers; they do nothing.
void gs_report_depth_range(s32 kind, float near_depth, float far_depth);
void gs_set_shader_path(const char* path);
void gs_set_core_info(const void* pointer, u32 count);
void gs_entry_hook();
void gs_frame_hook();
u32 gs_zero_query();

}  // namespace vmk
