// The hostess-club entry action (type 364): the one action that code starting
// or ending the club minigame deals with. It does no work of its own. Built,
// it creates the club's main action (type 162) under the root action (type 0);
// asked for its input context or its readiness, it asks the main action; deleted,
// it deletes the main action at once with its whole subtree. The club itself
// lives as its own action tree under the root.
//
// Whether the main action is ready is the club's own test. The club installs
// it with its main action class (`set_main_ready_query`); until then a main
// action that is a minigame action answers through `IsReady`, and any other
// (the factory's stand-in, which has nothing to load) is ready.
#pragma once

#include "engine/core/types.h"
#include "src/action/action_minigame_base.h"

namespace cabaret {

inline constexpr vmk::s32 k_type_entry = 364;
inline constexpr vmk::s32 k_type_main = 162;

// Binds the entry action to its type id in the factory (start-up).
void install_entry_action();

using main_ready_query = bool (*)(CActionBase* main);
// Installs the readiness test of the main action (null: the default above);
// returns the previous one (null when it was the default).
main_ready_query set_main_ready_query(main_ready_query query);

}  // namespace cabaret

class CActionMini01Cabaret final : public CActionMinigameBase {
public:
    // Runs the minigame base constructor, then makes the club's main action
    // under the root action; when one is alive already, that one serves.
    CActionMini01Cabaret(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                         vmk::s32 parent_type);
    // Deletes the live main action at once (children first), if any.
    ~CActionMini01Cabaret() override;

    // The main action's input context; 65 (none) while no main action lives.
    vmk::s32 GetInputContext() override;
    // The main action's readiness; false while no main action lives.
    bool IsReady() override;
};
