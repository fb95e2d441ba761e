// The per-draw state the scene passes set on a render context between
// entries: the blend index of the colour-write byte, the alpha-test word, the
// cull mode with the mirrored-culling row, pixel texture slots, and the
// calling thread's current pass id.
//
// Contract:
// - The context forms edit the given context; the plain forms the calling
//   thread's (nothing without one). Nothing reaches a device here: the
//   changed groups are marked dirty and travel with the next draw packet.
// - Colour-write byte: byte 0 of the blend key. Its low four bits are the
//   blend index (0-15; 14 takes the explicit blend bytes 1-6, which are reset
//   to 0xF0 whenever the index held was 14), its high four bits the target-0 write
//   mask, which these setters keep. An index above 15 changes nothing.
// - Alpha-test word: the third word of the constant triple the programs
//   read (0 off, 7 test greater-or-equal against the alpha reference).
//   gs_reset_state and the copy resets clear it.
// - Cull mode 0 culls back faces (front faces while mirrored culling is on),
//   1 front faces, 2 none, 3 as the device's table says; the device value
//   comes from k_cull_modes. A mode above 3 changes nothing.
// - Pixel texture slots 0-15 take a texture id (-1: none) with the texture's
//   sampler word; a slot above 15 changes nothing.
// - The current pass id belongs to the thread (-1 outside a pass walk).
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct cgs_render_context;

inline constexpr u32 k_alpha_test_on = 7;
inline constexpr u32 k_blend_explicit = 14;

void gs_context_set_blend_index(cgs_render_context* c, u32 index);
void gs_context_set_cull_mode(cgs_render_context* c, u32 mode);
void gs_context_set_pixel_texture(cgs_render_context* c, u32 slot, s32 texture);

void gs_set_blend_index(u32 index);
u32 gs_blend_index();
void gs_set_alpha_test(u32 state);
u32 gs_alpha_test();
void gs_set_cull_mode(u32 mode);
u32 gs_cull_mode();
// Mirrored culling re-derives the device cull value of the current mode.
void gs_set_mirrored_culling(bool on);
bool gs_mirrored_culling();
void gs_set_pixel_texture(u32 slot, s32 texture);
// The id bound in pixel slot `slot`, -1 when none (or no context).
s32 gs_pixel_texture(u32 slot);

void gs_set_current_pass(s32 pass);
s32 gs_current_pass();

}  // namespace vmk
