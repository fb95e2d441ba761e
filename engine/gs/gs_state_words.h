// Fixed-function state as game code sets it: depth, stencil, raster and
// sampler words of the calling thread's render context, and the per-texture
// sampler words of the render core.
//
// Contract:
// - Every setter edits words of the calling thread's render context (or the
//   render core's texture sampler table) and marks the dirty group the next
//   draw packet carries; nothing reaches a device here. A thread without a
//   context changes nothing.
// - The sampler-slot setters record small command packets instead; a context
//   without packet memory records nothing (the LOD setters still remember
//   their value).
// - Indices are checked: a depth-state index outside 0-15, a filter index
//   outside 0-5, an address index outside 0-3 (other than -1 for V and W), a
//   sampler slot above 15 or a texture id outside 0-16,383 changes nothing.
// - The texture sampler words are written without a lock by the thread that
//   configures a texture, before the texture is bound.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Stencil function value meaning "stencil off".
inline constexpr s32 k_stencil_off = 0x7FFFFFFF;
// A stencil face's field with stencil off: keep, keep, keep, always.
inline constexpr u32 k_stencil_face_off = 0x8111;

// Bits 0-5 of the depth-stencil word per depth-state index.
inline constexpr u8 k_depth_state_bytes[16] = {19, 17, 35, 32, 31, 29, 23, 21,
                                               11, 9,  7,  5,  15, 13, 27, 25};
// Under reversed depth: the index the device sees for the index asked for
// (its own inverse).
inline constexpr u8 k_depth_state_swap[16] = {4, 5, 2, 3, 0, 1, 8, 9, 6, 7, 10, 11, 12, 13, 14, 15};
// Cull mode per mirror row and cull index (3 back, 2 front, 1 none).
inline constexpr u8 k_cull_modes[2][4] = {{3, 2, 1, 0}, {2, 3, 1, 0}};
// Filter bits per filter index, address mode per address index.
inline constexpr u8 k_sampler_filters[6] = {0, 7, 6, 7, 0, 1};
inline constexpr u8 k_sampler_addresses[4] = {3, 1, 4, 2};

void gs_set_depth_state(s32 index);
// The index as the caller chose it.
s32 gs_get_depth_state();
// Depth bias as a fraction of the depth range, and the slope-scaled bias.
void gs_set_depth_bias(float bias, float slope);
// The quantised 24-bit bias of `bias` under the stored depth-state index:
// fewer distinct values make fewer rasterizer states.
s32 gs_depth_bias_value(float bias, u32 depth_index);
void gs_set_stencil(s32 front_function, s32 back_function, s32 reference);
void gs_set_stencil_ops(u32 front_fail, u32 front_depth_fail, u32 front_pass, u32 back_fail,
                        u32 back_depth_fail, u32 back_pass);
// Depth, cull, fill and the blend mode back to their defaults, and every
// state group sent again with the next draw.
void gs_reset_state();

// Per-texture sampler words (texture id -1 is ignored).
void gs_set_texture_filter(s32 texture, s32 filter_index);
void gs_set_texture_address(s32 texture, s32 u, s32 v, s32 w);
// The word of a texture, 0 for an id outside the table.
u16 gs_texture_sampler_word(s32 texture);

// Hint decoders of an image header's two hint bytes; a negative hint means
// the texture has no such header.
s32 gs_hint_filter_index(s32 filter_hint);
s32 gs_hint_address_u_index(s32 address_hint);
s32 gs_hint_address_v_index(s32 address_hint);
u16 gs_sampler_word_from_hints(s32 filter_hint, s32 address_hint);

// Where the hint step finds a texture's hint bytes: false when the id has no
// texture; a hint of -1 when the texture has no image header. Installed by
// the texture registry; until then the hint step does nothing.
using gs_texture_hint_source = bool (*)(s32 texture, s32* filter_hint, s32* address_hint);
gs_texture_hint_source gs_set_texture_hint_source(gs_texture_hint_source source);
void gs_apply_texture_sampler_hints(s32 texture);

// Pixel-slot LOD: both record a packet and answer the value remembered for
// the slot before (0 for a slot above 15, which records nothing).
float gs_set_sampler_lod_bias(u32 slot, float bias);
float gs_force_sampler_lod(u32 slot, float level);

}  // namespace vmk
