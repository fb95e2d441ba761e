#include "src/ui/sprite_2d.h"

#include <emmintrin.h>

#include <cstring>

#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "src/ui/shader_word_2d.h"

namespace ui {
namespace {

prompt_glyph_lookup g_glyph_lookup = nullptr;
input_context_source g_input_context = nullptr;

// Fallback cells by pad code 0-24: texture and (uLeft, vTop, uRight, vBottom).
struct fallback_cell {
    vmk::s32 texture;
    float uv[4];
};
constexpr fallback_cell cell(float u, float v) {
    return {k_tex_icon_button, {u, v, u + 0.25f, v + 0.25f}};
}
constexpr fallback_cell k_fallback[25] = {
    cell(0, 0),
    cell(0.25f, 0),
    cell(0.5f, 0),
    cell(0.75f, 0),
    cell(0, 0.25f),
    cell(0.25f, 0.25f),
    cell(0.5f, 0.25f),
    cell(0.75f, 0.25f),
    cell(0, 0.5f),
    cell(0.25f, 0.5f),
    cell(0.5f, 0.5f),
    cell(0, 0),
    cell(0.75f, 0),
    {k_tex_icon_button_cross, {0, 0.328125f, 0.1640625f, 0.5f}},
    {k_tex_icon_button_cross, {0.1640625f, 0.1640625f, 0.328125f, 0.328125f}},
    cell(0.5f, 0.5f),
    cell(0.75f, 0.5f),
    cell(0, 0),
    cell(0, 0),
    cell(0.5f, 0.75f),
    cell(0, 0),
    cell(0, 0),
    cell(0, 0),
    cell(0, 0),
    cell(0, 0)};

// Corner mask bit of each stored corner (top-left, bottom-left,
// bottom-right, top-right).
constexpr vmk::u32 k_corner_bits[4] = {1, 2, 8, 4};

// Blend state of each blend mode for an immediate draw.
constexpr vmk::u32 k_immediate_blend[4] = {1, 2, 0, 5};

}  // namespace

void set_prompt_glyph_sources(prompt_glyph_lookup lookup, input_context_source context) {
    g_glyph_lookup = lookup;
    g_input_context = context;
}

}  // namespace ui

CSprite2D::CSprite2D() : renderer_(CRenderer2D::Get()) {
    SetPosition(0.0f, 0.0f, 0xFFFF);
    SetAnchor(5);
    SetScale(1.0f, 1.0f);
    SetSize(16.0f, 16.0f);
    SetBlendMode(0);
    SetUV(0.0f, 0.0f, 1.0f, 1.0f);
    SetColor(0xFFFFFFFF);
    SetCornerColor(0xFFFFFFFF, 15);
    SetColor(0xFFFFFFFF);
    SetRotation(0);
    flags_ &= ~k_flag_shader;
    SetTexture(-1, 0);
    shader_ = -1;
}

CSprite2D::~CSprite2D() = default;

CSprite2D* CSprite2D::Create() { return new CSprite2D; }

void CSprite2D::Delete(CSprite2D* sprite) { delete sprite; }

void CSprite2D::Reset() {
    CRenderer2D* renderer = renderer_;
    *this = CSprite2D();
    renderer_ = renderer;
}

void CSprite2D::SetPosition(float x, float y, vmk::u16 priority) {
    x_ = x;
    y_ = y;
    priority_ = priority;
}

void CSprite2D::SetPriority(vmk::u16 priority) { priority_ = priority; }

void CSprite2D::SetPositionVec(const float* v) {
    if (v == nullptr) {
        SetPosition(0.0f, 0.0f, 0xFFFF);
        return;
    }
    SetPosition(v[0], v[1], static_cast<vmk::u16>(static_cast<vmk::s32>(v[2])));
}

void CSprite2D::SetScale(float scale_x, float scale_y) {
    scale_x_ = scale_x;
    scale_y_ = scale_y;
}

void CSprite2D::SetSize(float width, float height) {
    width_ = width;
    height_ = height;
}

void CSprite2D::SetUVRect(const float* uv) { SetUV(uv[0], uv[1], uv[2], uv[3]); }

void CSprite2D::SetUV(float u_left, float v_top, float u_right, float v_bottom) {
    uv_[0] = u_left;
    uv_[1] = v_top;
    uv_[2] = u_right;
    uv_[3] = v_bottom;
}

void CSprite2D::SetColor(vmk::u32 colour) {
    colour_ = colour;
    Recolour();
}

void CSprite2D::SetRGB(vmk::u32 colour) {
    colour_ = (colour_ & 0xFF000000u) | (colour & 0x00FFFFFFu);
    Recolour();
}

