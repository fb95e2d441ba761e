// What the device draw state (engine/gs/render_core.h) applies and how it
// lives: the table orders of its per-stage state, the sampler bind records it
// merges, the stage-program sets it binds, the deferred-context owner and the
// frame-query ring.
//
// Sampler bind record (u32), merged into the sampler key of one slot:
//   0-3 slot, 4-6 filter (4 mip, 5 mag, 6 min linear), 7-9 address U,
//   10-12 address V, 13-15 address W, 16-19 comparison, 20-26 border index.
// The filter is stored as the entry's filter source and copied to key bits
// 0-2 reversed (key bit 0 = record bit 6) unless the key is anisotropic (key
// bit 4); the address, comparison and border fields replace key bits 8-10,
// 11-13, 14-16, 17-20 and 25-31. Later records for a slot win.
//
// Program numbers: vertex, pixel and compute programs are 1-based slots of
// the graphics system's shader slot tables. Stage-program sets (geometry,
// hull and domain programs that go together) are found through the lookup
// installed with gs_set_stage_program_lookup, by their 14-bit slot; until a
// program layer installs one, no set exists. A number that names no live
// entry binds no shader and merges nothing; the apply goes on.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_queries.h"
#include "platform/gpu/gpu.h"

namespace vmk {

struct cgs_stage_object;
struct cgs_draw_state;

// Sampler tables, extra lists and their dirty words, in this order.
enum gs_sampler_table : u32 {
    k_samplers_pixel,
    k_samplers_vertex,
    k_samplers_geometry,
    k_samplers_hull,
    k_samplers_domain,
    k_samplers_compute,
    k_sampler_table_count,
};
// Texture handles and records: 16 slots per stage, in this order.
enum gs_texture_stage_base : u32 {
    k_textures_vertex = 0,
    k_textures_pixel = 16,
    k_textures_geometry = 32,
    k_textures_hull = 48,
    k_textures_domain = 64,
    k_textures_compute = 80,
    k_texture_slots = 96,
};
// Applied constant buffers: per stage in this order, slots 0-13.
enum gs_cbuffer_stage : u32 {
    k_cbuffers_vertex,
    k_cbuffers_pixel,
    k_cbuffers_geometry,
    k_cbuffers_hull,
    k_cbuffers_domain,
    k_cbuffers_compute,
    k_cbuffer_stage_count,
};
inline constexpr u32 k_cbuffer_slots = 14;

// Groups of the draw state's `dirty_groups` word.
enum : u64 {
    k_ds_raster = 0x1,
    k_ds_blend = 0x2,
    k_ds_depth_stencil = 0x4,
    k_ds_stencil_ref = 0x8,
    k_ds_vertex_program = 0x10,
    k_ds_pixel_program = 0x20,
    k_ds_stage_programs = 0x40,
    k_ds_vertex_format = 0x80,
    k_ds_vertex_list = 0x100,
    k_ds_pixel_list = 0x200,
    k_ds_pixel_samplers = 0xFFFFull << 16,
    k_ds_vertex_samplers = 0xFFFFull << 32,
};
// `dirty_compute`: the program, the extra list, sampler slots 16-31.
enum : u64 {
    k_ds_compute_program = 0x1,
    k_ds_compute_list = 0x400,
};

inline constexpr u64 k_default_sampler_entry_key = 0xF000000000024907ull;
inline constexpr u32 k_default_filter_source = 7;

// The sampler key of `key` with the bind record merged in; `filter` gets the
// record's filter field.
u64 gs_merge_bind_record(u64 key, u32 record, u32& filter);
// Key bits 0-2 from a filter source (key bit 0 = source bit 2).
constexpr u64 gs_filter_bits(u32 source) {
    return u64{(source >> 2) & 1} | u64{(source >> 1) & 1} << 1 | u64{source & 1} << 2;
}

// The raster key of a fill mode, cull mode, multisample flag, depth bias,
// bias clamp and slope-scaled bias (bits 4 and 7 always set).
u64 gs_make_raster_key(u32 fill, u32 cull, u32 multisample, s32 depth_bias, float bias_clamp,
                       float slope_scaled_bias);

// ---------------------------------------------------------------- stage-program sets

inline constexpr u16 k_stage_set_geometry = 1u << 14;
inline constexpr u16 k_stage_set_hull_domain = 1u << 15;

struct cgs_stage_program_set {
    u16 flags = 0;  // k_stage_set_geometry, k_stage_set_hull_domain
    cgs_stage_object* geometry = nullptr;
    cgs_stage_object* hull = nullptr;
    cgs_stage_object* domain = nullptr;
};

// The set of a 14-bit slot (1-based), null when none lives there. Called on
// the thread that applies, so it must not lock against set creation longer
// than a look-up takes. A draw state keeps the set's address as its current
// set until another stage word is applied or it is reset, so a set lives at
// least until no draw state can hold it (as shader records do).
using gs_stage_program_lookup = const cgs_stage_program_set* (*)(u32 slot);
// Installs `lookup` (null: no set exists); returns the previous one.
gs_stage_program_lookup gs_set_stage_program_lookup(gs_stage_program_lookup lookup);

// ---------------------------------------------------------------- deferred owner

// The owner of a deferred draw state's device context: 256 bytes, 64-aligned,
// from the graphics allocator. The target-binding record starts at byte 16
// and is attached to the deferred context as private data (its address)
// under k_target_record_guid.
struct alignas(64) cgs_deferred_owner {
    platform::gpu::ID3D11DeviceContext* context = nullptr;
    platform::gpu::ID3D11CommandList* list = nullptr;
    u8 target_record[240] = {};

    // Byte 100 of the owner: the record's clear depth.
    float clear_depth() const;
};
static_assert(sizeof(cgs_deferred_owner) == 256);
inline constexpr u32 k_owner_clear_depth_byte = 100;

inline constexpr platform::gpu::GUID k_target_record_guid = {
    0xA84B07F7, 0x3BD0, 0x4C4E, {0x89, 0x90, 0xE9, 0xD5, 0xAF, 0x6E, 0xFB, 0xA2}};

// Frees a draw state made on the graphics allocator after destroying it.
void gs_draw_state_delete(cgs_draw_state* ds);

// ---------------------------------------------------------------- frame queries

inline constexpr u32 k_frame_queries = 8;

// Eight queries of a query pool (engine/gs/gs_queries.h), one ended per
// frame, polled without flushing, the ones at least `depth` frames old
// first. An entry ended and not yet read is in the pool's ended or asked
// state; reading it moves it to done.
struct gs_frame_query_ring {
    cgs_query_pool pool;
    u32 current = 0;  // the slot ended last
    u32 depth = 2;
    u64 last_value = 0;  // the data of the last query read
    bool have_value = false;
};

// Makes the ring's pool of eight queries of `kind` on the graphics device;
// depth 2, or `depth_setting` when that is 3 or more. Answers the pool's
// creation result (nothing is kept on failure).
platform::gpu::HRESULT gs_frame_query_init(gs_frame_query_ring& ring, u32 kind, u32 depth_setting);
// Moves to the next slot and ends its query.
void gs_frame_query_end(gs_frame_query_ring& ring, platform::gpu::ID3D11DeviceContext* context);
// Reads the ready ones among the older issued queries (see the .cpp).
void gs_frame_query_poll(gs_frame_query_ring& ring);
// Destroys the pool: each query released once.
void gs_frame_query_release(gs_frame_query_ring& ring);

}  // namespace vmk
