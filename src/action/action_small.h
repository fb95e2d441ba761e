// Small action classes that live beside the action manager: the parents
// without behaviour, the screen-filter and light-manager frame brackets, the
// two pause-menu hosts and the save request; the menu base they share; the
// storefront overlay's effect on the system pause.
//
// What they ask of other subsystems (the screen-filter and light managers,
// the pause screens, the message system's counters, the save menu and the
// save data) goes through `small_service`; each subsystem's part is installed
// when it comes up, and until then the null service does nothing and answers
// "absent".
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/action/action_base.h"
#include "src/core/service_slot.h"

namespace action {

inline constexpr vmk::s32 k_type_sequence_root = 1;
inline constexpr vmk::s32 k_type_ccc_root = 43;
inline constexpr vmk::s32 k_type_save_request = 88;
inline constexpr vmk::s32 k_type_hideout_view = 87;
inline constexpr vmk::s32 k_type_light_frame_begin = 133;
inline constexpr vmk::s32 k_type_light_frame_end = 134;
inline constexpr vmk::s32 k_type_filter_begin = 195;
inline constexpr vmk::s32 k_type_filter_end = 196;
inline constexpr vmk::s32 k_type_placeholder_227 = 227;
inline constexpr vmk::s32 k_type_placeholder_275 = 275;
inline constexpr vmk::s32 k_type_pause_host_284 = 284;
inline constexpr vmk::s32 k_type_pause_host_285 = 285;
inline constexpr vmk::s32 k_type_save_menu = 397;
inline constexpr vmk::s32 k_type_message_action = 41;

// A pause screen object owned by a pause host.
class pause_screen {
public:
    virtual ~pause_screen() = default;
    virtual void Open(vmk::s32 mode, vmk::s32 arg1, vmk::s32 arg2) = 0;
    virtual void Close() = 0;
    virtual void Update() = 0;
    virtual void Draw() = 0;
    virtual vmk::s32 State() = 0;
};

class small_service {
public:
    virtual ~small_service() = default;

    // Screen-filter manager: whether it exists, its per-frame start, its two
    // end steps, and the screen-filter class's own draw set-up.
    virtual bool screen_filter_exists() { return false; }
    virtual void screen_filter_begin_frame() {}
    virtual void screen_filter_end_after_camera() {}
    virtual void screen_filter_end_after_visible() {}
    virtual void screen_filter_setup_draw() {}
    // Light manager: frame begin and frame end.
    virtual void light_frame_begin() {}
    virtual void light_frame_end() {}

    // The pause screen of host `type_id` (284 or 285), made with the global
    // operator new; null when none can be made.
    virtual pause_screen* make_pause_screen(vmk::s32 /*type_id*/) { return nullptr; }

    // Message system: the talk object's menu flag (set and refreshed) and close
    // flag on the live message action; the menu-open and fighter-stop counters.
    virtual void talk_menu_opened(CActionBase* /*message*/) {}
    virtual void talk_menu_closed(CActionBase* /*message*/) {}
    virtual void count_menu_open(vmk::s32 /*value*/) {}
    virtual void count_fighter_stop(vmk::s32 /*value*/) {}

    // The save menu (type 397): opened yet, open in a mode, finished, a slot
    // chosen, the chosen slot, close.
    virtual bool save_menu_opened(CActionBase* /*menu*/) { return false; }
    virtual void save_menu_open(CActionBase* /*menu*/, vmk::s32 /*mode*/) {}
    virtual bool save_menu_finished(CActionBase* /*menu*/) { return true; }
    virtual bool save_menu_slot_chosen(CActionBase* /*menu*/) { return false; }
    virtual vmk::s32 save_menu_selected_slot(CActionBase* /*menu*/) { return 0; }
    virtual void save_menu_close(CActionBase* /*menu*/) {}
    // Save data: the scenario position, a save to a slot, the third operation.
    virtual void set_scenario_position() {}
    virtual void save(vmk::s32 /*slot*/) {}
    virtual void save_third() {}
};

inline constinit core::service_slot<small_service> g_small_slot;
inline small_service& small() { return g_small_slot.get(); }
inline small_service* install_small_service(small_service* s) { return g_small_slot.install(s); }

// Binds the classes of this file to their type ids in the factory.
void install_small_actions();

// The storefront overlay opened (true) or closed: unless the device-choice
// prompt (type 401) is live, opening enters the system pause; closing leaves
// it. The overlay flag records the state.
void on_overlay_activated(bool active);
bool overlay_active();

}  // namespace action

