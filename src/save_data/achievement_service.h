// The achievements and statistics service as the shell starts and stops it
// (`achievement::start`, `achievement::shutdown`). Until the story layer
// installs its own service the null one stands in (nothing to start).
#pragma once

#include "src/core/service_slot.h"

namespace achievement {

class service {
public:
    virtual ~service() = default;
    virtual void start() {}
    // Unregisters its storefront callbacks.
    virtual void shutdown() {}
};

inline constinit core::service_slot<service> g_slot;

inline service& get() { return g_slot.get(); }
inline service* install_service(service* s) { return g_slot.install(s); }

}  // namespace achievement
