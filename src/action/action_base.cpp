#include "src/action/action_base.h"

#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/action/shell_service.h"
#include "src/core/phase.h"
#include "src/memory/alloc.h"
#include "src/ui/ui_service.h"

namespace {

constexpr const char* k_thread_mode_owner = "CActionBase::SetupThreadMode";

struct thread_mode_row {
    vmk::u32 phase;
    const char* job;
    core::job_fn callback;
};

const thread_mode_row k_thread_mode_rows[3] = {
    {core::k_phase_after_camera_below_normal, "JobAfterCamera", &CActionBase::JobAfterCamera},
    {core::k_phase_after_physics_below_normal, "JobAfterCollision",
     &CActionBase::JobAfterCollision},
    {core::k_phase_after_visible_normal, "JobAfterVisible", &CActionBase::JobAfterVisible},
};

// True when the action runs in the manager's current game state.
bool runs_in_state(const CActionBase& a, const CActionManager& m) {
    return (a.m_group_mask.load(std::memory_order_relaxed) &
            m.m_state_mask.load(std::memory_order_relaxed)) != 0;
}

}  // namespace

CActionBase::CActionBase(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                         vmk::s32 parent_type)
    : m_type_id(type_id), m_priority(priority), m_heap_category(heap_category) {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;  // no manager: the action stays unregistered and parentless
    }
    vmk::owner_guard main(m->m_main_lock);
    m->RegisterAction(this);
    if (parent_type != action::k_parent_none) {
        if (CActionBase* parent = m->GetAction(parent_type); parent != nullptr && parent != this) {
            m_sibling.insert_after(parent->m_children);
        }
    }
}

CActionBase::~CActionBase() {
    for (core::standing_job*& job : m_jobs) {
        if (job != nullptr) {
            core::standing_job* j = job;
            job = nullptr;
            core::phase_delete_job(j);
        }
    }
    // Owned draw entries, then draw groups (each leaves the list as it goes).
    while (CDrawEntry* e = m_draw_entries.first()) {
        delete e;
    }
    while (CDrawGroup* g = m_draw_groups.first()) {
        delete g;
    }
    m_draw_entries.unlink();
    m_draw_groups.unlink();
    // The manager's lists and the live slot (a constructor that threw leaves
    // no dangling slot behind).
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        m->ForgetAction(this);
    } else {
        m_deletion.unlink();
        m_update.unlink();
    }
    // Children that are still linked lose their parent.
    while (CActionBase* child = m_children.first()) {
        child->m_sibling.unlink();
    }
    m_sibling.unlink();
    m_children.unlink();
}

vmk::s32 CActionBase::GetInputContext() { return action::k_context_none; }

void CActionBase::SetupThreadMode() {
    for (int i = 0; i < 3; ++i) {
        if (m_thread_mode[i] == 0 || m_jobs[i] != nullptr) {
            continue;
        }
        const thread_mode_row& row = k_thread_mode_rows[i];
        core::standing_job* job =
            core::phase_create_job(row.phase, row.callback, this, 0, row.job, k_thread_mode_owner);
        if (job != nullptr) {
            job->flags.fetch_or(core::k_job_suspended, std::memory_order_relaxed);
        }
        m_jobs[i] = job;
    }
}

void CActionBase::ExecFirst() {}
void CActionBase::ExecAfterCamera() {}
void CActionBase::ExecUnderStop() {}
void CActionBase::ExecAfterCollision() {}
void CActionBase::ExecAfterVisible() {}
void CActionBase::Draw(vmk::s32 /*pass*/, CDrawEntry* /*entry*/) {}

vmk::s32 CActionBase::GetDrawGroupValue(float* out) {
    if (out != nullptr) {
        *out = 0.0f;
    }
    return 1;
}

void CActionBase::SetupDraw() {}

void CActionBase::SetUserFlag(vmk::s32 on) {
    if (on != 0) {
        m_state.fetch_or(k_state_user, std::memory_order_relaxed);
    } else {
        m_state.fetch_and(~k_state_user, std::memory_order_relaxed);
    }
}

vmk::u32 CActionBase::TestUserFlag() { return GetState() & k_state_user; }

CActionBase* CActionBase::GetParent() const {
    const CActionLink* l = &m_sibling;
    if (!l->in_list()) {
        return nullptr;
    }
    while (l->prev != nullptr) {
        l = l->prev;
    }
    return l->owner;  // the head of the parent's children list
}

