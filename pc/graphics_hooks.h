// What the graphics settings ask of the subsystems around them, other than
// the display manager (pc/display_settings.h):
// - the hardware facts behind the quality presets (processor count, the
//   adapter's video memory and ids): hardware_provider, whose own form asks
//   the display manager for adapter 0 and the system for the processors;
// - the graphics system's main object, the renderer and the storefront:
//   render_hooks, whose own form stands for "not there yet" (no main object,
//   nothing to rebuild, not in big-screen mode).
//
// Tests and the subsystems install their own objects; install on the main
// thread while no frame runs.
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace pc {

struct hardware_facts {
    vmk::u32 processor_count = 1;
    bool is_x86 = false;                  // 32-bit x86 processor architecture
    bool is_x64 = false;                  // x86-64 processor architecture
    vmk::u64 dedicated_video_memory = 0;  // bytes
    vmk::u32 vendor_id = 0;
    vmk::u32 device_id = 0;
    vmk::u32 subsystem_id = 0;
    vmk::u32 revision = 0;
};

class hardware_provider {
public:
    virtual ~hardware_provider() = default;
    // Fills the adapter and processor facts of adapter 0; false (nothing
    // filled) when the adapter cannot be queried.
    virtual bool probe(hardware_facts* out);
};

// The screen-size record of the graphics system's main object.
struct screen_size_record {
    float width = 0.0f;
    float height = 0.0f;
    float inv_width = 0.0f;
    float inv_height = 0.0f;
    float aspect = 0.0f;  // width / height
};

class render_hooks {
public:
    virtual ~render_hooks() = default;

    // The graphics system's main object exists (the flags below are read and
    // written only then).
    virtual bool graphics_exists() { return false; }
    virtual void set_anti_aliasing_off(bool /*off*/) {}
    virtual bool cas_supported() { return false; }
    virtual bool ssao_supported() { return false; }
    virtual void set_screen_size(const screen_size_record& /*record*/) {}
    // The renderer's global SSAO enable switch.
    virtual bool ssao_enabled() { return false; }
    // Rebuilds the render targets for the current back-buffer size and
    // dynamic render scale.
    virtual void rebuild_render_targets() {}
    // The shadow-map manager exists; rebuild its maps for the current size
    // (called inside heap selection 3).
    virtual bool shadow_maps_exist() { return false; }
    virtual void rebuild_shadow_maps() {}
    // The storefront runs in its big-screen mode.
    virtual bool big_screen_mode() { return false; }
};

inline constinit core::service_slot<hardware_provider> g_hardware_slot;
inline constinit core::service_slot<render_hooks> g_render_hooks_slot;

inline hardware_provider& hardware() { return g_hardware_slot.get(); }
inline hardware_provider* install_hardware_provider(hardware_provider* p) {
    return g_hardware_slot.install(p);
}
inline render_hooks& renderer() { return g_render_hooks_slot.get(); }
inline render_hooks* install_render_hooks(render_hooks* h) {
    return g_render_hooks_slot.install(h);
}

}  // namespace pc
