// Blend, depth-stencil and sampler states: their packed words, the device
// state objects made from them, and the caches that make each object once
// per 64-bit key.
//
// Words:
// - blend word (one target): bit 0 enable, 1-5 SrcBlend, 6-10 DestBlend,
//   11-13 BlendOp, 14-18 SrcBlendAlpha, 19-23 DestBlendAlpha, 24-26
//   BlendOpAlpha, 27-30 write mask;
// - depth-stencil word: bit 0 depth test, 1 depth write, 2-5 DepthFunc, 6 a
//   packer's flag, 7 stencil, 8-15 read mask, 16-23 write mask, 24-31 a
//   packer's value, 32-47 front face (fail, depth fail, pass, func: 4 bits
//   each), 48-63 the back face likewise;
// - sampler word: 0-7 D3D11 filter, 8-16 address U, V, W, 17-19 comparison
//   - 1, 20-23 max anisotropy - 1, 24-31 border-colour index, 32-43 LOD bias
//   x 128 (signed), 44-53 and 54-63 minimum and maximum LOD x 64.
//
// Keys (what a draw state requests):
// - blend key: bits 0-3 preset, 4-7 write mask (mode 0; preset 14 takes the
//   explicit BlendOp, BlendOpAlpha, Src, Dest, SrcAlpha, DestAlpha from
//   bytes 1-6), 56 alpha to coverage, 57-58 mode (0 one description for all
//   targets, 1 a preset and mask byte per target, 2 and 3 split colour and
//   alpha presets for the first four targets), 59-61 target count;
// - depth-stencil key: the depth-stencil word;
// - sampler key: bit 0-2 min, mag, mip linear, 4 anisotropic, 8-16 address
//   modes, 17-20 comparison, 21-24 max anisotropy - 1, 25-31 border index,
//   32-43 bias x 128, 44-53 min LOD x 64, 54-63 max LOD x 64.
//
// Caches: any thread may get; look-ups share the cache's lock, creation
// takes it exclusively and looks again first, so a key never gets two
// objects. A key the device refuses stays cached without a device object
// (binding null: the device's default). Cached objects live until the
// cache is cleared at teardown, so callers keep the pointers.
#pragma once

#include "engine/core/avl.h"
#include "engine/core/types.h"
#include "platform/gpu/gpu.h"

