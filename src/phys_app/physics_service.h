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
// - The hunting traps: the prop reactor's props for bait and catch.
// - The stage's collision files: their collision objects.
//
// Until the physics layer installs its provider the default stands in: there
// are no queries, no props (none can be made) and no collision worlds. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {
class ct_world;
class TrackedTarget;
struct vec4;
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
    // The prop reactor (`reactor::create_object`): a prop of the 16-byte name
    // key at the position with the rotation (a quaternion); null when it
    // cannot make one. `reactor::release_object` gives a prop back.
    virtual vmk::TrackedTarget* create_prop(const vmk::u8* /*key16*/, const vmk::vec4& /*position*/,
                                            const vmk::vec4& /*rotation*/) {
        return nullptr;
    }
    virtual void release_prop(vmk::TrackedTarget* /*prop*/) {}
    // `ReactorParam::FindByName`: the reactor parameter index of the 16-byte
    // name key (upper case, each 8-byte half big-endian); -1 when the name is
    // absent or no parameter set is loaded.
    virtual vmk::s32 find_reactor_param(const vmk::u8* /*key16*/) { return -1; }
    // The stage's collision files (main thread). `physics::make_collision`:
    // a collision object over prepared collision data (GCTD) of `size` bytes,
    // which must outlive it; 0 when none is made. `set_collision_active`
    // switches it on or off in world 0 (stage) or 1 (effects);
    // `remove_collision` takes it out of its world and deletes it.
    virtual vmk::u32 make_collision(void* /*data*/, vmk::u32 /*size*/) { return 0; }
    virtual void set_collision_active(vmk::u32 /*handle*/, vmk::u32 /*active*/,
                                      vmk::u32 /*world*/) {}
    virtual void remove_collision(vmk::u32 /*handle*/, vmk::u32 /*world*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/phys_app: physics"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace physics
