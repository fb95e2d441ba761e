// Draw registration of actions: a draw entry binds an action to the render
// passes of its pass mask (bit n = pass n, 0-25) and is drawn by them, calling
// the action's Draw; a draw group asks its owner once per frame and camera row
// whether it is visible and at what depth, and writes the answer into all its
// entries. Both belong to the action that made them and are deleted with it.
//
// Contract:
// - Registration appends the entry to the manager's fixed per-pass lists
//   (8,192 entries each; an append past that is dropped, the entry is then
//   not drawn in that pass). Registering twice appends twice; one Unregister
//   takes one copy out of every persistent list.
// - A one-frame registration (persistent 0) sits in the current lists only
//   and leaves them at the next refill (`PreparePassLists`); Unregister does
//   not take it out. Destroying an entry (or re-targeting it with Reset)
//   takes every copy left in any list out, so no pass meets a freed entry,
//   whether it was registered for one frame or twice.
// - Registration, unregistration and destruction may run on any thread; the
//   draw-group lock and, inside it, the draw-entry lock serialise them (the
//   per-pass locks are taken inside both); the visibility walk takes the two
//   in the same order.
// - `draw_groups_update_visible` runs once a frame (phase 27) on one thread;
//   it holds the draw-group lock for the whole walk. It allocates nothing:
//   its scratch rows are a fixed array, and when they run out the remaining
//   camera rows walk the registered entries again instead.
// - The render passes (render_pass.h) sort and walk the current lists in
//   the draw phase without these locks.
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

// Entry state bits.
inline constexpr vmk::u32 k_entry_persistent = 0x1;
inline constexpr vmk::u32 k_entry_registered = 0x2;
// Set once the entry was appended to a pass list: it may still sit in one.
inline constexpr vmk::u32 k_entry_listed = 0x4;

// Camera rows 0-4: the views the passes draw with (render_pass.h).
inline constexpr vmk::s32 k_camera_rows = 5;

// Rows of the visibility walk's scratch: (mask, group) pairs remembered for
// camera rows 1-4.
inline constexpr vmk::u32 k_visible_scratch_rows = 16384;

struct pass_row;

// Calls Draw of every entry in the current list of `pass` that is visible in
// it (pass order kept); with `row`, the pass's entry state is set through the
// scene renderer's seam before each.
void draw_pass(vmk::s32 pass, const pass_row* row = nullptr);

// The camera row the group update is processing (0 outside the update).
vmk::s32 draw_group_row();

// The frame's visibility and depth update of every draw group (phase 27).
void draw_groups_update_visible();
// The phase-26 reset: both masks of every group and the visible passes of
// their entries cleared.
void draw_groups_reset_visible();

}  // namespace action

class CDrawEntry {
public:
    // Sets the fields (visible passes: all ones without a group, none with
    // one) and links the entry into its owner's and group's lists; when
    // `register_flags` is non-zero, registers it (persistent with bit 0).
    CDrawEntry(CActionBase* owner, CDrawGroup* group, vmk::u32 pass_mask, vmk::u32 register_flags);
    // Unregisters, and leaves every list.
    virtual ~CDrawEntry();
    CDrawEntry(const CDrawEntry&) = delete;
    CDrawEntry& operator=(const CDrawEntry&) = delete;

    // Re-targets an unregistered entry (owner, group, pass mask, visible
    // passes, depths); registers it when `register_flags` is non-zero.
    // Nothing when it is registered.
    void Reset(CActionBase* owner, CDrawGroup* group, vmk::u32 pass_mask, vmk::u32 register_flags);
    // Appends the entry to the lists of every pass of its mask, lowest first
    // (persistent 1: the persistent lists too).
    void Register(vmk::u32 persistent);
    // Takes a persistent registration out of every list; a one-frame one
    // stays until the refill. Nothing when not registered.
    void Unregister();
    bool IsRegistered() const { return (m_state & action::k_entry_registered) != 0; }

    // Forwards to the owner's Draw.
    void Draw(vmk::s32 pass);

    CActionBase* m_owner;
    CDrawGroup* m_group;
    vmk::u32 m_pass_mask;
    vmk::u32 m_visible_passes;                    // bit n: visible in pass n this frame
    float m_depth[action::k_camera_rows] = {};    // view depth per camera row
    vmk::u8 m_priority = 0;                       // 0: none; else first in the mixed sorts
    vmk::u8 m_key_a = 5;                          // order of passes 0 and 25
    vmk::u8 m_key_b = 7;                          // passes 9 and 21
    vmk::u8 m_key_c = 0;                          // pass 23
    vmk::u8 m_key_d = 1;                          // passes 2 and 5
    vmk::u32 m_state = 0;                         // k_entry_* bits
    CDrawEntryLink m_owner_link{this};            // in the owner's entry list
    action::link<CDrawEntry> m_group_link{this};  // in the group's entry list
    CDrawEntryLink m_all_link{this};              // in the manager's registered entries

private:
    void leave_lists();
};

class CDrawGroup {
public:
    // With `link_now`, joins the owner's group list and the manager's.
    explicit CDrawGroup(CActionBase* owner, vmk::u32 link_now = 1);
    virtual ~CDrawGroup();
    CDrawGroup(const CDrawGroup&) = delete;
    CDrawGroup& operator=(const CDrawGroup&) = delete;

    // Asks the owner's GetDrawGroupValue (eight floats of scratch) and writes
    // the first float into the depth of the current camera row of every
    // member. Non-zero: visible.
    vmk::u32 Update();
    // The same for a caller that holds the draw-group lock.
    vmk::u32 UpdateLocked();

    CActionBase* m_owner;
    vmk::u32 m_visible_mask = 0;         // passes of the rows answered visible this frame
    vmk::u32 m_processed_mask = 0;       // passes of the rows already asked this frame
    action::link<CDrawEntry> m_entries;  // head: member entries
    CDrawGroupLink m_owner_link{this};   // in the owner's group list
    CDrawGroupLink m_all_link{this};     // in the manager's list of all groups
};
