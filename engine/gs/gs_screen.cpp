#include "engine/gs/gs_screen.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/gs/gs_lights.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/packets.h"

namespace vmk {

namespace {

struct resolution_pair {
    u32 nominal;
    u32 actual;
};
resolution_pair g_pairs[k_resolution_pairs];
u32 g_pair_count = 0;

std::atomic<gs_display_margins_source> g_margins{nullptr};

// Per context: what the shading setters keep besides the registers.
struct shade_state {
    vec4 multiplier{1.0f, 1.0f, 1.0f, 1.0f};
    vec4 second_multiplier{1.0f, 1.0f, 1.0f, 1.0f};
    u64 masks[2] = {~u64{0}, ~u64{0}};
    u32 ambient = 0;
    bool ambient_set = false;
    mat4 aux[2] = {};
    float clock = 0.0f;
};
shade_state g_shade[k_render_contexts];
constexpr float k_big = FLT_MAX;

std::atomic<u32> g_frame_step{1};
std::atomic<u32> g_target_used{0};

shade_state& shade_of(const cgs_render_context* c) { return g_shade[c->index()]; }

s32 round_int(float v) { return static_cast<s32>(std::lround(v)); }

// A nominal rectangle in actual pixels, through the resolution table.
gs_scissor_record scaled(const gs_view_state& s, gs_scissor_record r) {
    const u32 nw = static_cast<u32>(round_int(s.target_size.x));
    const u32 nh = static_cast<u32>(round_int(s.target_size.y));
    const u32 key = gs_size_word(nw, nh);
    const u32 actual = gs_resolution_to_actual(key);
    if (actual != key && nw != 0 && nh != 0) {
        const float sx = static_cast<float>(actual & 0xFFFF) / static_cast<float>(nw);
        const float sy = static_cast<float>(actual >> 16) / static_cast<float>(nh);
        r.left = round_int(static_cast<float>(r.left) * sx);
        r.right = round_int(static_cast<float>(r.right) * sx);
        r.top = round_int(static_cast<float>(r.top) * sy);
        r.bottom = round_int(static_cast<float>(r.bottom) * sy);
    }
    return r;
}

gs_scissor_record whole_target(const gs_view_state& s) {
    return {0, 0, round_int(s.target_size.x), round_int(s.target_size.y)};
}

void screen_2d(cgs_render_context* c, float w, float h) {
    gs_view_state& s = gs_view_of(c);
    float width;
    float height;
    float x = -1.0f;
    if (w == 1280.0f && h == 720.0f) {
        const float a = gs_display_aspect();
        width = 1280.0f;
        if (a > 16.0f / 9.0f) {
            width = 720.0f * a;
            x = (width - 1280.0f) * 0.5f / width * 2.0f - 1.0f;
        }
        height = 720.0f;
    } else {
        width = s.nominal_size.x;
        height = s.nominal_size.y;
    }
    gs_write_vs_register(c, 58, {2.0f / width, -2.0f / height, x, 1.0f});
}

vec4 colour(u32 packed) {
    u8 b[4];
    std::memcpy(b, &packed, 4);
    return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
}

vec4 mul(const vec4& a, const vec4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }

void material(cgs_render_context* c, const gs_material_colour& m) {
    const shade_state& sh = shade_of(c);
    const float h0 = gs_half_to_float(m.h0);
    const float h1 = gs_half_to_float(m.h1);
    const vec4 a = colour(m.a);
    const vec4 b = mul(sh.multiplier, colour(m.b));
    gs_write_vs_register(c, 16, b);
    gs_write_ps_register(c, 16, b);
    const vec4 r17{a.x * h1, a.y * h1, a.z * h1, h0};
    gs_write_vs_register(c, 17, r17);
    gs_write_ps_register(c, 17, r17);
    gs_write_ps_register(c, 18, mul(colour(m.c), sh.second_multiplier));
}

}  // namespace

// ---------------------------------------------------------------- resolutions

bool gs_add_resolution_pair(u32 nw, u32 nh, u32 aw, u32 ah) {
    if (g_pair_count >= k_resolution_pairs) {
        return false;
    }
    g_pairs[g_pair_count++] = {gs_size_word(nw, nh), gs_size_word(aw, ah)};
    return true;
}
void gs_clear_resolution_pairs() { g_pair_count = 0; }
u32 gs_resolution_to_actual(u32 word) {
    for (u32 i = 0; i < g_pair_count; ++i) {
        if (g_pairs[i].nominal == word) {
            return g_pairs[i].actual;
        }
    }
    return word;
}
u32 gs_resolution_to_nominal(u32 word) {
    for (u32 i = 0; i < g_pair_count; ++i) {
        if (g_pairs[i].actual == word) {
            return g_pairs[i].nominal;
        }
    }
    return word;
}

float gs_display_aspect() {
    const float w = std::max(g_render_system->render_size[0], 800.0f);
    const float h = std::max(g_render_system->render_size[1], 600.0f);
    return w / h;
}

gs_display_margins_source gs_set_display_margins_source(gs_display_margins_source source) {
    return g_margins.exchange(source);
}

// ---------------------------------------------------------------- viewport

void gs_record_viewport(const gs_scissor_record& r) {
    gs_set_viewport(gs_viewport_record{static_cast<float>(r.left), static_cast<float>(r.top),
                                       static_cast<float>(r.right - r.left),
                                       static_cast<float>(r.bottom - r.top)});
}
void gs_record_scissor(const gs_scissor_record& r) { gs_set_scissor(r); }

void gs_set_viewport(const gs_scissor_record* rect, float dx, float dy) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    gs_view_state& s = gs_view_of(c);
    const gs_scissor_record nominal = rect != nullptr ? *rect : whole_target(s);
    const float nw = static_cast<float>(nominal.right - nominal.left);
    const float nh = static_cast<float>(nominal.bottom - nominal.top);
    const gs_scissor_record r = scaled(s, nominal);
    gs_record_viewport(r);
    const float w = static_cast<float>(r.right - r.left);
    const float h = static_cast<float>(r.bottom - r.top);
    s.viewport_size = {w, h, 1.0f / w, 1.0f / h};
    s.origin = {static_cast<float>(r.left), static_cast<float>(r.top), 0.0f, 0.0f};
    s.offset = {2.0f * dx / w, -2.0f * dy / h, 0.0f, 0.0f};
    s.nominal_size = {nw, nh, 1.0f / nw, 1.0f / nh};
    if (nw == 1280.0f && nh == 720.0f) {
        screen_2d(c, nw, nh);
    } else {
        gs_write_vs_register(c, 58, {2.0f / nw, -2.0f / nh, -1.0f, 1.0f});
    }
    gs_update_effective_projection();
}