namespace vmk {

struct cgs_system;

inline constexpr u32 k_default_blend_word = 0x79088844u;
inline constexpr u64 k_default_blend_key = 0x08F0F0F0F0F0F0F0ull;
inline constexpr u64 k_default_depth_stencil_key = 0x8111811100FFFF13ull;
inline constexpr u64 k_default_sampler_key = 0xF000000000024907ull;

// ---- records and words ----

struct cgs_blend_record {
    platform::gpu::ID3D11BlendState* state = nullptr;
    u32 alpha_to_coverage = 0;
    u32 count = 0;
    u32 words[8] = {k_default_blend_word, k_default_blend_word, k_default_blend_word,
                    k_default_blend_word, k_default_blend_word, k_default_blend_word,
                    k_default_blend_word, k_default_blend_word};
};

struct cgs_depth_stencil_record {
    platform::gpu::ID3D11DepthStencilState* state = nullptr;
    u64 word = 0;
};

struct cgs_sampler_record {
    platform::gpu::ID3D11SamplerState* state = nullptr;
    u64 word = 0;
};

u32 gs_pack_blend(u32 enable, u32 source, u32 destination, u32 operation, u32 source_alpha,
                  u32 destination_alpha, u32 alpha_operation, u32 write_mask);
u64 gs_pack_depth_stencil(u32 depth_enable, u32 depth_write, u32 depth_function, u32 flag,
                          u32 stencil_enable, u32 read_mask, u32 write_mask, u32 value,
                          u32 front_fail, u32 front_depth_fail, u32 front_pass, u32 front_function,
                          u32 back_fail, u32 back_depth_fail, u32 back_pass, u32 back_function);
// Filter kinds: 0 point, 1 linear, 64 anisotropic (minification or
// magnification). Anisotropy 0-1 packs as 1, above 16 as 16; LODs clamp to
// 0-15; a NaN reads 0.
u64 gs_pack_sampler(u32 min_filter, u32 mag_filter, u32 mip_filter, u32 comparison,
                    u32 max_anisotropy, u32 address_u, u32 address_v, u32 address_w, float bias,
                    float min_lod, float max_lod, u32 border_index);

platform::gpu::D3D11_RENDER_TARGET_BLEND_DESC gs_blend_target_desc(u32 word);
platform::gpu::D3D11_DEPTH_STENCIL_DESC gs_depth_stencil_desc(u64 word);
// The description a sampler word stands for (border colour from the table
// of border colours; indices past it read transparent black).
platform::gpu::D3D11_SAMPLER_DESC gs_sampler_desc(u64 word);

// Device objects into records; on failure the record holds nothing.
platform::gpu::HRESULT gs_create_blend_state(platform::gpu::ID3D11Device* device,
                                             cgs_blend_record& record, u32 word,
                                             u32 alpha_to_coverage);
// `count` 0-8 words, independent blending on.
platform::gpu::HRESULT gs_create_blend_state_n(platform::gpu::ID3D11Device* device,
                                               cgs_blend_record& record, const u32* words,
                                               u32 count, u32 alpha_to_coverage);
platform::gpu::HRESULT gs_create_depth_stencil_state(platform::gpu::ID3D11Device* device,
                                                     cgs_depth_stencil_record& record, u64 word);
platform::gpu::HRESULT gs_create_sampler_state(platform::gpu::ID3D11Device* device,
                                               cgs_sampler_record& record, u64 word);
// Releases the device object once and clears the record.
void gs_release_state(cgs_blend_record& record);
void gs_release_state(cgs_depth_stencil_record& record);
void gs_release_state(cgs_sampler_record& record);

// ---- keys ----

// The target words a blend key stands for: their count (0-7).
u32 gs_blend_key_words(u64 key, u32 (&words)[8]);
// The sampler word of a sampler key.
u64 gs_sampler_key_word(u64 key);

// A draw state's default requests: the blend key for `colour_count` targets
// (its low 3 bits); the depth-stencil key for its target flags (none of
// 0x170000: no depth target; 0x100000: read-only depth) and the value that
// travels with it.
u64 gs_default_blend_key(s32 colour_count);
u64 gs_default_depth_stencil_key(u32 target_flags, u32& travelling_value);

// ---- caches ----

struct alignas(16) cgs_blend_state {
    avl_hook hook;
    u64 key = 0;
    cgs_blend_record record;
};

struct alignas(16) cgs_depth_stencil_state {
    avl_hook hook;
    u64 key = 0;
    cgs_depth_stencil_record record;
};

struct alignas(16) cgs_sampler_state {
    u64 key = 0;
    cgs_sampler_record record;
};

// An entry of the context's sorted sampler array.
struct cgs_sampler_entry {
    u64 key;
    cgs_sampler_state* state;
};

// The cached object of `key`; null only when there is no memory or context.
cgs_blend_state* gs_blend_state_get(cgs_system& system, platform::gpu::ID3D11Device* device,
                                    u64 key);
cgs_blend_state* gs_blend_state_get(u64 key);
cgs_depth_stencil_state* gs_depth_stencil_state_get(cgs_system& system,
                                                    platform::gpu::ID3D11Device* device, u64 key);
cgs_depth_stencil_state* gs_depth_stencil_state_get(u64 key);
cgs_sampler_state* gs_sampler_state_get(cgs_system& system, platform::gpu::ID3D11Device* device,
                                        u64 key);
cgs_sampler_state* gs_sampler_state_get(u64 key);

// Teardown: releases every object. The sampler array itself stays until
// gs_sampler_state_array_free.
void gs_blend_state_cache_clear(cgs_system& system);
void gs_depth_stencil_state_cache_clear(cgs_system& system);
void gs_sampler_state_cache_clear(cgs_system& system);
void gs_sampler_state_array_free(cgs_system& system);

}  // namespace vmk
