#include "engine/gs/gs_lights.h"

#include <cstring>

#include "engine/gs/render_core.h"

namespace vmk {

namespace {

constexpr float k_byte_scale = 0.003921569f;      // 1 / 255
constexpr float k_rayleigh_phase = 0.059683103f;  // 3 / (16 pi)
constexpr float k_four_pi = 12.566371f;
constexpr float k_far_point = -10000000.0f;
// The sky's base colour (65, 55, 45) / 255 the RGB form scales by.
constexpr float k_sky_rgb[4] = {0.25490198f, 0.21568628f, 0.1764706f, 0.0f};
constexpr u32 k_fog_mode_bit = 0x8000;
constexpr u32 k_vertex_fog_off = 4;
constexpr u32 k_lighting_used = 1;

struct lanes {
    float v[4];
};

lanes from_bytes(const u8* b, float scale) {
    return {{b[0] * k_byte_scale * scale, b[1] * k_byte_scale * scale, b[2] * k_byte_scale * scale,
             b[3] * k_byte_scale * scale}};
}

void write_register(u8* shadow, u64& dirty, u32 r, const float* v) {
    std::memcpy(shadow + r * 16u, v, 16);
    dirty |= u64{1} << (r / 4);
}

void write_both(cgs_render_context* c, u32 r, const float* v) {
    write_register(c->vs_constants, c->vs_const_dirty, r, v);
    write_register(c->ps_constants, c->ps_const_dirty, r, v);
}

// Stores and writes when the value differs bit for bit.
bool update(cgs_render_context* c, float (&stored)[4], u32 r, const float* v) {
    if (std::memcmp(stored, v, 16) == 0) {
        return false;
    }
    std::memcpy(stored, v, 16);
    write_both(c, r, v);
    return true;
}

void set_scattering_terms(cgs_render_context* c, const float* br, const float* bm, float g,
                          const u8* colour, float intensity) {
    float(&t)[4][4] = c->lighting.scattering;
    const float mie_phase = (1.0f - g) * (1.0f - g) / k_four_pi;
    const lanes light = from_bytes(colour, 1.0f);
    for (u32 i = 0; i < 4; ++i) {
        const float e = br[i] + bm[i];
        t[0][i] = -e;
        t[1][i] = br[i] * k_rayleigh_phase;
        t[2][i] = bm[i] * mie_phase;
        // The w lane's extinction is 0; its quotient is replaced below.
        t[3][i] = i < 3 ? light.v[i] * intensity / e : 1.0f;
    }
    t[0][3] = 0.0f;
    t[1][3] = g * g + 1.0f;
    t[2][3] = -2.0f * g;
    t[3][3] = 1.0f;
    for (u32 k = 0; k < 4; ++k) {
        write_both(c, k_reg_scattering + k, t[k]);
    }
}

}  // namespace

void gs_set_fog_mode(u32 mode) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || mode == c->lighting.fog_mode) {
        return;
    }
    c->lighting.fog_mode = mode;
    c->dirty |= k_dirty_constant_triple;
    if (mode == 1) {
        c->triple[0] |= k_fog_mode_bit;
        c->triple[1] |= k_vertex_fog_off;
    } else if (mode == 2) {
        c->triple[0] &= ~k_fog_mode_bit;
        c->triple[1] &= ~k_vertex_fog_off;
        write_register(c->ps_constants, c->ps_const_dirty, k_reg_fog_colour,
                       c->lighting.fog_colour);
        write_register(c->vs_constants, c->vs_const_dirty, k_reg_fog_range, c->lighting.fog_range);
    } else {
        c->triple[0] &= ~k_fog_mode_bit;
        c->triple[1] |= k_vertex_fog_off;
        const float zero[4] = {};
        write_register(c->vs_constants, c->vs_const_dirty, k_reg_fog_range, zero);
    }
}

