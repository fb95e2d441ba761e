// What the shell asks of the physics layer at shutdown: to release the pending
// entries of the physics query pool (`physics::release_query_pool`). Until the
// physics layer installs its own service the null one stands in.
#pragma once

#include "src/core/service_slot.h"

namespace physics {

class shell_service {
public:
    virtual ~shell_service() = default;
    virtual void release_query_pool() {}
};

inline constinit core::service_slot<shell_service> g_shell_slot;

inline shell_service& shell() { return g_shell_slot.get(); }
inline shell_service* install_shell_service(shell_service* s) { return g_shell_slot.install(s); }

}  // namespace physics
