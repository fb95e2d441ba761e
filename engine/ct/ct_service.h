// The collision world's seam: what the shell's shutdown asks of it (clearing
// the global world, `vmk::ct_clear_world`). Until the collision world installs
// its provider the default stands in: there is no world to clear. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

namespace vmk {

class ct_service {
public:
    virtual ~ct_service() = default;
    virtual void clear_world() {}
};

namespace ct_detail {
inline constinit service_slot<ct_service> g_seam{"engine/ct: collision world"};
}  // namespace ct_detail

inline ct_service& ct_seam() { return ct_detail::g_seam.get(); }
// Installs `service` (null restores the default); returns the previous one,
// null when that was the default.
inline ct_service* ct_seam_install(ct_service* service) {
    return ct_detail::g_seam.install(service);
}

inline void ct_clear_world() { ct_seam().clear_world(); }

}  // namespace vmk