void gs_set_scissor(const gs_scissor_record* rect, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    gs_view_state& s = gs_view_of(c);
    const s32 mw = round_int(std::max(g_render_system->render_size[0], 800.0f));
    const s32 mh = round_int(std::max(g_render_system->render_size[1], 600.0f));
    const gs_scissor_record whole = whole_target(s);
    const bool full = rect != nullptr ? rect->left == 0 && rect->top == 0 && rect->right == mw &&
                                            rect->bottom == mh
                                      : mw == whole.right && mh == whole.bottom;
    gs_display_margins m;
    const gs_display_margins_source source = g_margins.load();
    const bool reported = source != nullptr && source(m);
    gs_scissor_record r = rect != nullptr ? *rect : whole;
    if (reported && ((m.fixed_aspect && (flags & 0x2) != 0 && full) || (flags & 0x8) != 0)) {
        float mx = m.x;
        float my = m.y;
        if ((flags & 0x4) != 0 && m.render_scale < 100) {
            mx *= static_cast<float>(m.render_scale) / 100.0f;
            my *= static_cast<float>(m.render_scale) / 100.0f;
        }
        r = {round_int(mx), round_int(my), whole.right - round_int(mx),
             whole.bottom - round_int(my)};
    }
    r = scaled(s, r);
    std::memcpy(s.scissor, &r, sizeof r);
    gs_record_scissor(r);
}

