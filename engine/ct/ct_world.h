// The collision library's global world as the shell's shutdown clears it
// (`vmk::ct_clear_world`). The collision world installs its own service when
// it exists; until then the null service stands in (no world to clear).
#pragma once

#include "engine/core/service_slot.h"

namespace vmk {

class ct_world_service {
public:
    virtual ~ct_world_service() = default;
    virtual void clear_world() {}
};

namespace ct_detail {
inline constinit service_slot<ct_world_service> g_world_service;
}  // namespace ct_detail

// Installs `service` (null restores the null service); returns the previous
// one, null when that was the null service. Main thread.
inline ct_world_service* ct_world_install(ct_world_service* service) {
    return ct_detail::g_world_service.install(service);
}

inline void ct_clear_world() { ct_detail::g_world_service.get().clear_world(); }

}  // namespace vmk
