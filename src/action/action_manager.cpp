#include "src/action/action_manager.h"

#include "engine/core/assert.h"
#include "src/action/action_draw.h"
#include "src/action/action_input.h"
#include "src/action/action_service.h"
#include "src/action/action_small.h"
#include "src/action/action_state.h"
#include "src/core/frame_clock.h"
#include "src/core/phase.h"
#include "src/entity/entity_service.h"
#include "src/memory/alloc.h"
#include "src/motion/motion_service.h"
#include "src/phys_app/physics_service.h"
#include "src/render/render_service.h"
#include "src/system_utility/system_utility.h"

namespace {

using action::list_cursor;

constexpr vmk::u32 k_skip_bits =
    CActionBase::k_state_draw_groups | CActionBase::k_state_paused | CActionBase::k_state_released;

constexpr const char* k_after_camera_owner = "CActionManager::UpdateExecAfterCamera";
constexpr const char* k_motion_owner = "MotionManager::ExecBetweenCameraAndCollision";

bool system_event_pending() {
    return system_utility::test_system_flags(action::k_system_event_mask) != 0;
}

bool runs_in_state(const CActionBase& a, vmk::u32 state_mask) {
    return (a.m_group_mask.load(std::memory_order_relaxed) & state_mask) != 0;
}

// Moves every walk of a list that stands on `action` to `next`, so the action
// can leave the list under them.
void move_cursors_off(list_cursor* cursors, const CActionBase* action, CActionBase* next) {
    for (list_cursor* c = cursors; c != nullptr; c = c->outer) {
        if (c->at == action) {
            c->at = next;
        }
    }
}

// Empties the action's type slot when the slot still holds this action.
void release_slot(std::atomic<CActionBase*>* live, const CActionBase* action) {
    const vmk::s32 type = action->m_type_id;
    if (type >= 0 && type < action::k_type_count &&
        live[type].load(std::memory_order_relaxed) == action) {
        live[type].store(nullptr, std::memory_order_relaxed);
    }
}

// A forward walk of the update list that survives removals (see the header).
// Each action's successor is read when the action is taken, before any call on
// it: an action that registers right behind the one being called (a creation
// with the creator's priority) waits for the next pass and its first-frame
// operations. Two cursors keep the walk safe: one on the action being called
// (it moves off when that action leaves, which tells the caller to make no
// further calls on it) and one on the successor read (it moves on when that
// one leaves).
class update_walk {
public:
    explicit update_walk(CActionManager& m) : m_(m) {
        next_.at = m.m_update_list.first();
        current_.outer = m.m_update_cursors;
        next_.outer = &current_;
        m.m_update_cursors = &next_;
    }
    ~update_walk() { m_.m_update_cursors = current_.outer; }
    update_walk(const update_walk&) = delete;
    update_walk& operator=(const update_walk&) = delete;

    // The next action, or null at the end; its successor is read now.
    CActionBase* take() {
        CActionBase* a = next_.at;
        current_.at = a;
        if (a != nullptr) {
            next_.at = a->m_update.next_owner;
        }
        return a;
    }
    // True while `a`, the action last taken, is still in the list.
    bool still_listed(const CActionBase* a) const { return current_.at == a; }
    // Reads the successor of `a` (the action last taken) again as the list
    // stands now, so that actions registered behind it during its calls are
    // visited too; when `a` left, the walk goes on where it stood.
    void reread_after(const CActionBase* a) {
        next_.at = current_.at == a ? a->m_update.next_owner : current_.at;
    }

private:
    CActionManager& m_;
    list_cursor current_;
    list_cursor next_;
};

// ---- the manager's service ----

// Calls `Op` on the live manager; nothing without one.
template <auto Op>
void forward() {
    if (CActionManager* m = CActionManager::Get()) {
        (m->*Op)();
    }
}

// What the frame tick, the shell and the system utilities ask of the manager,
// forwarded to the live manager; with none, each operation answers as the
// seam's default does.
class manager_service_impl final : public action::service {
public:
    bool Exists() override { return CActionManager::Get() != nullptr; }
    void BeginFrameTiming() override { forward<&CActionManager::BeginFrameTiming>(); }
    void BeginFrame() override { forward<&CActionManager::BeginFrame>(); }
    void UpdateRepeatFlags() override { forward<&CActionManager::UpdateRepeatFlags>(); }
    void SelectPassSet() override { forward<&CActionManager::SelectPassSet>(); }
    void PreparePassLists() override { forward<&CActionManager::PreparePassLists>(); }
    void EndFirstPass() override { forward<&CActionManager::EndFirstPass>(); }
    void ServiceFrame() override { forward<&CActionManager::ServiceFrame>(); }
    void EndPasses() override { forward<&CActionManager::EndPasses>(); }
    void EndFrame() override { forward<&CActionManager::EndFrame>(); }
    void EnterSystemPause() override { forward<&CActionManager::EnterSystemPause>(); }
    void LeaveSystemPause() override { forward<&CActionManager::LeaveSystemPause>(); }

