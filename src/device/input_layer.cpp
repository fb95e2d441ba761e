#include "src/device/input_layer.h"

#include "engine/core/services/keyboard_state.h"
#include "engine/pad/input_mouse.h"
#include "engine/pad/pad_layer.h"
#include "src/device/input_device_manager.h"
#include "src/device/input_service.h"
#include "src/device/vibration.h"

namespace input {
namespace {

class provider final : public service {
public:
    void create_device_manager(vmk::u32 /*pad_slots*/) override {
        if (CActInputDeviceManager::Get() == nullptr) {
            new CActInputDeviceManager();
        }
    }
    void delete_device_manager() override { delete CActInputDeviceManager::Get(); }

    void update_devices() override { vmk::pad_mouse_update(); }
    void update_device_manager() override {
        if (CActInputDeviceManager* m = CActInputDeviceManager::Get()) {
            m->Update();
        }
    }

    void update_vibration() override { vibration_update(); }

    void set_input_context(const input_context& context) override {
        if (g_input_keyboard != nullptr) {
            g_input_keyboard->SetInputContext(context.first, context.second);
        }
    }
    vmk::s32 active_device() override {
        return g_input_keyboard != nullptr ? g_input_keyboard->GetActiveDevice()
                                           : k_device_keyboard_mouse;
    }
    bool slot_assigned() override {
        return g_input_keyboard != nullptr && g_input_keyboard->assignment_mode != 0;
    }
    void take_slot(vmk::s32 slot) override {
        if (g_input_keyboard != nullptr) {
            g_input_keyboard->BeginPadAssignment(slot);
        }
    }
    // The bytes are the mouse object's own fields.
    mouse_state mouse() override {
        const vmk::CInputMouse& m = vmk::pad_mouse();
        mouse_state state;
        state.pointer_request = m.cursor_wanted;
        state.suppress[0] = m.cursor_blocked;
        state.suppress[1] = m.idle;
        state.activation = m.skip_next_update;
        state.mouse_mode = m.cursor_visible;
        return state;
    }
    void set_mouse(const mouse_state& state) override {
        vmk::CInputMouse& m = vmk::pad_mouse();
        m.cursor_wanted = state.pointer_request;
        m.cursor_blocked = state.suppress[0];
        m.idle = state.suppress[1];
        m.skip_next_update = state.activation;
        m.cursor_visible = state.mouse_mode;
    }
    choice_monitor monitor() override { return monitor_; }
    void set_monitor(const choice_monitor& monitor) override { monitor_ = monitor; }

    SixaxisPadState* pad_state(CSixaxisListenerBase* listener) override {
        return GetPadState(listener);
    }
    CSixaxisListenerBase* make_listener(vmk::s32 slot, vmk::s32 row) override {
        auto* l = new CSixaxisListener();
        if (CActInputDeviceManager* m = CActInputDeviceManager::Get()) {
            m->AttachListener(slot, l, row);
        }
        return l;
    }
    void free_listener(CSixaxisListenerBase* listener) override { delete listener; }

    void keyboard_layout_changed(vmk::u16 layout) override {
        if (g_input_keyboard != nullptr) {
            g_input_keyboard->DetectLayout(layout);
        }
    }
    void focus_changed(bool focused) override { vmk::PadOnFocus(focused); }
    void device_change(vmk::u64 event, vmk::s64 record) override {
        vmk::PadOnDeviceChange(event, record);
    }

private:
    choice_monitor monitor_;
};

provider g_provider;

}  // namespace

void install_input_layer(bool on) {
    install_seam(on ? &g_provider : nullptr);
    vmk::pad_layer_install(on);
}

}  // namespace input
