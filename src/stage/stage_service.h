// The stage's seam: what the action manager asks of the live stage action
// (type 8), which the caller has checked is live.
//
// Until the stage installs its provider the default stands in: no stage is
// selected. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

class CActionBase;

namespace stage {

class service {
public:
    virtual ~service() = default;
    // A stage is selected; the selected stage is ready.
    virtual bool stage_selected(CActionBase* /*stage*/) { return false; }
    virtual bool stage_ready(CActionBase* /*stage*/) { return false; }
};

inline constinit vmk::service_slot<service> g_seam{"src/stage: stage"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace stage
