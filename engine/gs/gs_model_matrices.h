// Node matrices, skinning palettes and bone constants of a model.
//
// The node walk is the one way node matrices are made: for each node in
// order, a push flag (bit 0) copies the stack top up; the top becomes
// R x T x top (T the node's translation, R the rotation of its unit
// quaternion x, y, z, w; row vectors, so row 3 first gains t.x row 0 +
// t.y row 1 + t.z row 2 and rows 0-2 are then turned by R); the top is the
// node's matrix; a pop flag (bit 1) drops it. The node's scale is not
// applied. Stack flags exist for the bones (the first nodes); nodes past
// them neither push nor pop.
//
// Every walk leaves the caller's stack as it found it: it pushes a working
// copy of the top first and pops back to the caller's depth at the end. A
// pop that would reach below the working copy gives the copy the caller's
// top again instead, so that data with more pops than pushes never writes
// into the caller's matrices; a push refused because the stack is full is
// remembered and its pop skipped.
//
// Palettes: B the bone's inverse bind matrix (left out when the model has
// none), N the node matrix, W an optional world or parent matrix. An entry is
// S = B x N (x W), affine products in row-vector order. A 4x4 entry is the
// transpose of S; a 3x4 entry is its first three rows (the first three
// columns of S, 48 bytes).
//
// Recording front: the gs_model_calc_* operations walk with the calling
// thread's matrix stack and write into a caller array or, given null, into
// the render context's scratch palette of 256 matrices. The bone and vertex
// constant setters write the context's vertex-constant shadow (256 vectors,
// one dirty bit per unit of four) and mark only the units they cover. No
// write passes vector 255: a bone palette keeps its first 50 bones, a range
// write is cut at the shadow's end. Without a context the setters do
// nothing and the calc forms given null write nothing and return null.
//
// Any thread may call; each call touches only the calling thread's stack and
// context and reads the model's records.
#pragma once

#include "engine/core/matrix_stack.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/render_core.h"

