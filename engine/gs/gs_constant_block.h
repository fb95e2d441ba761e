// The constant block: the CPU-side staging of every shader constant buffer a
// draw state uploads, one block per active draw state (borrowed from the
// graphics system's free list while the draw state works).
//
// Constant-buffer ids: id = stage group x 16 + register slot, the groups 0
// vertex, 1 pixel, 2 geometry, 3 compute, 4 hull, 5 domain. Ids whose slot is
// 14 or 15 are never used. An id whose descriptor carries several stage bits
// names one buffer shared by those stages at that slot.
//
// Descriptor (u64): bits 0-7 the id, 8-15 the stage mask (0x01 vertex, 0x02
// pixel, 0x04 geometry, 0x08 compute, 0x10 hull, 0x20 domain), 16-27 the size
// in 16-byte vectors, 28-63 the buffer's offset in the data area in vectors.
// A setter address is the descriptor shifted left by 16 with the byte offset
// inside the buffer in the low 16 bits.
//
// Dirty words: id k is bit 63 - (k mod 64) of dirty[k / 64], so the highest
// set bit is the lowest id and uploads run in ascending id order.
//
// Contract: the block belongs to the one thread that drives its draw state.
// Setters check that the write stays inside the data area; a descriptor that
// would reach past it is refused by the upload, which skips it.
#pragma once

#include <cstring>

#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_constant_ids = 96;
inline constexpr u32 k_constant_vectors = 1009;
inline constexpr u32 k_constant_argument_bytes = 64;
// The descriptor word of id 94 holds the near and far values of the last
// projection instead of a descriptor.
inline constexpr u32 k_constant_near_far_id = 94;

// Stage bits of a descriptor.
enum : u32 {
    k_cbuffer_stage_vertex = 0x01,
    k_cbuffer_stage_pixel = 0x02,
    k_cbuffer_stage_geometry = 0x04,
    k_cbuffer_stage_compute = 0x08,
    k_cbuffer_stage_hull = 0x10,
    k_cbuffer_stage_domain = 0x20,
};

constexpr u64 gs_cbuffer_descriptor(u32 id, u32 stages, u32 vectors, u32 offset) {
    return u64{id & 0xFF} | u64{stages & 0xFF} << 8 | u64{vectors & 0xFFF} << 16 |
           u64{offset} << 28;
}
constexpr u32 gs_descriptor_id(u64 d) { return static_cast<u32>(d & 0xFF); }
constexpr u32 gs_descriptor_stages(u64 d) { return static_cast<u32>(d >> 8) & 0xFF; }
constexpr u32 gs_descriptor_vectors(u64 d) { return static_cast<u32>(d >> 16) & 0xFFF; }
constexpr u64 gs_descriptor_offset(u64 d) { return d >> 28; }

// The engine's fixed buffers: id, stages, vectors, data offset in vectors.
inline constexpr u64 k_cbuffer_stage_vector[6] = {
    gs_cbuffer_descriptor(13, k_cbuffer_stage_vertex, 1, 0),
    gs_cbuffer_descriptor(29, k_cbuffer_stage_pixel, 1, 1),
    gs_cbuffer_descriptor(45, k_cbuffer_stage_geometry, 1, 2),
    gs_cbuffer_descriptor(77, k_cbuffer_stage_hull, 1, 3),
    gs_cbuffer_descriptor(93, k_cbuffer_stage_domain, 1, 4),
    gs_cbuffer_descriptor(61, k_cbuffer_stage_compute, 1, 5),
};
inline constexpr u64 k_cbuffer_camera = gs_cbuffer_descriptor(12, 0x27, 31, 6);
inline constexpr u32 k_cbuffer_world_offset = 37;     // buffer 10, 3 vectors per 3x4 matrix
inline constexpr u32 k_cbuffer_general_offset = 805;  // buffer 8, 8 vectors
inline constexpr u64 k_cbuffer_general = gs_cbuffer_descriptor(8, 0x07, 8, 805);
inline constexpr u64 k_cbuffer_fifth = gs_cbuffer_descriptor(5, 0x03, 2, 813);
inline constexpr u64 k_cbuffer_sixth = gs_cbuffer_descriptor(6, 0x03, 2, 815);
// Buffer 9 of each stage (vertex, pixel, geometry, hull, domain, compute):
// up to 32 vectors of the caller's raw constants.
inline constexpr u32 k_cbuffer_raw_offsets[6] = {817, 849, 881, 913, 945, 977};

constexpr u64 gs_world_descriptor(u32 matrices) {
    return gs_cbuffer_descriptor(10, 0x05, 3 * matrices, k_cbuffer_world_offset);
}

struct cgs_constant_block;
using gs_constant_block_callback = void (*)(cgs_constant_block* block, void* argument);

struct alignas(64) cgs_constant_block {
    u64 link = 0;       // the free list's link while the block is not lent
    u64 dirty[2] = {};  // see the header
    u64 descriptors[k_constant_ids] = {};
    gs_constant_block_callback callback = nullptr;  // called at the end of every reset
    float world[16] = {};
    float view[16] = {};
    float projection[16] = {};
    float view_projection[16] = {};
    alignas(16) u8 data[k_constant_vectors * 16] = {};
    alignas(16) u8 argument[k_constant_argument_bytes] = {};

    void mark(u32 id) { dirty[id >> 6] |= u64{1} << (63 - (id & 63)); }
    bool marked(u32 id) const { return (dirty[id >> 6] >> (63 - (id & 63))) & 1; }
    float* vector(u32 offset) { return reinterpret_cast<float*>(data + std::size_t{offset} * 16); }

    // The setter of an address: copies `bytes` at the buffer's offset plus the
    // address's byte offset, marks the id and stores its descriptor. False,
    // nothing written, when the write would leave the data area or the id is
    // not one of the 96.
    bool set(u64 address, const void* source, u32 bytes) {
        const u64 d = address >> 16;
        const u32 id = gs_descriptor_id(d);
        const u64 at = gs_descriptor_offset(d) * 16 + (address & 0xFFFF);
        if (id >= k_constant_ids || at > sizeof data || bytes > sizeof data - at) {
            return false;
        }
        std::memcpy(data + at, source, bytes);
        descriptors[id] = d;
        mark(id);
        return true;
    }
};

}  // namespace vmk
