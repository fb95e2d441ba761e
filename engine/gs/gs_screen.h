// Placing drawing on the screen: viewport and scissor rectangles (scaled
// from the nominal sizes the game uses to the render resolution through the
// resolution table), the 2D layout transform that widens a 1280 x 720
// layout on displays wider than 16:9, and the small shading constants set
// between draws (material colours, ambient colour, global alpha, the
// animation clock, auxiliary matrices).
//
// Registers (vertex and pixel shadows of the calling thread's context):
//   16 material B x multiplier, 17 (A.rgb x H1, H0), pixel 18 C x second
//   multiplier, 19 ambient, vertex 58 the 2D transform, pixel 58 the
//   caller's vector, vertex 59 the clock, 72-75 the auxiliary matrices.
//
// Contract: rectangles reach the device as given (an empty or inverted one
// included); the resolution table holds k_resolution_pairs pairs and refuses
// more; the colour-mask index is taken modulo 2.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/render_core.h"

namespace vmk {

// ---------------------------------------------------------------- resolutions

inline constexpr u32 k_resolution_pairs = 16;

constexpr u32 gs_size_word(u32 width, u32 height) { return (width & 0xFFFF) | height << 16; }
// Appends {nominal, actual}: false when the table is full.
bool gs_add_resolution_pair(u32 nominal_width, u32 nominal_height, u32 actual_width,
                            u32 actual_height);
void gs_clear_resolution_pairs();
// The other side of the first pair with the key, else the key itself.
u32 gs_resolution_to_actual(u32 nominal_word);
u32 gs_resolution_to_nominal(u32 actual_word);

// max(render width, 800) / max(render height, 600).
float gs_display_aspect();

// What the display reports for fixed-aspect presentation: whether it is on,
// the pillarbox and letterbox margins in render pixels and the render scale
// setting in percent. Installed by the display layer (none: no margins).
struct gs_display_margins {
    bool fixed_aspect = false;
    float x = 0.0f;
    float y = 0.0f;
    u32 render_scale = 100;
};
using gs_display_margins_source = bool (*)(gs_display_margins& out);
gs_display_margins_source gs_set_display_margins_source(gs_display_margins_source source);

// ---------------------------------------------------------------- viewport

// `rect` null: the whole target. (dx, dy): a sub-pixel offset in pixels.
void gs_set_viewport(const gs_scissor_record* rect, float dx, float dy);
// `flags` 0x2 pillarbox a full-screen rectangle on a fixed-aspect display,
// 0x4 with margins scaled by a render scale below 100 %, 0x8 always.
void gs_set_scissor(const gs_scissor_record* rect, u32 flags);
void gs_set_screen_2d(float width, float height);
vec4 gs_normalized_to_layout(const vec4& p, u32 flag);
vec4 gs_viewport_to_normalized(const vec4& p);
vec4 gs_rect_lerp(const vec4& uv, const vec4& rect);
void gs_record_viewport(const gs_scissor_record& rect);
void gs_record_scissor(const gs_scissor_record& rect);

// ---------------------------------------------------------------- shading constants

// H0, H1 (half floats), colours A, B, C (bytes x, y, z, w).
struct gs_material_colour {
    u16 h0;
    u16 h1;
    u32 a;
    u32 b;
    u32 c;
};
static_assert(sizeof(gs_material_colour) == 16);

float gs_half_to_float(u16 h);
void gs_set_material_color(const gs_material_colour& m);
void gs_set_material_color_masked(const gs_material_colour& m, u32 mask_index);
void gs_set_color_mask(u32 index, u64 mask);
void gs_set_second_multiplier(const vec4& v);
void gs_set_global_alpha(float alpha);
void gs_set_ambient_color(u32 rgb);
void gs_set_pixel_constant_58(const vec4& v);
void gs_set_aux_matrices(const mat4& vertex_side, const mat4& pixel_side);

inline constexpr float k_clock_wrap = 1048576.0f;
void gs_advance_time(float delta);
float gs_set_time(float value);
void gs_reset_time();
float gs_time();
u32 gs_set_frame_step(u32 frames);
void gs_mark_target_used();
void gs_clear_target_used();
bool gs_target_used();
u32 gs_any_negative4(s32 a, s32 b, s32 c, s32 d);

void gs_reset_shading_constants();
void gs_reset_all_state();

}  // namespace vmk
