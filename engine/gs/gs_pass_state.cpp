#include "engine/gs/gs_pass_state.h"

#include <cstring>

#include "engine/gs/gs_state_words.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

// Each thread walks its own passes.
thread_local s32 t_current_pass = -1;

void refresh_cull(cgs_render_context* c) {
    const u64 mode = k_cull_modes[c->mirror_row & 1][c->cull_index & 3];
    c->rasterizer_key = (c->rasterizer_key & ~u64{0xC}) | mode << 2;
    if (c->rasterizer_key != c->sent_rasterizer_key ||
        c->rasterizer_words[0] != c->sent_rasterizer_words[0] ||
        c->rasterizer_words[1] != c->sent_rasterizer_words[1]) {
        c->dirty |= k_dirty_rasterizer;
    } else {
        c->dirty &= ~u64{k_dirty_rasterizer};
    }
}

}  // namespace

void gs_context_set_blend_index(cgs_render_context* c, u32 index) {
    if (c == nullptr || index > 15) {
        return;
    }
    u8 b[8];
    std::memcpy(b, &c->blend_key, 8);
    if ((b[0] & 0xF) == k_blend_explicit) {
        std::memset(b + 1, 0xF0, 6);
    }
    b[0] = static_cast<u8>((b[0] & 0xF0) | index);
    std::memcpy(&c->blend_key, b, 8);
    c->dirty |= k_dirty_blend;
}

void gs_context_set_cull_mode(cgs_render_context* c, u32 mode) {
    if (c == nullptr || mode > 3) {
        return;
    }
    c->cull_index = mode;
    refresh_cull(c);
}

void gs_context_set_pixel_texture(cgs_render_context* c, u32 slot, s32 texture) {
    if (c == nullptr || slot > 15) {
        return;
    }
    const u16 id = static_cast<u16>(texture);
    if (c->pixel_textures[slot][0] == id) {
        return;
    }
    c->pixel_textures[slot][0] = id;
    c->sampler_words[slot] =
        texture >= 0 ? gs_texture_sampler_word(texture) : g_render_system->sampler_words[0];
    c->dirty |= u64{1} << (12 + slot);
}

void gs_set_blend_index(u32 index) { gs_context_set_blend_index(gs_current_context(), index); }

u32 gs_blend_index() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? static_cast<u32>(c->blend_key & 0xF) : 0;
}

void gs_set_alpha_test(u32 state) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || c->triple[2] == state) {
        return;
    }
    c->triple[2] = state;
    c->dirty |= k_dirty_constant_triple;
}

u32 gs_alpha_test() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? c->triple[2] : 0;
}

void gs_set_cull_mode(u32 mode) { gs_context_set_cull_mode(gs_current_context(), mode); }

u32 gs_cull_mode() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? c->cull_index : 0;
}

void gs_set_mirrored_culling(bool on) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    c->mirror_row = on ? 1 : 0;
    refresh_cull(c);
}

bool gs_mirrored_culling() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr && c->mirror_row != 0;
}

void gs_set_pixel_texture(u32 slot, s32 texture) {
    gs_context_set_pixel_texture(gs_current_context(), slot, texture);
}

s32 gs_pixel_texture(u32 slot) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot > 15) {
        return -1;
    }
    return static_cast<s16>(c->pixel_textures[slot][0]);
}

void gs_set_current_pass(s32 pass) { t_current_pass = pass; }

s32 gs_current_pass() { return t_current_pass; }

}  // namespace vmk
