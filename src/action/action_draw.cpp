#include "src/action/action_draw.h"

#include "src/action/action_manager.h"
#include "src/action/render_pass.h"
#include "src/render/render_service.h"

namespace action {

namespace {

// The camera row the group update is processing; written and read under the
// draw-group lock (the update and CDrawGroup::Update both hold it).
vmk::s32 g_group_row = 0;

// (mask, group) rows of the visibility walk, remembered for camera rows 1-4.
struct visible_row {
    vmk::u32 mask;
    CDrawGroup* group;
};
visible_row g_visible_rows[k_visible_scratch_rows];

// Answer of the owner for the rows of `row_mask`: the group's masks, the
// members' visible passes, and the owner wakes on a visible answer.
void apply_answer(CDrawGroup* g, vmk::u32 row_mask, bool visible) {
    if (visible) {
        if ((g->m_visible_mask & row_mask) == 0) {
            g->m_visible_mask |= row_mask;
            for (CDrawEntry* e = g->m_entries.first(); e != nullptr;
                 e = e->m_group_link.next_owner) {
                e->m_visible_passes |= row_mask;
            }
        }
        if (g->m_owner != nullptr) {
            g->m_owner->m_state.fetch_and(~CActionBase::k_state_draw_groups,
                                          std::memory_order_relaxed);
        }
    } else if ((g->m_visible_mask & row_mask) != 0) {
        g->m_visible_mask &= ~row_mask;
        for (CDrawEntry* e = g->m_entries.first(); e != nullptr; e = e->m_group_link.next_owner) {
            e->m_visible_passes &= ~row_mask;
        }
    }
}

// Asks the group for the current row once a frame.
void query_row(CDrawGroup* g, vmk::u32 row_mask) {
    if ((g->m_processed_mask & row_mask) == row_mask) {
        return;
    }
    g->m_processed_mask |= row_mask;
    apply_answer(g, row_mask, g->UpdateLocked() != 0);
}

}  // namespace

vmk::s32 draw_group_row() { return g_group_row; }

void draw_pass(vmk::s32 pass, const pass_row* row) {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr || pass < 0 || pass >= k_render_pass_count) {
        return;
    }
    const vmk::u32 bit = render_pass_mask(pass);
    // The list may change while its entries draw (an entry added for this pass
    // only, or removed); the index walk stays inside the live count, and when
    // the drawn entry left its place (removed with its action, say) the entry
    // that moved up into it is drawn next instead of being skipped.
    for (vmk::u32 i = 0; i < m->CurrentPassCount(pass);) {
        CDrawEntry* e = m->CurrentPassEntries(pass)[i];
        if (e != nullptr && (e->m_visible_passes & bit) != 0) {
            if (row != nullptr) {
                render::seam().pass_entry_state(row->blend, row->alpha_test, row->lighting);
            }
            e->Draw(pass);
        }
        if (i < m->CurrentPassCount(pass) && m->CurrentPassEntries(pass)[i] == e) {
            ++i;
        }
    }
}

void draw_groups_reset_visible() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;
    }
    vmk::owner_guard lock(m->m_draw_group_lock);
    for (CDrawGroup* g = m->m_all_draw_groups.first(); g != nullptr; g = g->m_all_link.next_owner) {
        g->m_visible_mask = 0;
        g->m_processed_mask = 0;
        for (CDrawEntry* e = g->m_entries.first(); e != nullptr; e = e->m_group_link.next_owner) {
            e->m_visible_passes = 0;
        }
    }
}

