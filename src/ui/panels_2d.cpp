#include "src/ui/panels_2d.h"

#include <algorithm>

#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "src/action/action_manager.h"
#include "src/memory/alloc.h"

namespace {

constexpr int k_heap_ui = 2;

// Anchor words of the nine pieces: one corner and one edge texture serve
// every side through the mirror bits.
constexpr vmk::u32 k_piece_anchor[9] = {0, 0, 0x100, 0, 0, 0x100, 0x80, 0x80, 0x180};

vmk::u32 with_alpha(vmk::u32 colour, vmk::u32 alpha) {
    return (colour & 0x00FFFFFFu) | alpha << 24;
}

}  // namespace

// ---------------------------------------------------------------- panel base

CUIPanelBase::~CUIPanelBase() = default;
void CUIPanelBase::SetAnchor(vmk::u32 anchor) { anchor_ = anchor; }
void CUIPanelBase::SetSize(float width, float height) {
    width_ = width;
    height_ = height;
}
void CUIPanelBase::SetBorder(float width, float height) {
    border_width_ = width;
    border_height_ = height;
}
void CUIPanelBase::SetColor(vmk::u32 colour) { colour_ = colour; }
void CUIPanelBase::SetAlpha(float alpha) { alpha_ = alpha; }
CUIRectPanel* CUIPanelBase::GetLayer(vmk::s32 /*index*/) { return nullptr; }
void CUIPanelBase::Draw() {}
void CUIPanelBase::DrawImmediate() {}
void CUIPanelBase::SetPosition(float x, float y, vmk::u16 priority) {
    x_ = x;
    y_ = y;
    priority_ = priority;
}

// ---------------------------------------------------------------- rectangle panel

CUIRectPanel::CUIRectPanel() {
    mem_heap_scope heap(k_heap_ui);
    for (CSprite2D*& s : sprites_) {
        s = new CSprite2D;
    }
}

CUIRectPanel::~CUIRectPanel() {
    for (CSprite2D* s : sprites_) {
        delete s;
    }
}

vmk::u32 CUIRectPanel::DrawColour() const {
    const float scaled = 255.0f * alpha_;
    const vmk::u32 factor =
        scaled <= 0.0f ? 0u : std::min(255u, static_cast<vmk::u32>(static_cast<vmk::s32>(scaled)));
    const vmk::u32 alpha = colour_ >> 24;
    return with_alpha(colour_, (alpha * factor + 127) / 255);
}

void CUIRectPanel::Layout() {
    vmk::gs_corner at[4];
    CRenderer2D::AnchorCorners(at, width_, height_, anchor_);
    const float x0 = x_ + at[0].x;
    const float y0 = y_ + at[0].y;
    const float bw = border_width_;
    const float bh = border_height_;
    const float half = static_cast<float>(middle_extra_ / 2);  // towards zero
    const float middle = height_ - 2 * bh + static_cast<float>(middle_extra_);
    const float inner = width_ - 2 * bw;
    const float xs[3] = {x0, x0 + bw, x0 + width_ - bw};
    const float ys[3] = {y0, y0 + bh - half, y0 + height_ - bh};
    const float ws[3] = {bw, inner, bw};
    const float hs[3] = {bh, middle, bh};
    const vmk::u32 colour = DrawColour();
    for (int k = 0; k < 9; ++k) {
        CSprite2D* s = sprites_[k];
        const int column = k / 3;
        const int row = k % 3;
        s->SetPosition(xs[column], ys[row], priority_);
        s->SetSize(ws[column], hs[row]);
        s->SetAnchor(k_piece_anchor[k]);
        s->SetColor(colour);
    }
    if (hollow_ != 0) {
        sprites_[4]->SetColor(0);
    }
}

void CUIRectPanel::Draw() {
    Layout();
    for (CSprite2D* s : sprites_) {
        s->Draw();
    }
}

void CUIRectPanel::DrawImmediate() {
    Layout();
    for (CSprite2D* s : sprites_) {
        s->DrawImmediate();
    }
}

// ---------------------------------------------------------------- gradient panel

CUIGradientPanel::CUIGradientPanel(vmk::s32 animated) {
    SetSize(100.0f, 20.0f);
    SetBorder(60.0f, 0.0f);
    SetColor(0xFF69645A);
    sprites_[1]->SetCornerColor(0x00000000, 3);
    sprites_[1]->SetCornerColor(0xC0000000, 12);
    sprites_[4]->SetCornerColor(0xC0000000, 15);
    sprites_[7]->SetCornerColor(0xC0000000, 3);
    sprites_[7]->SetCornerColor(0x00000000, 12);
    animated_ = animated;
    fast_ = 0;
}

