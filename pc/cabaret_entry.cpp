#include "pc/cabaret_entry.h"

#include <atomic>

#include "engine/core/lock.h"
#include "src/action/action_builder.h"
#include "src/action/action_factory.h"
#include "src/action/action_manager.h"
#include "src/action/action_type_table.h"

namespace cabaret {
namespace {

bool default_ready(CActionBase* main) {
    auto* minigame = dynamic_cast<CActionMinigameBase*>(main);
    return minigame == nullptr || minigame->IsReady();
}

std::atomic<main_ready_query> g_ready_query{nullptr};

}  // namespace

void install_entry_action() {
    action::set_type_builder(k_type_entry, &action::build_action<CActionMini01Cabaret>);
}

main_ready_query set_main_ready_query(main_ready_query query) {
    return g_ready_query.exchange(query, std::memory_order_acq_rel);
}

}  // namespace cabaret

CActionMini01Cabaret::CActionMini01Cabaret(vmk::s32 type_id, vmk::s32 priority,
                                           vmk::s32 heap_category, vmk::s32 parent_type)
    : CActionMinigameBase(type_id, priority, heap_category, parent_type) {
    // A second creation would leave an unregistered main action that nothing
    // deletes with the entry; the live one serves instead.
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        action::get_or_create_action(cabaret::k_type_main, m->GetAction(action::k_type_root));
    }
}

CActionMini01Cabaret::~CActionMini01Cabaret() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;
    }
    vmk::owner_guard main_lock(m->m_main_lock);
    if (CActionBase* main = m->GetAction(cabaret::k_type_main); main != nullptr) {
        main->DeleteNow();
    }
}

vmk::s32 CActionMini01Cabaret::GetInputContext() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return action::k_context_none;
    }
    CActionBase* main = m->GetAction(cabaret::k_type_main);
    if (main == nullptr) {
        return action::k_context_none;
    }
    action::heap_scope heap(main->m_heap_category);
    return main->GetInputContext();
}

bool CActionMini01Cabaret::IsReady() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return false;
    }
    CActionBase* main = m->GetAction(cabaret::k_type_main);
    if (main == nullptr) {
        return false;
    }
    const cabaret::main_ready_query query = cabaret::g_ready_query.load(std::memory_order_acquire);
    action::heap_scope heap(main->m_heap_category);
    return query != nullptr ? query(main) : cabaret::default_ready(main);
}
