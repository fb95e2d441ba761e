// Small action classes that live beside the action manager: the parents
// without behaviour, the screen-filter and light-manager frame brackets, the
// two pause-menu hosts and the save request; the menu base they share; the
// storefront overlay's effect on the system pause.
//
// What they ask of other subsystems (the screen-filter and light managers,
// the pause screens, the message system's counters, the save menu and the
// save data) goes through those subsystems' seams.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/action/action_base.h"
#include "src/pause/pause_service.h"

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
    pause_screen::screen* m_screen = nullptr;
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
