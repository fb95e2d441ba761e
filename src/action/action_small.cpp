#include "src/action/action_small.h"

#include <atomic>

#include "src/action/action_builder.h"
#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/action_type_table.h"
#include "src/effect/effect_service.h"
#include "src/memory/alloc.h"
#include "src/msg/msg_service.h"
#include "src/pause/pause_service.h"
#include "src/render/render_service.h"
#include "src/save_data/save_data_service.h"
#include "src/system_utility/system_utility.h"

namespace action {
namespace {

std::atomic<bool> g_overlay{false};

CActionBase* live(vmk::s32 type_id) {
    CActionManager* m = CActionManager::Get();
    return m != nullptr ? m->GetAction(type_id) : nullptr;
}

bool system_event_pending() { return system_utility::test_system_flags(k_system_event_mask) != 0; }

}  // namespace

void install_small_actions() {
    set_type_builder(k_type_sequence_root, &build_action<CActionSequenceRoot>);
    set_type_builder(k_type_ccc_root, &build_action<CCCRoot>);
    set_type_builder(k_type_save_request, &build_action<CActionSaveRequest>);
    set_type_builder(k_type_light_frame_begin, &build_action<CActionLightFrameBegin>);
    set_type_builder(k_type_light_frame_end, &build_action<CActionLightFrameEnd>);
    set_type_builder(k_type_filter_begin, &build_action<CActionScreenFilterBegin>);
    set_type_builder(k_type_filter_end, &build_action<CActionScreenFilterEnd>);
    set_type_builder(k_type_placeholder_227, &build_action<CActionPlaceholder227>);
    set_type_builder(k_type_placeholder_275, &build_action<CActionPlaceholder275>);
    set_type_builder(k_type_pause_host_284, &build_action<CActionPauseHost284>);
    set_type_builder(k_type_pause_host_285, &build_action<CActionPauseHost285>);
}

void on_overlay_activated(bool active) {
    if (active) {
        if (live(k_type_always_runs) == nullptr) {
            system_utility::enter_system_pause();
        }
    } else {
        system_utility::leave_system_pause();
    }
    g_overlay.store(active, std::memory_order_relaxed);
}

bool overlay_active() { return g_overlay.load(std::memory_order_relaxed); }

}  // namespace action

// ---- parents ----

void* CCCRoot::operator new(std::size_t size) noexcept {
    action::heap_scope heap(k_heap_msg);
    return mem_alloc(size, "src\\msg\\ccc", 1922);
}

void CCCRoot::operator delete(void* pointer) noexcept { mem_free(pointer); }

// ---- menu base ----

void CActionMenuBase::Open(vmk::s32, vmk::s32, vmk::s32) {}
vmk::s32 CActionMenuBase::GetMenuState() { return 1; }
void CActionMenuBase::Close() {}
vmk::s32 CActionMenuBase::MenuQuery16() { return 0; }
vmk::s32 CActionMenuBase::MenuQuery17() { return 0; }

// ---- frame brackets ----

namespace {

// States 3 and 10 added, state 14 (suspension) removed: 0x8409.
constexpr vmk::u32 k_filter_mask_add = 0x408;
constexpr vmk::u32 k_filter_mask_clear = 0x4000;

}  // namespace

CActionScreenFilterBegin::CActionScreenFilterBegin(vmk::s32 type_id, vmk::s32 priority,
                                                   vmk::s32 heap_category, vmk::s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    m_group_mask = (m_group_mask | k_filter_mask_add) & ~k_filter_mask_clear;
}

void CActionScreenFilterBegin::ExecAfterCamera() {
    CActionManager* m = CActionManager::Get();
    if (effect::seam().screen_filter_exists() && m != nullptr && m->m_step != 0) {
        effect::seam().screen_filter_begin_frame();
    }
}

void CActionScreenFilterBegin::SetupDraw() { effect::seam().screen_filter_setup_draw(); }

CActionScreenFilterEnd::CActionScreenFilterEnd(vmk::s32 type_id, vmk::s32 priority,
                                               vmk::s32 heap_category, vmk::s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    m_group_mask = (m_group_mask | k_filter_mask_add) & ~k_filter_mask_clear;
}

void CActionScreenFilterEnd::ExecAfterCamera() {
    CActionManager* m = CActionManager::Get();
    if (effect::seam().screen_filter_exists() && m != nullptr && !m->IsRenderSuspended()) {
        effect::seam().screen_filter_end_after_camera();
    }
}

void CActionScreenFilterEnd::ExecAfterVisible() {
    CActionManager* m = CActionManager::Get();
    if (effect::seam().screen_filter_exists() && m != nullptr && !m->IsRenderSuspended()) {
        effect::seam().screen_filter_end_after_visible();
    }
}

