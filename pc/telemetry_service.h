// The platform services with the session telemetry: the platform service
// operations are inherited (`CSystemService`), the three telemetry operations
// are the real ones of pc/telemetry.h. The entry point uses it unless a test
// installed services of its own.
#pragma once

#include "pc/platform_service.h"

namespace telemetry {

class shell_services : public pc::platform_services {
public:
    // Main thread, before the telemetry thread starts: start().
    void telemetry_start() override;
    // The telemetry thread's body: cservice_vexil::start().
    void telemetry_open_event() override;
    // Main thread, after the telemetry thread was joined:
    // send_session_close(timeout), then stop().
    void telemetry_close_event(vmk::s32 timeout_seconds) override;
};

}  // namespace telemetry
