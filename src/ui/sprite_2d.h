// The textured, coloured, rotatable 2D quad of the UI layer. A sprite holds
// its own layout and colour state; every draw turns that state into four
// screen-space corners (top-left, bottom-left, bottom-right, top-right of the
// unrotated rectangle) with per-corner colours and hands them to the global
// 2D renderer (src/ui/renderer_2d.h), queued in the sprite batch or drawn
// at once.
//
// Positions are units of the 1280 x 720 virtual screen, y downwards;
// positive rotations turn clockwise on that screen (16-bit angle units,
// 0x10000 a full turn). Colour words as in renderer_2d.h.
//
// Contract: a sprite allocates nothing when drawn and keeps no draw state:
// drawn twice, it is drawn twice. Main thread (the thread that records the
// 2D layer). The renderer pointer is taken at construction; drawing without
// a renderer looks up no texture (id textures draw untextured).
#pragma once

#include "engine/core/types.h"
#include "src/ui/renderer_2d.h"

namespace ui {

// What the input prompt glyph atlas answers for a pad code: the texture and
// the rectangle (uLeft, vTop, width, height).
struct prompt_glyph {
    vmk::s32 texture = -1;
    float u = 0.0f;
    float v = 0.0f;
    float width = 1.0f;
    float height = 1.0f;
};
// The atlas lookup (pad code, glyph size, input context): true when the atlas
// knows the code. And the current input context of the key bindings. Both are
// installed by the glyph atlas and the input layer; without them every code
// uses the fallback table and the context is 0.
using prompt_glyph_lookup = bool (*)(vmk::s32 code, vmk::s32 size, vmk::s32 context,
                                     prompt_glyph* out);
using input_context_source = vmk::s32 (*)();
void set_prompt_glyph_sources(prompt_glyph_lookup lookup, input_context_source context);

}  // namespace ui

class CSprite2D {
public:
    static constexpr vmk::u32 k_flag_blend_mask = 0x3;
    static constexpr vmk::u32 k_flag_texture_handle = 0x8;
    static constexpr vmk::u32 k_flag_shader = 0x10;

    CSprite2D();
    CSprite2D(const CSprite2D&) = default;
    CSprite2D& operator=(const CSprite2D&) = default;
    virtual ~CSprite2D();

    static CSprite2D* Create();
    static void Delete(CSprite2D* sprite);

    virtual void Reset();
    virtual void SetPosition(float x, float y, vmk::u16 priority);
    virtual void SetPriority(vmk::u16 priority);
    // x = v[0], y = v[1], priority = v[2] truncated; null gives (0, 0, 0xFFFF).
    virtual void SetPositionVec(const float* v);
    virtual void SetScale(float scale_x, float scale_y);
    virtual void SetSize(float width, float height);
    // {uLeft, vTop, uRight, vBottom}.
    virtual void SetUVRect(const float* uv);
    virtual void SetUV(float u_left, float v_top, float u_right, float v_bottom);
    virtual void SetColor(vmk::u32 colour);
    // Bits 0-23 replaced, the alpha byte kept.
    virtual void SetRGB(vmk::u32 colour);
    // Channels in the order alpha, red, green, blue.
    virtual void SetColorBytes(vmk::u8 alpha, vmk::u8 red, vmk::u8 green, vmk::u8 blue);
    virtual void SetAlpha(vmk::u8 alpha);
    // The alpha byte becomes (alpha AND the current alpha).
    virtual void SetAlphaMasked(vmk::u8 alpha);
    // Corner mask: 1 top-left, 2 bottom-left, 4 top-right, 8 bottom-right.
    virtual void SetCornerColor(vmk::u32 colour, vmk::u32 mask);
    // The word's bytes from the top: alpha, blue, green, red.
    virtual void SetCornerColorBytes(vmk::u8 b3, vmk::u8 b2, vmk::u8 b1, vmk::u8 b0, vmk::u32 mask);
    virtual void SetRotation(vmk::s32 angle);
    virtual void SetAnchor(vmk::u32 anchor);
    // Queued in the 2D batch at the sprite's priority.
    virtual void Draw();
    // Depth state 3 and the blend state of the blend mode (0 -> 1, 1 -> 2,
    // 2 -> 0, 3 -> 5) on the render context, then drawn at once at depth 0.
    virtual void DrawImmediate();
    virtual float GetWidth();
    virtual float GetHeight();

