// The draw state's transform and constant setters work on its constant block
// (engine/gs/gs_constant_block.h) through the primitives below; this header
// names the block's parts they write.
//
// Camera block (buffer 12): vectors 0-3 projection, 4-7 view, 8-11
// view x projection, 12-27 four further matrices, all transposed; 28 the
// screen transform, 29 the target size {w, h, 1/w, 1/h}, 30 the eye. Buffer
// 10: the world matrix or a palette, three transposed rows per matrix, at
// most 256 matrices. Buffer 8: eight general vectors. Buffer 9 of each stage:
// the caller's raw constants, at most 512 bytes.
//
// Matrices are row-major with row vectors; the block keeps the last world,
// view, projection and view-projection matrices and the last near and far.
//
// Only the thread that owns the draw state calls these.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/gs_constant_block.h"

namespace vmk {

// Vectors of the camera block.
inline constexpr u32 k_camera_projection = 0;
inline constexpr u32 k_camera_view = 4;
inline constexpr u32 k_camera_view_projection = 8;
inline constexpr u32 k_camera_extra = 12;
inline constexpr u32 k_camera_screen = 28;
inline constexpr u32 k_camera_target_size = 29;
inline constexpr u32 k_camera_eye = 30;

inline constexpr u32 k_world_id = 10;
inline constexpr u32 k_general_id = 8;
inline constexpr u32 k_camera_id = 12;
inline constexpr u32 k_max_palette = 256;  // matrices before the general vectors
inline constexpr u32 k_user_constant_bytes = 512;

// Shader stages in the order of the per-stage tables.
enum class gs_stage : u32 { vertex, pixel, geometry, hull, domain, compute };
inline constexpr u32 k_stage_count = 6;

// The raw-constant buffer (slot 9) of each stage at its full 32 vectors.
inline constexpr u64 k_user_constants[k_stage_count] = {
    gs_cbuffer_descriptor(9, k_cbuffer_stage_vertex, 32, k_cbuffer_raw_offsets[0]),
    gs_cbuffer_descriptor(25, k_cbuffer_stage_pixel, 32, k_cbuffer_raw_offsets[1]),
    gs_cbuffer_descriptor(41, k_cbuffer_stage_geometry, 32, k_cbuffer_raw_offsets[2]),
    gs_cbuffer_descriptor(73, k_cbuffer_stage_hull, 32, k_cbuffer_raw_offsets[3]),
    gs_cbuffer_descriptor(89, k_cbuffer_stage_domain, 32, k_cbuffer_raw_offsets[4]),
    gs_cbuffer_descriptor(57, k_cbuffer_stage_compute, 32, k_cbuffer_raw_offsets[5]),
};

constexpr u64 gs_setter_address(u64 descriptor, u32 byte_offset = 0) {
    return descriptor << 16 | (byte_offset & 0xFFFF);
}
constexpr u64 gs_camera_vector(u32 vector) {
    return gs_setter_address(k_cbuffer_camera, vector * 16);
}
constexpr u64 gs_general_vector(u32 vector) {
    return gs_setter_address(k_cbuffer_general, vector * 16);
}

// Block primitives (address = descriptor << 16 | byte offset).
// Writes the vector and marks when its 16 bytes differ: false when equal.
bool gs_constant_set_vector(cgs_constant_block& block, u64 address, const vec4& v);
// Writes the three vectors and marks when any differs.
bool gs_constant_set_rows3(cgs_constant_block& block, u64 address, const vec4* rows);
// Writes the transpose and marks, without comparing.
void gs_constant_set_matrix_t(cgs_constant_block& block, u64 address, const mat4& m);
// VP = view x projection, kept and written transposed to vectors 8-11.
void gs_constant_update_view_projection(cgs_constant_block& block);
// The view from `eye` to `target` (vectors 4-7, the eye in vector 30) and
// the view-projection.
void gs_constant_set_look_at(cgs_constant_block& block, const vec4& eye, const vec4& target,
                             const vec4& up);
// Camera matrix k (0-3) transposed in vectors 12 + 4k .. 15 + 4k when it
// differs; other k change nothing.
void gs_constant_set_camera_matrix(cgs_constant_block& block, u32 k, const mat4& m);

// The matrices the block keeps, and the near and far of the last projection.
mat4 gs_constant_matrix(const float (&m)[16]);
float gs_constant_near(const cgs_constant_block& block);
float gs_constant_far(const cgs_constant_block& block);

mat4 gs_mat_mul(const mat4& a, const mat4& b);
mat4 gs_mat_transpose(const mat4& m);

}  // namespace vmk