CUIGradientPanel::~CUIGradientPanel() = default;

void CUIGradientPanel::SetRowColour(int first, vmk::u32 colour) {
    const vmk::u32 clear = colour & 0x00FFFFFFu;
    sprites_[first]->SetCornerColor(clear, 3);  // left end: fades in
    sprites_[first]->SetCornerColor(colour, 12);
    sprites_[first + 3]->SetCornerColor(colour, 15);
    sprites_[first + 6]->SetCornerColor(colour, 3);
    sprites_[first + 6]->SetCornerColor(clear, 12);  // right end: fades out
}

void CUIGradientPanel::SetColor(vmk::u32 colour) {
    SetRowColour(0, colour);
    SetRowColour(2, colour);
}

void CUIGradientPanel::SetMiddleColor(vmk::u32 colour) { SetRowColour(1, colour); }

float CUIGradientPanel::CursorLook(vmk::s32 fps, vmk::u32 frame) {
    if (animated_ == 0) {
        SetColor(0xFFC8F040);
        SetMiddleColor(0x40C8F040);
        return alpha_ * 0.5f;
    }
    // A half period of at least one frame, so a low frame rate never divides
    // by zero.
    const vmk::s32 d = std::max<vmk::s32>(1, fast_ != 0 ? fps / 7 : fps / 2);
    const vmk::s32 p = static_cast<vmk::s32>(frame % static_cast<vmk::u32>(2 * d));
    const float t = static_cast<float>(p < d ? p : 2 * d - p) / static_cast<float>(d);
    float alpha;
    vmk::u32 middle;
    if (fast_ != 0) {
        alpha = alpha_ * 0.80078125f;
        middle = static_cast<vmk::u32>(t * 96.0f + 109.0f);
    } else {
        alpha = alpha_ * (t * 64.0f + 141.0f) / 256.0f;
        middle = static_cast<vmk::u32>(t * 32.0f + 173.0f);
    }
    SetColor(0xFF969623);
    SetMiddleColor(middle << 24 | 0x969623u);
    return alpha;
}

namespace {
template <class F>
void with_cursor_look(CUIGradientPanel& panel, F draw) {
    const CActionManager* m = CActionManager::Get();
    const float kept = panel.alpha_;
    panel.alpha_ =
        panel.CursorLook(m != nullptr ? m->m_fps : 60, m != nullptr ? m->m_all_frames : 0);
    draw();
    panel.alpha_ = kept;
}
}  // namespace

void CUIGradientPanel::Draw() {
    with_cursor_look(*this, [this] { CUIRectPanel::Draw(); });
}

void CUIGradientPanel::DrawImmediate() {
    with_cursor_look(*this, [this] { CUIRectPanel::DrawImmediate(); });
}

// ---------------------------------------------------------------- box window

namespace {

void set_up_textures(CUIRectPanel& panel, vmk::s32 corner, vmk::s32 vertical, vmk::s32 horizontal) {
    for (int k : {0, 2, 6, 8}) {
        panel.sprites_[k]->SetTexture(corner, 0);
    }
    panel.sprites_[1]->SetTexture(vertical, 0);
    panel.sprites_[7]->SetTexture(vertical, 0);
    panel.sprites_[3]->SetTexture(horizontal, 0);
    panel.sprites_[5]->SetTexture(horizontal, 0);
    panel.sprites_[4]->SetTexture(-1, 0);
}

constexpr vmk::s32 k_tex_back_vertical = 9;     // popup02e
constexpr vmk::s32 k_tex_back_horizontal = 7;   // popup02d
constexpr vmk::s32 k_tex_front_vertical = 8;    // popup01e
constexpr vmk::s32 k_tex_front_horizontal = 6;  // popup01d

}  // namespace

CUIBoxWindow::CUIBoxWindow(vmk::s32 front_corner_texture, vmk::s32 back_corner_texture,
                           vmk::s32 textured)
    : textured_(textured) {
    mem_heap_scope heap(k_heap_ui);
    layers_[0] = new CUIRectPanel;
    layers_[0]->SetColor(0xCD000000);
    if (textured != 0) {
        set_up_textures(*layers_[0], back_corner_texture, k_tex_back_vertical,
                        k_tex_back_horizontal);
        layers_[1] = new CUIRectPanel;
        layers_[1]->hollow_ = 1;
        layers_[1]->SetColor(GetFrontColor());
        set_up_textures(*layers_[1], front_corner_texture, k_tex_front_vertical,
                        k_tex_front_horizontal);
        return;
    }
    // One layer whose middle row fades out to both sides; the top-left piece
    // has alpha 0 and does not show.
    CSprite2D** s = layers_[0]->sprites_;
    s[0]->SetCornerColor(0x000000FF, 15);
    s[1]->SetCornerColor(0xFF000000, 12);
    s[1]->SetCornerColor(0x00000000, 3);
    s[7]->SetCornerColor(0xFF000000, 3);
    s[7]->SetCornerColor(0x00000000, 12);
}

