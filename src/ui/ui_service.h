// The 2D and UI framework's seam: what the shell, the frame tick and the
// action manager ask of the 2D scene player, the 2D renderer, the font and
// the UI manager.
//
// - Application start-up and teardown: the 2D scene player (`sb::start` /
//   `sb::stop`), the global 2D renderer (`CRenderer2D::Create` / `Release`)
//   and the UI manager (`CUIManager`), each kept in its own global; every
//   release does nothing when its object is absent.
// - The frame tick: the font object's per-frame update (`CFont::Update`).
// - The action manager's frame step: the UI manager's update (when present),
//   the sprite layer, the 2D scene layer and the 2D layer.
// - The actions' draws: one coloured 2D sprite (`CSprite2D`) on the 1280 x 720
//   virtual screen.
// - The data files: the 2D renderer's texture registration (an id found by
//   the file's name, then register and unregister).
// - The scene renderer's side bars: the 2D renderer's built-in textures, the
//   2D draw state and 2D triangle lists in screen units.
//
// Until the 2D layers install their provider the default stands in: nothing
// is made and nothing runs. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace ui {

// One plain coloured sprite of the 2D layer, in virtual-screen units.
struct sprite_2d {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    vmk::u32 priority = 0;
    vmk::u32 anchor = 0;
    vmk::u32 argb = 0;
    friend constexpr bool operator==(const sprite_2d&, const sprite_2d&) = default;
};

// One texture registered with the 2D renderer.
struct texture_2d_record {
    vmk::u32 id = 0;
    vmk::u32 reserved0 = 0;
    vmk::s32 texture = -1;
    vmk::u32 reserved1 = 0;
};

// One vertex of a 2D triangle list (24 bytes): screen position, depth, ARGB
// colour and texture coordinates.
struct vertex_2d {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    vmk::u32 argb = 0;
    float u = 0.0f;
    float v = 0.0f;
    friend constexpr bool operator==(const vertex_2d&, const vertex_2d&) = default;
};
static_assert(sizeof(vertex_2d) == 24);

// The built-in 2D texture of the side bars.
inline constexpr vmk::u32 k_texture_side_bar = 109;
// Texture argument of draw_triangles_2d for an untextured draw.
inline constexpr vmk::s32 k_no_texture = -1;

// The global font's style for a wrap: character size, half size, line
// spacing, the language-dependent size (`language_size_4` in place of
// `language_size` when the font's language value is 4), both scales (0:
// left as they are) and the alpha (negative: left as it is).
struct font_style {
    float char_size = 0.0f;
    float half_size = 0.0f;
    float line_spacing = 0.0f;
    float language_size = 0.0f;
    float language_size_4 = 0.0f;
    float scale_x = 0.0f;
    float scale_y = 0.0f;
    vmk::s32 alpha = -1;
};

class service {
public:
    virtual ~service() = default;

    // ---- application start-up and teardown (main thread) ----
    virtual void start_scene_player() {}
    virtual void stop_scene_player() {}
    virtual void create_renderer_2d() {}
    virtual void release_renderer_2d() {}
    virtual void create_ui_manager() {}
    virtual void release_ui_manager() {}

    // ---- the frame (main thread) ----
    virtual void font_update() {}
    virtual void ui_manager_update() {}
    virtual void sprite_layer_update() {}
    virtual void scene_2d_update() {}
    virtual void layer_2d_update() {}

    // ---- the actions' draws (the drawing thread) ----
    virtual void draw_sprite(const sprite_2d& /*sprite*/) {}
    // One textured sprite: `sprite` tinted by its colour, with texture
    // handle `texture` at depth `depth`.
    virtual void draw_textured_sprite(const sprite_2d& /*sprite*/, vmk::s32 /*texture*/,
                                      vmk::u32 /*depth*/) {}

    // ---- the 2D renderer's textures (the thread serving data files) ----
    virtual vmk::u32 find_texture_id_by_name(const char* /*name*/) { return 0; }
    virtual void register_texture(const texture_2d_record& /*record*/) {}
    virtual void unregister_texture(const texture_2d_record& /*record*/) {}
    // `ui::palette_color`: ARGB entry `index` of the UI colour table (white
    // without one).
    virtual vmk::u32 palette_color(vmk::u32 /*index*/) { return 0xFFFFFFFFu; }

    // ---- the global font (the thread serving data files) ----
    // `CFont::WrapText`: sets `style` on the global font, then wraps `text`
    // to `width` pixels into `out` (`out_size` bytes, always terminated,
    // never written past), line ends as '\n'. Without a font the text is
    // copied unwrapped (cut to fit).
    virtual void wrap_text(const font_style& /*style*/, vmk::u32 /*width*/, const char* text,
                           char* out, vmk::u32 out_size) {
        if (out == nullptr || out_size == 0) {
            return;
        }
        vmk::u32 n = 0;
        for (; text != nullptr && text[n] != '\0' && n + 1 < out_size; ++n) {
            out[n] = text[n];
        }
        out[n] = '\0';
    }

    // `CFont` formatted draws: whether the global font's disabled flag is
    // set, and one finished text drawn at the font's position and style in
    // draw mode `mode` (1 or 2).
    virtual bool font_disabled() { return false; }
    virtual void font_draw_text(const char* /*text*/, vmk::u32 /*mode*/) {}

    // ---- the side bars (the drawing thread) ----
    // Whether the global 2D renderer holds built-in texture `id`.
    virtual bool has_texture_2d(vmk::u32 /*id*/) { return false; }
    // The render context's 2D draw state with depth state `depth_state`.
    virtual void set_2d_draw_state(vmk::u32 /*depth_state*/) {}
    // One triangle list of `count` vertices in screen units, textured with
    // 2D texture `texture` (clamp addressing) or untextured (k_no_texture).
    virtual void draw_triangles_2d(const vertex_2d* /*vertices*/, vmk::u32 /*count*/,
                                   vmk::s32 /*texture*/) {}
    // `SbScene::SetTextures`: the scene of slot `slot` takes `count` texture
    // ids (in its list's order; -1 where a line found no member). The array
    // stays the package's.
    virtual void scene_set_textures(vmk::s32 /*slot*/, void* /*scene_data*/,
                                    const vmk::s32* /*handles*/, vmk::u32 /*count*/) {}
    // `SbScene::FreeData`: frees a scene data block (null ignored).
    virtual void scene_free_data(void* /*scene_data*/) {}
    // `SbScene::LoadData`: binds `size` bytes of 2D scene data (checked for
    // its "SURB" magic) to scene slot `slot`; 0, or E_FAIL (0x80004005).
    virtual vmk::s32 scene_load_data(vmk::s32 /*slot*/, const char* /*name*/,
                                     const char* /*folder*/, const void* /*data*/,
                                     vmk::u32 /*size*/) {
        return static_cast<vmk::s32>(0x80004005u);
    }
};

inline constinit vmk::service_slot<service> g_seam{"src/ui: 2D and UI framework"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace ui