void draw_groups_update_visible() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;
    }
    vmk::owner_guard group_lock(m->m_draw_group_lock);
    vmk::u32 row_masks[k_camera_rows];
    vmk::u32 all = 0;
    for (vmk::s32 row = 0; row < k_camera_rows; ++row) {
        row_masks[row] = GetPassViewMask(row);
        all |= row_masks[row];
    }
    const vmk::u32 m0 = row_masks[0];
    g_group_row = 0;
    LoadCameraRow(0);
    vmk::owner_guard entry_lock(m->m_draw_entry_lock);
    // Row 0 during the walk; the pairs that name other rows are kept for
    // them. Past the scratch's end, rows 1-4 walk the entries again.
    vmk::u32 kept = 0;
    bool overflow = false;
    for (CDrawEntry* e = m->m_all_draw_entries.first(); e != nullptr;
         e = e->m_all_link.next_owner) {
        const vmk::u32 mask = e->m_pass_mask & all;
        if (e->m_group == nullptr || mask == 0) {
            continue;
        }
        // Entries of one group usually sit side by side with one mask: one
        // row stands for them all.
        const bool same = kept > 0 && g_visible_rows[kept - 1].group == e->m_group &&
                          g_visible_rows[kept - 1].mask == mask;
        if ((mask & ~m0) != 0 && !same) {
            if (kept < k_visible_scratch_rows) {
                g_visible_rows[kept++] = {mask, e->m_group};
            } else {
                overflow = true;
            }
        }
        if ((mask & m0) != 0) {
            query_row(e->m_group, m0);
        }
    }
    for (vmk::s32 row = 1; row < k_camera_rows; ++row) {
        const vmk::u32 mv = row_masks[row];
        g_group_row = row;
        LoadCameraRow(row);
        if (!overflow) {
            for (vmk::u32 i = 0; i < kept; ++i) {
                if ((g_visible_rows[i].mask & mv) != 0) {
                    query_row(g_visible_rows[i].group, mv);
                }
            }
            continue;
        }
        for (CDrawEntry* e = m->m_all_draw_entries.first(); e != nullptr;
             e = e->m_all_link.next_owner) {
            if (e->m_group != nullptr && (e->m_pass_mask & mv) != 0) {
                query_row(e->m_group, mv);
            }
        }
    }
    g_group_row = 0;
}

}  // namespace action

CDrawEntry::CDrawEntry(CActionBase* owner, CDrawGroup* group, vmk::u32 pass_mask,
                       vmk::u32 register_flags)
    : m_owner(owner),
      m_group(group),
      m_pass_mask(pass_mask),
      m_visible_passes(group != nullptr ? 0u : 0xFFFFFFFFu) {
    if (register_flags != 0) {
        Register(register_flags & action::k_draw_persistent);
    } else if (owner != nullptr) {
        m_owner_link.insert_after(owner->m_draw_entries);
    }
}

CDrawEntry::~CDrawEntry() {
    Unregister();
    leave_lists();
    CActionManager* m = CActionManager::Get();
    if (m != nullptr) {
        vmk::owner_guard lock(m->m_draw_group_lock);
        m_group_link.unlink();
    }
    m_group_link.unlink();
    m_owner_link.unlink();
    m_all_link.unlink();
}

void CDrawEntry::leave_lists() {
    // A one-frame copy, or a second copy of a double registration, would be
    // met freed by the passes: every copy leaves every list of the mask.
    CActionManager* m = CActionManager::Get();
    if ((m_state & action::k_entry_listed) == 0 || m == nullptr) {
        return;
    }
    vmk::owner_guard lock(m->m_draw_entry_lock);
    for (vmk::s32 pass = 0; pass < action::k_render_pass_count; ++pass) {
        if ((m_pass_mask & action::render_pass_mask(pass)) != 0) {
            while (m->RemoveCurrentPassEntry(pass, this)) {
            }
            while (m->RemovePersistentPassEntry(pass, this)) {
            }
        }
    }
    m_state &= ~action::k_entry_listed;
}

void CDrawEntry::Reset(CActionBase* owner, CDrawGroup* group, vmk::u32 pass_mask,
                       vmk::u32 register_flags) {
    if (IsRegistered()) {
        return;
    }
    leave_lists();
    m_owner_link.unlink();
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        vmk::owner_guard lock(m->m_draw_group_lock);
        m_group_link.unlink();
    } else {
        m_group_link.unlink();
    }
    m_owner = owner;
    m_group = group;
    m_visible_passes = group != nullptr ? 0u : 0xFFFFFFFFu;
    m_pass_mask = pass_mask;
    for (float& d : m_depth) {
        d = 0.0f;
    }
    if (register_flags != 0) {
        Register(register_flags & action::k_draw_persistent);
    } else if (owner != nullptr) {
        m_owner_link.insert_after(owner->m_draw_entries);
    }
}