CUIBoxWindow::~CUIBoxWindow() {
    delete layers_[0];
    delete layers_[1];
}

CUIBoxWindow* CUIBoxWindow::Create(vmk::s32 front_corner_texture, vmk::s32 back_corner_texture,
                                   vmk::s32 textured) {
    return new CUIBoxWindow(front_corner_texture, back_corner_texture, textured);
}

void CUIBoxWindow::SetAnchor(vmk::u32 anchor) {
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->SetAnchor(anchor);
        }
    }
}
void CUIBoxWindow::SetSize(float width, float height) {
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->SetSize(width, height);
        }
    }
}
void CUIBoxWindow::SetBorder(float width, float height) {
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->SetBorder(width, height);
        }
    }
}
void CUIBoxWindow::SetColor(vmk::u32 colour) {
    if (layers_[1] != nullptr) {
        layers_[1]->SetColor(colour);
    }
}
void CUIBoxWindow::SetAlpha(float alpha) {
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->SetAlpha(alpha);
        }
    }
}
CUIRectPanel* CUIBoxWindow::GetLayer(vmk::s32 index) {
    return index == 0 || index == 1 ? layers_[index] : nullptr;
}
void CUIBoxWindow::Draw() {
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->Draw();
        }
    }
}
void CUIBoxWindow::DrawImmediate() {
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->DrawImmediate();
        }
    }
}
void CUIBoxWindow::SetPosition(float x, float y, vmk::u16 priority) {
    CUIPanelBase::SetPosition(x, y, priority);
    for (CUIRectPanel* l : layers_) {
        if (l != nullptr) {
            l->SetPosition(x, y, priority);
        }
    }
}

// ---------------------------------------------------------------- polygon

CPolygon2D::CPolygon2D() {
    record_.u_left = 0.0f;
    record_.v_top = 0.0f;
    record_.u_right = 1.0f;
    record_.v_bottom = 0.0f;
    corners_[0] = {0.0f, 0.0f, 0xFFFFFFFF};
    corners_[1] = {0.0f, 1.0f, 0xFFFFFFFF};
    corners_[2] = {1.0f, 0.0f, 0xFFFFFFFF};
    corners_[3] = {1.0f, 0.0f, 0xFFFFFFFF};
}

CPolygon2D::~CPolygon2D() = default;

void CPolygon2D::SetVertex(vmk::u8 index, float x, float y, vmk::u16 priority) {
    priority_ = priority;
    if (index > 3) {
        return;
    }
    corners_[index].x = x;
    corners_[index].y = y;
    if (index == 2) {
        corners_[3].x = x;
        corners_[3].y = y;
    }
}

void CPolygon2D::SetColor(vmk::u32 colour) {
    for (ui::quad_corner& c : corners_) {
        c.colour = colour;
    }
}

void CPolygon2D::Draw() const {
    vmk::gs_sprite_pos pos;
    for (int i = 0; i < 4; ++i) {
        pos.corner[i] = {corners_[i].x, corners_[i].y, corners_[i].colour};
    }
    CRenderer2D::SubmitQuad(record_, pos, priority_,
                            CRenderer2D::QuadFlags(static_cast<vmk::u32>(blend_), 0), false, -1);
}

// ---------------------------------------------------------------- bars

