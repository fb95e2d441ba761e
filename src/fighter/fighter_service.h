// The fighters' seam: what the cameras ask of the player fighter.
//
// Until the fighters install their provider the default stands in: there is
// no player fighter. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CEntity;

namespace fighter {

// Present bits of a pad's right stick.
inline constexpr vmk::u32 k_right_stick_x = 4;
inline constexpr vmk::u32 k_right_stick_y = 8;

class service {
public:
    virtual ~service() = default;
    // `FighterGetPlayer`: the player fighter, null when none.
    virtual CEntity* player() { return nullptr; }
    // The fighter's control mode (2 and 3: the player steers it).
    virtual vmk::s32 control_mode(CEntity* /*fighter*/) { return 0; }
    // The fighter's pad right stick (-1 to 1 each); answers the present bits.
    virtual vmk::u32 right_stick(CEntity* /*fighter*/, float* /*x*/, float* /*y*/) { return 0; }
    // The fighter's head bone matrix (16 floats, row by row: side, up and
    // forward axes, then the position); false when it has none.
    virtual bool head_bone(CEntity* /*fighter*/, float* /*matrix*/) { return false; }
    // Whether the fighter's mode is one of the states that look along its
    // heading rather than along its head.
    virtual bool looks_along_heading(CEntity* /*fighter*/) { return false; }
};

inline constinit vmk::service_slot<service> g_seam{"src/fighter: fighters"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace fighter
