// The display manager as the graphics settings use it: the facts of adapter
// 0 and its outputs, the mode searches, the mode switch, and the fields the
// settings mirror into it (requested resolution, window position, render
// scale, frame-rate mode, full-screen flavour, dynamic resolution, the
// exclusive-full-screen flag and the mode-switch-in-progress flag).
//
// The port's own form forwards to CDisplayManager::Instance(); tests install
// fake monitors. The operations that make the settings take effect
// (GraphicSettings::ValidateAndApply, ApplyDisplay, ApplyDisplayMode,
// SyncFromDisplay, SelectOutputBestMode) are declared in
// pc/graphics_settings.h.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "pc/display_manager.h"

namespace pc {

class display_port {
public:
    virtual ~display_port() = default;

    // Adapter 0's description; false when there is no adapter.
    virtual bool adapter_description(DisplayAdapterDesc* out);
    // The number of outputs of adapter 0.
    virtual vmk::u32 output_count();
    // The desktop rectangle of an output; false when there is no such output.
    virtual bool output_desktop(vmk::u32 output, DisplayRect* out);
    // The desktop mode of an output; false when there is none.
    virtual bool desktop_mode(vmk::u32 output, DisplayModeDesc* out);
    // The best (last) full-screen mode of an output; false when it has none.
    virtual bool best_mode(vmk::u32 output, DisplayModeDesc* out);
    // Where a window with a client area of width x height goes on the output.
    virtual void window_position(vmk::u32 output, vmk::u32 width, vmk::u32 height, vmk::s32* left,
                                 vmk::s32* top);
    // The mode listed for the request, else the closest one; 0 when found.
    virtual vmk::u32 find_closest_mode(vmk::u32 output, const DisplayModeDesc& request,
                                       DisplayModeDesc* out);
    // The looser search; 0 when found.
    virtual vmk::u32 find_closest_mode_loose(vmk::u32 output, const DisplayModeDesc& request,
                                             DisplayModeDesc* out);
    // Records the output in use.
    virtual void select_output(vmk::u32 adapter, vmk::u32 output);
    // Switches window and swap chain to the mode; 0 on success.
    virtual vmk::u32 switch_mode(const DisplayModeDesc& mode, bool use_settings_position);
    // The configuration in force.
    virtual DisplayModeDesc current_mode();
    // Full screen defaults to a borderless window on this machine.
    virtual bool borderless_default();
    virtual void requested_resolution(vmk::s32* width, vmk::s32* height);
    // Releases a cursor clip (none exists on this host's window layer).
    virtual void release_cursor_clip() {}

    // Mirrors of the settings.
    virtual void set_requested_resolution(vmk::s32 width, vmk::s32 height);
    virtual void set_window_position(vmk::s32 left, vmk::s32 top);
    virtual void set_render_scale(vmk::s32 percent);
    virtual void set_frame_rate_mode(vmk::s32 mode);
    virtual void set_fullscreen_mode(vmk::s32 flavour);
    virtual void set_dynamic_resolution(bool on);
    virtual void set_exclusive_fullscreen(bool on);
    // The mode-switch-in-progress flag (an atomic exchange).
    virtual void set_switching(bool on);
};

inline constinit vmk::service_slot<display_port> g_display_port_slot{"pc: display port"};

inline display_port& display() { return g_display_port_slot.get(); }
inline display_port* install_display_port(display_port* p) {
    return g_display_port_slot.install(p);
}

}  // namespace pc
