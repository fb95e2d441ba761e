// The application's bring-up and teardown as the entry point calls them: the
// device (`InitDirect3D`), the application's managers and first actions
// (`InitApplication`), their teardown (`ShutdownApplication`), and the
// graphics settings applied once the display manager has placed the window
// (`ApplyGraphicsSettings`).
//
// Until the device bring-up and the application initialisation install their
// own service, the minimal one below stands in. It makes what the shell itself
// relies on and nothing else: InitApplication creates the file manager (8,192
// request slots), ShutdownApplication shuts the pad layer down and releases
// the file manager; there is no device, and the window is never placed.
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace pc {

inline constexpr vmk::u32 k_file_manager_slots = 8192;

class app_service {
public:
    virtual ~app_service() = default;

    // 0 on success. On failure it shows its own error box and asks the main
    // window to close, which ends the run once the main loop runs.
    virtual vmk::result InitDirect3D() { return vmk::k_ok; }
    // 0 on success (a negative status ends start-up at the application teardown).
    virtual vmk::result InitApplication();
    virtual void ShutdownApplication();
    virtual vmk::result ApplyGraphicsSettings() { return vmk::k_ok; }
    // The display manager's placed flag.
    virtual bool DisplayPlaced() { return false; }
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace pc
