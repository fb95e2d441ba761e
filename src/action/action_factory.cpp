#include "src/action/action_factory.h"

#include "engine/core/lock.h"
#include "src/action/action_base.h"
#include "src/action/action_manager.h"
#include "src/action/action_type_table.h"

CActionBase* CActionManager::CreateActionById(vmk::s32 type_id, CActionBase* parent) {
    // The lock is always the singleton's: it is the one registration takes.
    CActionManager* const singleton = Get();
    vmk::owner_guard main(singleton != nullptr ? singleton->m_main_lock : m_main_lock);

    const action::type_row* const row = action::find_type(type_id);
    if (row == nullptr) {
        return nullptr;
    }
    const action::action_builder build = action::type_builder(type_id);
    const vmk::s32 parent_id = parent != nullptr ? parent->GetTypeId() : action::k_parent_none;

    // Popped on every path out, the throwing constructor's included.
    action::heap_scope heap(row->heap);
    return build(type_id, row->priority, row->heap, parent_id);
}

namespace action {

CActionBase* create_action_by_id(vmk::s32 type_id, CActionBase* parent) {
    CActionManager* const manager = CActionManager::Get();
    return manager != nullptr ? manager->CreateActionById(type_id, parent) : nullptr;
}

CActionBase* get_or_create_action(vmk::s32 type_id, CActionBase* parent) {
    CActionManager* const manager = CActionManager::Get();
    if (manager == nullptr) {
        return nullptr;
    }
    vmk::owner_guard main(manager->m_main_lock);
    if (CActionBase* live = manager->GetAction(type_id)) {
        return live;
    }
    CActionBase* const created = manager->CreateActionById(type_id, parent);
    if (created != nullptr && manager->GetAction(type_id) != created) {
        // Cannot happen under the lock unless the constructor filled the slot
        // with another action of its id; that one is the live one.
        created->DeleteNow();
        return manager->GetAction(type_id);
    }
    return created;
}

}  // namespace action
