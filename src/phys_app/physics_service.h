// The physics layer's seam: what the shell and the action manager ask of the
// physics queries and the physics props.
//
// - The shell's shutdown: the pending entries of the physics query pool are
//   released (`physics::release_query_pool`).
// - The action manager's motion step: the pending collision requests of the
//   physics queries, the physics-prop manager's preparation, and the props'
//   completion of the motion jobs.
//
// - The segment casts and the camera probes: the collision service's worlds
//   (`cservice_collision`), by index.
//
// Until the physics layer installs its provider the default stands in: there
// are no queries, no props and no collision worlds. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {
class ct_world;
}  // namespace vmk

namespace physics {

class service {
public:
    virtual ~service() = default;
    virtual void release_query_pool() {}
    virtual void run_collision_requests() {}
    virtual void prepare_props() {}
    virtual void finish_motion_jobs() {}
    // World `index` of the collision service; null when there is none.
    virtual vmk::ct_world* collision_world(vmk::u32 /*index*/) { return nullptr; }
};

inline constinit vmk::service_slot<service> g_seam{"src/phys_app: physics"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace physics
