#include "engine/gs/gs_debug_text.h"

#include <cstring>

#include "engine/core/format.h"
#include "engine/core/hashed_name.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

constexpr u32 k_text_stride = 24;  // x, y, z, colour, u, v
constexpr u32 k_shadow_colour = 0xFF000000;
constexpr float k_text_depth = 0.5f;

void put_vertex(u8* at, float x, float y, u32 colour, float u, float v) {
    const float z = k_text_depth;
    std::memcpy(at, &x, 4);
    std::memcpy(at + 4, &y, 4);
    std::memcpy(at + 8, &z, 4);
    std::memcpy(at + 12, &colour, 4);
    std::memcpy(at + 16, &u, 4);
    std::memcpy(at + 20, &v, 4);
}

// One quad in the order (left, bottom), (right, bottom), (right, top),
// (left, top); top is y and bottom y + h.
void put_quad(u8* at, float x, float y, float w, float h, u32 top, u32 bottom, const float* uv) {
    put_vertex(at, x, y + h, bottom, uv[0], uv[3]);
    put_vertex(at + k_text_stride, x + w, y + h, bottom, uv[2], uv[3]);
    put_vertex(at + 2 * k_text_stride, x + w, y, top, uv[2], uv[1]);
    put_vertex(at + 3 * k_text_stride, x, y, top, uv[0], uv[1]);
}

// Depth state 3, blend mode 1, the font on pixel slot 0 with its own sampler
// word, and the 2D programs (vertices of format {x, y, z, colour, u, v},
// texture times vertex colour) with no input layout.
void set_text_state(cgs_render_context* c, s32 font) {
    gs_set_depth_state(3);
    u8 b[8];
    std::memcpy(b, &c->blend_key, 8);
    if ((b[0] & 0xF) == 14) {
        std::memset(b + 1, 0xF0, 6);
    }
    b[0] = static_cast<u8>((b[0] & ~0xEu) | 1);
    std::memcpy(&c->blend_key, b, 8);
    c->dirty |= k_dirty_blend;

    const u16 t = static_cast<u16>(font);
    if (c->pixel_textures[0][0] != t) {
        c->pixel_textures[0][0] = t;
        c->sampler_words[0] = gs_texture_sampler_word(font);
        c->dirty |= 1ull << 12;
    }
    const gs_system_programs& p = gs_system_program_words();
    c->vertex_program = static_cast<u16>(p.vertex[0]);
    c->pixel_program = static_cast<u16>(p.pixel[0] >> 16);
    c->input_layout = nullptr;
    c->dirty |= k_dirty_vertex_program | k_dirty_pixel_program | k_dirty_input_layout;
}

}  // namespace

void gs_debug_font_create() {
    cgs_render_system& rs = *g_render_system;
    const s32 font = gs_find_texture(HashedName("debugfont"), 0);
    if (font >= 0) {
        rs.debug_font = font;
        gs_set_texture_filter(font, 0);
        rs.debug_text_enabled = 1;
    }
    gs_debug_text_queue_clear();
}

void gs_debug_font_release() {
    cgs_render_system& rs = *g_render_system;
    if (rs.debug_font != -1) {
        gs_texture_release_id(rs.debug_font);
        rs.debug_font = -1;
    }
}

void gs_debug_text_styled_va(const gs_text_style& style, float x, float y, const char* format,
                             std::va_list args) {
    cgs_render_context* c = gs_current_context();
    const cgs_render_system& rs = *g_render_system;
    if (c == nullptr || rs.debug_text_enabled == 0 || rs.debug_font < 0 || format == nullptr) {
        return;
    }
    char text[k_debug_text_bytes];
    const int n = str_vnprintf(text, sizeof text, format, args);
    if (n <= 0) {
        return;
    }
    const u32 length = static_cast<u32>(std::strlen(text));
    set_text_state(c, rs.debug_font);
    auto* v = static_cast<u8*>(gs_quads_begin(8 * length, k_text_stride));
    if (v == nullptr) {
        return;
    }
    const float size = style.size;
    const float shadow = size / 8.0f;
    const u32 bottom = ((style.colour >> 2) & 0x3F3F3F) | 0xFF000000;
    for (u32 i = 0; i < length; ++i, x += size, v += 8 * k_text_stride) {
        const u32 code = static_cast<u8>(text[i]);
        float uv[4] = {};
        float w = 0.0f;
        if (code >= 33 && code <= 126) {
            const float column = static_cast<float>(code % 16);
            const float row = static_cast<float>((code - 32) / 16);
            uv[0] = column / 16.0f;
            uv[1] = row / 8.0f;
            uv[2] = (column + 1.0f) / 16.0f;
            uv[3] = (row + 1.0f) / 8.0f;
            w = size;
        }
        // A code without a glyph collapses both quads onto the pen.
        put_quad(v, x + shadow, y + shadow, w, w, k_shadow_colour, k_shadow_colour, uv);
        put_quad(v + 4 * k_text_stride, x, y, w, w, style.colour, bottom, uv);
    }
    gs_quads_end();
}

void gs_debug_text_styled(const gs_text_style& style, float x, float y, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    gs_debug_text_styled_va(style, x, y, format, args);
    va_end(args);
}

void gs_debug_text_va(float x, float y, const char* format, std::va_list args) {
    gs_debug_text_styled_va(gs_text_style{}, x, y, format, args);
}

void gs_debug_text(float x, float y, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    gs_debug_text_va(x, y, format, args);
    va_end(args);
}

}  // namespace vmk
