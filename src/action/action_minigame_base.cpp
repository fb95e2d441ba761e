#include "src/action/action_minigame_base.h"

#include "src/pause/pause_service.h"

CActionMinigameBase::CActionMinigameBase(vmk::s32 type_id, vmk::s32 priority,
                                         vmk::s32 heap_category, vmk::s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {}

CActionMinigameBase::~CActionMinigameBase() { pause_screen::seam().enable_pause_actions(); }

bool CActionMinigameBase::IsReady() { return true; }