    bool IsHalfRate() override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr && m->IsHalfRate();
    }
    input::input_context PollInputContext(const input::input_context& fallback) override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr ? action::PollInputContext(*m, fallback) : fallback;
    }
    vmk::result GetFrameResult() override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr ? m->GetFrameResult() : vmk::k_ok;
    }
    bool RepeatActive() override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr && (m->m_repeat_flags & 1u) != 0;
    }
    vmk::u32 RepeatCount() override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr ? static_cast<vmk::u32>(m->m_repeat_count) : 0;
    }
    bool IsLive(vmk::u32 type_id) override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr && type_id < static_cast<vmk::u32>(action::k_type_count) &&
               m->IsLive(static_cast<vmk::s32>(type_id));
    }
    CActionBase* GetLive(vmk::u32 type_id) override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr && type_id < static_cast<vmk::u32>(action::k_type_count)
                   ? m->GetAction(static_cast<vmk::s32>(type_id))
                   : nullptr;
    }
    vmk::u32 StateMask() override {
        CActionManager* m = CActionManager::Get();
        return m != nullptr ? m->m_state_mask.load(std::memory_order_relaxed) : 0;
    }
    bool SnapshotRequested() override {
        CActionManager* m = CActionManager::Get();
        if (m == nullptr) {
            return false;
        }
        const vmk::s32 n = m->m_state_request_count;
        return n >= 0 && n < action::k_state_stack_size &&
               m->m_state_requests[n] == action::k_state_pop_suspension;
    }
};

// ---- the motion jobs ----

void fighter_motion_job(void* object, vmk::u64, vmk::u32) {
    motion::seam().fighter_job(static_cast<motion::entry*>(object));
}
void walker_motion_job(void* object, vmk::u64, vmk::u32) {
    motion::seam().walker_job(static_cast<motion::entry*>(object));
}

// ---- the one-frame jobs of the after-camera pass ----

void reset_visible_job(void*, vmk::u64, vmk::u32) {
    if (!system_event_pending()) {
        action::draw_groups_reset_visible();
    }
}

void visible_view_job(void*, vmk::u64, vmk::u32) {
    if (!system_event_pending()) {
        action::draw_groups_update_visible();
    }
}

}  // namespace

namespace action {

service& manager_service() {
    static manager_service_impl provider;
    return provider;
}

}  // namespace action

// ---- construction ----

CActionManager::CActionManager() {
    for (vmk::s32 g = 0; g < action::k_time_group_count; ++g) {
        m_group_seconds_per_frame[g] = m_seconds_per_frame;
    }
    m_pass_set = m_pass_sets[action::k_pass_set_normal];
    CActionManager* expected = nullptr;
    const bool first = s_instance.compare_exchange_strong(expected, this);
    VMK_ASSERT(first, "a second action manager was made; the first stays the global one");
    if (first) {
        action::install_small_actions();
        action::setup_frame_parts(*this);
    }
}

