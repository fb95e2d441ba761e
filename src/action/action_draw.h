// Draw registration of actions: a draw entry binds an action to the render
// passes of its pass mask (bit n = pass n, 0-25) and is drawn by them, calling
// the action's Draw; a draw group gathers entries and hands them a value the
// owner computes per pass. Both belong to the action that made them and are
// deleted with it.
//
// The render passes themselves (what a pass does around its entries) belong
// to the draw phase; they draw a pass's current entry list with `draw_pass`.
#pragma once

#include "engine/core/types.h"
#include "src/action/action_base.h"

namespace action {

constexpr vmk::u32 render_pass_mask(vmk::s32 pass) {
    return pass >= 0 && pass < 32 ? 1u << pass : 0u;
}
// Registration flag bit 0: the entry stays in the persistent lists of its
// passes (else it is in the current lists until the next refill only).
inline constexpr vmk::u32 k_draw_persistent = 0x1;

// Calls Draw of every entry in the current list of `pass` (pass order kept).
void draw_pass(vmk::s32 pass);

}  // namespace action

class CDrawEntry {
public:
    // Links the entry into the owner's entry list (and the group's) and, when
    // `register_flags` is non-zero, into the manager's lists of every pass of
    // the mask (the persistent ones too with bit 0).
    CDrawEntry(CActionBase* owner, CDrawGroup* group, vmk::u32 pass_mask, vmk::u32 register_flags);
    // Leaves the pass lists and every other list.
    virtual ~CDrawEntry();
    CDrawEntry(const CDrawEntry&) = delete;
    CDrawEntry& operator=(const CDrawEntry&) = delete;

    // Forwards to the owner's Draw.
    void Draw(vmk::s32 pass);

    CActionBase* m_owner;
    CDrawGroup* m_group;
    vmk::u32 m_pass_mask;
    vmk::u32 m_register_flags;
    vmk::u32 m_visible = 1;
    float m_group_value = 0.0f;                   // stored by the group for the current pass
    CDrawEntryLink m_owner_link{this};            // in the owner's entry list
    action::link<CDrawEntry> m_group_link{this};  // in the group's entry list
    CDrawEntryLink m_all_link{this};              // in the manager's list of all entries
};

class CDrawGroup {
public:
    explicit CDrawGroup(CActionBase* owner);
    virtual ~CDrawGroup();
    CDrawGroup(const CDrawGroup&) = delete;
    CDrawGroup& operator=(const CDrawGroup&) = delete;

    // Asks the owner's GetDrawGroupValue and stores the value into every member.
    void Update();

    CActionBase* m_owner;
    vmk::u32 m_visible = 1;
    action::link<CDrawEntry> m_entries;  // head: member entries
    CDrawGroupLink m_owner_link{this};   // in the owner's group list
    CDrawGroupLink m_all_link{this};     // in the manager's list of all groups
};
