// The constant block of a draw state: the CPU copy of every shader constant
// buffer the engine itself fills, with a dirty bit and a descriptor per
// buffer id, uploaded before the next draw.
//
// Buffer ids: stage group x 16 + register slot (groups 0 vertex, 1 pixel,
// 2 geometry, 3 compute, 4 hull, 5 domain). Id k is dirty when bit
// 63 - (k % 64) of dirty[k / 64] is set, so scanning each word from its
// highest bit visits ids in ascending order.
//
// Descriptor (u64): bits 0-7 id (slot = id & 15), 8-15 stage mask (0x01
// vertex, 0x02 pixel, 0x04 geometry, 0x08 compute, 0x10 hull, 0x20 domain),
// 16-27 size in 16-byte vectors, 28-63 offset of the data in the data area in
// vectors. A setter address is descriptor << 16 | byte offset inside the
// buffer; every write through an address stores its descriptor (so the size
// uploaded is that of the last setter) and marks the id.
//
// Contract: one block per draw state, used only by the thread that owns the
// draw state. Setters never write outside the data area: the fixed layout
// below keeps every buffer inside it, and the variable sizes (palettes, user
// constants) are cut to their buffer's room by the draw-state setters.
#pragma once

#include <cstring>

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

inline constexpr u32 k_constant_ids = 96;
inline constexpr u32 k_constant_vectors = 1009;  // the data area, 16,144 bytes

// Stage bits of a descriptor.
inline constexpr u32 k_cb_vertex = 0x01;
inline constexpr u32 k_cb_pixel = 0x02;
inline constexpr u32 k_cb_geometry = 0x04;
inline constexpr u32 k_cb_compute = 0x08;
inline constexpr u32 k_cb_hull = 0x10;
inline constexpr u32 k_cb_domain = 0x20;

constexpr u64 gs_cb_descriptor(u32 id, u32 stages, u32 vectors, u32 offset) {
    return u64{id & 0xFF} | u64{stages & 0xFF} << 8 | u64{vectors & 0xFFF} << 16 |
           u64{offset} << 28;
}
constexpr u32 gs_cb_id(u64 descriptor) { return static_cast<u32>(descriptor & 0xFF); }
constexpr u32 gs_cb_stages(u64 descriptor) { return static_cast<u32>(descriptor >> 8) & 0xFF; }
constexpr u32 gs_cb_vectors(u64 descriptor) { return static_cast<u32>(descriptor >> 16) & 0xFFF; }
constexpr u32 gs_cb_offset(u64 descriptor) { return static_cast<u32>(descriptor >> 28); }
// The address of byte `byte_offset` inside the buffer of `descriptor`.
constexpr u64 gs_cb_address(u64 descriptor, u32 byte_offset = 0) {
    return descriptor << 16 | (byte_offset & 0xFFFF);
}

// The engine's fixed buffers.
inline constexpr u32 k_cb_camera_id = 12;  // slot 12, 31 vectors
inline constexpr u32 k_cb_camera_vectors = 31;
inline constexpr u64 k_cb_camera = gs_cb_descriptor(
    k_cb_camera_id, k_cb_vertex | k_cb_pixel | k_cb_geometry | k_cb_domain, k_cb_camera_vectors, 6);
inline constexpr u32 k_cb_world_id = 10;  // slot 10, 3 vectors per 3x4 matrix
inline constexpr u32 k_cb_world_offset = 37;
inline constexpr u32 k_cb_max_palette = 256;  // matrices before the general vectors
inline constexpr u64 gs_cb_world(u32 matrices) {
    return gs_cb_descriptor(k_cb_world_id, k_cb_vertex | k_cb_geometry, 3 * matrices,
                            k_cb_world_offset);
}
inline constexpr u32 k_cb_general_id = 8;  // slot 8, 8 vectors
inline constexpr u64 k_cb_general =
    gs_cb_descriptor(k_cb_general_id, k_cb_vertex | k_cb_pixel | k_cb_geometry, 8, 805);