void CActionLightFrameBegin::ExecAfterCamera() { render::seam().light_frame_begin(); }
void CActionLightFrameEnd::ExecAfterVisible() { render::seam().light_frame_end(); }

// ---- pause-menu hosts ----

CActionPauseHostBase::CActionPauseHostBase(vmk::s32 type_id, vmk::s32 priority,
                                           vmk::s32 heap_category, vmk::s32 parent_type)
    : CActionMenuBase(type_id, priority, heap_category, parent_type) {
    m_group_mask |= 0x1000u;
    m_screen = pause_screen::seam().make_screen(type_id);
}

CActionPauseHostBase::~CActionPauseHostBase() {
    delete m_screen;
    m_screen = nullptr;
}

void CActionPauseHostBase::Open(vmk::s32 mode, vmk::s32 arg1, vmk::s32 arg2) {
    m_open = 1;
    m_mode = mode;
    if (m_screen != nullptr) {
        m_screen->Open(mode, arg1, arg2);
    }
    if (mode == 1) {
        if (CActionBase* message = action::live(action::k_type_message_action)) {
            msg::seam().talk_menu_opened(message);
            msg::seam().count_menu_open(0);
            msg::seam().count_fighter_stop(1);
        }
    }
}

void CActionPauseHostBase::Close() {
    m_open = 0;
    if (m_screen != nullptr) {
        m_screen->Close();
    }
    if (m_mode != 1) {
        return;  // a host opened in another mode stays alive
    }
    if (CActionBase* message = action::live(action::k_type_message_action)) {
        msg::seam().talk_menu_closed(message);
        msg::seam().count_menu_open(1);
        msg::seam().count_fighter_stop(0);
    }
    RequestDelete();
}

vmk::s32 CActionPauseHostBase::GetMenuState() {
    return m_screen != nullptr ? m_screen->State() : 1;
}

void CActionPauseHostBase::ExecAfterCollision() {
    if (m_screen != nullptr && m_open != 0) {
        m_screen->Update();
    }
}

void CActionPauseHostBase::Draw(vmk::s32, CDrawEntry*) {
    if (m_screen != nullptr && m_open != 0) {
        m_screen->Draw();
    }
}

void CActionPauseHostBase::SetupDraw() {
    new CDrawEntry(this, nullptr, action::render_pass_mask(25), action::k_draw_persistent);
}

// ---- save request ----

CActionSaveRequest::CActionSaveRequest(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                                       vmk::s32 parent_type)
    : CActionMenuBase(type_id, priority, heap_category, parent_type) {
    m_group_mask |= 0x1002u;
}

void CActionSaveRequest::Open(vmk::s32 kind, vmk::s32, vmk::s32) {
    m_kind = kind;
    m_pending = 1;
    if (kind == 2) {
        msg::seam().count_menu_open(0);
        msg::seam().count_fighter_stop(1);
    }
}

vmk::s32 CActionSaveRequest::GetMenuState() { return m_kind == 0 ? 1 : 0; }

void CActionSaveRequest::Close() {
    if (m_kind == 2) {
        if (action::live(action::k_type_message_action) != nullptr) {
            msg::seam().count_menu_open(1);
            msg::seam().count_fighter_stop(0);
        }
        m_kind = 0;
        RequestDelete();
        return;
    }
    m_kind = 0;
}

void CActionSaveRequest::ExecAfterCollision() {
    action::classes& s = action::classes_seam();
    save_data::service& saves = save_data::seam();
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;
    }
    CActionBase* menu = m->GetAction(action::k_type_save_menu);
    const bool through_menu = m_kind == 1 || m_kind == 2;
    if (through_menu) {
        if (menu == nullptr) {
            m->CreateActionById(action::k_type_save_menu, m->GetAction(action::k_type_root));
            return;
        }
        if (!s.save_menu_opened(menu)) {
            saves.set_scenario_position();
            s.save_menu_open(menu, m->IsLive(action::k_type_hideout_view) ? 6 : 5);
            return;
        }
        if (!s.save_menu_finished(menu)) {
            return;
        }
    }
    if (m_pending != 0) {
        if (through_menu) {
            if (s.save_menu_slot_chosen(menu)) {
                saves.save(s.save_menu_selected_slot(menu));
            }
        } else if (m_kind == 3) {
            saves.save_third();
        }
        m_pending = 0;
    }
    if (!action::system_event_pending()) {
        Close();  // kind 2 queues the request's deletion; the menu stays live below
    }
    if (menu != nullptr) {
        s.save_menu_close(menu);
    }
}
