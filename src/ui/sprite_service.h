// The 2D sprite layer's seam: what code below it asks of `CSprite2D`.
//
// Until the sprite layer installs its provider the default stands in: sprites
// draw nothing. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace ui {

// One sprite drawn at once: position on the 1280 x 720 screen, size,
// priority, anchor code (5: centre) and ARGB colour.
struct sprite_2d {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    vmk::u32 priority = 0xFFFF;
    vmk::s32 anchor = 5;
    vmk::u32 colour = 0xFFFFFFFFu;
};

class sprite_service {
public:
    virtual ~sprite_service() = default;
    // A temporary sprite reset, set up from `s` and drawn with its blend
    // state (`CSprite2D::DrawBlended`).
    virtual void draw_blended(const sprite_2d& /*s*/) {}
};

inline constinit vmk::service_slot<sprite_service> g_sprite_seam{"src/ui: 2D sprites"};

inline sprite_service& sprite_seam() { return g_sprite_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline sprite_service* install_sprite_seam(sprite_service* s) { return g_sprite_seam.install(s); }

}  // namespace ui
