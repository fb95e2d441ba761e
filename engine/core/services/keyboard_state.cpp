#include "engine/core/services/keyboard_state.h"

#include <new>

#include "engine/core/services/input_config.h"

CInputKeyboard* g_input_keyboard = nullptr;

void CInputKeyboard::Create() {
    if (g_input_keyboard != nullptr) {
        return;
    }
    g_input_keyboard = new (std::nothrow) CInputKeyboard();
}

void CInputKeyboard::Destroy() {
    CInputKeyboard* keyboard = g_input_keyboard;
    if (keyboard == nullptr) {
        return;
    }
    delete keyboard;
    g_input_keyboard = nullptr;
}

CInputKeyboard::~CInputKeyboard() {
    // Emptied in the reverse of their order in the object.
    pad_input_keys.clear();
    binding_lists[1].clear();
    binding_lists[0].clear();
    current_bindings.clear();
    current_bindings.shrink_to_fit();
    default_bindings.clear();
    default_bindings.shrink_to_fit();
    english_uk_remap.clear();
    french_remap.clear();
    german_remap.clear();
    third_key_list.clear();
    unpolled_keys.clear();
    unbindable_keys.clear();
}

void CInputSettings::SetMouseSensitivity(vmk::s32 sensitivity, const char* const* folders) {
    const vmk::s32 clamped = sensitivity < 1 ? 1 : (sensitivity > 100 ? 100 : sensitivity);
    mouse_sensitivity = clamped;
    if (CInputConfig* config = input_config()) {
        config->SaveMouseSensitivity(clamped, folders);
    }
}
