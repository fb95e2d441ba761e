#include "src/action/action_draw.h"

#include "src/action/action_manager.h"

namespace action {

void draw_pass(vmk::s32 pass) {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr || pass < 0 || pass >= k_render_pass_count) {
        return;
    }
    // The list may change while its entries draw (an entry added for this pass
    // only, or removed); the index walk stays inside the live count, and when
    // the drawn entry left its place (removed with its action, say) the entry
    // that moved up into it is drawn next instead of being skipped.
    for (vmk::u32 i = 0; i < m->CurrentPassCount(pass);) {
        CDrawEntry* e = m->CurrentPassEntries(pass)[i];
        if (e != nullptr) {
            e->Draw(pass);
        }
        if (i < m->CurrentPassCount(pass) && m->CurrentPassEntries(pass)[i] == e) {
            ++i;
        }
    }
}

}  // namespace action

CDrawEntry::CDrawEntry(CActionBase* owner, CDrawGroup* group, vmk::u32 pass_mask,
                       vmk::u32 register_flags)
    : m_owner(owner), m_group(group), m_pass_mask(pass_mask), m_register_flags(register_flags) {
    if (owner != nullptr) {
        m_owner_link.insert_after(owner->m_draw_entries);
    }
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        if (group != nullptr) {
            m_group_link.insert_after(group->m_entries);
        }
        return;
    }
    if (group != nullptr) {
        // The visibility jobs walk the groups' member lists under this lock.
        vmk::owner_guard lock(m->m_draw_group_lock);
        m_group_link.insert_after(group->m_entries);
    }
    {
        vmk::owner_guard lock(m->m_draw_entry_lock);
        m_all_link.insert_after(m->m_all_draw_entries);
    }
    if (register_flags == 0) {
        return;
    }
    for (vmk::s32 pass = 0; pass < action::k_render_pass_count; ++pass) {
        if ((pass_mask & action::render_pass_mask(pass)) == 0) {
            continue;
        }
        if ((register_flags & action::k_draw_persistent) != 0) {
            m->AddPersistentPassEntry(pass, this);
        }
        m->AddCurrentPassEntry(pass, this);
    }
}

CDrawEntry::~CDrawEntry() {
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        if (m_register_flags != 0) {
            for (vmk::s32 pass = 0; pass < action::k_render_pass_count; ++pass) {
                if ((m_pass_mask & action::render_pass_mask(pass)) == 0) {
                    continue;
                }
                m->RemoveCurrentPassEntry(pass, this);
                if ((m_register_flags & action::k_draw_persistent) != 0) {
                    m->RemovePersistentPassEntry(pass, this);
                }
            }
        }
        {
            vmk::owner_guard lock(m->m_draw_entry_lock);
            m_all_link.unlink();
        }
        vmk::owner_guard lock(m->m_draw_group_lock);
        m_group_link.unlink();
    }
    m_group_link.unlink();
    m_owner_link.unlink();
}

void CDrawEntry::Draw(vmk::s32 pass) {
    if (m_owner != nullptr) {
        m_owner->Draw(pass, this);
    }
}

CDrawGroup::CDrawGroup(CActionBase* owner) : m_owner(owner) {
    if (owner != nullptr) {
        m_owner_link.insert_after(owner->m_draw_groups);
    }
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        vmk::owner_guard lock(m->m_draw_group_lock);
        m_all_link.insert_after(m->m_all_draw_groups);
    }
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
    if (m != nullptr) {
        m_all_link.unlink();
        vmk::owner_unlock(m->m_draw_group_lock);
    }
    m_owner_link.unlink();
}

void CDrawGroup::Update() {
    float value = 0.0f;
    if (m_owner != nullptr) {
        m_owner->GetDrawGroupValue(&value);
    }
    for (CDrawEntry* e = m_entries.first(); e != nullptr; e = e->m_group_link.next_owner) {
        e->m_group_value = value;
    }
}
