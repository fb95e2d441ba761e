// The entities' seam: what the action manager asks of the visibility manager
// (type 10): its update (`CActionVisibleManager::VisibleUpdate`) on the live
// action, in the visible phase.
//
// Until the entities install their provider the default stands in: nothing
// runs. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

class CActionBase;

namespace entity {

class service {
public:
    virtual ~service() = default;
    virtual void visible_update(CActionBase* /*visible_manager*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/entity: entities"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace entity
