// The main window's procedure and the Win+Shift+Left/Right chord decision.
//
// MainWndProc keeps the swap chain, the display manager and the graphics
// settings in step with what happens to the window: focus changes in full
// screen, activation of a windowed or borderless window, sizing by the user,
// display changes, the Alt+Enter switch, destruction (the only source of the
// quit message), keyboard-layout changes, typed characters and device
// arrivals. It is the window procedure of the window layer
// (platform::window::set_procedure).
//
// The procedure reaches what is built around it through three services whose
// default forms stand in until the owners install theirs:
// - window_device: the swap chain, the render state's screen size and the
//   render targets. The default form is the window alone: a "swap chain" that
//   is never in exclusive full screen and has the size it was last given.
// - window_settings: the applied graphics settings and their saving; the
//   default form is GraphicSettings::Instance() (pc/graphics_settings.h).
// - window_input: the keyboard bindings and the device-arrival check; the
//   default form ignores them.
//
// There is no system-wide keyboard hook on this platform: the chord decision
// that the hook made is LowLevelKeyboardHook below, a pure function of the
// window state, and nothing installs it. No registry key is written on
// destruction.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "platform/window/window.h"
#include "src/core/service_slot.h"

namespace pc {

// The window-state words (0/1 unless said otherwise).
struct window_state {
    std::atomic<vmk::u32> focus{0};  // the main window has the keyboard focus
    vmk::u32 destroyed = 0;
    vmk::u32 in_size_move = 0;
    vmk::u32 mode_switch_guard = 0;    // an Alt+Enter is being handled
    std::atomic<vmk::u32> overlay{0};  // the storefront overlay is shown
    vmk::u8 system_key = 0;            // a system key (Alt) is down
    vmk::u8 restore_pending = 0;       // full screen lost its focus without Alt
    vmk::u32 last_width = 0;           // the last size message
    vmk::u32 last_height = 0;
    vmk::u32 hook_modifiers = 0;  // 0x4 a Shift key down, 0x8 a Windows key down
};
window_state& window_globals();
// Back to the start-up state (tests).
void reset_window_globals();

inline constexpr vmk::u32 k_hook_shift = 0x4;
inline constexpr vmk::u32 k_hook_windows = 0x8;

// The swap chain and the renderer as the window procedure uses them.
class window_device {
public:
    virtual ~window_device() = default;
    // The swap chain's size; false when there is none.
    virtual bool swap_chain_size(vmk::u32* width, vmk::u32* height);
    virtual void resize_swap_chain(vmk::u32 width, vmk::u32 height);
    // The render state's screen vector (w, h, 1/w, 1/h) and aspect w/h.
    virtual void set_screen(vmk::u32 /*width*/, vmk::u32 /*height*/) {}
    // Whether the swap chain is in exclusive full screen; false when the
    // question cannot be answered.
    virtual bool fullscreen_state(bool* fullscreen);
    // Enters or leaves exclusive full screen.
    virtual void set_fullscreen(bool /*on*/) {}
    // Alt+Enter: between exclusive full screen and a window, on the output.
    virtual void toggle_fullscreen(vmk::s32 /*output_id*/) {}
    // Keeps the window's frame style and client rectangle in the device's
    // window descriptor.
    virtual void store_window_placement(platform::window::frame_style /*style*/,
                                        const platform::window::rect& /*client*/) {}
    // The render state's resize spin lock.
    virtual void lock_resize() {}
    virtual void unlock_resize() {}
    // The render-target manager exists; rebuilds its targets for the new size.
    virtual bool render_targets_exist() { return false; }
    virtual void rebuild_render_targets() {}

private:
    vmk::u32 width_ = 0;
    vmk::u32 height_ = 0;
};

// The graphics settings as the window procedure uses them (applied values).
class window_settings {
public:
    virtual ~window_settings() = default;
    virtual vmk::s32 window_mode();  // 0 full screen, 1 windowed, 2 borderless
    virtual vmk::s32 output_id();
    // The largest mode of the output becomes the resolution (saved).
    virtual void select_output_best_mode(vmk::u32 output);
    // Applies the display values (mode switch included).
    virtual void apply_display();
    // The display manager's applied mode into the settings, saved.
    virtual void sync_from_display();
    // window_left / window_top, relative to the output's desktop origin.
    virtual void set_window_position(vmk::s32 left, vmk::s32 top);
    virtual void set_window_size(vmk::s32 width, vmk::s32 height);
    virtual void save();
};

// The input layer as the window procedure uses it.
class window_input {
public:
    virtual ~window_input() = default;
    virtual void keyboard_layout_changed(vmk::u16 /*layout*/) {}
    // The keyboard bindings' character slot.
    virtual void put_char(vmk::u16 /*unit*/) {}
    // The device-arrival check.
    virtual void device_change(vmk::u64 /*event*/, vmk::s64 /*record*/) {}
};

inline constinit core::service_slot<window_device> g_window_device_slot;
inline constinit core::service_slot<window_settings> g_window_settings_slot;
inline constinit core::service_slot<window_input> g_window_input_slot;

inline window_device& window_device_service() { return g_window_device_slot.get(); }
inline window_settings& window_settings_service() { return g_window_settings_slot.get(); }
inline window_input& window_input_service() { return g_window_input_slot.get(); }
inline window_device* install_window_device(window_device* s) {
    return g_window_device_slot.install(s);
}
inline window_settings* install_window_settings(window_settings* s) {
    return g_window_settings_slot.install(s);
}
inline window_input* install_window_input(window_input* s) {
    return g_window_input_slot.install(s);
}

// The window procedure.
vmk::s64 MainWndProc(const platform::window::message& m);
// Makes MainWndProc the window layer's procedure, with the window-state words
// back at their start-up values (the start-up's window-class step).
void install_window_procedure();

// The Win+Shift+Left/Right decision for one low-level keyboard event
// (`code` 0 is an action; `message` k_msg_keydown, k_msg_keyup or another key
// message; `vk` the virtual-key code). True: swallow the key; false: hand it
// on. Windows and Shift keys are tracked in hook_modifiers; an arrow is
// swallowed only while both are down and the main window has the focus.
bool LowLevelKeyboardHook(vmk::s32 code, vmk::u32 message, vmk::u32 vk);

}  // namespace pc