void gs_set_fog(const gs_fog_params& fog) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const lanes colour = from_bytes(fog.colour, 1.0f);
    std::memcpy(c->lighting.fog_colour, colour.v, 16);
    const double reciprocal =
        1.0 / (static_cast<double>(fog.far_value) - static_cast<double>(fog.near_value));
    float* range = c->lighting.fog_range;
    range[0] = fog.near_value;
    range[1] = fog.far_value;
    range[2] = static_cast<float>(reciprocal);
    range[3] = static_cast<float>(-static_cast<double>(fog.near_value) * reciprocal);
    if (c->lighting.fog_mode == 2) {
        write_register(c->ps_constants, c->ps_const_dirty, k_reg_fog_colour, colour.v);
        write_register(c->vs_constants, c->vs_const_dirty, k_reg_fog_range, range);
    }
}

void gs_set_scattering(const gs_scattering& s) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const float scale = 0.01f / s.distance;
    float br[4];
    float bm[4];
    for (u32 i = 0; i < 4; ++i) {
        br[i] = scale * s.rayleigh[i];
        bm[i] = scale * s.mie[i];
    }
    set_scattering_terms(c, br, bm, s.g, s.colour, s.intensity);
}

void gs_set_scattering_rgb(const gs_scattering_rgb& s) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const float scale = 0.01f / s.distance;
    const float r = scale * s.rayleigh;
    const float m = scale * s.mie;
    float br[4];
    float bm[4];
    for (u32 i = 0; i < 4; ++i) {
        br[i] = r * k_sky_rgb[i];
        bm[i] = m * k_sky_rgb[i];
    }
    set_scattering_terms(c, br, bm, s.g, s.colour, s.intensity);
}

void gs_set_light(u32 slot, const gs_light& light) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot >= k_light_slots) {
        return;
    }
    lanes colour = from_bytes(light.colour, 1.0f);
    for (float& v : colour.v) {
        v *= light.intensity;
    }
    float vector[4];
    if (light.type == k_light_directional) {
        for (u32 i = 0; i < 3; ++i) {
            vector[i] = light.vector[i] * k_far_point;
        }
        vector[3] = light.vector[3] * 0.0f;
        colour.v[3] = 1.0f;
    } else if (light.range == 0.0f) {
        std::memcpy(vector, light.vector, 16);
        colour.v[3] = 1.0f;
    } else {
        std::memcpy(vector, light.vector, 12);
        vector[3] = 2.0f / (light.range * light.range);
        colour.v[3] = 0.0f;
    }
    update(c, c->lighting.light_colours[slot], k_reg_light_colour + slot, colour.v);
    update(c, c->lighting.light_vectors[slot], k_reg_light_vector + slot, vector);
    c->triple[0] |= 1u << (11 + slot);
    c->triple[1] |= k_lighting_used;
    c->dirty |= k_dirty_constant_triple;
}

void gs_set_light_colors(u32 slot, const gs_light_colour_pair& colours) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot >= k_light_slots) {
        return;
    }
    const lanes first = from_bytes(colours.first, 1.0f);
    const lanes second = from_bytes(colours.second, 1.0f);
    update(c, c->lighting.light_colours[slot], k_reg_light_colour + slot, first.v);
    update(c, c->lighting.light_vectors[slot], k_reg_light_vector + slot, second.v);
}

void gs_set_light_raw(u32 slot, const gs_light& light) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot >= k_light_slots) {
        return;
    }
    lanes colour = from_bytes(light.colour, light.intensity);
    colour.v[3] = 1.0f;
    update(c, c->lighting.light_vectors[slot], k_reg_light_vector + slot, light.vector);
    update(c, c->lighting.light_colours[slot], k_reg_light_colour + slot, colour.v);
}

void gs_clear_light_color(u32 slot) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot >= k_light_slots) {
        return;
    }
    const float* stored = c->lighting.light_colours[slot];
    if (stored[0] == 0.0f && stored[1] == 0.0f && stored[2] == 0.0f && stored[3] == 0.0f) {
        return;
    }
    const float zero[4] = {};
    std::memcpy(c->lighting.light_colours[slot], zero, 16);
    write_both(c, k_reg_light_colour + slot, zero);
}

}  // namespace vmk
