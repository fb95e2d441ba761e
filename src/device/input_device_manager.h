// The input device manager: the nine pad slots and their listeners.
//
// Application start-up creates the one manager; it polls the pads once and
// makes slots 0-8. Every frame, after the pad poll, `Update` copies the pad
// records into the slots and dispatches the listeners. Main thread only.
#pragma once

#include "engine/core/types.h"
#include "src/device/sixaxis_slot.h"

inline constexpr vmk::s32 k_sixaxis_slots = 9;

class CActInputDeviceManager {
public:
    CActInputDeviceManager();
    virtual ~CActInputDeviceManager();
    CActInputDeviceManager(const CActInputDeviceManager&) = delete;
    CActInputDeviceManager& operator=(const CActInputDeviceManager&) = delete;

    static CActInputDeviceManager* Get() { return s_instance; }

    // Attaches a listener to a slot's row (detaching it first when it is
    // attached anywhere); false, with a debug line, for a bad slot or row or
    // a full row.
    bool AttachListener(vmk::s32 slot, CSixaxisListenerBase* listener, vmk::s32 row);
    // Nothing when the listener has no slot.
    static void DetachListener(CSixaxisListenerBase* listener);
    void Update();
    void NotifyAll();

    CSixaxisSlot* Slot(vmk::s32 index) const {
        return index >= 0 && index < k_sixaxis_slots ? slots_[index] : nullptr;
    }

private:
    class own_listener final : public CSixaxisListener {};

    static CActInputDeviceManager* s_instance;
    own_listener* listener_ = nullptr;
    CSixaxisSlot* slots_[k_sixaxis_slots] = {};
};

// `CActionManager::GetPadState`: points the slot's reader mask at the
// listener's (all enabled for a listener without a mask of its own) and
// answers the slot's state; null for a listener without a slot.
SixaxisPadState* GetPadState(CSixaxisListenerBase* listener);
