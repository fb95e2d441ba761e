// The application's bring-up and teardown as the entry point calls them:
// - `InitDirect3D`: the display configuration from the graphics settings and
//   the start of the graphics system (device, swap chain, render threads);
//   when that placed no window, the stored settings are checked and clamped
//   as applying them to a window would;
// - `InitApplication`: the global managers and services every later frame
//   relies on, in a fixed order, and the root action (type id 0);
// - `ShutdownApplication`: their teardown, roughly in reverse, after the main
//   loop ended;
// - `ApplyGraphicsSettings`: the graphics settings applied to the display, at
//   start-up once the display manager placed the window, and by the window
//   procedure.
//
// Every object made here is a process-wide singleton held in a global
// pointer, set when it is created and cleared when it is destroyed, so later
// consumers test it. The teardown tolerates any of them being absent (an
// allocation that failed, or an initialisation that never ran).
//
// The managers of subsystems that come later are made through their
// application seams (render::app(), snd::app(), ui::app(), ...), whose null
// forms make nothing.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class isl_file_access;

namespace vmk {
struct shader_holder;
}

namespace pc {

// The file manager's request slots.
inline constexpr vmk::u32 k_file_manager_slots = 8192;
inline constexpr const char* k_shader_archive_name = "kelvo_shader_w64.par";
inline constexpr const char* k_shader_archive_format = "data/shader/%s";

inline constexpr const char* k_device_error_text =
    "Application failed to initialize Direct3D. This might be due to the fact that the "
    "available displays on the system are unsupported or other minimum system requirements "
    "have not been met.";
inline constexpr const char* k_device_error_caption = "Error initializing application...";

// Globals owned here (null while absent).
extern constinit vmk::shader_holder* g_shader_archive;  // one reference held
extern constinit ::isl_file_access* g_default_file_access;

// 0 on success. On failure it shows its error box and posts the close message
// to the display manager's window, which ends the run once the main loop runs.
vmk::result InitDirect3D();
// Always 0.
vmk::result InitApplication();
void ShutdownApplication();
// The apply result of the graphics settings.
vmk::result ApplyGraphicsSettings();
// The display manager's placed flag.
bool DisplayPlaced();

// The teardown waits in 100 ms steps until this reports the storage ready
// (`system_utility::is_storage_ready` unless replaced; tests replace it).
using storage_ready_fn = vmk::s32 (*)();
storage_ready_fn set_storage_ready_probe(storage_ready_fn probe);

// The five operations as the shell calls them; the base class is the real
// application. Tests of the shell install their own.
class app_service {
public:
    virtual ~app_service() = default;

    virtual vmk::result InitDirect3D() { return pc::InitDirect3D(); }
    virtual vmk::result InitApplication() { return pc::InitApplication(); }
    virtual void ShutdownApplication() { pc::ShutdownApplication(); }
    virtual vmk::result ApplyGraphicsSettings() { return pc::ApplyGraphicsSettings(); }
    virtual bool DisplayPlaced() { return pc::DisplayPlaced(); }
};

inline constinit vmk::service_slot<app_service> g_app_slot{"pc: application"};

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace pc
