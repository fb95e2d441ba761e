// Debug shapes: the unit meshes and shared index buffers made at bring-up,
// and the batch draws that stream debug primitive records to the device.
//
// Meshes (immutable, from bring-up to teardown): a unit sphere of n = 24, 16
// and 8 segments (n x n vertices of 3 floats, as a triangle strip of n / 2
// bands) and the same sphere split at the equator as a capsule (4 floats:
// w = +1 on the upper half, -1 on the lower, an equator band between). The
// shared index buffers: 192 quads as a list (1,152 indices), a fan of 256
// triangles (768) and one strip quad (4).
//
// Batch draws: records of one primitive kind are drawn in batches of at most
// 8,192 bytes: point kinds as points that the effect's geometry stage
// expands, spheres and capsules as instances of the mesh of the requested
// detail (0-2). A batch draw works on a primitive target: the parts of a
// draw state it changes (program, topology, stream bindings, the geometry
// stage's culling word) and the ring draws it issues. A detail outside 0-2
// or an unknown kind draws nothing.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct cgs_buffer;

inline constexpr u32 k_debug_mesh_details = 3;
inline constexpr u32 k_debug_mesh_segments[k_debug_mesh_details] = {24, 16, 8};
inline constexpr u32 k_quad_list_indices = 1152;
inline constexpr u32 k_triangle_fan_indices = 768;
inline constexpr u32 k_strip_quad_indices = 4;
inline constexpr u32 k_debug_mesh_kind = 0x101;
inline constexpr u32 k_debug_index_kind = 0x201;

// Vertex counts of the meshes of n segments (n a multiple of 4).
constexpr u32 gs_sphere_vertex_count(u32 n) { return n * n; }
constexpr u32 gs_capsule_vertex_count(u32 n) { return n * n + 2 * n; }
// Fill `out` (3 floats per vertex, resp. 4); the vertex count written.
u32 gs_build_sphere_mesh(float* out, u32 n);
u32 gs_build_capsule_mesh(float* out, u32 n);
void gs_fill_quad_list_indices(u16 (&out)[k_quad_list_indices]);
void gs_fill_triangle_fan_indices(u16 (&out)[k_triangle_fan_indices]);

// The shared 16-bit index buffers that immediate drawing and the batches use.
struct gs_shared_indices {
    cgs_buffer* quads = nullptr;       // a, a+1, a+2, a, a+2, a+3 for a = 4q, q < 192
    cgs_buffer* fan = nullptr;         // 0, t+1, t+2 for t < 256
    cgs_buffer* strip_quad = nullptr;  // 0, 2, 1, 3
};

struct gs_debug_mesh_set {
    cgs_buffer* spheres[k_debug_mesh_details] = {};
    cgs_buffer* capsules[k_debug_mesh_details] = {};
    gs_shared_indices indices;
};
gs_debug_mesh_set& gs_debug_meshes();
// False when a buffer could not be made (what was made stays for release).
bool gs_debug_meshes_init();
// The three index buffers, then the six meshes; each slot cleared.
void gs_debug_meshes_release();

// ---------------------------------------------------------------- batches

enum class gs_primitive_kind : u32 { aabox, orbox, quadrangle, segment, triangle, capsule, sphere };
inline constexpr u32 k_primitive_kind_count = 7;
inline constexpr u32 k_primitive_batch_bytes = 8192;

struct gs_primitive_kind_info {
    u32 record_bytes;
    u32 per_draw;
    const char* solid_effect;
    const char* line_effect;  // differs from the solid one only for the box and quad kinds
    bool instanced;
};
extern const gs_primitive_kind_info k_primitive_kinds[k_primitive_kind_count];

inline constexpr u32 k_topology_point_list = 1;
inline constexpr u32 k_topology_triangle_strip = 5;
// The geometry stage's culling word: constant-buffer id 45, one vector.
inline constexpr u32 k_cull_word_id = 45;
inline constexpr u32 k_cull_word_descriptor = 0x2001042d;
inline constexpr u32 k_cull_word_back = 1;
inline constexpr u32 k_cull_word_front = 2;

// What a batch draw changes on the draw state it draws on.
class gs_primitive_target {
public:
    virtual ~gs_primitive_target() = default;
    // The requested raster key (fill mode bits 0-1, cull mode bits 2-3).
    virtual u64 raster_key() const = 0;
    // Requests the built-in program of `effect` with the vertex program's own
    // format, and marks the program and format groups.
    virtual void select_program(const char* effect) = 0;
    virtual u32 culling_word() const = 0;
    // Stores the word, marks its id and (re)writes its descriptor.
    virtual void store_culling_word(u32 word) = 0;
    virtual u32 applied_topology() const = 0;
    virtual void set_topology(u32 topology) = 0;
    // The buffer applied on vertex stream 0 and its offset.
    virtual const cgs_buffer* stream0() const = 0;
    virtual u32 stream0_offset() const = 0;
    virtual void bind_stream0(cgs_buffer* mesh, u32 stride) = 0;
    // Uploads count x stride bytes through the geometry ring and draws:
    // count points, or `count` instances (stream 1) of `vertices` vertices.
    virtual void draw_ring_vertices(const void* records, u32 count, u32 stride) = 0;
    virtual void draw_ring_instances(const void* records, u32 count, u32 stride, u32 vertices) = 0;
};

// Draws `count` records of `kind`; detail selects the mesh of the instanced
// kinds. A count of 0 still selects the program.
void gs_draw_primitive_batch(gs_primitive_target& target, gs_primitive_kind kind,
                             const void* records, u32 count, u32 detail = 0);

}  // namespace vmk