void gs_set_screen_2d(float w, float h) {
    if (cgs_render_context* c = gs_current_context()) {
        screen_2d(c, w, h);
    }
}

vec4 gs_normalized_to_layout(const vec4& p, u32 flag) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    const gs_view_state& s = gs_view_of(c);
    const float sx = p.z / s.viewport_size.x;
    const float sy = p.w / s.viewport_size.y;
    if (flag != 0) {
        return {p.x * s.target_size.x, p.y * s.target_size.y, sx, sy};
    }
    const float a = std::max(gs_display_aspect(), 16.0f / 9.0f);
    return {640.0f - 360.0f * a + 720.0f * a * p.x, 720.0f * p.y, sx, sy};
}

vec4 gs_viewport_to_normalized(const vec4& p) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    const gs_view_state& s = gs_view_of(c);
    return {(p.x - s.origin.x) * s.nominal_size.z, (p.y - s.origin.y) * s.nominal_size.w, 0.0f,
            0.0f};
}

vec4 gs_rect_lerp(const vec4& uv, const vec4& rect) {
    return {rect.x + uv.x * (rect.z - rect.x), rect.y + uv.y * (rect.w - rect.y), 0.0f, 0.0f};
}

// ---------------------------------------------------------------- shading constants

float gs_half_to_float(u16 h) {
    if ((h & 0x7FFF) == 0) {
        return 0.0f;
    }
    const u32 bits =
        u32{h & 0x8000u} << 16 | (u32{(h >> 10) & 0x1Fu} + 112) << 23 | u32{h & 0x3FFu} << 13;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void gs_set_material_color(const gs_material_colour& m) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || std::memcmp(c->material_colour, &m, 16) == 0) {
        return;
    }
    std::memcpy(c->material_colour, &m, 16);
    material(c, m);
}

void gs_set_material_color_masked(const gs_material_colour& m, u32 mask_index) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    gs_material_colour masked = m;
    u64 tail;
    std::memcpy(&tail, reinterpret_cast<const u8*>(&m) + 8, 8);
    tail &= shade_of(c).masks[mask_index & 1];
    std::memcpy(reinterpret_cast<u8*>(&masked) + 8, &tail, 8);
    if (std::memcmp(c->material_colour, &masked, 16) == 0) {
        return;
    }
    std::memcpy(c->material_colour, &masked, 16);
    material(c, masked);
}

void gs_set_color_mask(u32 index, u64 mask) {
    if (cgs_render_context* c = gs_current_context()) {
        shade_of(c).masks[index & 1] = mask;
    }
}

void gs_set_second_multiplier(const vec4& v) {
    if (cgs_render_context* c = gs_current_context()) {
        shade_of(c).second_multiplier = v;
    }
}

void gs_set_global_alpha(float alpha) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    float& w = shade_of(c).multiplier.w;
    if (alpha != w || std::isnan(alpha) || std::isnan(w)) {
        w = alpha;
        c->material_colour[0] = c->material_colour[1] = 0;
    }
}

void gs_set_ambient_color(u32 rgb) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    shade_state& sh = shade_of(c);
    if (sh.ambient_set && sh.ambient == rgb) {
        return;
    }
    sh.ambient = rgb;
    sh.ambient_set = true;
    vec4 v = colour(rgb);
    v.w = 0.0f;
    gs_write_vs_register(c, 19, v);
    gs_write_ps_register(c, 19, v);
}

void gs_set_pixel_constant_58(const vec4& v) {
    if (cgs_render_context* c = gs_current_context()) {
        gs_write_ps_register(c, 58, v);
    }
}

