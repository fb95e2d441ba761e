// HUD gauge pieces drawn in code: bar pieces of two or three sprites that
// fill up to a value with capped or clipped ends (drawn rightwards from
// their start, or leftwards with every piece and uv mirrored), the ring
// gauge (one sprite whose pixel program shows the sector between two
// fractions of a turn), the tinted gauge drawn at once in three passes, and
// the action that lives one frame with an empty draw.
//
// Contract: pieces own their sprites (made with the piece, freed with it);
// nothing is kept between draws but the fields. All widths are with height
// `cap`. Main thread (the thread that records the 2D layer).
#pragma once

#include "engine/core/types.h"
#include "src/action/action_base.h"
#include "src/ui/sprite_2d.h"

class CGaugePiece {
public:
    CGaugePiece(vmk::u32 sprite_count, vmk::s32 first_texture, vmk::s32 last_texture);
    CGaugePiece(const CGaugePiece&) = delete;
    CGaugePiece& operator=(const CGaugePiece&) = delete;
    virtual ~CGaugePiece();
    virtual void SetTextures(vmk::s32 begin, vmk::s32 body, vmk::s32 end);

    void SetPosition(float x, float y, vmk::u16 priority);
    void SetSize(float length, float cap);
    CSprite2D& Sprite(vmk::u32 index) { return sprites_[index]; }

protected:
    // Sprite `index` at `offset` from the start with width `width`, uv
    // (0, 0)-(u, 1) (mirrored, and placed leftwards, when `left`), drawn in
    // colour `colour` through the batch.
    void Place(vmk::u32 index, float offset, float width, float u, vmk::u32 colour, bool left);

    CSprite2D* sprites_ = nullptr;
    vmk::u32 count_ = 0;
    float x_ = 0.0f;
    float y_ = 0.0f;
    vmk::u16 priority_ = 0;
    vmk::s32 first_texture_ = -1;
    vmk::s32 last_texture_ = -1;
    float length_ = 0.0f;
    float cap_ = 0.0f;
};

// Body (untextured) and a masked end cap with the given anchor word.
class CGaugeCapBar : public CGaugePiece {
public:
    explicit CGaugeCapBar(vmk::u32 end_anchor);
    void Draw(vmk::u32 colour) { Lay(colour, false); }
    void DrawLeft(vmk::u32 colour) { Lay(colour, true); }

private:
    void Lay(vmk::u32 colour, bool left);
};

// Body (texture A) as long as the value, clipped end (texture B, anchor W)
// drawn once the value comes within one cap of the total.
class CGaugeClipBar : public CGaugePiece {
public:
    CGaugeClipBar(vmk::s32 body_texture, vmk::s32 end_texture, vmk::u32 end_anchor);
    void Draw(float total, vmk::u32 colour) { Lay(total, colour, false); }
    void DrawLeft(float total, vmk::u32 colour) { Lay(total, colour, true); }

private:
    void Lay(float total, vmk::u32 colour, bool left);
};

// Two masked caps and an untextured body between them.
class CGaugeCapsule : public CGaugePiece {
public:
    CGaugeCapsule();
    void Draw(vmk::u32 colour) { Lay(colour, false); }
    void DrawLeft(vmk::u32 colour) { Lay(colour, true); }

private:
    void Lay(vmk::u32 colour, bool left);
};

// Begin cap, body and end cap filled up to `fill` of `total`.
class CGaugeFillBar : public CGaugePiece {
public:
    CGaugeFillBar();
    void SetTextures(vmk::s32 begin, vmk::s32 body, vmk::s32 end) override;
    void Draw(float fill, float total, vmk::u32 colour) { Lay(fill, total, colour, false); }
    void DrawLeft(float fill, float total, vmk::u32 colour) { Lay(fill, total, colour, true); }

private:
    void Lay(float fill, float total, vmk::u32 colour, bool left);
};

class CRingGauge {
public:
    static constexpr vmk::s32 k_shader_range = 241;
    static constexpr vmk::s32 k_shader_single = 242;

    CRingGauge();
    CRingGauge(const CRingGauge&) = delete;
    CRingGauge& operator=(const CRingGauge&) = delete;
    ~CRingGauge();

    void SetTexture(vmk::s32 id);
    void SetColor(vmk::u32 colour) { sprite_->SetColor(colour); }
    void SetPosition(float x, float y, vmk::u16 priority) { sprite_->SetPosition(x, y, priority); }
    void SetSize(float width, float height) { sprite_->SetSize(width, height); }
    // Variant 0: the range ring (texture 91); 1: the single ring (texture
    // 114, program 242). The shader values (start angle, alpha, end angle,
    // 0) go to the render context's pixel vector when the gauge is drawn or
    // queued; they are not kept with a queued quad.
    void Draw(bool immediate, vmk::s32 variant);

    CSprite2D& Sprite() { return *sprite_; }
    const float* ShaderValues() const { return values_; }

    vmk::s32 texture_ = -1;
    vmk::s32 texture_set_ = 0;
    float values_[3] = {0.0f, 0.0f, 0.0f};  // start angle, alpha, end angle
    CSprite2D* sprite_ = nullptr;
    float start_ = 0.0f;
    float end_ = 0.0f;
    vmk::s32 alpha_ = 0;
};

class CRingGaugeWidget {
public:
    CRingGaugeWidget() = default;
    void SetPosition(float x, float y, vmk::u16 priority);
    void SetSize(float width, float height) { gauge_.SetSize(width, height); }
    void SetColor(vmk::u32 colour) { gauge_.SetColor(colour); }
    void SetAlpha(vmk::s32 alpha) { alpha_ = alpha; }
    void SetStart(float fraction) { start_ = fraction; }
    void SetEnd(float fraction) { end_ = fraction; }
    float GetStart() const { return start_; }
    float GetEnd() const { return end_; }
    void SetTexture(vmk::s32 id) { gauge_.SetTexture(id); }
    // The sector from the start to the end fraction (variant 0, batched).
    void DrawRange();
    // The single ring at the end fraction (variant 1, batched).
    void DrawSingle();
    CRingGauge& Gauge() { return gauge_; }

private:
    // Colour, alpha and fractions onto the gauge, then queued.
    void Queue(float start, vmk::s32 variant);

    CRingGauge gauge_;
    float end_ = 0.0f;
    float start_ = 0.0f;
    float x_ = 0.0f;
    float y_ = 0.0f;
    vmk::s32 alpha_ = 255;
};

namespace ui {

// The pixel program of the tinted gauge's fill pass (0: the default
// textured program). Installed from the shader set.
void set_gauge_program(vmk::u32 pixel_word);

// A texture drawn at once at (x, y), scaled, then its filled part
// (fraction `fill` of the width, uv up to fill x fill_uv) drawn again
// through the gauge program and tinted with the inverted colour.
void draw_tinted_gauge(float x, float y, float scale_x, float scale_y, vmk::s32 texture,
                       vmk::u32 colour, float fill, float fill_uv);

}  // namespace ui

// An action that lives for one frame: its after-camera update moves its
// state from 7 to 8 and asks for its deletion; its draw entry (pass mask
// 0x4000) calls a draw that does nothing.
class CActionEmptyDraw : public CActionBase {
public:
    static constexpr vmk::u32 k_pass_mask = 0x4000;

    CActionEmptyDraw(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                     vmk::s32 parent_type);
    ~CActionEmptyDraw() override;
    void ExecAfterCamera() override;
    void Draw(vmk::s32 pass, CDrawEntry* entry) override;
    void SetupDraw() override;

    vmk::s32 m_step = 7;
};
