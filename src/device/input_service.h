// The input layer's seam: what the shell, the window procedure and the frame
// tick ask of the device manager, the keyboard bindings and the mouse.
//
// - Application start-up and teardown: the input device manager
//   (`CActInputDeviceManager`) with its pad slots, kept in its global.
// - The frame tick: the device updates, the keyboard bindings' input context,
//   the mouse's device-state bytes and the device-choice monitor (read,
//   changed and written back by the tick each frame).
// - The window procedure: focus changes, keyboard-layout changes, typed
//   characters and device arrivals.
//
// Until the input layer installs its provider the default stands in: no
// device to update, the keyboard-and-mouse device (kind 1) active, no slot
// assigned, the state bytes reading 0 and writes to them dropped (nobody
// asks for the pointer, nobody picks a device). Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CSixaxisListenerBase;
struct SixaxisPadState;

namespace input {

inline constexpr vmk::u32 k_device_manager_pad_slots = 9;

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
    vmk::u8 suppress[2] = {};     // two reasons to keep the pointer away: an
                                  // action blocked it this frame; the mouse is idle
    vmk::u8 activation = 0;       // the program was activated: skip one mouse update
    vmk::u8 mouse_mode = 0;       // mirrors the frame core's mouse-mode flag
};

// The mouse as the cameras read it (see service::camera_mouse_input).
struct camera_mouse {
    float x = 0.0f;
    float y = 0.0f;
    float sensitivity = 50.0f;
    bool override_set = false;
};

// The device-choice monitor: which player slot the pads ask for.
struct choice_monitor {
    vmk::u8 choice_pending = 0;
    vmk::u8 pick[2] = {};  // device-pick bytes of slots 0 and 1
    vmk::u8 ask = 0;
};

class service {
public:
    virtual ~service() = default;

    // ---- application start-up and teardown (main thread) ----
    virtual void create_device_manager(vmk::u32 /*pad_slots*/) {}
    // Nothing when there is none.
    virtual void delete_device_manager() {}

    // ---- the frame (main thread) ----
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
    virtual bool slot_assigned() { return false; }
    // A player slot taken through the device-choice prompt: the bindings' two
    // per-slot words of `slot` become -1, `slot` the current slot with forced
    // device kind 0, and the slot-assigned byte is set.
    virtual void take_slot(vmk::s32 /*slot*/) {}
    // The mouse's device-state bytes and the device-choice monitor.
    virtual mouse_state mouse() { return {}; }
    virtual void set_mouse(const mouse_state& /*state*/) {}
    virtual choice_monitor monitor() { return {}; }
    virtual void set_monitor(const choice_monitor& /*monitor*/) {}
    // What the cameras read of the mouse this frame: the scaled horizontal
    // motion, the vertical motion, the sensitivity setting and whether the
    // mouse override is set.
    virtual camera_mouse camera_mouse_input() { return {}; }

    // ---- pad slots (main thread) ----
    // `CActionManager::GetPadState`: the state of the listener's slot, read
    // through the listener's mask; null without a slot.
    virtual SixaxisPadState* pad_state(CSixaxisListenerBase* /*listener*/) { return nullptr; }
    // A listener of the input layer's own attached to `slot` in `row` (null
    // when there is no input layer), and its release.
    virtual CSixaxisListenerBase* make_listener(vmk::s32 /*slot*/, vmk::s32 /*row*/) {
        return nullptr;
    }
    virtual void free_listener(CSixaxisListenerBase* /*listener*/) {}

    // ---- the window procedure (main thread) ----
    // The main window gained (true) or lost the keyboard focus: keyboard
    // input joins the pads only while it has it.
    virtual void focus_changed(bool /*focused*/) {}
    virtual void keyboard_layout_changed(vmk::u16 /*layout*/) {}
    // The keyboard bindings' character slot.
    virtual void put_char(vmk::u16 /*unit*/) {}
    // The device-arrival check.
    virtual void device_change(vmk::u64 /*event*/, vmk::s64 /*record*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/device: input"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace input
