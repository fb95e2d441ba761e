// The base of the minigame actions: the action operations, then the minigame
// operations. Only the readiness query is built; a minigame that needs more
// adds it in its own class.
//
// While a minigame runs the pause actions are held by whoever starts it; the
// base gives them back when the minigame ends (its destructor), through
// the pause screens' seam.
#pragma once

#include "engine/core/types.h"
#include "src/action/action_base.h"

class CActionMinigameBase : public CActionBase {
public:
    CActionMinigameBase(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                        vmk::s32 parent_type);
    // Re-enables the pause actions.
    ~CActionMinigameBase() override;

    // 13: whether the minigame has everything it needs to start; base: true.
    virtual bool IsReady();
};