void CSprite2D::SetColorBytes(vmk::u8 alpha, vmk::u8 red, vmk::u8 green, vmk::u8 blue) {
    colour_ = vmk::u32{alpha} << 24 | vmk::u32{blue} << 16 | vmk::u32{green} << 8 | red;
    Recolour();
}

void CSprite2D::SetAlpha(vmk::u8 alpha) {
    colour_ = (colour_ & 0x00FFFFFFu) | vmk::u32{alpha} << 24;
    Recolour();
}

void CSprite2D::SetAlphaMasked(vmk::u8 alpha) {
    SetAlpha(static_cast<vmk::u8>(alpha & GetAlpha()));
}

void CSprite2D::SetCornerColor(vmk::u32 colour, vmk::u32 mask) {
    SetCornerColorBytes(static_cast<vmk::u8>(colour >> 24), static_cast<vmk::u8>(colour >> 16),
                        static_cast<vmk::u8>(colour >> 8), static_cast<vmk::u8>(colour), mask);
}

void CSprite2D::SetCornerColorBytes(vmk::u8 b3, vmk::u8 b2, vmk::u8 b1, vmk::u8 b0, vmk::u32 mask) {
    const vmk::u32 word = vmk::u32{b3} << 24 | vmk::u32{b2} << 16 | vmk::u32{b1} << 8 | b0;
    for (int i = 0; i < 4; ++i) {
        if (mask & ui::k_corner_bits[i]) {
            corners_[i] = word;
        }
    }
    Recolour();
}

void CSprite2D::Recolour() {
    for (int i = 0; i < 4; ++i) {
        drawn_[i] = MultiplyColour(corners_[i], colour_);
    }
}

void CSprite2D::SetRotation(vmk::s32 angle) {
    rotation_ = angle;
    // Kept with the angle: sprites are drawn far more often than turned.
    vmk::gs_sprite_sin_cos(static_cast<vmk::u32>(angle), &sine_, &cosine_);
}

void CSprite2D::SetAnchor(vmk::u32 anchor) { anchor_ = anchor; }

void CSprite2D::DrawImmediate() {
    vmk::gs_set_depth_state(3);
    vmk::gs_set_blend_index(ui::k_immediate_blend[flags_ & k_flag_blend_mask]);
    Submit(0, true);
}

float CSprite2D::GetWidth() { return width_; }

float CSprite2D::GetHeight() { return height_; }

void CSprite2D::SetShader(vmk::s32 index) {
    shader_ = index;
    if (index == -1) {
        flags_ &= ~k_flag_shader;
    } else {
        flags_ |= k_flag_shader;
    }
}

void CSprite2D::SetTexture(vmk::s32 id, vmk::s32 sub_index) {
    texture_ = id;
    texture_sub_ = sub_index;
}

void CSprite2D::SetTextureHandle(vmk::s32 texture) {
    flags_ |= k_flag_texture_handle;
    texture_ = texture;
    texture_sub_ = 0;
}

vmk::s32 CSprite2D::TextureHandleOf(vmk::s32 id) const {
    return renderer_ != nullptr ? renderer_->FindTexture(id) : -1;
}

