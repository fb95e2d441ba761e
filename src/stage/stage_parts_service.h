// The stage parts' seam: what the data files ask of the stage-part code.
//
// - A stage range file building a range instance: the helper object of a
//   range of kind 3 (`StageRangeHelper::StageRangeHelper`, given the file),
//   and each of the range's parameter records handed to the live stage's part
//   list (`CStagePartsList::AddRangeParam`, which keeps those of parameter
//   kind 10; nothing without a stage action or part list). The record lives
//   in the range instance; the part list keeps a pointer to it.
// - A stage-part owner file: its helper object (`StagePartData`), made with
//   the file and destroyed with it, and the loaded file handed to the helper
//   (`StagePartData::Attach`) when its load succeeded.
//
// Until the stage-part code installs its provider the default stands in: no
// helper is made and records go nowhere. Install as
// engine/core/service_slot.h says. Main thread.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CFileStageRange;
class CFileStagePartOwner;
class StagePartData;
class StageRangeHelper;
struct StageRangeParam;

namespace stage_parts {

class service {
public:
    virtual ~service() = default;
    // The helper of a kind-3 range over `file`, owned by the stage-part code
    // (it goes with the range instance); null when none can be made.
    virtual StageRangeHelper* create_range_helper(CFileStageRange& /*file*/) { return nullptr; }
    virtual void add_range_param(StageRangeParam* /*record*/) {}
    // The helper of a stage-part owner file (null when none is made), its
    // destruction (nothing for null) and the loaded file handed to it.
    virtual StagePartData* create_part_data() { return nullptr; }
    virtual void destroy_part_data(StagePartData* /*data*/) {}
    virtual void attach_part_data(StagePartData* /*data*/, CFileStagePartOwner& /*file*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/stage: stage parts"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace stage_parts
