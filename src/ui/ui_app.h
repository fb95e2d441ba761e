// What the application initialisation and its teardown ask of the 2D and UI
// layers: the popup stack of the common popups
// (`CActionCommonPopupBase::CreateStack` / `ReleaseStack`), the 2D scene
// player (`sb::start` / `sb::stop`), the UI manager (`CUIManager`), the global
// 2D renderer (`CRenderer2D::Create` / `Release`), and the glyph maps of the
// input prompts (`glyph_icon_font_load`, `glyph_map_build`,
// `glyph_pad_remap_build`, and their release). Each object is kept in its own
// global; every release does nothing when its object is absent.
//
// The UI layers install their own service when they come up; until then the
// null service stands in (nothing is made).
#pragma once

#include "src/core/service_slot.h"

namespace ui {

class app_service {
public:
    virtual ~app_service() = default;

    virtual void create_popup_stack() {}
    virtual void release_popup_stack() {}
    virtual void start_scene_player() {}
    virtual void stop_scene_player() {}
    virtual void create_ui_manager() {}
    virtual void release_ui_manager() {}
    virtual void create_renderer_2d() {}
    virtual void release_renderer_2d() {}
    // The icon font, then the glyph map, then the pad remap.
    virtual void load_glyph_maps() {}
    virtual void free_glyph_maps() {}
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace ui
