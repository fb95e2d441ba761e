// What the shell and the frame tick ask of the input layer each frame: the
// device updates, the keyboard bindings' input context, the mouse's device
// state and the device-choice monitor.
//
// The input layer installs its own service when it comes up; until then the
// null service stands in: no device to update, the keyboard-and-mouse device
// (kind 1) active, and the state bytes kept here so the frame tick's rules on
// them still hold.
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace input {

// An input context: a pair of context ids (0 to 64); 47 is the default, 65 no
// request.
struct input_context {
    vmk::s32 first = 65;
    vmk::s32 second = 65;
    friend constexpr bool operator==(const input_context&, const input_context&) = default;
};
inline constexpr vmk::s32 k_context_default = 47;
inline constexpr vmk::s32 k_context_none = 65;

// Device kinds of the keyboard bindings' active device.
inline constexpr vmk::s32 k_device_keyboard_mouse = 1;

// The mouse object's device-state bytes.
struct mouse_state {
    vmk::u8 pointer_request = 0;  // someone asked for the pointer this frame
    vmk::u8 suppress[2] = {};     // two reasons to keep the pointer away
    vmk::u8 activation = 0;
    vmk::u8 mouse_mode = 0;  // mirrors the frame core's mouse-mode flag
};

// The device-choice monitor: which player slot the pads ask for.
struct choice_monitor {
    vmk::u8 choice_pending = 0;
    vmk::u8 pick[2] = {};  // device-pick bytes of slots 0 and 1
    vmk::u8 ask = 0;
};

class frame_service {
public:
    virtual ~frame_service() = default;

    // Keyboard, mouse and raw input (`input::update_devices`).
    virtual void update_devices() {}
    // `CActInputDeviceManager` per-frame update, then the controller vibration's.
    virtual void update_device_manager() {}
    virtual void update_vibration() {}

    // `CInputKeyboard::SetInputContext`.
    virtual void set_input_context(const input_context& /*context*/) {}
    // `CInputKeyboard::GetActiveDevice`.
    virtual vmk::s32 active_device() { return k_device_keyboard_mouse; }
    // The bindings' slot-assigned byte.
    virtual bool slot_assigned() { return slot_assigned_ != 0; }
    // A player slot taken through the device-choice prompt: the bindings' two
    // per-slot words of `slot` become -1, `slot` the current slot with forced
    // device kind 0, and the slot-assigned byte is set.
    virtual void take_slot(vmk::s32 slot) {
        current_slot_ = slot;
        slot_assigned_ = 1;
    }

    virtual mouse_state& mouse() { return mouse_; }
    virtual choice_monitor& monitor() { return monitor_; }

    vmk::s32 null_current_slot() const { return current_slot_; }

private:
    mouse_state mouse_{};
    choice_monitor monitor_{};
    vmk::s32 current_slot_ = 0;
    vmk::u8 slot_assigned_ = 0;
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

}  // namespace input
