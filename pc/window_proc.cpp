#include "pc/window_proc.h"

#include "engine/core/app_record.h"
#include "engine/gs/gs_service.h"
#include "pc/app_main.h"
#include "pc/display_manager.h"
#include "pc/graphics_settings.h"
#include "pc/screen_aspect.h"
#include "src/action/action_service.h"
#include "src/device/input_service.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"
#include "src/system_utility/system_utility.h"

namespace pc {
namespace {

namespace win = platform::window;

window_state g_window;

constexpr vmk::s32 k_min_client_width = 800;
constexpr vmk::s32 k_min_client_height = 600;

bool main_loop_running() { return shell().main_loop_running.load(std::memory_order_acquire) != 0; }
bool app_initialised() { return shell().app_initialised.load(std::memory_order_acquire) != 0; }

// The system pause is left to the device-choice prompt and the overlay while
// they are up.
bool pause_is_ours() {
    return !action::seam().IsLive(action::k_type_popup_choice) &&
           g_window.overlay.load(std::memory_order_acquire) == 0;
}

void set_default_resolution_from_swap_chain() {
    vmk::u32 width = 0;
    vmk::u32 height = 0;
    if (vmk::gs_seam().swap_chain_size(&width, &height)) {
        shell().width = static_cast<vmk::s32>(width);
        shell().height = static_cast<vmk::s32>(height);
    }
}

vmk::s64 on_size(const win::message& m) {
    const vmk::u32 width = static_cast<vmk::u32>(m.lparam) & 0xffff;
    const vmk::u32 height = (static_cast<vmk::u32>(m.lparam) >> 16) & 0xffff;
    g_window.last_width = width;
    g_window.last_height = height;
    const bool restored = m.wparam == win::k_size_restored && g_window.in_size_move == 0;
    if (!restored && m.wparam != win::k_size_maximized) {
        return 0;
    }
    vmk::gs_service& device = vmk::gs_seam();
    vmk::gs_wait_render(true);
    device.resize_swap_chain(width, height);
    device.set_screen(width, height);
    publish_display_aspect(width, height);
    if (!CDisplayManager::Instance().IsSwitching()) {
        render::service& targets = render::seam();
        if (targets.render_targets_exist()) {
            targets.rebuild_render_targets();
        }
        set_default_resolution_from_swap_chain();
    }
    return 0;
}

vmk::s64 on_focus_gained(const win::message& m) {
    CDisplayManager& display = CDisplayManager::Instance();
    window_settings& settings = window_settings_service();
    g_window.focus.store(1, std::memory_order_release);
    display.focus = 1;
    input::seam().focus_changed(true);
    const bool fullscreen = settings.window_mode() == 0;
    if (g_window.destroyed == 0 && main_loop_running() && fullscreen) {
        g_window.system_key = 0;
        if (g_window.restore_pending != 0) {
            // The focus came back after it was taken without Alt: straight
            // back into full screen.
            g_window.restore_pending = 0;
            win::activate(m.window);
            vmk::app().focus.store(1, std::memory_order_release);
            vmk::gs_wait_render(true);
            vmk::gs_seam().set_fullscreen(true);
            display.SetSwitching(false);
            return 0;
        }
    }
    vmk::app().focus.store(g_window.focus.load(std::memory_order_acquire),
                           std::memory_order_release);
    if (pause_is_ours()) {
        system_utility::leave_system_pause();
    }
    if (main_loop_running() && fullscreen) {
        settings.apply_display();
        display.SetSwitching(false);
    }
    return win::default_procedure(m);
}

vmk::s64 on_focus_lost(const win::message& m) {
    CDisplayManager& display = CDisplayManager::Instance();
    g_window.focus.store(0, std::memory_order_release);
    display.focus = 0;
    input::seam().focus_changed(false);
    const bool fullscreen = window_settings_service().window_mode() == 0;
    if (g_window.destroyed == 0 && g_window.overlay.load(std::memory_order_acquire) == 0 &&
        main_loop_running() && fullscreen) {
        vmk::gs_wait_render(true);
        if (g_window.system_key == 0) {
            // Taken without Alt: ask to come back, and return to full screen
            // when the focus does.
            g_window.restore_pending = 1;
            display.minimise_on_refocus = 1;
            win::request_foreground(m.window);
            return 0;
        }
        display.minimise_on_refocus = 0;
    }
    display.minimise_on_refocus = 0;
    win::release_pointer();
    vmk::app().focus.store(0, std::memory_order_release);
    if (pause_is_ours()) {
        system_utility::enter_system_pause();
    }
    if (g_window.destroyed == 0 && main_loop_running() && fullscreen) {
        vmk::gs_wait_render(true);
        vmk::gs_seam().set_fullscreen(false);
        win::minimise(m.window);
    }
    return win::default_procedure(m);
}

vmk::s64 on_activate_app(const win::message& m) {
    const bool active = m.wparam != 0;
    input::service& in = input::seam();
    input::mouse_state mouse = in.mouse();
    mouse.activation = active ? 1 : 0;
    in.set_mouse(mouse);
    const vmk::s32 mode = window_settings_service().window_mode();
    if (mode == 1 || mode == 2) {
        // Top-most only while the program is active.
        win::set_topmost(m.window, active);
    }
    return 0;
}

vmk::s64 on_display_change() {
    CDisplayManager& display = CDisplayManager::Instance();
    if (!app_initialised() || display.placed == 0 || display.IsSwitching()) {
        return 0;
    }
    vmk::gs_wait_render(true);
    mem_push_heap(k_heap_temp, 0, 0);
    // With no output left there is nothing to apply the settings to.
    if (display.HasDisplayChanged() && display.Reenumerate() == 0) {
        window_settings& settings = window_settings_service();
        settings.select_output_best_mode(0);
        display.display_changed = 1;
        settings.apply_display();
        display.SetSwitching(false);
        settings.sync_from_display();
    }
    mem_pop_heap();
    return 0;
}

void on_alt_enter() {
    CDisplayManager& display = CDisplayManager::Instance();
    if (display.placed == 0) {
        return;
    }
    if (g_window.mode_switch_guard != 0) {
        display.SetSwitching(false);
        return;
    }
    g_window.mode_switch_guard = 1;
    if (app_initialised() && main_loop_running() && !display.IsSwitching()) {
        vmk::gs_service& device = vmk::gs_seam();
        window_settings& settings = window_settings_service();
        vmk::gs_wait_render(true);
        mem_push_heap(k_heap_instance, 0, 0);
        display.SetSwitching(true);
        device.toggle_fullscreen(settings.output_id());
        device.set_screen(display.applied.width, display.applied.height);
        publish_display_aspect(display.applied.width, display.applied.height);
        render::seam().rebuild_render_targets();
        settings.sync_from_display();
        display.SetSwitching(false);
        mem_pop_heap();
    }
    g_window.mode_switch_guard = 0;
    display.SetSwitching(false);
}

void on_exit_size_move(const win::message& m) {
    vmk::gs_service& device = vmk::gs_seam();
    window_settings& settings = window_settings_service();
    device.lock_resize();
    g_window.in_size_move = 0;

    bool fullscreen = false;
    if (device.fullscreen_state(&fullscreen) && !fullscreen) {
        win::rect client;
        if (win::client_rect(m.window, &client)) {
            device.store_window_placement(win::get_style(m.window), client);
            // The frame's corner relative to the desktop origin of the output
            // in use.
            win::rect frame;
            win::frame_extents(m.window, &frame);
            const CDisplayManager& display = CDisplayManager::Instance();
            const vmk::s32 output = settings.output_id();
            if (output >= 0 && display.HasOutput(0, static_cast<vmk::u32>(output))) {
                DisplayOutputInfo info;
                display.GetOutput(info, 0, static_cast<vmk::u32>(output));
                mem_push_heap(k_heap_temp, 0, 0);
                settings.set_window_position(client.left - frame.left - info.desktop.left,
                                             client.top - frame.top - info.desktop.top);
                mem_pop_heap();
            }
        }
    }

    vmk::u32 width = 0;
    vmk::u32 height = 0;
    const bool have_size = device.swap_chain_size(&width, &height);
    if (have_size && (width != g_window.last_width || height != g_window.last_height)) {
        vmk::gs_wait_render(true);
        device.resize_swap_chain(g_window.last_width, g_window.last_height);
        device.set_screen(g_window.last_width, g_window.last_height);
        publish_display_aspect(g_window.last_width, g_window.last_height);
        if (main_loop_running() && settings.window_mode() == 1) {
            settings.set_window_size(static_cast<vmk::s32>(g_window.last_width),
                                     static_cast<vmk::s32>(g_window.last_height));
            settings.save();
        }
        if (main_loop_running()) {
            render::seam().rebuild_render_targets();
        }
        set_default_resolution_from_swap_chain();
    }
    device.unlock_resize();
}

}  // namespace

window_state& window_globals() { return g_window; }

void reset_window_globals() {
    g_window.focus.store(0);
    g_window.destroyed = 0;
    g_window.in_size_move = 0;
    g_window.mode_switch_guard = 0;
    g_window.overlay.store(0);
    g_window.system_key = 0;
    g_window.restore_pending = 0;
    g_window.last_width = 0;
    g_window.last_height = 0;
    g_window.hook_modifiers = 0;
}

void install_window_procedure() {
    reset_window_globals();
    win::set_procedure(MainWndProc);
}

vmk::s32 window_settings::window_mode() { return GraphicSettings::Instance().GetWindowMode(); }
vmk::s32 window_settings::output_id() { return GraphicSettings::Instance().GetOutputId(); }
void window_settings::select_output_best_mode(vmk::u32 output) {
    GraphicSettings::Instance().SelectOutputBestMode(output);
}
void window_settings::apply_display() { GraphicSettings::Instance().ApplyDisplay(); }
void window_settings::sync_from_display() { GraphicSettings::Instance().SyncFromDisplay(); }
void window_settings::set_window_position(vmk::s32 left, vmk::s32 top) {
    GraphicSettings::Instance().SetWindowLeft(left);
    GraphicSettings::Instance().SetWindowTop(top);
}
void window_settings::set_window_size(vmk::s32 width, vmk::s32 height) {
    GraphicSettings::Instance().SetWindowWidth(width);
    GraphicSettings::Instance().SetWindowHeight(height);
}
void window_settings::save() { GraphicSettings::Instance().Save(); }

vmk::s64 MainWndProc(const win::message& m) {
    switch (m.id) {
        case win::k_msg_destroy:
            g_window.destroyed = 1;
            if (main_loop_running()) {
                vmk::gs_wait_render(true);
                win::post_quit(0);
            }
            return 0;
        case win::k_msg_size:
            return on_size(m);
        case win::k_msg_setfocus:
            return on_focus_gained(m);
        case win::k_msg_killfocus:
            return on_focus_lost(m);
        case win::k_msg_activateapp:
            return on_activate_app(m);
        case win::k_msg_getminmaxinfo:
            // The client area never goes below 800 x 600.
            win::set_min_client_size(m.window, k_min_client_width, k_min_client_height);
            return 0;
        case win::k_msg_inputlangchange: {
            const vmk::u16 layout = static_cast<vmk::u16>((static_cast<vmk::u64>(m.lparam) >> 16));
            input::seam().keyboard_layout_changed(layout);
            shell().keyboard_layout = layout;
            return 1;
        }
        case win::k_msg_sizing:
            return 1;
        case win::k_msg_displaychange:
            return on_display_change();
        case win::k_msg_char:
            input::seam().put_char(static_cast<vmk::u16>(m.wparam & 0xffff));
            return 1;
        case win::k_msg_syskeydown:
            g_window.system_key = 1;
            return win::default_procedure(m);
        case win::k_msg_syskeyup:
            g_window.system_key = 0;
            return win::default_procedure(m);
        case win::k_msg_syscommand:
            if ((m.wparam & 0xfff0) == win::k_sc_keymenu) {
                if (m.lparam == 13) {
                    on_alt_enter();
                    return 0;
                }
                if (m.lparam == 0) {
                    return 0;
                }
            }
            return win::default_procedure(m);
        case win::k_msg_devicechange:
            input::seam().device_change(m.wparam, m.lparam);
            return 1;
        case win::k_msg_entersizemove:
            g_window.in_size_move = 1;
            return 0;
        case win::k_msg_exitsizemove:
            on_exit_size_move(m);
            return 0;
        default:
            return win::default_procedure(m);
    }
}

bool LowLevelKeyboardHook(vmk::s32 code, vmk::u32 message, vmk::u32 vk) {
    if (code != 0) {
        return false;
    }
    const bool windows_key = vk == win::k_vk_lwin || vk == win::k_vk_rwin;
    const bool shift_key = vk == win::k_vk_lshift || vk == win::k_vk_rshift;
    if (message == win::k_msg_keydown) {
        if (windows_key) {
            g_window.hook_modifiers |= k_hook_windows;
        } else if (shift_key) {
            g_window.hook_modifiers |= k_hook_shift;
        } else if (g_window.focus.load(std::memory_order_acquire) != 0 &&
                   (vk == win::k_vk_left || vk == win::k_vk_right) &&
                   (g_window.hook_modifiers & (k_hook_windows | k_hook_shift)) ==
                       (k_hook_windows | k_hook_shift)) {
            return true;
        }
    } else if (message == win::k_msg_keyup) {
        if (windows_key) {
            g_window.hook_modifiers &= ~k_hook_windows;
        } else if (shift_key) {
            g_window.hook_modifiers &= ~k_hook_shift;
        }
    }
    return false;
}

}  // namespace pc
