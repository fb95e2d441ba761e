// The base of the minigame actions: the action operations, then the minigame
// operations. Only the readiness query is built; a minigame that needs more
// adds it in its own class.
//
// While a minigame runs the pause actions are held by whoever starts it; the
// base gives them back when the minigame ends (its destructor), through
// `minigame_service`, which the pause subsystem installs when it comes up.
// Until then the null service does nothing.
#pragma once

#include "engine/core/types.h"
#include "src/action/action_base.h"
#include "src/core/service_slot.h"

namespace action {

class minigame_service {
public:
    virtual ~minigame_service() = default;
    // A minigame ended: the pause actions may open again.
    virtual void enable_pause_actions() {}
};

inline constinit core::service_slot<minigame_service> g_minigame_slot;
inline minigame_service& minigame() { return g_minigame_slot.get(); }
inline minigame_service* install_minigame_service(minigame_service* s) {
    return g_minigame_slot.install(s);
}

}  // namespace action

class CActionMinigameBase : public CActionBase {
public:
    CActionMinigameBase(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                        vmk::s32 parent_type);
    // Re-enables the pause actions.
    ~CActionMinigameBase() override;

    // 13: whether the minigame has everything it needs to start; base: true.
    virtual bool IsReady();
};