[[gnu::always_inline]] inline void CSprite2D::PutCorners(vmk::u8* out) const {
    // Four lanes at once, each lane the same float operations in the same
    // order as a corner worked out alone: {x0, y0, x1, y1} are the anchor
    // span times the scaled size, then the reference point added.
    const __m128 size = _mm_mul_ps(_mm_setr_ps(width_, height_, width_, height_),
                                   _mm_setr_ps(scale_x_, scale_y_, scale_x_, scale_y_));
    const __m128 span = _mm_mul_ps(_mm_load_ps(ui::k_anchor_spans[anchor_ & 15].f), size);
    const __m128 at = _mm_setr_ps(x_, y_, x_, y_);
    __m128 xs;  // x of the corners in record order
    __m128 ys;
    if (rotation_ == 0) {
        const __m128 p = _mm_add_ps(at, span);
        xs = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 0, 0));
        ys = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 3, 3, 1));
    } else {
        // Turned about the reference point: x + cx c - cy s, y + cx s + cy c.
        const __m128 cx = _mm_shuffle_ps(span, span, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 cy = _mm_shuffle_ps(span, span, _MM_SHUFFLE(1, 3, 3, 1));
        const __m128 s = _mm_set1_ps(sine_);
        const __m128 c = _mm_set1_ps(cosine_);
        xs = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(x_), _mm_mul_ps(cx, c)), _mm_mul_ps(cy, s));
        ys = _mm_add_ps(_mm_add_ps(_mm_set1_ps(y_), _mm_mul_ps(cx, s)), _mm_mul_ps(cy, c));
    }
    // The colour words ride along as float lanes: only shuffled, never
    // computed with.
    const __m128 cs = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(drawn_)));
    // Interleaved to {x, y, colour} x 4 and written as three 16-byte stores.
    const __m128 xy01 = _mm_unpacklo_ps(xs, ys);  // x0 y0 x1 y1
    const __m128 cx01 = _mm_unpacklo_ps(cs, xs);  // c0 x0 c1 x1
    const __m128 xy23 = _mm_unpackhi_ps(xs, ys);  // x2 y2 x3 y3
    const __m128 y1c1 = _mm_shuffle_ps(xy01, cx01, _MM_SHUFFLE(2, 2, 3, 3));
    const __m128 c2x3 = _mm_shuffle_ps(cs, xs, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128 yc23 = _mm_unpackhi_ps(ys, cs);  // y2 c2 y3 c3
    _mm_storeu_ps(reinterpret_cast<float*>(out),
                  _mm_shuffle_ps(xy01, cx01, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(reinterpret_cast<float*>(out + 16),
                  _mm_shuffle_ps(y1c1, xy23, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(reinterpret_cast<float*>(out + 32),
                  _mm_shuffle_ps(c2x3, yc23, _MM_SHUFFLE(3, 2, 2, 0)));
}

vmk::gs_sprite_pos CSprite2D::BuildQuad() const {
    vmk::gs_sprite_pos pos;
    PutCorners(reinterpret_cast<vmk::u8*>(pos.corner));
    return pos;
}

[[gnu::always_inline]] inline void CSprite2D::Queue(vmk::u16 priority) const {
    const float* uv = uv_;
    float mirrored[4];
    if (anchor_ & 0x180) [[unlikely]] {
        std::memcpy(mirrored, uv_, sizeof mirrored);
        CRenderer2D::MirrorUV(mirrored, anchor_);
        uv = mirrored;
    }
    vmk::s32 texture = texture_;
    if ((flags_ & k_flag_texture_handle) == 0) {
        texture = renderer_ != nullptr ? renderer_->FindTexture(texture_) : -1;
    }
    const vmk::u32 word = ui::shader_word_2d(shader_, texture >= 0);
    ++ui::g_quads_2d;
    vmk::gs_sprite_batch_quad(
        word, static_cast<vmk::u32>(texture), uv, priority,
        CRenderer2D::QuadFlags(flags_ & k_flag_blend_mask, rotation_),
        [this](vmk::u8 * out) __attribute__((always_inline)) { PutCorners(out); });
}

void CSprite2D::Submit(vmk::u16 priority, bool immediate) const {
    if (!immediate) {
        Queue(priority);
        return;
    }
    const vmk::gs_sprite_pos corners = BuildQuad();
    ui::texture_record record;
    record.u_left = uv_[0];
    record.v_top = uv_[1];
    record.u_right = uv_[2];
    record.v_bottom = uv_[3];
    CRenderer2D::MirrorUV(&record.u_left, anchor_);
    if (flags_ & k_flag_texture_handle) {
        record.texture = texture_;
    } else {
        record.texture = renderer_ != nullptr ? renderer_->FindTexture(texture_) : -1;
    }
    const vmk::u32 flags = CRenderer2D::QuadFlags(flags_ & k_flag_blend_mask, rotation_);
    CRenderer2D::SubmitQuad(record, corners, priority, flags, true, shader_);
}

void CSprite2D::Draw() { Queue(priority_); }

void CSprite2D::SetFallbackGlyph(vmk::s32 code) {
    if (code < 0 || code > 24) {
        return;
    }
    const ui::fallback_cell& f = ui::k_fallback[code];
    SetTexture(f.texture, 0);
    SetUVRect(f.uv);
}

void CSprite2D::SetPromptGlyph(vmk::s32 code, vmk::s32 size, vmk::s32 context) {
    if (code < 0 || code > 24) {
        return;
    }
    const float h = GetHeight();
    ui::prompt_glyph glyph;
    if (ui::g_glyph_lookup != nullptr && ui::g_glyph_lookup(code, size, context, &glyph) &&
        glyph.height > 0.0f) {
        SetTextureHandle(glyph.texture);
        SetUV(glyph.u, glyph.v, glyph.u + glyph.width, glyph.v + glyph.height);
        SetSize(h * glyph.width / glyph.height, h);
        return;
    }
    SetFallbackGlyph(code);
}

void CSprite2D::SetPromptGlyphAuto(vmk::s32 code) {
    const vmk::s32 context = ui::g_input_context != nullptr ? ui::g_input_context() : 0;
    SetPromptGlyph(code, static_cast<vmk::s32>(GetHeight()), context);
}

void CSprite2D::SetPromptGlyphContext(vmk::s32 code, vmk::s32 context) {
    SetPromptGlyph(code, static_cast<vmk::s32>(GetHeight()), context);
}