    void SetBlendMode(vmk::u32 mode) { flags_ = (flags_ & ~k_flag_blend_mask) | (mode & 3); }
    // -1 clears the shader bit.
    void SetShader(vmk::s32 index);
    // A UI texture id (flag bit 3 left as it is).
    void SetTexture(vmk::s32 id, vmk::s32 sub_index);
    // An engine texture id held directly (flag bit 3 set).
    void SetTextureHandle(vmk::s32 texture);
    vmk::s32 TextureHandleOf(vmk::s32 id) const;

    // The atlas glyph of pad code `code` (0-24) at the current height, or the
    // fallback cell of the built-in button pictures (size kept). Codes
    // outside 0-24 change nothing.
    void SetPromptGlyph(vmk::s32 code, vmk::s32 size, vmk::s32 context);
    void SetPromptGlyphAuto(vmk::s32 code);
    void SetPromptGlyphContext(vmk::s32 code, vmk::s32 context);
    void SetFallbackGlyph(vmk::s32 code);

    float GetX() const { return x_; }
    float GetY() const { return y_; }
    float GetScaleX() const { return scale_x_; }
    float GetScaleY() const { return scale_y_; }
    vmk::u8 GetAlpha() const { return static_cast<vmk::u8>(colour_ >> 24); }
    vmk::u16 GetPriority() const { return priority_; }
    vmk::u32 GetColor() const { return colour_; }
    vmk::u32 GetCornerColor(vmk::u32 corner) const { return corners_[corner & 3]; }
    vmk::u32 GetFlags() const { return flags_; }
    vmk::u32 GetAnchor() const { return anchor_; }
    vmk::s32 GetTexture() const { return texture_; }
    vmk::s32 GetRotation() const { return rotation_; }
    const float* GetUV() const { return uv_; }
    float Width() const { return width_; }
    float Height() const { return height_; }

    // The four corners as drawn (positions and multiplied colours).
    vmk::gs_sprite_pos BuildQuad() const;
    // Builds, mirrors the uv, looks the texture up and submits.
    void Submit(vmk::u16 priority, bool immediate) const;

    // A colour byte times a corner byte: round(c / 255 x k / 255 x 255).
    static vmk::u32 MultiplyColour(vmk::u32 corner, vmk::u32 colour) {
        // White on either side leaves the other: the common case.
        if (corner == 0xFFFFFFFFu) {
            return colour;
        }
        if (colour == 0xFFFFFFFFu) {
            return corner;
        }
        vmk::u32 out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const vmk::u32 c = (corner >> shift) & 0xFF;
            const vmk::u32 k = (colour >> shift) & 0xFF;
            // round(c k / 255): c k is whole, so adding 127 before the
            // division rounds halves up exactly as the real-valued form does.
            out |= ((c * k + 127) / 255) << shift;
        }
        return out;
    }

private:
    // The four corners as BuildQuad gives them, written as gs_corner bytes
    // (48, any alignment) to `out`.
    void PutCorners(vmk::u8* out) const;
    // The batched submit, built straight into the batch record.
    void Queue(vmk::u16 priority) const;
    // Keeps drawn_ current: every change of colour_ or corners_ calls it.
    void Recolour();

    CRenderer2D* renderer_ = nullptr;
    float x_ = 0.0f;
    float y_ = 0.0f;
    vmk::u16 priority_ = 0xFFFF;
    float scale_x_ = 1.0f;
    float scale_y_ = 1.0f;
    vmk::u32 flags_ = 0;
    vmk::u32 anchor_ = 5;
    float width_ = 16.0f;
    float height_ = 16.0f;
    vmk::s32 rotation_ = 0;
    float sine_ = 0.0f;
    float cosine_ = 1.0f;
    vmk::u32 colour_ = 0xFFFFFFFF;
    float uv_[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // uLeft, vTop, uRight, vBottom
    vmk::u32 corners_[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Each corner's colour times the sprite's colour, as drawn: kept with
    // the colours, since sprites are drawn far more often than recoloured.
    vmk::u32 drawn_[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    vmk::s32 shader_ = -1;
    vmk::s32 texture_ = -1;
    vmk::s32 texture_sub_ = 0;
};
