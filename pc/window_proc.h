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
// The procedure reaches the swap chain and the render state's screen size
// through the graphics system's seam (engine/gs/gs_service.h), the render
// targets through the renderer's (src/render/render_service.h), the pads'
// focus, the keyboard bindings and the device-arrival check through the input
// layer's (src/device/input_service.h), and the applied graphics settings and their
// saving through window_settings below, whose own form is
// GraphicSettings::Instance() (tests install fakes).
//
// There is no system-wide keyboard hook on this platform: the chord decision
// that the hook made is LowLevelKeyboardHook below, a pure function of the
// window state, and nothing installs it. No registry key is written on
// destruction.
#pragma once

#include <atomic>

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "platform/window/window.h"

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

inline constinit vmk::service_slot<window_settings> g_window_settings_slot{"pc: window settings"};

inline window_settings& window_settings_service() { return g_window_settings_slot.get(); }
inline window_settings* install_window_settings(window_settings* s) {
    return g_window_settings_slot.install(s);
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
