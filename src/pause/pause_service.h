// The pause screens' seam: what the frame tick and the action classes ask of
// the pause menu and its screens.
//
// - The frame tick: the device-choice prompt opened.
// - The pause hosts (types 284 and 285): the pause screen each one owns.
// - The minigame base: a minigame ended, so the pause actions may open again.
// - The action manager: the select-pause menu's open flag.
//
// The namespace is pause_screen: the C library already has a function named
// `pause`, which a namespace of that name would collide with.
//
// Until the pause screens install their provider the default stands in: no
// screen can be made, nothing is open. Install as engine/core/service_slot.h
// says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CActionBase;

namespace pause_screen {

// A pause screen object owned by a pause host.
class screen {
public:
    virtual ~screen() = default;
    virtual void Open(vmk::s32 mode, vmk::s32 arg1, vmk::s32 arg2) = 0;
    virtual void Close() = 0;
    virtual void Update() = 0;
    virtual void Draw() = 0;
    virtual vmk::s32 State() = 0;
};

class service {
public:
    virtual ~service() = default;
    virtual void notify_device_choice() {}
    // The pause screen of host `type_id` (284 or 285), made with the global
    // operator new; null when none can be made.
    virtual screen* make_screen(vmk::s32 /*type_id*/) { return nullptr; }
    // A minigame ended: the pause actions may open again.
    virtual void enable_pause_actions() {}
    // The select-pause menu (type 109)'s open flag, on the live action.
    virtual bool select_pause_open(CActionBase* /*select_pause*/) { return false; }
};

inline constinit vmk::service_slot<service> g_seam{"src/pause: pause screens"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace pause_screen
