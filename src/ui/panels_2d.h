// Code-drawn UI furniture built from 2D sprites (src/ui/sprite_2d.h): the
// nine-piece rectangle panel, the gradient bar panel that pulses as a menu
// cursor, the box window of one or two panels, the free four-corner polygon,
// the vertical scroll bar, the flat track-and-thumb bars, and the animated
// UI colours.
//
// Contract: panels own their sprites and layers (made with heap 2 selected,
// freed by the destructor); every draw lays the sprites out again from the
// panel's fields. A panel smaller than twice its border draws its edge and
// centre sprites with the negative extents that gives (no clamping). Main
// thread only; nothing takes a lock.
#pragma once

#include "engine/core/types.h"
#include "src/ui/sprite_2d.h"

class CUIPanelBase {
public:
    CUIPanelBase() = default;
    CUIPanelBase(const CUIPanelBase&) = delete;
    CUIPanelBase& operator=(const CUIPanelBase&) = delete;
    virtual ~CUIPanelBase();

    virtual void SetAnchor(vmk::u32 anchor);
    virtual void SetSize(float width, float height);
    virtual void SetBorder(float width, float height);
    virtual void SetColor(vmk::u32 colour);
    virtual void SetAlpha(float alpha);
    // Layer 0 or 1 of a window; null for panels.
    virtual class CUIRectPanel* GetLayer(vmk::s32 index);
    virtual void Draw();
    virtual void DrawImmediate();

    void SetPosition(float x, float y, vmk::u16 priority);
    void SetMiddleExtra(vmk::s32 extra) { middle_extra_ = extra; }

    float x_ = 0.0f;
    float y_ = 0.0f;
    vmk::u16 priority_ = 0xFFFF;
    vmk::u32 anchor_ = 5;
    float width_ = 16.0f;
    float height_ = 16.0f;
    float border_width_ = 8.0f;
    float border_height_ = 8.0f;
    vmk::u32 colour_ = 0xFFFFFFFF;
    float alpha_ = 1.0f;
    // Added to the height of the middle row, which moves up by half of it.
    vmk::s32 middle_extra_ = 0;
};

// Sprite k sits in column k / 3 and row k mod 3 (0 top-left, 1 left edge,
// 2 bottom-left, 3 top edge, 4 centre, 5 bottom edge, 6 top-right, 7 right
// edge, 8 bottom-right).
class CUIRectPanel : public CUIPanelBase {
public:
    CUIRectPanel();
    ~CUIRectPanel() override;

    void Draw() override;
    void DrawImmediate() override;

    // Positions, sizes, anchors and colours of the nine sprites from the
    // panel's fields (what a draw does before drawing).
    void Layout();
    // The panel colour with its alpha scaled by the alpha factor.
    vmk::u32 DrawColour() const;

    CSprite2D* sprites_[9] = {};
    vmk::s32 hollow_ = 0;  // the centre sprite draws nothing
};

class CUIGradientPanel : public CUIRectPanel {
public:
    explicit CUIGradientPanel(vmk::s32 animated);
    ~CUIGradientPanel() override;

    // Corner colours of the top and bottom rows (fading out at both ends).
    void SetColor(vmk::u32 colour) override;
    // The same pattern for the middle row.
    void SetMiddleColor(vmk::u32 colour);
    void Draw() override;
    void DrawImmediate() override;

    // The cursor look for frame rate `fps` and frame counter `frame`: the
    // alpha factor to draw with (the colours are set on the panel).
    float CursorLook(vmk::s32 fps, vmk::u32 frame);

    vmk::s32 animated_ = 0;
    vmk::s32 fast_ = 0;

private:
    void SetRowColour(int first, vmk::u32 colour);
};

class CUIBoxWindow : public CUIPanelBase {
public:
    CUIBoxWindow(vmk::s32 front_corner_texture, vmk::s32 back_corner_texture, vmk::s32 textured);
    ~CUIBoxWindow() override;
    static CUIBoxWindow* Create(vmk::s32 front_corner_texture, vmk::s32 back_corner_texture,
                                vmk::s32 textured);

