// The physics layer's seam: what the shell and the action manager ask of the
// physics queries and the physics props.
//
// - The shell's shutdown: the pending entries of the physics query pool are
//   released (`physics::release_query_pool`).
// - The action manager's motion step: the pending collision requests of the
//   physics queries, the physics-prop manager's preparation, and the props'
//   completion of the motion jobs.
//
// Until the physics layer installs its provider the default stands in: there
// are no queries and no props. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

namespace physics {

class service {
public:
    virtual ~service() = default;
    virtual void release_query_pool() {}
    virtual void run_collision_requests() {}
    virtual void prepare_props() {}
    virtual void finish_motion_jobs() {}
};

inline constinit vmk::service_slot<service> g_seam{"src/phys_app: physics"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace physics
