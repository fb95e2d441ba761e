// What the frame tick asks of the story layer: the sequence manager's
// per-frame update, whether the running sequence is an adventure or a battle
// sequence, and the creators of the two top-level game modes ("ogre", "mx2").
//
// The story layer installs its own service when it comes up; until then the
// null service stands in: no sequence runs and no mode can be made.
#pragma once

#include "engine/core/types.h"
#include "src/core/game_mode.h"
#include "src/core/service_slot.h"

namespace seq {

class frame_service {
public:
    virtual ~frame_service() = default;

    // `CSequenceManager` per-frame update, when it exists.
    virtual void update() {}
    virtual bool is_adventure() { return false; }
    virtual bool is_battle() { return false; }
    // `cmode_ogre::create` and `cmode_mx2::create`, called in heap 4.
    virtual core::game_mode* create_ogre(vmk::u64 /*argument*/) { return nullptr; }
    virtual core::game_mode* create_mx2(vmk::u64 /*argument*/) { return nullptr; }
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

}  // namespace seq