inline constexpr u64 k_cb_material0 = gs_cb_descriptor(5, k_cb_vertex | k_cb_pixel, 2, 813);
inline constexpr u64 k_cb_material1 = gs_cb_descriptor(6, k_cb_vertex | k_cb_pixel, 2, 815);
// Slot 13: one vector per stage, ids in the order vertex, pixel, geometry,
// hull, domain, compute at offsets 0-5.
inline constexpr u64 k_cb_stage_vector[6] = {
    gs_cb_descriptor(13, k_cb_vertex, 1, 0),   gs_cb_descriptor(29, k_cb_pixel, 1, 1),
    gs_cb_descriptor(45, k_cb_geometry, 1, 2), gs_cb_descriptor(77, k_cb_hull, 1, 3),
    gs_cb_descriptor(93, k_cb_domain, 1, 4),   gs_cb_descriptor(61, k_cb_compute, 1, 5),
};
// Slot 9: the callers' raw constants, at most 32 vectors (512 bytes) a stage.
inline constexpr u32 k_cb_user_max_bytes = 512;

// Shader stages, in the order of the per-stage tables.
enum class gs_stage : u32 { vertex, pixel, geometry, hull, domain, compute };
inline constexpr u32 k_stage_count = 6;

inline constexpr u64 k_cb_user[k_stage_count] = {
    gs_cb_descriptor(9, k_cb_vertex, 32, 817),    gs_cb_descriptor(25, k_cb_pixel, 32, 849),
    gs_cb_descriptor(41, k_cb_geometry, 32, 881), gs_cb_descriptor(73, k_cb_hull, 32, 913),
    gs_cb_descriptor(89, k_cb_domain, 32, 945),   gs_cb_descriptor(57, k_cb_compute, 32, 977),
};

// Vectors of the camera block.
inline constexpr u32 k_camera_projection = 0;
inline constexpr u32 k_camera_view = 4;
inline constexpr u32 k_camera_view_projection = 8;
inline constexpr u32 k_camera_extra = 12;  // four matrices, 4 vectors each
inline constexpr u32 k_camera_screen = 28;
inline constexpr u32 k_camera_target_size = 29;
inline constexpr u32 k_camera_eye = 30;

// The descriptor word of id 94 holds the near and far values of the last
// projection (two floats); no buffer uses that id.
inline constexpr u32 k_cb_near_far_word = 94;

struct alignas(16) cgs_constant_block {
    u64 link = 0;  // the free list's link word
    u64 dirty[2] = {};
    u64 descriptors[k_constant_ids] = {};
    // Called at the end of every reset with `callback_args`.
    void (*callback)(cgs_constant_block* block, void* args) = nullptr;
    mat4 world = mat4::identity();
    mat4 view = mat4::identity();
    mat4 projection = mat4::identity();
    mat4 view_projection = mat4::identity();
    vec4 data[k_constant_vectors] = {};
    alignas(16) u8 callback_args[64] = {};

    bool is_dirty(u32 id) const { return (dirty[id >> 6] >> (63 - (id & 63))) & 1; }
    // Stores the descriptor of `address` and marks its id.
    void mark(u64 address) {
        const u64 descriptor = address >> 16;
        const u32 id = gs_cb_id(descriptor);
        if (id < k_constant_ids) {
            descriptors[id] = descriptor;
            dirty[id >> 6] |= u64{1} << (63 - (id & 63));
        }
    }
    // The data at `address` (16-byte aligned for vector addresses).
    u8* at(u64 address) {
        return reinterpret_cast<u8*>(data) + u64{gs_cb_offset(address >> 16)} * 16 +
               (address & 0xFFFF);
    }
    // Writes the vector when its 16 bytes differ, then marks: false (nothing
    // done) when they are equal.
    bool set_vector(u64 address, const vec4& v);
    // Writes the three vectors and marks when any of them differs.
    bool set_rows3(u64 address, const vec4* rows);
    // Writes the transpose of `m` and marks, without comparing.
    void set_matrix_t(u64 address, const mat4& m);
    // VP = view x projection, kept and written transposed to camera vectors
    // 8-11.
    void update_view_projection();
    // The view looking from `eye` at `target`: camera vectors 4-7, the eye in
    // vector 30, and the view-projection.
    void set_look_at(const vec4& eye, const vec4& target, const vec4& up);
    // Camera matrix k (0-3) in vectors 12 + 4k .. 15 + 4k when it differs;
    // other k change nothing.
    void set_camera_matrix(u32 k, const mat4& m);

    void set_near_far(float near_value, float far_value);
    float near_value() const;
    float far_value() const;
};

// Row-vector product helpers of the transforms.
mat4 gs_mat_mul(const mat4& a, const mat4& b);
mat4 gs_mat_transpose(const mat4& m);

}  // namespace vmk
