#include "engine/gs/gs_state_words.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/gs/render_core.h"

namespace vmk {

namespace {

constexpr u64 k_depth_bits = 0x3F;
constexpr u64 k_stencil_enable = u64{1} << 7;
constexpr u64 k_stencil_masks = u64{0xFFFF} << 8;
constexpr u32 k_depth_bias_max = 0x7FFFFF;
constexpr s32 k_depth_bias_min = -0x800000;

u32 stored_index(const cgs_render_context& c, u32 index) {
    return c.reversed_depth != 0 ? k_depth_state_swap[index] : index;
}

u16* texture_word(s32 texture) {
    return texture >= 0 && static_cast<u32>(texture) < k_texture_sampler_words
               ? &g_render_system->sampler_words[texture]
               : nullptr;
}

bool address_index_ok(s32 i) { return i >= 0 && i < 4; }

// Both faces' fields from the remembered functions.
u64 stencil_face(s32 function, u32 fail, u32 depth_fail, u32 pass) {
    if (function == k_stencil_off) {
        return k_stencil_face_off;
    }
    return (fail & 0xF) | (depth_fail & 0xF) << 4 | (pass & 0xF) << 8 |
           (static_cast<u32>(function) & 0xF) << 12;
}

gs_texture_hint_source g_hint_source = nullptr;

}  // namespace

void gs_set_depth_state(s32 index) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || index < 0 || index >= 16) {
        return;
    }
    const u32 i = stored_index(*c, static_cast<u32>(index));
    c->depth_index = i;
    c->depth_key = (c->depth_key & ~k_depth_bits) | k_depth_state_bytes[i];
    c->dirty |= k_dirty_depth_stencil;
}

s32 gs_get_depth_state() {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return 0;
    }
    const u32 i = c->depth_index & 0xF;
    return static_cast<s32>(c->reversed_depth != 0 ? k_depth_state_swap[i] : i);
}

s32 gs_depth_bias_value(float bias, u32 depth_index) {
    // Rounded to nearest; held inside 32 bits first so no conversion overflows
    // (the bands below bring every value into 24 bits).
    double scaled = static_cast<double>(bias) * 16777215.0;
    if (std::isnan(scaled)) {
        scaled = 0.0;
    }
    scaled = std::fmin(std::fmax(std::nearbyint(scaled), -2147483648.0), 2147483647.0);
    s64 v = static_cast<s64>(scaled);
    if (depth_index >= 4 && depth_index <= 7) {
        v = -v;  // the greater family counts depth the other way
    }
    if (v > 0) {
        if (v < 256) {
            v &= ~s64{0xF};
        } else if (v < 4096) {
            v &= ~s64{0xFF};
        } else {
            v = std::min<s64>(static_cast<s64>(std::bit_ceil(static_cast<u64>(v))),
                              k_depth_bias_max);
        }
    } else if (v < 0) {
        if (v > -256) {
            v &= ~s64{0xF};  // two's complement: toward minus infinity
        } else if (v > -4096) {
            v &= ~s64{0xFF};
        } else {
            v = std::max<s64>(-static_cast<s64>(std::bit_ceil(static_cast<u64>(-v))),
                              k_depth_bias_min);
        }
    }
    return static_cast<s32>(v);
}

void gs_set_depth_bias(float bias, float slope) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const s32 v = gs_depth_bias_value(bias, c->depth_index);
    const u64 clamp = v < 0 ? 0xBF80 : v > 0 ? 0x3F80 : 0;
    const u64 slope_top = std::bit_cast<u32>(slope) >> 16;
    c->rasterizer_key = (c->rasterizer_key & 0xFF) |
                        (static_cast<u64>(static_cast<u32>(v)) & 0xFFFFFF) << 8 | clamp << 32 |
                        slope_top << 48;
    c->dirty |= k_dirty_rasterizer;
}

void gs_set_stencil(s32 front_function, s32 back_function, s32 reference) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    u64 w = c->depth_key | k_stencil_masks;
    if (front_function == k_stencil_off && back_function == k_stencil_off) {
        w &= ~k_stencil_enable;
        w = (w & 0xFFFFFFFFull) | u64{k_stencil_face_off} << 32 | u64{k_stencil_face_off} << 48;
    } else {
        w |= k_stencil_enable;
    }
    c->depth_key = w;
    c->stencil_functions[0] = front_function;
    c->stencil_functions[1] = back_function;
    c->stencil_ref = static_cast<u32>(reference);
    c->dirty |= k_dirty_depth_stencil | k_dirty_stencil_ref;
}

void gs_set_stencil_ops(u32 front_fail, u32 front_depth_fail, u32 front_pass, u32 back_fail,
                        u32 back_depth_fail, u32 back_pass) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const u64 front =
        stencil_face(c->stencil_functions[0], front_fail, front_depth_fail, front_pass);
    const u64 back = stencil_face(c->stencil_functions[1], back_fail, back_depth_fail, back_pass);
    c->depth_key = (c->depth_key & 0xFFFFFFFFull) | front << 32 | back << 48;
    c->dirty |= k_dirty_depth_stencil;
}

