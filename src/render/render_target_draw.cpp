// The render-target pool's binding and drawing: multi-target binds, targets
// as textures, clears, copies, screen rectangles, the frame start and the
// present. Every call works on the calling thread's render context.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/packets.h"
#include "src/render/render_target_pool.h"

namespace render {

namespace {

constexpr u32 k_clear_all = 7;
constexpr u32 k_opaque_black = 0xFF000000;
constexpr s32 k_depth_off = 3;
constexpr u32 k_cull_none = 2;
constexpr s32 k_filter_point = 0;
constexpr s32 k_filter_linear = 1;
constexpr s32 k_address_clamp = 0;
constexpr s32 k_address_border = 2;
constexpr s32 k_address_same = -1;
constexpr u32 k_present_register = 0;
constexpr float k_present_depth = 0.5f;
constexpr u32 k_scissor_whole = 1;
constexpr u32 k_scissor_margins = 11;

float g_depth_scale = 1.0f;

struct textured_vertex {
    float x, y, z, u, v;
};
struct coloured_vertex {
    float x, y, z;
    u32 argb;
    float u, v;
};
static_assert(sizeof(textured_vertex) == 20);
static_assert(sizeof(coloured_vertex) == 24);

vmk::cgs_render_context* context() { return vmk::gs_current_context(); }

// The first target's blend byte: colour-write mask in the high nibble, blend
// index in the low one.
u8 blend_byte(const vmk::cgs_render_context* c) { return static_cast<u8>(c->blend_key & 0xFF); }
void set_blend_byte(vmk::cgs_render_context* c, u8 b) {
    c->blend_key = (c->blend_key & ~vmk::u64{0xFF}) | b;
    c->dirty |= vmk::k_dirty_blend;
}
void set_blend_index(vmk::cgs_render_context* c, u32 index) {
    set_blend_byte(c, static_cast<u8>((blend_byte(c) & 0xF0) | (index & 0xF)));
}

void set_cull(vmk::cgs_render_context* c, u32 index) {
    c->cull_index = index & 3;
    const vmk::u64 cull = vmk::k_cull_modes[c->mirror_row & 1][c->cull_index];
    c->rasterizer_key = (c->rasterizer_key & ~vmk::u64{0xC}) | cull << 2;
    c->dirty |= vmk::k_dirty_rasterizer;
}

void use_programs(vmk::cgs_render_context* c, u32 vertex_word, u32 pixel_word) {
    c->vertex_program = static_cast<u16>(vertex_word);
    c->pixel_program = static_cast<u16>(pixel_word >> 16);
    c->input_layout = nullptr;  // the program's own vertex format
    c->dirty |=
        vmk::k_dirty_vertex_program | vmk::k_dirty_pixel_program | vmk::k_dirty_input_layout;
}

// Texture `id` (-1 none) on pixel stage `stage` with its sampler word, when
// either differs from what the stage holds.
void set_stage_texture(vmk::cgs_render_context* c, u32 stage, s32 id) {
    if (stage >= 16) {
        return;
    }
    const u16 slot_id = static_cast<u16>(id);
    const u16 word = vmk::gs_texture_sampler_word(id >= 0 ? id : 0);
    if (c->pixel_textures[stage][0] == slot_id && c->sampler_words[stage] == word) {
        return;
    }
    c->pixel_textures[stage][0] = slot_id;
    c->sampler_words[stage] = word;
    c->dirty |= vmk::u64{1} << (12 + stage);
}

float reversed_z(const vmk::cgs_render_context* c) { return c->reversed_depth != 0 ? 1.0f : 0.0f; }

// The part of its colour texture a record covers, as uv.
void record_uv(const CRenderTarget& t, float* uv) {
    uv[0] = 0.0f;
    uv[1] = 0.0f;
    uv[2] = 1.0f;
    uv[3] = 1.0f;
    if (!t.shared_colour || t.colour < 0) {
        return;
    }
    const float tw = static_cast<float>(vmk::gs_texture_width(t.colour));
    const float th = static_cast<float>(vmk::gs_texture_height(t.colour));
    if (tw <= 0.0f || th <= 0.0f) {
        return;
    }
    uv[1] = static_cast<float>(t.band_y) / th;
    uv[2] = std::min(static_cast<float>(t.width) / tw, 1.0f);
    uv[3] = std::min(static_cast<float>(t.band_y + static_cast<u32>(t.height)) / th, 1.0f);
}

// A textured rectangle showing all of what `from` covers.
rect_draw source_rect(const CRenderTarget& from, float x, float y, float w, float h) {
    rect_draw r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    float uv[4];
    record_uv(from, uv);
    r.u0 = uv[0];
    r.v0 = uv[1];
    r.u1 = uv[2];
    r.v1 = uv[3];
    r.textured = true;
    return r;
}

// A draw over the whole of a destination target: the colour-write byte,
// cull mode and depth state kept, the destination bound, blend index 0, no
// culling and depth off; on leaving, the previous first target bound again
// and the kept state put back.
class whole_target_draw {
public:
    whole_target_draw(CRenderTargetManager& pool, vmk::cgs_render_context* c, u32 destination)
        : pool_(pool),
          c_(c),
          // Kept before the bind, which turns depth off for a target without depth.
          blend_(blend_byte(c)),
          cull_(c->cull_index),
          depth_(vmk::gs_get_depth_state()),
          previous_(pool.bind(destination)) {
        set_blend_index(c, 0);
        set_cull(c, k_cull_none);
        vmk::gs_set_depth_state(k_depth_off);
    }
    ~whole_target_draw() {
        if (previous_ != k_no_target) {
            pool_.bind(previous_);
        }
        set_blend_byte(c_, blend_);
        set_cull(c_, cull_);
        vmk::gs_set_depth_state(depth_);
    }
    whole_target_draw(const whole_target_draw&) = delete;
    whole_target_draw& operator=(const whole_target_draw&) = delete;

private:
    CRenderTargetManager& pool_;
    vmk::cgs_render_context* c_;
    u8 blend_;
    u32 cull_;
    s32 depth_;
    u32 previous_;
};

constexpr u32 k_blur_register = 16;
constexpr const char* k_blur_program_name = "sys_still_blur";

}  // namespace

u32 load_blur_program() {
    if (vmk::g_render_system == nullptr) {
        return 0;
    }
    vmk::u64 size = 0;
    const void* container = vmk::gs_packed_system_shader(k_blur_program_name, &size);
    return container != nullptr ? vmk::gs_load_pixel_shader(container, size, k_blur_program_name)
                                : 0;
}

void release_blur_program(u32 word) {
    if (word != 0 && vmk::g_render_system != nullptr) {
        vmk::gs_release_pixel_shader(word);
    }
}

target_programs system_target_programs() {
    target_programs p;
    if (vmk::g_render_system == nullptr) {
        return p;
    }
    // Vertex 8 takes {x, y, z, u, v} in target pixels; pixel 6 samples
    // texture 0 alone. No system program tests alpha or applies gamma: the
    // game's set installs those.
    const vmk::gs_system_programs& s = vmk::gs_system_program_words();
    p.copy_vertex = s.vertex[8];
    p.copy_pixel = s.pixel[6];
    p.alpha_copy_pixel = s.pixel[6];
    p.present_pixel = s.pixel[6];
    return p;
}

void present_constants(s32 brightness, s32 contrast, float* gamma, float* contrast_factor) {
    const float b = static_cast<float>(std::clamp(brightness, 0, 200));
    const float c = static_cast<float>(std::clamp(contrast, 0, 200));
    if (b == 100.0f) {
        *gamma = 0.93f;
    } else if (b > 100.0f) {
        *gamma = 0.93f - (b - 100.0f) / 100.0f * 0.13f;
    } else {
        *gamma = 1.2f - ((b - 100.0f) / 100.0f + 1.0f) * 0.27f;
    }
    *contrast_factor = std::clamp(c / 100.0f, 0.0f, 2.0f) * 0.75f + 0.25f;
}

u32 gaussian_weights(u32 taps, float sigma, float* out) {
    const u32 n = std::min<u32>(taps, 16);
    const float s = std::max(sigma, 0.8f);
    float sum = 0.0f;
    for (u32 i = 0; i < n; ++i) {
        const float x = static_cast<float>(i);
        out[i] = std::exp(-x * x / (2.0f * s * s));
        sum += i == 0 ? out[i] : 2.0f * out[i];
    }
    for (u32 i = 0; i < n; ++i) {
        out[i] /= sum;
    }
    return n;
}

// ---------------------------------------------------------------- binding

u32 CRenderTargetManager::bind(u32 id0, u32 id1, u32 id2, u32 id3, bool reset) {
    const u32 previous = bound_ids_[0];
    if (id0 == k_back_buffer) {
        bind_back_buffer();
        bound_ids_[0] = k_back_buffer;
        return previous;
    }
    if (reset) {
        std::fill(std::begin(bound_), std::end(bound_), nullptr);
        std::fill(std::begin(bound_ids_), std::end(bound_ids_), k_no_target);
    }
    const u32 ids[4] = {id0, id1, id2, id3};
    for (u32 k = 0; k < 4; ++k) {
        if (ids[k] == k_keep) {
            continue;
        }
        if (CRenderTarget* t = target(ids[k]); t != nullptr) {
            bound_[k] = t;
        }
        bound_ids_[k] = ids[k];
    }
    // The usable colour targets run from slot 0 up to the first slot without
    // a colour texture of slot 0's size, so that each keeps its index.
    const CRenderTarget* first = bound_[0];
    if (first == nullptr || first->colour < 0) {
        return previous;
    }
    s32 colours[4] = {first->colour, -1, -1, -1};
    u32 count = 1;
    for (u32 k = 1; k < 4; ++k) {
        const CRenderTarget* t = bound_[k];
        if (t == nullptr || t->colour < 0 || t->width != first->width ||
            t->height != first->height) {
            break;
        }
        colours[count++] = t->colour;
    }
    vmk::gs_set_render_targets(colours, count);
    // The viewport and scissor follow the bind (the whole target, or the
    // region of a larger shared texture the record covers), and with them
    // the screen transform of pixel-space vertices.
    const vmk::gs_scissor_record rect{0, static_cast<s32>(first->band_y), first->width,
                                      static_cast<s32>(first->band_y) + first->height};
    vmk::gs_set_viewport(&rect, 0.0f, 0.0f);
    vmk::gs_set_scissor(&rect, 0);
    return previous;
}

void CRenderTargetManager::bind_back_buffer() {
    vmk::gs_set_render_target(0, 0);
    std::fill(std::begin(bound_), std::end(bound_), nullptr);
    std::fill(std::begin(bound_ids_), std::end(bound_ids_), k_no_target);
}

float CRenderTargetManager::bound_width() const {
    return bound_[0] != nullptr ? static_cast<float>(bound_[0]->width) : screen_width_;
}

float CRenderTargetManager::bound_height() const {
    return bound_[0] != nullptr ? static_cast<float>(bound_[0]->height) : screen_height_;
}

void CRenderTargetManager::bind_as_texture(u32 id, u32 stage) {
    vmk::cgs_render_context* c = context();
    if (c == nullptr) {
        return;
    }
    if (id == k_back_buffer) {
        set_stage_texture(c, 0, -1);
    } else {
        set_stage_texture(c, stage, texture(id));
    }
    last_texture_ = id;
}

void CRenderTargetManager::bind_depth_as_texture(u32 id, u32 stage) {
    vmk::cgs_render_context* c = context();
    if (c == nullptr || id == k_back_buffer) {
        return;
    }
    set_stage_texture(c, stage, depth_texture(id));
    last_texture_ = id;
}

void CRenderTargetManager::set_filter(u32 id, s32 mode) {
    if (const CRenderTarget* t = target(id); t != nullptr && t->colour >= 0) {
        vmk::gs_set_texture_filter(t->colour, mode);
    }
}

void CRenderTargetManager::set_address(u32 id, s32 u, s32 v, s32 w) {
    if (const CRenderTarget* t = target(id); t != nullptr && t->colour >= 0) {
        vmk::gs_set_texture_address(t->colour, u, v, w);
    }
}

void CRenderTargetManager::set_texel_size_constant(u32 id, float scale, u32 reg, float z, float w,
                                                   bool pixel) {
    vmk::cgs_render_context* c = context();
    const CRenderTarget* t = target(id);
    if (c == nullptr || t == nullptr) {
        return;
    }
    const vmk::vec4 v{scale / static_cast<float>(t->width), scale / static_cast<float>(t->height),
                      z, w};
    if (pixel) {
        vmk::gs_write_ps_register(c, reg, v);
    } else {
        vmk::gs_write_vs_register(c, reg, v);
    }
}

void CRenderTargetManager::set_gaussian_weights(u32 taps, float sigma, u32 reg) {
    vmk::cgs_render_context* c = context();
    if (c == nullptr) {
        return;
    }
    float w[16] = {};
    const u32 n = gaussian_weights(taps, sigma, w);
    for (u32 i = 0; i < n; i += 4) {
        vmk::gs_write_ps_register(c, reg + i / 4, {w[i], w[i + 1], w[i + 2], w[i + 3]});
    }
}

// ---------------------------------------------------------------- drawing

void CRenderTargetManager::clear_bound(u32 mask, u32 argb) { vmk::gs_clear(mask, argb); }

void CRenderTargetManager::clear_target(u32 id, u32 mask, u32 argb) {
    if (!exists(id)) {
        return;
    }
    const u32 previous = bind(id);
    vmk::gs_clear(mask, argb);
    if (previous != k_no_target) {
        bind(previous);
    }
}

void CRenderTargetManager::copy(u32 source, u32 destination, u32 variant, float y_offset) {
    vmk::cgs_render_context* c = context();
    const CRenderTarget* from = target(source);
    if (c == nullptr || from == nullptr || from->colour < 0 || !exists(destination)) {
        return;
    }
    const whole_target_draw scope(*this, c, destination);
    use_programs(c, programs_.copy_vertex,
                 variant == 1 ? programs_.copy_pixel : programs_.alpha_copy_pixel);
    const float dw = width(destination);
    const float dh = height(destination);
    const bool larger =
        static_cast<float>(from->width) > dw || static_cast<float>(from->height) > dh;
    vmk::gs_set_texture_filter(from->colour, larger ? k_filter_linear : k_filter_point);
    set_stage_texture(c, 0, from->colour);
    rect_draw r = source_rect(*from, 0.0f, 0.0f, dw, dh);
    r.y_offset = y_offset;
    draw_rect_uv(r);
}

void CRenderTargetManager::blur(u32 source, u32 destination, bool horizontal,
                                const float* weights) {
    vmk::cgs_render_context* c = context();
    const CRenderTarget* from = target(source);
    if (c == nullptr || from == nullptr || from->colour < 0 || weights == nullptr ||
        target(destination) == nullptr) {
        return;
    }
    const whole_target_draw scope(*this, c, destination);
    use_programs(c, programs_.copy_vertex, programs_.blur_pixel);
    vmk::gs_set_texture_address(from->colour, k_address_clamp, k_address_clamp, k_address_clamp);
    vmk::gs_set_texture_filter(from->colour, k_filter_linear);
    set_stage_texture(c, 0, from->colour);
    // One texel of the source's texture between taps.
    const float tw = static_cast<float>(std::max<u32>(vmk::gs_texture_width(from->colour), 1));
    const float th = static_cast<float>(std::max<u32>(vmk::gs_texture_height(from->colour), 1));
    vmk::gs_write_ps_register(c, k_blur_register,
                              {horizontal ? 1.0f / tw : 0.0f, horizontal ? 0.0f : 1.0f / th, 0, 0});
    vmk::gs_write_ps_register(c, k_blur_register + 1,
                              {weights[0], weights[1], weights[2], weights[3]});
    vmk::gs_write_ps_register(c, k_blur_register + 2, {weights[4], weights[5], 0.0f, 0.0f});
    draw_rect_uv(source_rect(*from, 0.0f, 0.0f, width(destination), height(destination)));
}

void CRenderTargetManager::draw_rect_uv(const rect_draw& r) {
    vmk::cgs_render_context* c = context();
    if (c == nullptr) {
        return;
    }
    const float z = reversed_z(c);
    const float y = r.y + r.y_offset;
    // Over the whole target one triangle twice its size covers it without
    // the diagonal seam of a quad.
    const bool whole = r.width == bound_width() && r.height == bound_height();
    float xs[4], ys[4], us[4], vs[4];
    u32 count = 4;
    if (whole) {
        count = 3;
        const float xv[3] = {r.x, r.x, r.x + 2.0f * r.width};
        const float yv[3] = {y, y + 2.0f * r.height, y};
        const float uv_u[3] = {r.u0, r.u0, r.u1 + (r.u1 - r.u0)};
        const float uv_v[3] = {r.v0, r.v1 + (r.v1 - r.v0), r.v0};
        std::copy(xv, xv + 3, xs);
        std::copy(yv, yv + 3, ys);
        std::copy(uv_u, uv_u + 3, us);
        std::copy(uv_v, uv_v + 3, vs);
    } else {
        // Counter-clockwise on the screen like the triangle: front faces,
        // drawn under the default cull mode.
        const float xv[4] = {r.x, r.x, r.x + r.width, r.x + r.width};
        const float yv[4] = {y, y + r.height, y + r.height, y};
        const float uv_u[4] = {r.u0, r.u0, r.u1, r.u1};
        const float uv_v[4] = {r.v0, r.v1, r.v1, r.v0};
        std::copy(xv, xv + 4, xs);
        std::copy(yv, yv + 4, ys);
        std::copy(uv_u, uv_u + 4, us);
        std::copy(uv_v, uv_v + 4, vs);
    }
    if (r.textured) {
        textured_vertex v[4];
        for (u32 i = 0; i < count; ++i) {
            v[i] = {xs[i], ys[i], z, us[i], vs[i]};
        }
        if (whole) {
            vmk::gs_draw_triangles_up(v, 3, sizeof(textured_vertex));
        } else {
            vmk::gs_draw_quads_up(v, 4, sizeof(textured_vertex));
        }
        return;
    }
    coloured_vertex v[4];
    for (u32 i = 0; i < count; ++i) {
        v[i] = {xs[i], ys[i], z, r.argb, us[i], vs[i]};
    }
    if (whole) {
        vmk::gs_draw_triangles_up(v, 3, sizeof(coloured_vertex));
    } else {
        vmk::gs_draw_quads_up(v, 4, sizeof(coloured_vertex));
    }
}

void CRenderTargetManager::draw_rect(float x, float y, float w, float h, u32 argb) {
    rect_draw r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.argb = argb;
    draw_rect_uv(r);
}

void CRenderTargetManager::draw_full_screen() {
    const vmk::cgs_render_context* c = context();
    if (c == nullptr) {
        return;
    }
    const vmk::gs_view_state& s = vmk::gs_view_of(c);
    rect_draw r;
    r.width = s.viewport_size.x;
    r.height = s.viewport_size.y;
    r.textured = true;
    draw_rect_uv(r);
}

void CRenderTargetManager::draw_rect_copy(float x, float y, float w, float h, u32 source) {
    vmk::cgs_render_context* c = context();
    const CRenderTarget* from = target(source);
    if (c == nullptr || from == nullptr || from->colour < 0) {
        return;
    }
    vmk::gs_set_depth_state(k_depth_off);
    set_blend_index(c, 1);
    use_programs(c, programs_.copy_vertex, programs_.copy_pixel);
    set_stage_texture(c, 0, from->colour);
    // The copy programs read {x, y, z, u, v}: the rectangle is drawn with
    // those vertices, white being what a coloured one would carry.
    draw_rect_uv(source_rect(*from, x, y, w, h));
}

void CRenderTargetManager::draw_rect_channel(float x, float y, float w, float h, u32 source,
                                             u32 channel) {
    vmk::cgs_render_context* c = context();
    if (c == nullptr || channel > 3) {
        return;
    }
    const u8 kept = blend_byte(c);
    set_blend_byte(c, static_cast<u8>((kept & 0x0F) | (1u << channel) << 4));
    draw_rect_copy(x, y, w, h, source);
    set_blend_byte(c, static_cast<u8>((kept & 0xF0) | (blend_byte(c) & 0x0F)));
}

void CRenderTargetManager::draw_textured_quad(const float (*corners)[4]) {
    vmk::cgs_render_context* c = context();
    if (c == nullptr || corners == nullptr) {
        return;
    }
    set_blend_index(c, 0);
    vmk::gs_set_depth_state(k_depth_off);
    use_programs(c, programs_.copy_vertex, programs_.copy_pixel);
    const float z = reversed_z(c);
    textured_vertex v[4];
    for (u32 i = 0; i < 4; ++i) {
        v[i] = {corners[i][0], corners[i][1], z, corners[i][2], corners[i][3]};
    }
    vmk::gs_draw_quads_up(v, 4, sizeof(textured_vertex));
}

void CRenderTargetManager::begin_frame(bool swap) {
    if (swap) {
        ping_pong_ ^= 1;
    }
    for (u32 id : {43u, 44u, 129u, 130u, 41u}) {
        if (target(id) != nullptr) {
            bind(id);
            vmk::gs_clear(k_clear_all, 0);
        }
    }
    bind(k_scene_target);
    if (const CRenderTarget* scene = target(k_scene_target); scene != nullptr) {
        // The bind placed the viewport over the whole target; the scissor
        // is asked for again with pillarboxing allowed (mode 7).
        const vmk::gs_scissor_record whole{0, 0, scene->width, scene->height};
        vmk::gs_set_scissor(&whole, k_clear_all);
        vmk::gs_clear(k_clear_all, k_opaque_black);
    }
    bind(k_scene_target);
}

void CRenderTargetManager::upscale(u32 source) {
    vmk::cgs_render_context* c = context();
    const CRenderTarget* from = target(source);
    if (c == nullptr || from == nullptr || from->colour < 0) {
        return;
    }
    const u8 kept_blend = blend_byte(c);
    set_cull(c, k_cull_none);
    vmk::gs_set_depth_state(k_depth_off);
    set_blend_index(c, 0);
    use_programs(c, programs_.copy_vertex, programs_.copy_pixel);
    vmk::gs_set_texture_address(from->colour, k_address_clamp, k_address_clamp, k_address_clamp);
    vmk::gs_set_texture_filter(from->colour, k_filter_linear);
    set_stage_texture(c, 0, from->colour);
    const float w = bound_width();
    const float h = bound_height();
    float uv[4];
    record_uv(*from, uv);
    const float du = uv[2] - uv[0];
    const float dv = uv[3] - uv[1];
    const textured_vertex v[3] = {
        {0.0f, 0.0f, k_present_depth, uv[0], uv[1]},
        {0.0f, 2.0f * h, k_present_depth, uv[0], uv[1] + 2.0f * dv},
        {2.0f * w, 0.0f, k_present_depth, uv[0] + 2.0f * du, uv[1]},
    };
    vmk::gs_draw_triangles_up(v, 3, sizeof(textured_vertex));
    set_blend_byte(c, kept_blend);
}

void CRenderTargetManager::present(u32 source, const present_options& options) {
    vmk::cgs_render_context* c = context();
    const CRenderTarget* from = target(source);
    if (c == nullptr || from == nullptr || from->colour < 0) {
        return;
    }
    const vmk::gs_scissor_record screen{0, 0, static_cast<s32>(screen_width_),
                                        static_cast<s32>(screen_height_)};
    vmk::gs_set_viewport(&screen, 0.0f, 0.0f);
    vmk::gs_set_scissor(&screen, 0);
    set_cull(c, k_cull_none);
    vmk::gs_set_depth_state(k_depth_off);
    // Opaque, every channel written.
    set_blend_byte(c, 0xF0);
    set_stage_texture(c, 0, -1);
    vmk::gs_set_texture_address(from->colour, k_address_border, k_address_border, k_address_same);
    vmk::gs_set_texture_filter(from->colour, k_filter_linear);
    vmk::gs_set_sampler_border_color(0, k_opaque_black);
    set_stage_texture(c, 0, from->colour);

    float top = 0.0f;
    float band = std::max(options.display_height, 600.0f);
    if (options.forced_16_9) {
        top = options.top_bar;
        band = options.picture_bottom - options.top_bar;
    }
    const float w = screen_width_;
    float gamma = 0.93f, contrast = 1.0f;
    present_constants(options.brightness, options.contrast, &gamma, &contrast);
    vmk::gs_write_ps_register(c, k_present_register, {gamma, contrast, 0.0f, 0.0f});
    use_programs(c, programs_.copy_vertex, programs_.present_pixel);
    float uv[4];
    record_uv(*from, uv);
    const float du = uv[2] - uv[0];
    const float dv = uv[3] - uv[1];
    const textured_vertex v[3] = {
        {0.0f, top, k_present_depth, uv[0], uv[1]},
        {0.0f, top + 2.0f * band, k_present_depth, uv[0], uv[1] + 2.0f * dv},
        {2.0f * w, top, k_present_depth, uv[0] + 2.0f * du, uv[1]},
    };
    vmk::gs_draw_triangles_up(v, 3, sizeof(textured_vertex));
    if (options.overlay != nullptr) {
        vmk::gs_set_scissor(&screen, k_scissor_whole);
        options.overlay(0.0f, top, w, band);
        vmk::gs_set_scissor(&screen, k_scissor_margins);
    }
    vmk::gs_set_texture_address(from->colour, k_address_clamp, k_address_same, k_address_same);
}

// ---------------------------------------------------------------- scene depth

vmk::vec4 scene_depth_constant(const vmk::mat4& p, float s) {
    // d = (z P22 + P32) / (z P23 + P33) solved for the view z, the distance
    // being -z: distance = (d P33 - P32) / (d P23 - P22).
    return {s * p.row[3].z, s * p.row[3].w, p.row[2].z, p.row[2].w};
}

float scene_depth_scale() { return g_depth_scale; }

void set_scene_depth_scale(float scale) {
    if (std::isfinite(scale)) {
        g_depth_scale = scale;
    }
}

void CRenderTargetManager::bind_scene_depth(u32 stage, u32 reg, const vmk::mat4& projection) {
    vmk::cgs_render_context* c = context();
    const s32 depth = depth_texture(k_scene_target);
    if (c == nullptr || depth < 0 || stage >= 16 || reg >= sizeof c->ps_constants / 16) {
        return;
    }
    vmk::gs_set_texture_filter(depth, k_filter_linear);
    vmk::gs_set_texture_address(depth, k_address_clamp, k_address_clamp, k_address_clamp);
    set_stage_texture(c, stage, depth);
    last_texture_ = k_scene_target;
    vmk::gs_write_ps_register(c, reg, scene_depth_constant(projection, g_depth_scale));
}

}  // namespace render
