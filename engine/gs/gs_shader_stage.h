// Shared shader stage objects: one reference-counted object per distinct
// shader (by its container's 16-byte key) and stage, created on the device
// from a checked stage container (engine/gs/gs_shader_container.h).
//
// Handles are 1-based slot numbers placed at the stage's bits, so handles of
// different stages combine by OR: vertex, geometry and compute bits 0-15,
// pixel and hull bits 16-31, domain bits 32-47. Each operation reads its own
// stage's bits from the value it is given.
//
// Contract:
// - Loads, add-references and releases take the context's shader lock (its
//   registry critical section); the _unlocked load is for callers already
//   holding it. The caches, slot tables and counts change only under it.
// - Every failure answers 0 and leaves no object, slot or cache entry.
// - A device shader is released once, when its object dies.
// - Vertex objects hold a vertex declaration and an input signature and the
//   packed bytecode copy; vertex objects keep their first 16 output semantic
//   codes, pixel objects their first 16 input codes (the last dropped when it
//   is 1); hull objects the control-point count; compute objects the
//   thread-group size minus 1.
#pragma once

#include "engine/core/avl.h"
#include "engine/core/types.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_shader_container.h"
#include "platform/gpu/gpu.h"

namespace vmk {

struct cgs_system;
struct cgs_vertex_decl;
struct cgs_input_signature;

struct alignas(16) cgs_stage_object {
    s32 references = 1;
    gs_shader_stage stage = gs_shader_stage::vertex;
    u64 handle = 0;  // the slot number at the stage's bits
    u64 resource_word = 0;
    u64 shader_word = 0;
    u32 binding_count = 0;
    u32 bindings[k_stage_max_bindings] = {};
    platform::gpu::ID3D11DeviceChild* shader = nullptr;
    avl_hook hook;
    gs_digest key{};
    u8 semantic_codes[16] = {};
    u32 semantic_count = 0;
    u32 control_points = 0;  // hull
    u16 group[3] = {};       // compute: size - 1 per axis
    // Vertex objects.
    cgs_vertex_decl* decl = nullptr;
    cgs_input_signature* signature = nullptr;
    u8* packed = nullptr;  // packed bytecode copy
    u32 packed_size = 0;
    u32 full_size = 0;
};

// Read flags of shader and effect files: SLLZ files decoded, no path kept,
// data 16-byte aligned.
inline constexpr u32 k_shader_file_flags = 0x90000010u;

// The handle bit position of a stage.
u32 gs_stage_handle_shift(gs_shader_stage stage);

// Loads the container in `size` bytes: the handle (at the stage's bits), 0 on
// failure. `name` only names the source in a refusal line.
u64 gs_stage_load(gs_shader_stage stage, const void* container, u64 size, const char* name);
u64 gs_stage_load_unlocked(cgs_system& system, gs_shader_stage stage, const void* container,
                           u64 size, const char* name);
// The new count, 0 when the handle names no live object.
s32 gs_stage_add_ref(gs_shader_stage stage, u64 handle);
// The count left, 0 when the object died or the handle names nothing.
s32 gs_stage_release(gs_shader_stage stage, u64 handle);
// The live object of a handle, or null (call under the shader lock).
cgs_stage_object* gs_stage_lookup(cgs_system& system, gs_shader_stage stage, u64 handle);
// The add-reference and release for callers holding the shader lock.
s32 gs_stage_add_ref_unlocked(cgs_system& system, gs_shader_stage stage, u64 handle);
s32 gs_stage_release_unlocked(cgs_system& system, gs_shader_stage stage, u64 handle);
// Reads the file at `path` whole (an SLLZ file is decoded) and loads the
// container in it: the handle, or 0 when the file cannot be read or the load
// fails. The buffer is released before returning.
u64 gs_stage_load_file(gs_shader_stage stage, const char* path);

// What a program asks of its stages: the stage mask (bit 1 vertex, bit 2
// pixel, bit 6 compute) and their resource words.
struct gs_program_desc {
    u32 stage_mask = 0;
    u64 vertex_resource_word = 0;
    u64 pixel_resource_word = 0;
    u64 compute_resource_word = 0;
    cgs_vertex_decl* decl = nullptr;
};
inline constexpr u32 k_program_desc_compute = 64;
// Fills `desc` with the compute shader of `handle`: 0, or E_FAIL (the record
// left zero) when the handle names no live compute shader.
result gs_cs_describe(gs_program_desc& desc, u64 handle);

// ---- input layouts ----

// One per (declaration, input signature) pair, hung off the signature and
// freed with it. A layout the device refused stays, without an object. The
// elements of a stream carrying the stream flag (the format text joined it
// with a single "_") step once per instance, all others once per vertex.
struct alignas(16) cgs_input_layout {
    avl_hook hook;
    u64 key = 0;  // declaration id in the low half, signature id in the high half
    cgs_vertex_decl* decl = nullptr;  // one reference held
    u32 slot_mask = 0;                // vertex-buffer slots its elements read
    u32 flags = 0;                    // bit 31: the device object was made
    platform::gpu::ID3D11InputLayout* layout = nullptr;
};

// The layout of `decl` for vertex object `vs`, made on first use: null when
// either is missing or memory runs out. Any thread.
cgs_input_layout* gs_input_layout_get(cgs_vertex_decl* decl, cgs_stage_object* vs);

// The per-stage names.
inline u64 gs_vs_load(const void* c, u64 size) {
    return gs_stage_load(gs_shader_stage::vertex, c, size, nullptr);
}
inline u64 gs_ps_load(const void* c, u64 size) {
    return gs_stage_load(gs_shader_stage::pixel, c, size, nullptr);
}
inline u64 gs_gs_load(const void* c, u64 size) {
    return gs_stage_load(gs_shader_stage::geometry, c, size, nullptr);
}
inline u64 gs_hs_load(const void* c, u64 size) {
    return gs_stage_load(gs_shader_stage::hull, c, size, nullptr);
}
inline u64 gs_ds_load(const void* c, u64 size) {
    return gs_stage_load(gs_shader_stage::domain, c, size, nullptr);
}
inline u64 gs_cs_load(const void* c, u64 size) {
    return gs_stage_load(gs_shader_stage::compute, c, size, nullptr);
}

}  // namespace vmk
