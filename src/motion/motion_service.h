// The motion manager's seam: what the action manager's physics set-up asks of
// the live motion manager (type 5) to spread the motion work of the frame
// over the after-physics phase: its entries, and the two job bodies; and
// what the data files ask: motion-property ids by name.
//
// An entry with flag 0x2 or kind 1 gets no job; kind 2 runs the fighter job,
// any other kind the walker job. The jobs run on phase workers, one per
// entry, each given its own entry.
//
// Until the motion manager installs its provider the default stands in: it
// has no entries, so no job is made. Install as engine/core/service_slot.h
// says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CActionBase;

namespace motion {

// One motion entry of the motion manager.
struct entry {
    vmk::u32 flags = 0;
    vmk::s32 kind = 0;
};

class service {
public:
    virtual ~service() = default;
    // The entries of the live motion manager (valid for this frame).
    virtual vmk::u32 entry_count(CActionBase* /*motion_manager*/) { return 0; }
    virtual entry* entry_at(CActionBase* /*motion_manager*/, vmk::u32 /*index*/) { return nullptr; }
    // Job bodies (any phase worker).
    virtual void fighter_job(entry* /*e*/) {}
    virtual void walker_job(entry* /*e*/) {}
    // `CFileMotionProperty::FindIdByName`: the id of the motion property of
    // that name in the motion manager's property file; 0 without the file or
    // the name.
    virtual vmk::s32 find_motion_property_id(const char* /*name*/) { return 0; }
};

inline constinit vmk::service_slot<service> g_seam{"src/motion: motion"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace motion
