// The stage's seam: what the action manager asks of the live stage action
// (type 8), which the caller has checked is live, and what the data files
// ask of it (its stage index, the texture area it owns).
//
// Until the stage installs its provider the default stands in: no stage is
// selected and no stage index is known. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CActionBase;

namespace stage {

class service {
public:
    virtual ~service() = default;
    // A stage is selected; the selected stage is ready.
    virtual bool stage_selected(CActionBase* /*stage*/) { return false; }
    virtual bool stage_ready(CActionBase* /*stage*/) { return false; }
    // The live stage action's current stage index (into the stage-name
    // table), or -1 when there is no stage action; the data files ask this.
    virtual vmk::s32 current_stage_index() { return -1; }
    // The value of the live stage's current area record (0 without one).
    virtual vmk::s32 current_area_value() { return 0; }
    // Tells the live stage action that heap 13's texture area 2 was made.
    virtual void texture_area_created() {}
};

inline constinit vmk::service_slot<service> g_seam{"src/stage: stage"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace stage