CActionManager::~CActionManager() {
    if (s_instance.load(std::memory_order_relaxed) == this) {
        action::release_frame_parts(*this);
        s_instance.store(nullptr, std::memory_order_release);
    }
    // Whatever is left loses its link to the manager's heads.
    while (CActionBase* a = m_update_list.first()) {
        a->m_update.unlink();
    }
    while (CActionBase* a = m_delete_list.first()) {
        a->m_deletion.unlink();
    }
    m_all_draw_entries.unlink();
    m_all_draw_groups.unlink();
    m_state_callbacks.unlink();
}

// ---- registration ----

void CActionManager::RegisterAction(CActionBase* action) {
    if (action == nullptr) {
        return;
    }
    const vmk::s32 type = action->m_type_id;
    if (type < 0 || type >= action::k_type_count) {
        return;  // outside the table: never registered
    }
    vmk::owner_guard main(m_main_lock);
    if (m_live[type].load(std::memory_order_relaxed) != nullptr) {
        return;
    }
    m_live[type].store(action, std::memory_order_relaxed);
    vmk::owner_guard update(m_update_lock);
    CActionLink* at = &m_update_list;
    for (CActionBase* a = m_update_list.first(); a != nullptr; a = a->m_update.next_owner) {
        if (a->m_priority > action->m_priority) {
            action->m_update.insert_before(a->m_update);
            return;
        }
        at = &a->m_update;
    }
    action->m_update.insert_after(*at);
}

// ---- deletion ----

void CActionManager::unlink_update(CActionBase* action) {
    vmk::owner_guard update(m_update_lock);
    move_cursors_off(m_update_cursors, action, action->m_update.next_owner);
    action->m_update.unlink();
}

void CActionManager::unlink_deletion(CActionBase* action) {
    vmk::owner_guard deletion(m_delete_lock);
    move_cursors_off(m_delete_cursors, action, action->m_deletion.prev_owner);
    action->m_deletion.unlink();
}

void CActionManager::destroy(CActionBase* action) {
    action::heap_scope heap(action->m_heap_category);
    delete action;
}

void CActionManager::QueueDelete(CActionBase* action, vmk::s32 immediate) {
    if (action == nullptr) {
        return;
    }
    vmk::owner_guard main(m_main_lock);
    if (immediate == 0) {
        release_slot(m_live, action);
        action->m_state.fetch_or(CActionBase::k_state_released, std::memory_order_relaxed);
        unlink_update(action);
    }
    vmk::owner_guard deletion(m_delete_lock);
    if (!action->m_deletion.in_list()) {
        action->m_deletion.insert_after(m_delete_list);
    }
}

void CActionManager::DeleteAction(CActionBase* action) {
    if (action == nullptr) {
        return;
    }
    vmk::owner_guard main(m_main_lock);
    unlink_deletion(action);
    destroy(action);  // the destructor releases the slot if it still holds the action
}

void CActionManager::ForgetAction(CActionBase* action) {
    vmk::owner_guard main(m_main_lock);
    release_slot(m_live, action);
    unlink_update(action);
    unlink_deletion(action);
}

void CActionManager::RunDeletions() {
    vmk::owner_guard main(m_main_lock);
    vmk::owner_guard deletion(m_delete_lock);
    // From the oldest (the back) to the newest, through the cached previous
    // owners; a destructor that queues or deletes other actions moves the
    // cursor instead of leaving it on a freed action.
    list_cursor cursor;
    cursor.at = m_delete_list.last()->owner;
    cursor.outer = m_delete_cursors;
    m_delete_cursors = &cursor;
    while (CActionBase* a = cursor.at) {
        cursor.at = a->m_deletion.prev_owner;
        unlink_deletion(a);
        destroy(a);
    }
    m_delete_cursors = cursor.outer;
}

void CActionManager::DeleteAll() {
    vmk::owner_guard main(m_main_lock);
    if (CActionBase* root = GetAction(action::k_type_root); root != nullptr) {
        root->DeleteNow();
    }
    {
        vmk::owner_guard update(m_update_lock);
        while (CActionBase* a = m_update_list.first()) {
            a->DeleteNow();
            if (m_update_list.first() == a) {
                unlink_update(a);  // queued by other means: it goes with the deletions
            }
        }
    }
    RunDeletions();
}