void CDrawEntry::Register(vmk::u32 persistent) {
    CActionManager* m = CActionManager::Get();
    if (m != nullptr) {
        // Group lock first, as the visibility walk takes them.
        vmk::owner_lock(m->m_draw_group_lock);
        vmk::owner_lock(m->m_draw_entry_lock);
    }
    m_state =
        (m_state & ~action::k_entry_persistent) | (persistent & 1u) | action::k_entry_registered;
    if (!m_owner_link.in_list() && m_owner != nullptr) {
        m_owner_link.insert_after(m_owner->m_draw_entries);
    }
    if (!m_group_link.in_list() && m_group != nullptr) {
        if (m != nullptr) {
            vmk::owner_guard lock(m->m_draw_group_lock);
            m_group_link.insert_after(m_group->m_entries);
        } else {
            m_group_link.insert_after(m_group->m_entries);
        }
    }
    if (m == nullptr) {
        return;
    }
    if (!m_all_link.in_list()) {
        m_all_link.insert_after(m->m_all_draw_entries);
    }
    if (m_pass_mask != 0) {
        m_state |= action::k_entry_listed;
    }
    for (vmk::s32 pass = 0; pass < action::k_render_pass_count; ++pass) {
        if ((m_pass_mask & action::render_pass_mask(pass)) == 0) {
            continue;
        }
        if ((persistent & 1u) != 0) {
            m->AddPersistentPassEntry(pass, this);
        }
        m->AddCurrentPassEntry(pass, this);
    }
    vmk::owner_unlock(m->m_draw_entry_lock);
    vmk::owner_unlock(m->m_draw_group_lock);
}

void CDrawEntry::Unregister() {
    CActionManager* m = CActionManager::Get();
    if (m != nullptr) {
        vmk::owner_lock(m->m_draw_group_lock);
        vmk::owner_lock(m->m_draw_entry_lock);
    }
    if ((m_state & action::k_entry_registered) != 0) {
        m_state &= ~action::k_entry_registered;
        if (m != nullptr && (m_state & action::k_entry_persistent) != 0) {
            for (vmk::s32 pass = 0; pass < action::k_render_pass_count; ++pass) {
                if ((m_pass_mask & action::render_pass_mask(pass)) != 0) {
                    m->RemoveCurrentPassEntry(pass, this);
                    m->RemovePersistentPassEntry(pass, this);
                }
            }
        }
        // The owner link stays: the owner's entry list is what deletes the
        // entry with its action.
        if (m != nullptr) {
            vmk::owner_guard lock(m->m_draw_group_lock);
            m_group_link.unlink();
        } else {
            m_group_link.unlink();
        }
        m_all_link.unlink();
    }
    if (m != nullptr) {
        vmk::owner_unlock(m->m_draw_entry_lock);
        vmk::owner_unlock(m->m_draw_group_lock);
    }
}

void CDrawEntry::Draw(vmk::s32 pass) {
    if (m_owner != nullptr) {
        m_owner->Draw(pass, this);
    }
}

CDrawGroup::CDrawGroup(CActionBase* owner, vmk::u32 link_now) : m_owner(owner) {
    if (link_now == 0) {
        return;
    }
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        if (owner != nullptr) {
            m_owner_link.insert_after(owner->m_draw_groups);
        }
        return;
    }
    vmk::owner_guard lock(m->m_draw_group_lock);
    if (owner != nullptr) {
        m_owner_link.insert_after(owner->m_draw_groups);
    }
    m_all_link.insert_after(m->m_all_draw_groups);
}

CDrawGroup::~CDrawGroup() {
    CActionManager* m = CActionManager::Get();
    if (m != nullptr) {
        vmk::owner_lock(m->m_draw_group_lock);
    }
    // Members stay alive (their owner deletes them) but leave the group.
    while (CDrawEntry* e = m_entries.first()) {
        e->m_group_link.unlink();
        e->m_group = nullptr;
    }
    m_all_link.unlink();
    m_owner_link.unlink();
    if (m != nullptr) {
        vmk::owner_unlock(m->m_draw_group_lock);
    }
}

vmk::u32 CDrawGroup::Update() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return UpdateLocked();
    }
    vmk::owner_guard lock(m->m_draw_group_lock);
    return UpdateLocked();
}

vmk::u32 CDrawGroup::UpdateLocked() {
    float scratch[8] = {};
    vmk::u32 visible = 1;
    if (m_owner != nullptr) {
        visible = m_owner->GetDrawGroupValue(scratch) != 0 ? 1u : 0u;
    }
    const vmk::s32 row = action::draw_group_row();
    for (CDrawEntry* e = m_entries.first(); e != nullptr; e = e->m_group_link.next_owner) {
        e->m_depth[row] = scratch[0];
    }
    return visible;
}