namespace vmk {

struct cgs_model_instance;

// What the walk and the palettes read of a model. Node records lie `stride`
// bytes apart; `transforms` points at node 0's translation, its rotation
// quaternion follows it. `stack_flags` has one byte per bone (null: no
// node pushes or pops).
struct gs_model_skeleton {
    const u8* transforms = nullptr;
    u32 stride = 2 * sizeof(vec4);
    // The node whose record `transforms` points at (a walk over records kept
    // for a range only, such as the poses of a motion blend).
    u32 transforms_first = 0;
    u32 node_count = 0;
    const u8* stack_flags = nullptr;
    u32 bone_count = 0;
    const mat4* inverse_bind = nullptr;  // one per bone, null when none
};

// The walk's view of a model instance.
gs_model_skeleton gs_model_skeleton_of(const cgs_model_instance& instance);

inline constexpr u32 k_scratch_palette = 256;  // matrices
inline constexpr u32 k_bone_palette_max = 50;  // bones of one palette
inline constexpr u32 k_bone_vector = 104;      // first vector of the palette
inline constexpr u32 k_vertex_vectors = 256;   // the shadow's size

// ---- the node walk

// All nodes: out[i] for node i.
void gs_model_node_matrices(const gs_model_skeleton& s, cmm_matrix_stack& stack, mat4* out);
// Nodes first .. first + count - 1 (count cut to the nodes there are): out[0]
// for node first.
void gs_model_node_matrices_range(const gs_model_skeleton& s, cmm_matrix_stack& stack, mat4* out,
                                  u32 first, u32 count);
// As the range form, for the nodes whose bit (bit i & 31 of mask[i / 32]) is
// set; a run of masked-out nodes writes nothing and applies its stack flags.
void gs_model_node_matrices_masked(const gs_model_skeleton& s, cmm_matrix_stack& stack, mat4* out,
                                   const u32* mask, u32 first, u32 count);

// ---- skinning palettes, 3x4 entries (three vec4 per bone)

void gs_model_skin_palette(const gs_model_skeleton& s, const mat4* nodes, vec4* out);
void gs_model_skin_palette_world(const gs_model_skeleton& s, const mat4* nodes, const mat4& world,
                                 vec4* out);
// Bones first .. first + count - 1 (count cut to the bones there are);
// nodes[i] and entry i belong to bone first + i.
void gs_model_skin_palette_range(const gs_model_skeleton& s, u32 first, u32 count,
                                 const mat4* nodes, vec4* out);
void gs_model_skin_palette_range_world(const gs_model_skeleton& s, u32 first, u32 count,
                                       const mat4* nodes, const mat4& world, vec4* out);
// Only the entries of the listed bones (node and entry by bone index); a
// listed index past the bones is skipped.
void gs_model_skin_palette_list(const gs_model_skeleton& s, const u8* bones, u32 count,
                                const mat4* nodes, vec4* out);
void gs_model_skin_palette_list_world(const gs_model_skeleton& s, const u8* bones, u32 count,
                                      const mat4* nodes, const mat4& world, vec4* out);

// The walk over a model instance's own records.
void gs_model_node_matrices(const cgs_model_instance& instance, cmm_matrix_stack& stack, mat4* out);
void gs_model_node_matrices_range(const cgs_model_instance& instance, cmm_matrix_stack& stack,
                                  mat4* out, u32 first, u32 count);
void gs_model_node_matrices_masked(const cgs_model_instance& instance, cmm_matrix_stack& stack,
                                   mat4* out, const u32* mask, u32 first, u32 count);

// One palette entry: S = B x N (x W) with B and W optional.
mat4 gs_skin_matrix(const mat4* inverse_bind, const mat4& node, const mat4* world);

// ---- recording front (the calling thread's context and matrix stack)

// The context's scratch palette (k_scratch_palette matrices).
mat4* gs_scratch_palette(const cgs_render_context* c);

// Node matrices of every node; null: the scratch palette. The output, or null
// without a stack (or, for null, without a context).
mat4* gs_model_calc_matrices(const gs_model_skeleton& s, mat4* out);
// Nodes first .. first + count - 1 (count cut), out[0] for node first.
mat4* gs_model_calc_matrices_range(const gs_model_skeleton& s, u32 first, u32 count, mat4* out);
// The nodes list[first .. first + count - 1] in list order, each written at
// its node index (a listed node past the nodes is skipped); `list_size`
// entries are readable.
mat4* gs_model_calc_matrices_indexed(const gs_model_skeleton& s, const u16* list, u32 list_size,
                                     u32 first, u32 count, mat4* out);

// Transposed 4x4 skinning matrices of every bone from node matrices `in`
// (null in or out: the scratch palette; the bones are then cut to it).
mat4* gs_model_calc_skin_matrices(const gs_model_skeleton& s, mat4* out, const mat4* in);
mat4* gs_model_calc_skin_matrices_parent(const gs_model_skeleton& s, const mat4& parent, mat4* out,
                                         const mat4* in);
// Bones first .. first + count - 1 (count cut), element i for bone first + i.
mat4* gs_model_calc_skin_matrices_range(const gs_model_skeleton& s, u32 first, u32 count, mat4* out,
                                        const mat4* in);
mat4* gs_model_calc_skin_matrices_range_parent(const gs_model_skeleton& s, u32 first, u32 count,
                                               const mat4& parent, mat4* out, const mat4* in);
// 3x4 entries (48 bytes each, read 64 bytes a bone): `out` may be `in`.
vec4* gs_model_calc_skin_matrices_3x4(const gs_model_skeleton& s, vec4* out, const mat4* in);
vec4* gs_model_calc_skin_matrices_3x4_parent(const gs_model_skeleton& s, const mat4& parent,
                                             vec4* out, const mat4* in);

// Bone palettes from vector 104, three vectors a bone, count cut to 50. The
// 4x4 forms take matrices[list[k]]: flags bit 0 set, its first three rows as
// they are (already transposed); clear, the first three rows of its
// transpose. The 3x4 forms copy 48-byte entries; gs_set_bone_rows copies
// count x 3 ready vectors. The cached world matrix is forgotten, so the next
// world matrix is always sent.
void gs_set_bone_matrices(const mat4* matrices, const u16* list, u32 count, u32 flags);
void gs_set_bone_matrices_idx8(const mat4* matrices, const u8* list, u32 count, u32 flags);
void gs_set_bone_matrices_3x4(const vec4* matrices, const u16* list, u32 count);
void gs_set_bone_matrices_3x4_idx8(const vec4* matrices, const u8* list, u32 count);
void gs_set_bone_rows(const vec4* rows, u32 count);

// Named vertex-constant ranges (17 rows of {base vector, unit, capacity}):
// count units of the row's size from element `first`, cut at vector 255; an
// unknown row writes nothing.
void gs_set_vertex_constants(u32 row, const vec4* source, u32 count, u32 first);
// Matrix slots 0-6 and 7 onward (see the table in the source); null source:
// the stack top, one matrix. Flags bit 0: the source is already transposed.
void gs_set_vertex_matrices(u32 slot, const mat4* source, u32 count, u32 flags);
// Transposed matrices at vector 116 + offset (range 2) or 224 + offset
// (range 1), cut at vector 255.
void gs_set_vertex_range2_matrices(u32 offset, const mat4* matrices, u32 count);
void gs_set_vertex_range1_matrices(u32 offset, const mat4* matrices, u32 count);

// Copies n vectors into the context's shadow from vector v (cut at its end)
// and marks the units they cover: the vectors written.
u32 gs_write_vs_vectors(cgs_render_context* c, u32 v, const vec4* source, u32 n);

}  // namespace vmk