// ---- per-pass draw entries ----

namespace {

bool pass_ok(vmk::s32 pass) { return pass >= 0 && pass < action::k_render_pass_count; }

bool add_entry(CDrawEntry** list, vmk::u32& count, CDrawEntry* entry) {
    if (count >= action::k_pass_entry_capacity) {
        return false;  // full: the entry is not drawn in this pass
    }
    list[count++] = entry;
    return true;
}

bool remove_entry(CDrawEntry** list, vmk::u32& count, CDrawEntry* entry) {
    for (vmk::u32 i = count; i-- > 0;) {
        if (list[i] == entry) {
            for (vmk::u32 j = i + 1; j < count; ++j) {
                list[j - 1] = list[j];
            }
            list[--count] = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CActionManager::AddCurrentPassEntry(vmk::s32 pass, CDrawEntry* entry) {
    if (!pass_ok(pass) || entry == nullptr) {
        return false;
    }
    vmk::owner_guard lock(m_pass_locks[pass]);
    return add_entry(m_current[pass], m_current_count[pass], entry);
}

bool CActionManager::AddPersistentPassEntry(vmk::s32 pass, CDrawEntry* entry) {
    if (!pass_ok(pass) || entry == nullptr) {
        return false;
    }
    vmk::owner_guard lock(m_pass_locks[pass]);
    return add_entry(m_persistent[pass], m_persistent_count[pass], entry);
}

bool CActionManager::RemoveCurrentPassEntry(vmk::s32 pass, CDrawEntry* entry) {
    if (!pass_ok(pass)) {
        return false;
    }
    vmk::owner_guard lock(m_pass_locks[pass]);
    return remove_entry(m_current[pass], m_current_count[pass], entry);
}

bool CActionManager::RemovePersistentPassEntry(vmk::s32 pass, CDrawEntry* entry) {
    if (!pass_ok(pass)) {
        return false;
    }
    vmk::owner_guard lock(m_pass_locks[pass]);
    return remove_entry(m_persistent[pass], m_persistent_count[pass], entry);
}

void CActionManager::PreparePassLists() {
    for (vmk::s32 pass = 0; pass < action::k_render_pass_count; ++pass) {
        vmk::owner_guard lock(m_pass_locks[pass]);
        const vmk::u32 n = m_persistent_count[pass];
        for (vmk::u32 i = 0; i < n; ++i) {
            m_current[pass][i] = m_persistent[pass][i];
        }
        for (vmk::u32 i = n; i < m_current_count[pass]; ++i) {
            m_current[pass][i] = nullptr;
        }
        m_current_count[pass] = n;
    }
    render::service& r = render::seam();
    r.prepare_pass_rows();
    if ((m_state_mask.load(std::memory_order_relaxed) & 0x4000u) == 0) {
        r.clear_pass_counters();
    }
}

vmk::u32 CActionManager::CurrentPassCount(vmk::s32 pass) const {
    return pass_ok(pass) ? m_current_count[pass] : 0;
}

CDrawEntry* const* CActionManager::CurrentPassEntries(vmk::s32 pass) const {
    return pass_ok(pass) ? m_current[pass] : nullptr;
}

vmk::u32 CActionManager::PersistentPassCount(vmk::s32 pass) const {
    return pass_ok(pass) ? m_persistent_count[pass] : 0;
}

// ---- the action passes ----

void CActionManager::UpdateExecAfterCamera() {
    // 1. The visibility jobs of this frame.
    if (core::phase_started()) {
        core::phase_add_job(core::k_phase_visible, reset_visible_job, this, 0,
                            "update_reset_visible", k_after_camera_owner);
        core::phase_add_local_job(core::k_phase_after_visible_high, visible_view_job, this, 0,
                                  "update_visible_view", k_after_camera_owner);
    }
    vmk::owner_guard main(m_main_lock);
    vmk::owner_guard update(m_update_lock);
    // 2. First-frame operations. An action made by one of them is visited in
    // this loop too when it lands behind its maker, so the update walk below
    // never reaches it before its own first-frame operations.
    {
        update_walk walk(*this);
        while (CActionBase* a = walk.take()) {
            const vmk::u32 s = a->m_state.load(std::memory_order_relaxed);
            if ((s & k_skip_bits) == 0 && (s & CActionBase::k_state_new) != 0) {
                a->m_state.fetch_and(~CActionBase::k_state_new, std::memory_order_relaxed);
                action::heap_scope heap(a->m_heap_category);
                a->ExecFirst();
                if (walk.still_listed(a)) {
                    a->SetupThreadMode();
                }
                if (walk.still_listed(a)) {
                    a->SetupDraw();
                }
            }
            walk.reread_after(a);
        }
    }
    // 3. The after-camera operations, and the camera manager's update while stopped.
    const vmk::u32 state_mask = m_state_mask.load(std::memory_order_relaxed);
    const bool stopped = render::seam().render_target_rebuild() &&
                         ((core::clock().flags.load(std::memory_order_relaxed) & 1u) != 0 ||
                          m_step == 0 || (state_mask & 0x2000u) != 0 || system_event_pending());
    update_walk walk(*this);
    while (CActionBase* a = walk.take()) {
        const vmk::u32 s = a->m_state.load(std::memory_order_relaxed);
        if ((s & k_skip_bits) == 0 &&
            (runs_in_state(*a, state_mask) || a->m_type_id == action::k_type_always_runs) &&
            a->m_thread_mode[CActionBase::k_pass_after_camera] == 0) {
            action::heap_scope heap(a->m_heap_category);
            a->m_time_scale = GetTimeScale(a->m_time_group);
            a->m_time_scale_sq = GetTimeScaleSquared(a->m_time_group);
            a->ExecAfterCamera();
        }
        if (walk.still_listed(a) && a->m_type_id == action::k_type_camera_manager && stopped &&
            (a->m_state.load(std::memory_order_relaxed) & CActionBase::k_state_released) == 0) {
            a->ExecUnderStop();
        }
    }
}

void CActionManager::UpdateExecAfterCollision() {
    vmk::owner_guard main(m_main_lock);
    vmk::owner_guard update(m_update_lock);
    const vmk::u32 state_mask = m_state_mask.load(std::memory_order_relaxed);
    update_walk walk(*this);
    while (CActionBase* a = walk.take()) {
        const vmk::u32 s = a->m_state.load(std::memory_order_relaxed);
        if ((s & k_skip_bits) == 0 && runs_in_state(*a, state_mask) &&
            a->m_thread_mode[CActionBase::k_pass_after_collision] == 0) {
            action::heap_scope heap(a->m_heap_category);
            a->ExecAfterCollision();
        }
        if (walk.still_listed(a)) {
            if (!a->m_draw_groups.empty()) {
                a->m_state.fetch_or(CActionBase::k_state_draw_groups, std::memory_order_relaxed);
            } else {
                a->m_state.fetch_and(~CActionBase::k_state_draw_groups, std::memory_order_relaxed);
            }
        }
    }
}

void CActionManager::UpdateExecAfterVisible() {
    render::seam().shadow_culling_request();
    vmk::owner_guard main(m_main_lock);
    vmk::owner_guard update(m_update_lock);
    const vmk::u32 state_mask = m_state_mask.load(std::memory_order_relaxed);
    update_walk walk(*this);
    while (CActionBase* a = walk.take()) {
        const vmk::u32 s = a->m_state.load(std::memory_order_relaxed);
        if ((s & (CActionBase::k_state_draw_groups | CActionBase::k_state_paused)) != 0) {
            a->m_state.fetch_and(~CActionBase::k_state_draw_groups, std::memory_order_relaxed);
        } else if ((s & CActionBase::k_state_released) == 0 && runs_in_state(*a, state_mask) &&
                   a->m_thread_mode[CActionBase::k_pass_after_visible] == 0) {
            action::heap_scope heap(a->m_heap_category);
            a->ExecAfterVisible();
        }
    }
}

void CActionManager::UpdateVisible() {
    if (system_event_pending()) {
        return;
    }
    if (CActionBase* visible = GetAction(action::k_type_visible_manager); visible != nullptr) {
        entity::seam().visible_update(visible);
    }
}

void CActionManager::ExecPhysicsSetup() {
    if ((m_repeat_flags & action::k_repeat_active) != 0) {
        action::ExecRepeatSetup(*this);
    }
    physics::service& physics = physics::seam();
    physics.run_collision_requests();
    m_motion_jobs = 0;
    if (m_repeat_count != 0 || system_event_pending() ||
        (core::clock().flags.load(std::memory_order_relaxed) & 1u) != 0) {
        return;
    }
    m_motion_jobs = 1;
    physics.prepare_props();
    CActionBase* manager = GetAction(action::k_type_motion_manager);
    if (manager == nullptr || !core::phase_started()) {
        return;
    }
    motion::service& motion = motion::seam();
    const vmk::u32 n = motion.entry_count(manager);
    for (vmk::u32 i = 0; i < n; ++i) {
        motion::entry* e = motion.entry_at(manager, i);
        if (e == nullptr || (e->flags & 0x2u) != 0 || e->kind == 1) {
            continue;
        }
        if (e->kind == 2) {
            core::phase_add_job(core::k_phase_after_physics_above_normal, fighter_motion_job, e, 0,
                                "JobMotionExecAfterCollisionFighter", k_motion_owner);
        } else {
            core::phase_add_job(core::k_phase_after_physics_above_normal, walker_motion_job, e, 0,
                                "JobMotionExecAfterCollisionWdr", k_motion_owner);
        }
    }
}

// ---- the game mode's pass jobs ----

namespace action {
namespace {

constexpr const char* k_pass_owner = "CActionManager::PassJobs";

struct pass_jobs_state {
    core::job_list jobs;
};
pass_jobs_state g_pass_jobs;

CActionManager* pass_manager(void* object) { return static_cast<CActionManager*>(object); }

void job_after_camera(void* o, vmk::u64, vmk::u32) {
    CActionManager* m = pass_manager(o);
    if (m->m_repeat_count == 0) {
        m->UpdateExecAfterCamera();
    }
}
void job_physics_setup(void* o, vmk::u64, vmk::u32) { pass_manager(o)->ExecPhysicsSetup(); }
void job_after_collision(void* o, vmk::u64, vmk::u32) {
    CActionManager* m = pass_manager(o);
    if (m->m_repeat_count == 0) {
        m->UpdateExecAfterCollision();
    }
}
void job_visible(void* o, vmk::u64, vmk::u32) { pass_manager(o)->UpdateVisible(); }
void job_after_visible(void* o, vmk::u64, vmk::u32) {
    CActionManager* m = pass_manager(o);
    if (m->m_repeat_count == 0) {
        m->UpdateExecAfterVisible();
    }
}
void job_draw(void* o, vmk::u64, vmk::u32) { pass_manager(o)->ExecDraw(); }

}  // namespace

bool create_pass_jobs(CActionManager& manager) {
    if (!core::phase_started()) {
        return false;
    }
    delete_pass_jobs();
    struct row {
        vmk::u32 phase;
        core::job_fn fn;
        const char* name;
    };
    const row rows[] = {
        {core::k_phase_after_camera_normal, job_after_camera, "UpdateExecAfterCamera"},
        {core::k_phase_physics_setup, job_physics_setup, "ExecPhysicsSetup"},
        {core::k_phase_after_physics_normal, job_after_collision, "UpdateExecAfterCollision"},
        {core::k_phase_visible, job_visible, "UpdateVisible"},
        {core::k_phase_after_visible_normal, job_after_visible, "UpdateExecAfterVisible"},
        {core::k_phase_render, job_draw, "ExecDraw"},
    };
    for (const row& r : rows) {
        core::standing_job* job =
            core::phase_create_job(r.phase, r.fn, &manager, 0, r.name, k_pass_owner);
        if (job != nullptr) {
            core::job_list_add(g_pass_jobs.jobs, job);
        }
    }
    return true;
}

void delete_pass_jobs() { core::job_list_clear(g_pass_jobs.jobs); }

}  // namespace action
