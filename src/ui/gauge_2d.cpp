#include "src/ui/gauge_2d.h"

#include <algorithm>

#include "engine/core/vec.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "src/action/action_draw.h"
#include "src/memory/alloc.h"

namespace {

constexpr int k_heap_ui = 2;

float clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// ---------------------------------------------------------------- bar pieces

CGaugePiece::CGaugePiece(vmk::u32 sprite_count, vmk::s32 first_texture, vmk::s32 last_texture)
    : sprites_(new CSprite2D[sprite_count]),
      count_(sprite_count),
      first_texture_(first_texture),
      last_texture_(last_texture) {
    for (vmk::u32 i = 0; i < count_; ++i) {
        sprites_[i].SetAnchor(0);
    }
}

CGaugePiece::~CGaugePiece() { delete[] sprites_; }

void CGaugePiece::SetTextures(vmk::s32 /*begin*/, vmk::s32 /*body*/, vmk::s32 /*end*/) {}

void CGaugePiece::SetPosition(float x, float y, vmk::u16 priority) {
    x_ = x;
    y_ = y;
    priority_ = priority;
}

void CGaugePiece::SetSize(float length, float cap) {
    length_ = length;
    cap_ = cap;
}

void CGaugePiece::Place(vmk::u32 index, float offset, float width, float u, vmk::u32 colour,
                        bool left) {
    CSprite2D& s = sprites_[index];
    s.SetPosition(left ? x_ - offset - width : x_ + offset, y_, priority_);
    s.SetSize(width, cap_);
    if (left) {
        s.SetUV(u, 0.0f, 0.0f, 1.0f);
    } else {
        s.SetUV(0.0f, 0.0f, u, 1.0f);
    }
    s.SetColor(colour);
    s.Draw();
}

CGaugeCapBar::CGaugeCapBar(vmk::u32 end_anchor) : CGaugePiece(2, -1, ui::k_tex_life_gauge_mask) {
    sprites_[1].SetTexture(ui::k_tex_life_gauge_mask, 0);
    sprites_[1].SetAnchor(end_anchor);
}

void CGaugeCapBar::Lay(vmk::u32 colour, bool left) {
    Place(0, 0.0f, length_ - cap_, 1.0f, colour, left);
    Place(1, length_ - cap_, cap_, 1.0f, colour, left);
}

CGaugeClipBar::CGaugeClipBar(vmk::s32 body_texture, vmk::s32 end_texture, vmk::u32 end_anchor)
    : CGaugePiece(2, body_texture, end_texture) {
    sprites_[0].SetTexture(body_texture, 0);
    sprites_[1].SetTexture(end_texture, 0);
    sprites_[1].SetAnchor(end_anchor);
}

void CGaugeClipBar::Lay(float total, vmk::u32 colour, bool left) {
    Place(0, 0.0f, std::min(std::max(length_, 0.0f), total - cap_), 1.0f, colour, left);
    const float short_of = total - length_;
    if (short_of < cap_) {
        const float k = cap_ != 0.0f ? clamp(1.0f - short_of / cap_, 0.0f, 1.0f) : 1.0f;
        Place(1, total - cap_, cap_ - short_of, k, colour, left);
    }
}

CGaugeCapsule::CGaugeCapsule()
    : CGaugePiece(3, ui::k_tex_life_gauge_mask, ui::k_tex_life_gauge_mask) {
    sprites_[0].SetTexture(ui::k_tex_life_gauge_mask, 0);
    sprites_[2].SetTexture(ui::k_tex_life_gauge_mask, 0);
    sprites_[2].SetAnchor(0x180);
}

void CGaugeCapsule::Lay(vmk::u32 colour, bool left) {
    Place(0, 0.0f, cap_, 1.0f, colour, left);
    Place(1, cap_, length_ - 2 * cap_, 1.0f, colour, left);
    Place(2, length_ - cap_, cap_, 1.0f, colour, left);
}

CGaugeFillBar::CGaugeFillBar() : CGaugePiece(3, ui::k_tex_heat_begin, ui::k_tex_heat_end) {
    SetTextures(ui::k_tex_heat_begin, ui::k_tex_heat, ui::k_tex_heat_end);
}

void CGaugeFillBar::SetTextures(vmk::s32 begin, vmk::s32 body, vmk::s32 end) {
    sprites_[0].SetTexture(begin, 0);
    sprites_[1].SetTexture(body, 0);
    sprites_[2].SetTexture(end, 0);
}

void CGaugeFillBar::Lay(float fill, float total, vmk::u32 colour, bool left) {
    const float f = clamp(fill, 0.0f, cap_);
    const float e = clamp(fill - cap_, 0.0f, total - 2 * cap_);
    const float g = clamp(fill - total + cap_, 0.0f, cap_);
    if (f > 0.0f) {
        Place(0, 0.0f, f, f / cap_, colour, left);
    }
    if (e > 0.0f) {
        Place(1, cap_, e, 1.0f, colour, left);
    }
    if (g > 0.0f) {
        Place(2, total - cap_, g, g / cap_, colour, left);
    }
}

// ---------------------------------------------------------------- ring gauge

CRingGauge::CRingGauge() {
    mem_heap_scope heap(k_heap_ui);
    sprite_ = new CSprite2D;
    sprite_->SetPosition(0.0f, 0.0f, 0);
    sprite_->SetAnchor(8);
    sprite_->SetRotation(0);
    sprite_->SetShader(k_shader_range);
    sprite_->SetTexture(ui::k_tex_ring_single, 0);
}

CRingGauge::~CRingGauge() { delete sprite_; }

void CRingGauge::SetTexture(vmk::s32 id) {
    texture_ = id;
    sprite_->SetTexture(id, 0);
    texture_set_ = 1;
}

void CRingGauge::Draw(bool immediate, vmk::s32 variant) {
    vmk::s32 id = ui::k_tex_ring_range;
    if (variant == 1) {
        id = ui::k_tex_ring_single;
        sprite_->SetShader(k_shader_single);
    }
    if (const CRenderer2D* r = CRenderer2D::Get(); r != nullptr) {
        if (const vmk::s32 texture = r->FindTexture(id); texture >= 0) {
            vmk::gs_set_texture_filter(texture, 1);
        }
    }
    sprite_->SetTexture(id, 0);
    constexpr float k_degree = 0.017453292f;
    constexpr float k_half_turn = 3.1415927f;
    values_[0] = start_ * 360.0f * k_degree - k_half_turn;
    values_[1] = static_cast<float>(alpha_) / 255.0f;
    values_[2] = end_ * 360.0f * k_degree - k_half_turn;
    vmk::gs_set_pixel_constant_58({values_[0], values_[1], values_[2], 0.0f});
    if (immediate) {
        sprite_->DrawImmediate();
    } else {
        sprite_->Draw();
    }
}

void CRingGaugeWidget::SetPosition(float x, float y, vmk::u16 priority) {
    x_ = x;
    y_ = y;
    gauge_.SetPosition(x, y, priority);
}

void CRingGaugeWidget::DrawRange() { Queue(start_, 0); }

void CRingGaugeWidget::DrawSingle() { Queue(end_, 1); }

void CRingGaugeWidget::Queue(float start, vmk::s32 variant) {
    gauge_.SetColor(static_cast<vmk::u32>(alpha_) << 24 | 0xFFFFFFu);
    gauge_.alpha_ = alpha_;
    gauge_.start_ = start;
    gauge_.end_ = end_;
    gauge_.Draw(false, variant);
}

// ---------------------------------------------------------------- tinted gauge

namespace ui {
namespace {

vmk::u32 g_gauge_program = 0;

// The pixel registers the gauge program reads its four constants from.
constexpr vmk::u32 k_gauge_registers = 60;

// Colour writes of target 0 limited to `mask` (D3D bits: 1 red, 2 green,
// 4 blue, 8 alpha): the high nibble of the blend key's first byte.
void set_write_mask(vmk::cgs_render_context* c, vmk::u32 mask) {
    const vmk::u64 key = (c->blend_key & ~vmk::u64{0xF0}) | vmk::u64{mask & 0xF} << 4;
    if (key != c->blend_key) {
        c->blend_key = key;
        c->dirty |= vmk::k_dirty_blend;
    }
}

void set_programs(vmk::cgs_render_context* c, vmk::u32 pixel_word) {
    c->vertex_program = static_cast<vmk::u16>(vmk::gs_system_program_words().vertex[0]);
    c->pixel_program = static_cast<vmk::u16>(pixel_word >> 16);
    c->input_layout = nullptr;
    c->dirty |=
        vmk::k_dirty_vertex_program | vmk::k_dirty_input_layout | vmk::k_dirty_pixel_program;
}

void quad(vmk::s32 texture, float x, float y, float w, float h, float u, vmk::u32 colour) {
    vmk::gs_sprite sprite;
    sprite.texture = static_cast<vmk::u32>(texture);
    sprite.width = w;
    sprite.height = h;
    sprite.u1 = u;
    sprite.v1 = 1.0f;
    vmk::gs_draw_sprite(sprite, vmk::gs_sprite_at(x, y, colour), 0.0f, 0);
}

}  // namespace

void set_gauge_program(vmk::u32 pixel_word) { g_gauge_program = pixel_word; }

void draw_tinted_gauge(float x, float y, float scale_x, float scale_y, vmk::s32 texture,
                       vmk::u32 colour, float fill, float fill_uv) {
    vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr || texture < 0) {
        return;
    }
    const float w = static_cast<float>(vmk::gs_texture_width(texture)) * scale_x;
    const float h = static_cast<float>(vmk::gs_texture_height(texture)) * scale_y;
    const vmk::u32 textured = vmk::gs_system_program_words().pixel[0];
    vmk::gs_set_depth_state(3);
    vmk::gs_set_blend_index(1);
    set_programs(c, textured);
    vmk::gs_set_texture_address(texture, 0, 0, -1);
    vmk::gs_set_screen_2d(1280.0f, 720.0f);
    // Pass 1: the whole texture.
    quad(texture, x, y, w, h, 1.0f, 0xFFFFFFFF);
    // Pass 2: the filled part through the gauge program.
    vmk::gs_write_ps_register(c, k_gauge_registers, {1.0f, 0.0f, 0.0f, 0.0f});
    vmk::gs_write_ps_register(c, k_gauge_registers + 1, {1.0f, 0.0f, 0.0f, 0.0f});
    vmk::gs_write_ps_register(c, k_gauge_registers + 2, {1.0f, 0.0f, 0.0f, 0.0f});
    vmk::gs_write_ps_register(c, k_gauge_registers + 3, {-1.0f, 0.0f, 0.0f, 0.0f});
    set_programs(c, g_gauge_program != 0 ? g_gauge_program : textured);
    quad(texture, x, y, w * fill, h, fill * fill_uv, 0xFFFFFFFF);
    // Pass 3: the inverted colour over it, alpha untouched.
    vmk::gs_set_blend_index(5);
    set_programs(c, textured);
    set_write_mask(c, 0x7);
    quad(texture, x, y, w * fill, h, fill * fill_uv, 0xFF000000u | (~colour & 0x00FFFFFFu));
    set_write_mask(c, 0xF);
    vmk::gs_set_screen_2d(0.0f, 0.0f);
}

}  // namespace ui

// ---------------------------------------------------------------- empty draw

CActionEmptyDraw::CActionEmptyDraw(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                                   vmk::s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {}

CActionEmptyDraw::~CActionEmptyDraw() = default;

void CActionEmptyDraw::ExecAfterCamera() {
    if (m_step == 7) {
        m_step = 8;
        RequestDelete();
    }
}

void CActionEmptyDraw::Draw(vmk::s32 /*pass*/, CDrawEntry* /*entry*/) {}

void CActionEmptyDraw::SetupDraw() { new CDrawEntry(this, nullptr, k_pass_mask, 1); }
