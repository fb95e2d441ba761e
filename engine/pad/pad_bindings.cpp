#include "engine/pad/pad_bindings.h"

#include <algorithm>
#include <new>

#include "engine/core/services/input_config.h"
#include "engine/core/services/key_binding_table.h"
#include "engine/core/services/keyboard_state.h"
#include "platform/pads/pads.h"

namespace vmk {
namespace {

const char* const k_folders[2] = {"Orvi", "Vornak5"};

// 0 and 1 both become 1.
s32 clamp_sensitivity(s32 value) { return std::clamp(value, 1, 100); }

}  // namespace

void pad_bindings_start() {
    // 1. The tables, with the player's bindings from input.ini.
    CKeyBindingTable::Create();
    CKeyBindingTable* table = CKeyBindingTable::Get();
    if (table != nullptr) {
        table->Setup(k_folders, 2);
    }
    // 2. The status record and the keyboard object.
    if (g_input_settings == nullptr) {
        g_input_settings = new (std::nothrow) CInputSettings();
    }
    CInputKeyboard::Create();
    // 3. The sensitivities, clamped and written back.
    if (table != nullptr && g_input_settings != nullptr) {
        const s32 controller = clamp_sensitivity(table->GetControllerSensitivity());
        const s32 mouse = clamp_sensitivity(table->GetMouseSensitivity());
        g_input_settings->controller_sensitivity = controller;
        g_input_settings->mouse_sensitivity = mouse;
        table->SetControllerSensitivity(controller, k_folders);
        table->SetMouseSensitivity(mouse, k_folders);
    }
    set_input_config(table);
    // 4. The keyboard object's lists and layout.
    if (g_input_keyboard != nullptr) {
        if (table != nullptr) {
            g_input_keyboard->Init(CKeyBindingTable::ListsOf(table->DefaultBindings()),
                                   CKeyBindingTable::ListsOf(table->CurrentBindings()),
                                   platform::pads::layout_word());
        } else {
            g_input_keyboard->Init({}, {}, platform::pads::layout_word());
        }
    }
}

void pad_bindings_stop() {
    set_input_config(nullptr);
    CKeyBindingTable::Destroy();
    CInputKeyboard::Destroy();
    delete g_input_settings;
    g_input_settings = nullptr;
}

}  // namespace vmk