void CActionBase::DeleteNow() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        action::heap_scope heap(m_heap_category);
        delete this;
        return;
    }
    // The main lock keeps a creation on another thread from linking a child
    // into the subtree while it is taken apart.
    vmk::owner_guard main(m->m_main_lock);
    action::heap_scope heap(m_heap_category);
    if (m_deletion.in_list()) {
        return;  // a deletion is already queued
    }
    // Children first, newest first. Each call takes the child out of the list;
    // one that stays (queued by other means) is detached so the walk moves on.
    while (CActionBase* child = m_children.first()) {
        child->DeleteNow();
        if (m_children.first() == child) {
            child->m_sibling.unlink();
        }
    }
    m_children.unlink();
    m_sibling.unlink();
    m->QueueDelete(this, 1);
    m->DeleteAction(this);
}

void CActionBase::RequestDelete() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;  // nothing frees it without a manager
    }
    vmk::owner_guard main(m->m_main_lock);
    action::heap_scope heap(m_heap_category);
    if (m_deletion.in_list()) {
        return;
    }
    while (CActionBase* child = m_children.first()) {
        child->RequestDelete();
        if (m_children.first() == child) {
            child->m_sibling.unlink();
        }
    }
    m_children.unlink();
    m_sibling.unlink();
    m->QueueDelete(this, 0);
}

void CActionBase::SetPaused(vmk::s32 paused, vmk::s32 recursive) {
    if (paused != 0) {
        m_state.fetch_or(k_state_paused, std::memory_order_relaxed);
    } else {
        m_state.fetch_and(~k_state_paused, std::memory_order_relaxed);
    }
    if (recursive != 0) {
        for (CActionBase* c = m_children.first(); c != nullptr; c = c->m_sibling.next_owner) {
            c->SetPaused(paused, recursive);
        }
    }
}

void CActionBase::SetThreadMode(vmk::s32 pass) {
    if (pass >= 0 && pass < 3) {
        m_thread_mode[pass] = 1;
    }
}

namespace {

template <void (CActionBase::*Exec)(), bool Scales>
void run_job(void* object) {
    CActionBase* a = static_cast<CActionBase*>(object);
    CActionManager* m = CActionManager::Get();
    if (a == nullptr || m == nullptr || !runs_in_state(*a, *m)) {
        return;
    }
    action::heap_scope heap(a->m_heap_category);
    if constexpr (Scales) {
        a->m_time_scale = m->GetTimeScale(a->m_time_group);
        a->m_time_scale_sq = m->GetTimeScaleSquared(a->m_time_group);
    }
    (a->*Exec)();
}

}  // namespace

void CActionBase::JobAfterCamera(void* action, vmk::u64, vmk::u32) {
    run_job<&CActionBase::ExecAfterCamera, true>(action);
}

void CActionBase::JobAfterCollision(void* action, vmk::u64, vmk::u32) {
    run_job<&CActionBase::ExecAfterCollision, false>(action);
}

void CActionBase::JobAfterVisible(void* action, vmk::u64, vmk::u32) {
    run_job<&CActionBase::ExecAfterVisible, false>(action);
}

// ---- CActionScreenFill ----

CActionScreenFill::CActionScreenFill(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                                     vmk::s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {}

CActionScreenFill::~CActionScreenFill() = default;

void CActionScreenFill::RequestFill(vmk::u32 argb) {
    if (m_request != 0) {
        return;  // the first colour of the frame wins
    }
    m_colour = argb;
    m_request = 1;
}

void CActionScreenFill::SetupDraw() {
    new CDrawEntry(this, nullptr, action::render_pass_mask(25), 1);
}

void CActionScreenFill::Draw(vmk::s32 /*pass*/, CDrawEntry* /*entry*/) {
    if (m_request == 0) {
        return;
    }
    // One frame of colour over the whole virtual screen, widened on wide displays.
    const float wide = shell::seam().ui_wide_offset();
    ui::sprite_2d sprite;
    sprite.x = -wide;
    sprite.y = 0.0f;
    sprite.width = 1280.0f + 2.0f * wide;
    sprite.height = 720.0f;
    sprite.priority = 0x3000;
    sprite.anchor = 0;
    sprite.argb = m_colour;
    ui::seam().draw_sprite(sprite);
    m_request = 0;
}
