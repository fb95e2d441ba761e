// The effects' seam: what the action manager and the screen-filter frame
// brackets (types 195 and 196) ask of the effect system and the screen-filter
// manager, and what the particle archives hand the particle manager.
//
// Until the effects install their provider the default stands in: no effect
// system, no screen-filter manager and no live particle manager. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace effect {

class service {
public:
    virtual ~service() = default;
    // The effect system's per-frame step (before the passes).
    virtual void effect_step() {}
    // Screen-filter manager: whether it exists, its per-frame start, its two
    // end steps, the screen-filter class's own draw set-up, and the manager's
    // preparation before the draw phase (when it exists).
    virtual bool screen_filter_exists() { return false; }
    virtual void screen_filter_begin_frame() {}
    virtual void screen_filter_end_after_camera() {}
    virtual void screen_filter_end_after_visible() {}
    virtual void screen_filter_setup_draw() {}
    virtual void screen_filter_prepare() {}

    // ---- the particle manager (the thread serving data files) ----
    // Whether the particle manager is live.
    virtual bool ptc_manager_live() { return false; }
    // The folder under which the banks that follow name their resources.
    virtual void ptc_set_bank_folder(const char* /*prefix*/) {}
    // A particle bank (`size` bytes, only read during the call) of archive
    // `archive_id`, and the shared particle data.
    virtual void ptc_add_bank(const void* /*data*/, vmk::u32 /*size*/, vmk::s32 /*archive_id*/) {}
    virtual void ptc_load_common_data(const void* /*data*/, vmk::u32 /*size*/) {}
    // The particle data of a prop: the manager's current name, a resource made
    // from `size` bytes (only read during the call; null when none) and its
    // release.
    virtual void ptc_set_current_name(const char* /*name*/) {}
    virtual void* ptc_create_resource(const void* /*data*/, vmk::u32 /*size*/) { return nullptr; }
    virtual void ptc_release_resource(void* /*resource*/) {}

    // ---- particles placed by entities (main thread) ----
    static constexpr vmk::u32 k_no_particle = 0xFFFFFFFFu;
    // Starts effect `effect` at the transform (rows: rotation, translation);
    // the particle's handle, k_no_particle when none started.
    virtual vmk::u32 ptc_play(vmk::s32 /*effect*/, const vmk::mat4& /*at*/, vmk::u32 /*flags*/) {
        return k_no_particle;
    }
    virtual void ptc_kill(vmk::u32 /*handle*/) {}
    virtual void ptc_set_visible(vmk::u32 /*handle*/, bool /*visible*/) {}

    // ---- particles drawn into a texture for a 2D scene (main thread) ----
    // Starts effect `effect` rendered into a `size` x `size` texture with
    // parameter `param`; the handle, k_no_particle when none started.
    virtual vmk::u32 ptc_play_2d(vmk::s32 /*effect*/, vmk::u32 /*size*/, vmk::u32 /*param*/) {
        return k_no_particle;
    }
    // Whether the particle lives, and the texture handle it draws into (0 none).
    virtual bool ptc_alive(vmk::u32 /*handle*/) { return false; }
    virtual vmk::u32 ptc_texture(vmk::u32 /*handle*/) { return 0; }
};

inline constinit vmk::service_slot<service> g_seam{"src/effect: effects"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace effect