void gs_set_aux_matrices(const mat4& a, const mat4& b) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    shade_state& sh = shade_of(c);
    if (std::memcmp(&sh.aux[0], &a, sizeof a) != 0) {
        sh.aux[0] = a;
        gs_write_vs_matrix(c, 72, a);
    }
    if (std::memcmp(&sh.aux[1], &b, sizeof b) != 0) {
        sh.aux[1] = b;
        for (u32 i = 0; i < 4; ++i) {
            gs_write_ps_register(c, 72 + i, b.row[i]);
        }
    }
}

void gs_advance_time(float delta) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    float& t = shade_of(c).clock;
    t += delta;
    if (t >= k_clock_wrap) {
        t = 0.0f;
    }
    gs_write_vs_register(c, 59, {t, t, t, t});
}

float gs_set_time(float value) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return 0.0f;
    }
    float& t = shade_of(c).clock;
    const float previous = t;
    t = std::clamp(value, 0.0f, k_clock_wrap);
    return previous;
}

void gs_reset_time() {
    if (cgs_render_context* c = gs_current_context()) {
        shade_of(c).clock = 0.0f;
    }
}

float gs_time() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? shade_of(c).clock : 0.0f;
}

u32 gs_set_frame_step(u32 frames) { return g_frame_step.exchange(std::clamp(frames, 1u, 10u)); }

void gs_mark_target_used() {
    if (g_target_used.load(std::memory_order_relaxed) == 0) {
        g_target_used.store(1, std::memory_order_relaxed);
    }
}
void gs_clear_target_used() { g_target_used.store(0, std::memory_order_relaxed); }
bool gs_target_used() { return g_target_used.load(std::memory_order_relaxed) != 0; }

u32 gs_any_negative4(s32 a, s32 b, s32 c, s32 d) { return (a | b | c | d) < 0 ? 1 : 0; }

void gs_reset_shading_constants() {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    c->invalidate();
    std::memset(c->material_colour, 0, sizeof c->material_colour);
    shade_state& sh = shade_of(c);
    sh.multiplier = {1.0f, 1.0f, 1.0f, 1.0f};
    for (mat4& m : sh.aux) {
        for (vec4& r : m.row) {
            r = {k_big, k_big, k_big, k_big};
        }
    }
    c->triple[0] = c->triple[1] = 0;
    // The lighting block holds what the light and scattering setters stored:
    // it goes back over whatever was written into those vertex registers
    // since (the invalidation above sends them), and the fog mode is applied
    // anew on the cleared option words.
    cgs_render_context::lighting_block& l = c->lighting;
    std::memcpy(c->vs_constants + k_reg_light_colour * 16, l.light_colours, sizeof l.light_colours);
    std::memcpy(c->vs_constants + k_reg_light_vector * 16, l.light_vectors, sizeof l.light_vectors);
    std::memcpy(c->vs_constants + k_reg_scattering * 16, l.scattering, sizeof l.scattering);
    const u32 fog_mode = l.fog_mode;
    l.fog_mode = ~u32{0};
    gs_set_fog_mode(fog_mode);
}

void gs_reset_all_state() {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    gs_reset_state();
    gs_reset_shading_constants();
    if (c->vertex_buffer != nullptr) {
        c->vertex_buffer = nullptr;
        c->dirty |= k_dirty_vertex_buffer;
    }
    if (c->instance_buffer != nullptr) {
        c->instance_buffer = nullptr;
        c->dirty |= k_dirty_instance_buffer;
    }
    if (c->index_buffer != nullptr) {
        c->index_buffer = nullptr;
        c->dirty |= k_dirty_index_buffer;
    }
    // The next matrix set is never skipped as equal.
    gs_view_state& s = gs_view_of(c);
    const u32 ones = ~u32{0};
    for (mat4* m : {&s.view, &s.view_t, &s.projection, &s.projection_eff, &s.projection_eff_t,
                    &s.view_projection, &s.view_projection_t, &s.world, &s.world_t}) {
        std::memcpy(&m->row[0].x, &ones, 4);
    }
}

}  // namespace vmk