void gs_reset_state() {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    c->invalidate();
    u8 blend[8];
    std::memcpy(blend, &c->blend_key, 8);
    if ((blend[0] & 0xF) == 14) {
        std::memset(blend + 1, 0xF0, 6);
    }
    blend[0] = 0xF0;  // mode 0, every channel written
    std::memcpy(&c->blend_key, blend, 8);
    c->dirty |= k_dirty_blend;
    gs_set_depth_state(0);
    c->cull_index = 0;
    const u64 cull = k_cull_modes[c->mirror_row & 1][0];
    c->rasterizer_key = (c->rasterizer_key & ~u64{0xF}) | cull << 2 | 3;
    c->dirty |= k_dirty_rasterizer;
    c->triple[2] = 0;
    c->dirty |= k_dirty_constant_triple;
}

// ---------------------------------------------------------------- texture words

void gs_set_texture_filter(s32 texture, s32 filter_index) {
    u16* w = texture_word(texture);
    if (w == nullptr || filter_index < 0 || filter_index >= 6) {
        return;
    }
    *w = static_cast<u16>((*w & ~0x7u) | k_sampler_filters[filter_index]);
}

void gs_set_texture_address(s32 texture, s32 u, s32 v, s32 w) {
    u16* word = texture_word(texture);
    if (word == nullptr || !address_index_ok(u) || !(v == -1 || address_index_ok(v)) ||
        !(w == -1 || address_index_ok(w))) {
        return;
    }
    const u32 mu = k_sampler_addresses[u];
    const u32 mv = v == -1 ? mu : k_sampler_addresses[v];
    const u32 mw = w == -1 ? mu : k_sampler_addresses[w];
    *word = static_cast<u16>((*word & ~0xFF8u) | mu << 3 | mv << 6 | mw << 9);
}

u16 gs_texture_sampler_word(s32 texture) {
    const u16* w = texture_word(texture);
    return w != nullptr ? *w : 0;
}

s32 gs_hint_filter_index(s32 filter_hint) {
    if (filter_hint < 0) {
        return 1;
    }
    const u32 lo = static_cast<u32>(filter_hint) & 7;
    const u32 mid = (static_cast<u32>(filter_hint) >> 3) & 7;
    if (mid == 1) {
        return lo == 1 ? 5 : 3;
    }
    if (mid == 2) {
        return 2;
    }
    return lo == 1 ? 0 : 1;
}

s32 gs_hint_address_u_index(s32 address_hint) {
    if (address_hint < 0) {
        return 1;
    }
    const u32 a = static_cast<u32>(address_hint) & 3;
    return a == 1 ? 0 : a == 2 ? 3 : 1;
}

s32 gs_hint_address_v_index(s32 address_hint) {
    if (address_hint < 0) {
        return 1;
    }
    if ((static_cast<u32>(address_hint) & 0xC) == 4) {
        return 0;
    }
    return (static_cast<u32>(address_hint) & 3) == 2 ? 3 : 1;
}

u16 gs_sampler_word_from_hints(s32 filter_hint, s32 address_hint) {
    const u32 u = k_sampler_addresses[gs_hint_address_u_index(address_hint)];
    const u32 v = k_sampler_addresses[gs_hint_address_v_index(address_hint)];
    return static_cast<u16>(k_sampler_filters[gs_hint_filter_index(filter_hint)] | u << 3 | v << 6 |
                            u << 9 | 1u << 12);
}

gs_texture_hint_source gs_set_texture_hint_source(gs_texture_hint_source source) {
    const gs_texture_hint_source previous = g_hint_source;
    g_hint_source = source;
    return previous;
}

void gs_apply_texture_sampler_hints(s32 texture) {
    u16* w = texture_word(texture);
    s32 filter_hint = -1;
    s32 address_hint = -1;
    if (w == nullptr || g_hint_source == nullptr ||
        !g_hint_source(texture, &filter_hint, &address_hint)) {
        return;
    }
    *w = gs_sampler_word_from_hints(filter_hint, address_hint);
}

// ---------------------------------------------------------------- slot LOD

namespace {
template <class P>
float record_lod(u32 slot, float value) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot >= 16) {
        return 0.0f;
    }
    if (auto* p = gs_record<P>(c)) {
        p->slot = slot;
        if constexpr (requires { p->bias; }) {
            p->bias = value;
        } else {
            p->level = value;
        }
    }
    const float previous = c->lod_biases[slot];
    c->lod_biases[slot] = value;
    return previous;
}
}  // namespace

float gs_set_sampler_lod_bias(u32 slot, float bias) {
    return record_lod<cpacket_cmd_tex_sampler_lod_bias>(slot, bias);
}

float gs_force_sampler_lod(u32 slot, float level) {
    return record_lod<cpacket_tesk_force_cmd_tex_sampler_lod_bias>(slot, level);
}

}  // namespace vmk