// The menu base: the action operations, then the menu operations (open,
// state query, close and the two queries after it).
class CActionMenuBase : public CActionBase {
public:
    using CActionBase::CActionBase;
    // 13-17.
    virtual void Open(vmk::s32 mode, vmk::s32 arg1, vmk::s32 arg2);
    virtual vmk::s32 GetMenuState();
    virtual void Close();
    virtual vmk::s32 MenuQuery16();
    virtual vmk::s32 MenuQuery17();
};

// Parents without behaviour of their own.
class CActionSequenceRoot final : public CActionBase {
public:
    using CActionBase::CActionBase;
    void SetupDraw() override {}
};
class CCCRoot final : public CActionBase {
public:
    using CActionBase::CActionBase;
    // Like every action of the message system, allocated in the message heap
    // and logged under its own source; null when the heap is full.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;
};
class CActionPlaceholder227 final : public CActionBase {
public:
    using CActionBase::CActionBase;
};
class CActionPlaceholder275 final : public CActionBase {
public:
    using CActionBase::CActionBase;
};

// Frame brackets: priority 0 (first) and 31 (last).
class CActionScreenFilterBegin final : public CActionBase {
public:
    CActionScreenFilterBegin(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                             vmk::s32 parent_type);
    void ExecAfterCamera() override;
    void SetupDraw() override;
};
class CActionScreenFilterEnd final : public CActionBase {
public:
    CActionScreenFilterEnd(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                           vmk::s32 parent_type);
    void ExecAfterCamera() override;
    void ExecAfterVisible() override;
};
class CActionLightFrameBegin final : public CActionBase {
public:
    using CActionBase::CActionBase;
    void ExecAfterCamera() override;
};
class CActionLightFrameEnd final : public CActionBase {
public:
    using CActionBase::CActionBase;
    void ExecAfterVisible() override;
};

// Pause-menu hosts (284, 285): own a pause screen, run it while open.
class CActionPauseHostBase : public CActionMenuBase {
public:
    CActionPauseHostBase(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                         vmk::s32 parent_type);
    ~CActionPauseHostBase() override;
    void ExecAfterCollision() override;
    void Draw(vmk::s32 pass, CDrawEntry* entry) override;
    void SetupDraw() override;
    void Open(vmk::s32 mode, vmk::s32 arg1, vmk::s32 arg2) override;
    vmk::s32 GetMenuState() override;
    // Mode 1 also ends the host (RequestDelete); other modes keep it.
    void Close() override;
    vmk::s32 MenuQuery16() override { return 0; }
    vmk::s32 MenuQuery17() override { return 1; }

    vmk::s32 m_mode = 0;
    action::pause_screen* m_screen = nullptr;
    vmk::s32 m_open = 0;
};
class CActionPauseHost284 final : public CActionPauseHostBase {
public:
    using CActionPauseHostBase::CActionPauseHostBase;
};
class CActionPauseHost285 final : public CActionPauseHostBase {
public:
    using CActionPauseHostBase::CActionPauseHostBase;
};

// The save request (88): opens the save menu, saves once, closes.
class CActionSaveRequest final : public CActionMenuBase {
public:
    CActionSaveRequest(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                       vmk::s32 parent_type);
    void ExecAfterCollision() override;
    // kind 1 and 2 save through the save menu (2 also counts the menu open and
    // ends the request on close), 3 through the save data's third operation.
    void Open(vmk::s32 kind, vmk::s32 arg1, vmk::s32 arg2) override;
    vmk::s32 GetMenuState() override;
    void Close() override;
    vmk::s32 MenuQuery16() override { return 0; }

    vmk::s32 m_pending = 0;
    vmk::s32 m_kind = 0;
};
