// Lighting constants of the calling thread's render context: the fog mode
// and fog values, eight light slots and the atmospheric scattering terms.
// Each setter keeps a copy in the context's lighting block, writes the
// registers the shaders read in the vertex (VS) and pixel (PS) constant
// shadows (marking each written register's 64-byte unit dirty) and updates
// the shader-option words of the context's constant triple.
//
// Registers: 20 + i light i's colour and 28 + i its vector (both stages);
// 52-55 the scattering terms (both stages): c0 = -(bR + bM), c1 = bR x
// 3/(16 pi) with w = g^2 + 1, c2 = bM x (1 - g)^2/(4 pi) with w = -2g, c3 =
// colour x intensity / (bR + bM) with w = 1; PS 62 the fog colour and VS 63
// the fog range while the fog mode is 2 (VS 63 zero in the other modes but 1).
//
// Option words: triple[0] bit 15 fog mode 1, bits 11-18 light slot i
// enabled; triple[1] bit 2 vertex fog off (modes other than 2), bit 0
// lighting used.
//
// Contract: the light setters compare before they write (bit for bit), so an
// unchanged value marks nothing. A slot above 7 or a thread without a
// context changes nothing.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Colours are four bytes in memory order, each lane byte / 255.
struct gs_fog_params {
    u8 colour[4] = {};
    float near_value = 0.0f;
    float far_value = 0.0f;
};

inline constexpr u32 k_light_directional = 0;

struct gs_light {
    u32 type = k_light_directional;
    u8 colour[4] = {};
    float range = 0.0f;  // 0: unlimited
    float intensity = 0.0f;
    float vector[4] = {};  // direction, or position
};
static_assert(sizeof(gs_light) == 32);

// The record `gs_set_light_colors` reads: its second and third words.
struct gs_light_colour_pair {
    u32 unused = 0;
    u8 first[4] = {};
    u8 second[4] = {};
};

struct gs_scattering {
    u8 colour[4] = {};
    float intensity = 0.0f;
    float g = 0.0f;         // Mie phase asymmetry
    float distance = 1.0f;  // the distance unit
    float rayleigh[4] = {};
    float mie[4] = {};
};
static_assert(sizeof(gs_scattering) == 48);

struct gs_scattering_rgb {
    u8 colour[4] = {};
    float intensity = 0.0f;
    float rayleigh = 0.0f;
    float mie = 0.0f;
    float g = 0.0f;
    float distance = 1.0f;
};
static_assert(sizeof(gs_scattering_rgb) == 24);

inline constexpr u32 k_light_slots = 8;
inline constexpr u32 k_reg_light_colour = 20;
inline constexpr u32 k_reg_light_vector = 28;
inline constexpr u32 k_reg_scattering = 52;
inline constexpr u32 k_reg_fog_colour = 62;
inline constexpr u32 k_reg_fog_range = 63;

void gs_set_fog_mode(u32 mode);
void gs_set_fog(const gs_fog_params& fog);
void gs_set_scattering(const gs_scattering& s);
void gs_set_scattering_rgb(const gs_scattering_rgb& s);
void gs_set_light(u32 slot, const gs_light& light);
void gs_set_light_colors(u32 slot, const gs_light_colour_pair& colours);
void gs_set_light_raw(u32 slot, const gs_light& light);
void gs_clear_light_color(u32 slot);

}  // namespace vmk
