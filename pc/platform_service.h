// The platform service object and the telemetry events as the entry point
// uses them: the service is started and stopped around the run, the session
// open event is sent on the telemetry thread ("cservice_vexil::start") and the
// close event on the main thread at shutdown.
//
// The platform service: `CSystemService`, one static object, is the current
// service while it is started. Its start fixes the pad layer's decide and
// cancel buttons (decide first: decide button 0, cancel button 1); its queries
// tell the game the button layout and the restrictions (none: region code 1).
// The queries may be called from any thread; with no service current they
// answer as `CSystemService` does.
//
// The entry point reaches both through `platform_services`: its platform
// service operations start and stop `CSystemService`; its telemetry
// operations do nothing. The telemetry installs a subclass that overrides the
// telemetry operations (and inherits the platform service ones); tests
// install recording ones.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "platform/window/window.h"

namespace pc {

inline constexpr vmk::s32 k_telemetry_reason = 5;

// ---- the platform service object ----------------------------------------

inline constexpr vmk::u32 k_decide_first_decide_button = 0;
inline constexpr vmk::u32 k_decide_first_cancel_button = 1;
inline constexpr vmk::s32 k_region_code = 1;
inline constexpr vmk::s32 k_restricted_region_code = 2;

class CSystemService {
public:
    constexpr CSystemService() = default;
    virtual ~CSystemService() = default;

    // Decide first: decide button 0, cancel button 1; otherwise decide 1,
    // cancel 0. The four arguments are not used.
    virtual void Start(vmk::u64 a, vmk::u64 b, vmk::u64 c, vmk::u64 d);
    virtual void Stop() {}
    virtual bool IsDecideFirstButton() const { return true; }
    virtual bool IsRestrictedA() const { return false; }
    virtual bool IsRestrictedB() const { return GetRegionCode() == k_restricted_region_code; }
    virtual vmk::s32 GetRegionCode() const { return k_region_code; }
};

// The program's service object (constant-initialised).
CSystemService& system_service();

// Makes `service` current and starts it with the four arguments; a null
// service makes none current.
void platform_service_start(CSystemService* service, vmk::u64 a, vmk::u64 b, vmk::u64 c,
                            vmk::u64 d);
// Stops the current service and clears it; nothing when none is current.
void platform_service_stop();
// The current service, null when none.
CSystemService* platform_service_current();

bool platform_is_decide_first_button();
bool platform_restriction_a();
bool platform_restriction_b();

// The main window (k_no_window before it exists and after it is destroyed).
platform::window::handle GetMainWindow();

// ---- the entry point's seam -----------------------------------------------

class platform_services {
public:
    virtual ~platform_services() = default;

    // `platform_service_start` with the static `CSystemService` (arguments 0).
    virtual void platform_service_start();
    // `platform_service_stop`.
    virtual void platform_service_stop();
    // Main thread, just before the telemetry thread starts: sets the telemetry up.
    virtual void telemetry_start() {}
    // The telemetry thread's body: the session-open event (blocking).
    virtual void telemetry_open_event() {}
    // The session-close event (blocking, main thread).
    virtual void telemetry_close_event(vmk::s32 /*reason*/) {}
};

inline constinit vmk::service_slot<platform_services> g_platform_slot{"pc: platform services"};

inline platform_services& platform() { return g_platform_slot.get(); }
inline platform_services* install_platform_services(platform_services* s) {
    return g_platform_slot.install(s);
}

}  // namespace pc