namespace ui {
namespace {

// An untextured axis-aligned quad (x0, y0)-(x1, y1) in one colour.
void flat_quad(float x0, float y0, float x1, float y1, vmk::u32 colour, vmk::u16 priority,
               bool immediate) {
    const vmk::gs_sprite_pos corners = {
        {{x0, y0, colour}, {x0, y1, colour}, {x1, y1, colour}, {x1, y0, colour}}};
    CRenderer2D::SubmitQuad(texture_record{}, corners, immediate ? 0 : priority,
                            vmk::k_sprite_four_corners, immediate, -1);
}

}  // namespace

void draw_scroll_bar(float x0, float y0, float x1, float y1, vmk::u16 priority, vmk::s32 first,
                     vmk::s32 visible, vmk::s32 total, vmk::u8 alpha, const vmk::s32* textures) {
    if (x0 == x1 || y0 == y1) {
        return;
    }
    const float w = x1 - x0;
    const float length = y1 - y0;
    const float m = static_cast<float>(std::max(visible, total));
    const float t = static_cast<float>(std::max(total, 1));
    const float from = std::min(static_cast<float>(first), m);
    // m is 0 only when visible and total are both at most 0: the thumb
    // then has no length.
    const float to =
        m > 0.0f ? std::min(static_cast<float>(first) + visible, m) * length / m : 0.0f;
    float top = from * length / t + y0;
    float bottom = to + y0;
    if (bottom - top <= 2 * w) {
        top = from * (length - (2 * w - (bottom - top))) / t + y0;
        bottom = top + 2 * w;
    }
    const vmk::s32 top_tex = textures != nullptr ? textures[3] : k_tex_scrollbar_top;
    const vmk::s32 bottom_tex = textures != nullptr ? textures[4] : k_tex_scrollbar_bottom;
    const vmk::s32 middle_tex = textures != nullptr ? textures[5] : k_tex_scrollbar_middle;
    auto piece = [&](float y, float h, vmk::u32 anchor, vmk::s32 texture) {
        CSprite2D s;
        s.SetPosition(x0, y, priority);
        s.SetAlpha(alpha);
        s.SetAnchor(anchor);
        s.SetSize(w, h);
        s.SetTexture(texture, 0);
        s.Draw();
    };
    piece(top, w, 0, top_tex);
    piece(bottom, w, 8, bottom_tex);
    if (bottom - top > 2 * w) {
        piece(top + w, bottom - top - 2 * w, 0, middle_tex);
    }
}

void draw_bar(float x, float y, vmk::u16 priority, float width, float height, vmk::s32 first,
              vmk::s32 visible, vmk::s32 total, vmk::u32 thumb_colour, vmk::u32 track_colour,
              bool inset, bool immediate) {
    if (immediate) {
        vmk::gs_set_depth_state(3);
        vmk::gs_set_blend_index(1);
    }
    flat_quad(x, y, x + width, y + height, track_colour, priority, immediate);
    if (inset) {
        x += 2;
        y += 2;
        width -= 4;
        height -= 4;
    }
    const vmk::s32 m = std::max(visible, total);
    const float from = static_cast<float>(std::min(first, m));
    const float top = from * height / static_cast<float>(std::max(total, 1)) + y;
    const float bottom =
        m > 0
            ? static_cast<float>(std::min(first + visible, m)) * height / static_cast<float>(m) + y
            : y;
    flat_quad(x, top, x + width, bottom, thumb_colour, priority, immediate);
}

void draw_bar_inset(float x, float y, float width, float height, vmk::s32 first, vmk::s32 visible,
                    vmk::s32 total, vmk::u32 thumb_colour, vmk::u32 track_colour) {
    draw_bar(x, y, 0, width, height, first, visible, total, thumb_colour, track_colour, true, true);
}

void draw_bar_plain(float x, float y, vmk::u16 priority, float width, float height, vmk::s32 first,
                    vmk::s32 visible, vmk::s32 total, bool immediate, vmk::u32 thumb_colour,
                    vmk::u32 track_colour) {
    draw_bar(x, y, priority, width, height, first, visible, total, thumb_colour, track_colour,
             false, immediate);
}

// ---------------------------------------------------------------- animated colours

namespace {
colour_anm_tables g_colour_tables;
vmk::u32 g_overrides = 0;

vmk::u32 big_endian_word(const vmk::u8* p) {
    return vmk::u32{p[0]} << 24 | vmk::u32{p[1]} << 16 | vmk::u32{p[2]} << 8 | p[3];
}
}  // namespace

void set_colour_anm_tables(const colour_anm_tables& tables) { g_colour_tables = tables; }

vmk::u32 ui_colour(vmk::s32 code) {
    const colour_anm_tables& t = g_colour_tables;
    if (code < 1000 || t.animated == nullptr || t.resting == nullptr) {
        return 0;
    }
    const vmk::u32 i = static_cast<vmk::u32>(code - 1000);
    if (i >= t.count) {
        return 0;  // past the loaded tables
    }
    const bool animated = (g_overrides >> (i % 32)) & 1;
    return big_endian_word((animated ? t.animated : t.resting) + 4 * i);
}

void play_ui_colour(vmk::s32 code) {
    const colour_anm_tables& t = g_colour_tables;
    if (code < 1000 || t.animated == nullptr) {
        return;
    }
    const vmk::u32 i = static_cast<vmk::u32>(code - 1000);
    if (t.play != nullptr) {
        t.play(i);
    }
    g_overrides |= 1u << (i % 32);
}

void reset_colour_overrides() { g_overrides = 0; }

vmk::u32 colour_overrides() { return g_overrides; }

void noop(vmk::s64 /*a*/, vmk::s64 /*b*/, vmk::s64 /*c*/) {}

}  // namespace ui
