// The built-in shaders and programs the render core itself draws with (debug
// primitives, fonts, simple model drawing).
//
// The program carries them as SLLZ blocks made at build time from the GLSL
// of engine/gs/builtin (tools/gen_builtin_shaders): 22 vertex shader
// containers, 23 pixel shader containers and 12 effects, each smaller than
// the 32 KB work buffer they are unpacked into.
//
// Bring-up (gs_builtin_shaders_init, skip flag k):
// - vertex shaders in table order into vertex slots 1-22, pixel shaders into
//   pixel slots 1-23 (on empty tables);
// - effects k to 11 into built-in programs k to 11 (those below k stay 0);
// - from existing shaders: program 12 "<simple_rigid>" = vertex "sys_nvtx"
//   with pixel "sys_modulatealpha_repeat", 13 "<simple_skin>" =
//   "sys_simple_skin" with the same pixel shader, 14 "<simple_stitch>" =
//   "sys_simple_stitch" with it.
// Teardown releases programs 12-14 and 0-11, then the vertex and pixel
// shaders. Both run on the thread that brings the graphics system up or down.
//
// Look-up for draw code: gs_builtin_program(index) is the program handle of
// entry 0-14 (0 when not made); the k_builtin_* indices name them.
#pragma once

#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_builtin_vertex_count = 22;
inline constexpr u32 k_builtin_pixel_count = 23;
inline constexpr u32 k_builtin_effect_count = 12;
inline constexpr u32 k_builtin_program_count = 15;
inline constexpr u32 k_builtin_work_bytes = 32 * 1024;

// Built-in program entries.
enum gs_builtin_program_index : u32 {
    k_builtin_default = 0,
    k_builtin_font = 1,
    k_builtin_line_aabox = 2,
    k_builtin_line_orbox = 3,
    k_builtin_line_quadrangle = 4,
    k_builtin_prim_aabox = 5,
    k_builtin_prim_capsule = 6,
    k_builtin_prim_orbox = 7,
    k_builtin_prim_quadrangle = 8,
    k_builtin_prim_segment = 9,
    k_builtin_prim_sphere = 10,
    k_builtin_prim_triangle = 11,
    k_builtin_simple_rigid = 12,
    k_builtin_simple_skin = 13,
    k_builtin_simple_stitch = 14,
};

// One packed image: its name and SLLZ block.
struct gs_builtin_block {
    const char* name;
    const u8* data;
    u32 size;
};

// The packed images, in slot order (made by the build).
extern const gs_builtin_block k_gs_builtin_vertex_blocks[k_builtin_vertex_count];
extern const gs_builtin_block k_gs_builtin_pixel_blocks[k_builtin_pixel_count];
extern const gs_builtin_block k_gs_builtin_effect_blocks[k_builtin_effect_count];

// Unpacks a block into `work` (k_builtin_work_bytes): the image's size, 0
// when the block is not a sound SLLZ block of at most that size.
u32 gs_builtin_unpack(const gs_builtin_block& block, void* work);

// Creates the built-in shaders and programs: 0, or E_FAIL when any of them
// could not be made (those that were stay, for the teardown to release).
// Needs a current context with its slot tables.
result gs_builtin_shaders_init(u32 skip);
void gs_builtin_shaders_release();

// The program handle of entry `index` (0-14), 0 when absent.
u64 gs_builtin_program(u32 index);
// The handles of the built-in vertex (0-21) and pixel (0-22) shaders, in
// table order; 0 when absent.
u64 gs_builtin_vertex_shader(u32 index);
u64 gs_builtin_pixel_shader(u32 index);

}  // namespace vmk
