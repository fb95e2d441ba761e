// The platform service object and the telemetry events as the entry point
// uses them: the service is started and stopped around the run, the session
// open event is sent on the telemetry thread ("cservice_vexil::start") and the
// close event on the main thread at shutdown.
//
// Until the platform service and the telemetry install their own service the
// null one stands in: nothing is started and no event is sent (the telemetry
// thread still runs, and ends at once).
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace pc {

inline constexpr vmk::s32 k_telemetry_reason = 5;

class platform_services {
public:
    virtual ~platform_services() = default;

    // `platform_service_start` with the static `CSystemService`; `platform_service_stop`.
    virtual void platform_service_start() {}
    virtual void platform_service_stop() {}
    // The telemetry thread's body: the session-open event (blocking).
    virtual void telemetry_open_event() {}
    // The session-close event (blocking, main thread).
    virtual void telemetry_close_event(vmk::s32 /*reason*/) {}
};

inline constinit core::service_slot<platform_services> g_platform_slot;

inline platform_services& platform() { return g_platform_slot.get(); }
inline platform_services* install_platform_services(platform_services* s) {
    return g_platform_slot.install(s);
}

}  // namespace pc