    void SetAnchor(vmk::u32 anchor) override;
    void SetSize(float width, float height) override;
    void SetBorder(float width, float height) override;
    // The front layer only; nothing without one.
    void SetColor(vmk::u32 colour) override;
    void SetAlpha(float alpha) override;
    CUIRectPanel* GetLayer(vmk::s32 index) override;
    void Draw() override;
    void DrawImmediate() override;
    void SetPosition(float x, float y, vmk::u16 priority);
    static vmk::u32 GetFrontColor() { return 0xFF323232; }

    CUIRectPanel* layers_[2] = {};
    vmk::s32 textured_ = 0;
    vmk::s32 spare_ = 0;
};

// A free quad; setting corner 2 also sets corner 3, so three calls draw a
// triangle.
class CPolygon2D {
public:
    CPolygon2D();
    virtual ~CPolygon2D();

    // Index 0-3; others change nothing but the priority.
    void SetVertex(vmk::u8 index, float x, float y, vmk::u16 priority);
    void SetColor(vmk::u32 colour);
    void SetTextureHandle(vmk::s32 texture) { record_.texture = texture; }
    void SetBlendMode(vmk::s32 mode) { blend_ = mode; }
    void Draw() const;

    ui::texture_record record_;
    ui::quad_corner corners_[4];
    vmk::u16 priority_ = 0;
    vmk::s32 blend_ = 0;
};

namespace ui {

// Deletes `*object` through its destructor when set; the pointer is left.
template <class T>
void delete_object(T** object) {
    if (object != nullptr && *object != nullptr) {
        delete *object;
    }
}

// The thumb of a vertical scroll bar over the track (x0, y0)-(x1, y1).
// `textures`: six words of which the last three are the top-cap,
// bottom-cap and middle texture ids (null: 72, 74, 73).
void draw_scroll_bar(float x0, float y0, float x1, float y1, vmk::u16 priority, vmk::s32 first,
                     vmk::s32 visible, vmk::s32 total, vmk::u8 alpha, const vmk::s32* textures);
// A flat track-and-thumb bar, batched at `priority` or drawn at once.
void draw_bar(float x, float y, vmk::u16 priority, float width, float height, vmk::s32 first,
              vmk::s32 visible, vmk::s32 total, vmk::u32 thumb_colour, vmk::u32 track_colour,
              bool inset, bool immediate);
void draw_bar_inset(float x, float y, float width, float height, vmk::s32 first, vmk::s32 visible,
                    vmk::s32 total, vmk::u32 thumb_colour, vmk::u32 track_colour);
void draw_bar_plain(float x, float y, vmk::u16 priority, float width, float height, vmk::s32 first,
                    vmk::s32 visible, vmk::s32 total, bool immediate, vmk::u32 thumb_colour,
                    vmk::u32 track_colour);

// Animated UI colours. The colour-animation screen hands its two tables of
// big-endian colour words (animated and resting, `count` entries each) and
// the start of a widget's animation; null tables: not loaded.
struct colour_anm_tables {
    const vmk::u8* animated = nullptr;
    const vmk::u8* resting = nullptr;
    vmk::u32 count = 0;
    void (*play)(vmk::u32 widget) = nullptr;
};
void set_colour_anm_tables(const colour_anm_tables& tables);
// Colour code (1000 + index): the animated word when the index's override
// bit is set, else the resting word; 0 while no tables are loaded, for codes
// below 1000 and for indices past the tables.
vmk::u32 ui_colour(vmk::s32 code);
void play_ui_colour(vmk::s32 code);
void reset_colour_overrides();
vmk::u32 colour_overrides();

// Entry points kept for callers elsewhere; they do nothing.
void noop(vmk::s64 a, vmk::s64 b, vmk::s64 c);

}  // namespace ui
