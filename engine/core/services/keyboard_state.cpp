#include "engine/core/services/keyboard_state.h"

#include <iterator>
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
    pad_default_keys.clear();
    current_bindings.clear();
    default_bindings.clear();
    british_swap.clear();
    german_swap.clear();
    french_swap.clear();
    reserved_keys.clear();
    excluded_keys.clear();
    non_assignable_keys.clear();
}

namespace {

constexpr vmk::s32 k_non_assignable[] = {0x2C, 0x0C, 0x5C, 0x5B, 0x10,
                                         0x11, 0x12, 0xA4, 0x1B, 0xE2};
constexpr vmk::s32 k_excluded[] = {0x2C, 0x0C, 0x5C, 0x5B, 0x10, 0x11, 0x12, 0xA4, 0xE2, 0xF0,
                                   0xEB, 0xF3, 0xF4, 0xFF, 0xC1, 0xF2, 0x1C, 0x13, 0x1D};
// Pad button n -> its default key: M K J I, Insert Home Delete End, Enter
// Backspace, Page Up Page Down, the arrows, W S A D, numeric-pad 8 2 4 6.
constexpr vmk::s32 k_pad_default_keys[24] = {0x4D, 0x4B, 0x4A, 0x49, 0x2D, 0x24, 0x2E, 0x23,
                                             0x0D, 0x08, 0x21, 0x22, 0x26, 0x28, 0x25, 0x27,
                                             0x57, 0x53, 0x41, 0x44, 0x68, 0x62, 0x64, 0x66};

constexpr vmk::s32 k_device_keyboard_mouse = 1;
constexpr vmk::s32 k_wheel_up = 257;
constexpr vmk::s32 k_wheel_down = 258;

bool contains(const std::list<vmk::s32>& keys, vmk::s32 key) {
    for (vmk::s32 k : keys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// The first record whose field `F` equals `value`.
template <vmk::s32 CInputBinding::*F>
const CInputBinding* find(const CInputBindingList* list, vmk::s32 value) {
    if (list == nullptr) {
        return nullptr;
    }
    for (const CInputBinding& b : *list) {
        if (b.*F == value) {
            return &b;
        }
    }
    return nullptr;
}

}  // namespace

void CInputKeyboard::Init(const std::vector<CInputBindingList>& defaults,
                          const std::vector<CInputBindingList>& user, vmk::u32 layout_word) {
    non_assignable_keys.assign(std::begin(k_non_assignable), std::end(k_non_assignable));
    excluded_keys.assign(std::begin(k_excluded), std::end(k_excluded));
    reserved_keys = {255};
    french_swap = {{'W', 'Z'}, {'A', 'Q'}, {'M', 0xBA}};
    german_swap = {{'Z', 'Y'}};
    british_swap = {{0xDF, 0xC0}};
    pad_default_keys.clear();
    for (vmk::s32 pad = 0; pad < 24; ++pad) {
        pad_default_keys.push_back({pad, k_pad_default_keys[pad]});
    }
    player_record[0] = player_record[1] = -1;
    player_kind[0] = player_kind[1] = 0;
    current_player = 0;
    default_bindings = defaults;
    current_bindings = user;
    DetectLayout(layout_word);
}

void CInputKeyboard::DetectLayout(vmk::u32 layout_word) {
    const vmk::u32 word = layout_word & 0xFFFF;
    if ((word & 0xFF) == 0x0C) {
        layout = 1;
    } else if (word == 0x0813 || word == 0xF01E) {
        layout = 4;
    } else if ((word & 0xFF) == 0x07) {
        layout = 2;
    } else if (word == 0x0809) {
        layout = 3;
    } else {
        layout = 0;
    }
}

void CInputKeyboard::SetInputContext(vmk::s32 context_id, vmk::s32 detail) {
    if (context_id == context && detail == context_detail) {
        return;
    }
    previous_context = context;
    previous_context_detail = context_detail;
    context = context_id;
    context_detail = detail;
}

vmk::s32 CInputKeyboard::GetActiveDevice() const {
    if (g_input_settings != nullptr && g_input_settings->two_player != 0) {
        return player_kind[current_player & 1];
    }
    if (glyph_style_automatic != 0 || detected_kind < 2) {
        return detected_kind;
    }
    return forced_kind;
}

void CInputKeyboard::SetActiveDevice(vmk::s32 kind) {
    detected_kind = kind;
    if (kind >= 3 && kind <= 6) {
        last_pad_kind = kind;
    }
}

void CInputKeyboard::SetGlyphStyle(vmk::s32 style) {
    glyph_style_automatic = style == 0 ? 1 : 0;
    switch (style) {
        case 0:
            forced_kind = 2;
            break;
        case 1:
            forced_kind = 5;
            break;
        case 2:
            forced_kind = 3;
            break;
        case 3:
            forced_kind = 6;
            break;
        default:
            break;
    }
}

vmk::s32 CInputKeyboard::GetGlyphStyle() const {
    if (glyph_style_automatic != 0) {
        return 0;
    }
    switch (forced_kind) {
        case 3:
            return 2;
        case 5:
            return 1;
        case 6:
            return 3;
        default:
            return 0;
    }
}

void CInputKeyboard::BeginPadAssignment(vmk::s32 player) {
    if (player < 0 || player > 1) {
        return;
    }
    assigned_player = player;
    player_record[player] = -1;
    player_kind[player] = 0;
    assignment_mode = 1;
}

void CInputKeyboard::EndPadAssignment() {
    assigned_player = -1;
    assignment_mode = 0;
}

void CInputKeyboard::BeginKeyCapture() {
    capture_mode = 1;
    captured_key = k_input_key_none;
    last_pad_button = k_input_pad_button_none;
}

void CInputKeyboard::EndKeyCapture() {
    capture_mode = 0;
    captured_key = k_input_key_none;
    last_pad_button = k_input_pad_button_none;
}

const CInputBindingList* CInputKeyboard::DefaultListOf(vmk::s32 context_id) const {
    const vmk::s32 c = Resolve(context_id);
    if (c < 0 || static_cast<std::size_t>(c) >= default_bindings.size()) {
        return nullptr;
    }
    return &default_bindings[static_cast<std::size_t>(c)];
}

const CInputBindingList* CInputKeyboard::ListOf(vmk::s32 context_id) const {
    const vmk::s32 c = Resolve(context_id);
    if (c == k_input_context_ui) {
        return DefaultListOf(c);
    }
    if (c < 0 || static_cast<std::size_t>(c) >= current_bindings.size()) {
        return nullptr;
    }
    return &current_bindings[static_cast<std::size_t>(c)];
}

vmk::s32 CInputKeyboard::ActionOfPad(vmk::s32 pad_button, vmk::s32 context_id) const {
    const CInputBinding* b = find<&CInputBinding::pad_button>(ListOf(context_id), pad_button);
    return b != nullptr ? b->action : k_input_action_none;
}

vmk::s32 CInputKeyboard::PadOfAction(vmk::s32 action, vmk::s32 context_id) const {
    const CInputBinding* b = find<&CInputBinding::action>(ListOf(context_id), action);
    return b != nullptr ? b->pad_button : k_input_pad_button_none;
}

vmk::s32 CInputKeyboard::KeyOfAction(vmk::s32 action, vmk::s32 context_id) const {
    const CInputBinding* b = find<&CInputBinding::action>(ListOf(context_id), action);
    return b != nullptr ? b->key : k_input_key_none;
}

vmk::s32 CInputKeyboard::DefaultActionOfPad(vmk::s32 pad_button, vmk::s32 context_id) const {
    const CInputBinding* b =
        find<&CInputBinding::pad_button>(DefaultListOf(context_id), pad_button);
    return b != nullptr ? b->action : k_input_action_none;
}

bool CInputKeyboard::IsKeyBound(vmk::s32 key, vmk::s32 context_id) const {
    return find<&CInputBinding::key>(ListOf(context_id), key) != nullptr;
}

bool CInputKeyboard::IsKeyNonAssignable(vmk::s32 key) const {
    return contains(non_assignable_keys, key);
}

bool CInputKeyboard::IsKeyExcluded(vmk::s32 key) const {
    return (key >= 166 && key <= 183) || (key >= 193 && key <= 215) || (key >= 246 && key <= 254) ||
           contains(excluded_keys, key);
}

namespace {

const std::list<CInputKeyPair>* swap_map(const CInputKeyboard& k) {
    switch (k.layout) {
        case 1:
        case 4:
            return &k.french_swap;
        case 2:
            return &k.german_swap;
        case 3:
            return &k.british_swap;
        default:
            return nullptr;
    }
}

}  // namespace

vmk::s32 CInputKeyboard::SwapLayoutKey(vmk::s32 key) const {
    const std::list<CInputKeyPair>* map = swap_map(*this);
    if (map == nullptr) {
        return key;
    }
    // The French and British maps swap both ways; the German one only forwards.
    const bool both_ways = layout != 2;
    for (const CInputKeyPair& p : *map) {
        if (p.from == key) {
            return p.to;
        }
        if (both_ways && p.to == key) {
            return p.from;
        }
    }
    return key;
}

vmk::s32 CInputKeyboard::UnswapLayoutKey(vmk::s32 key) const {
    const std::list<CInputKeyPair>* map = swap_map(*this);
    if (map == nullptr) {
        return key;
    }
    const bool both_ways = layout != 2;
    for (const CInputKeyPair& p : *map) {
        if (p.to == key) {
            return p.from;
        }
        if (both_ways && p.from == key) {
            return p.to;
        }
    }
    return key;
}

vmk::s32 CInputKeyboard::DefaultKeyOfPad(vmk::s32 pad_button) const {
    for (const CInputPadKey& p : pad_default_keys) {
        if (p.pad_input == pad_button) {
            return p.key;
        }
    }
    return k_input_key_none;
}

vmk::s32 CInputKeyboard::ResolveBoundKey(vmk::s32 default_key, vmk::s32 context_id) const {
    vmk::s32 pad = k_input_pad_button_none;
    for (const CInputPadKey& p : pad_default_keys) {
        if (p.key == default_key) {
            pad = p.pad_input;
            break;
        }
    }
    if (pad == k_input_pad_button_none) {
        return k_input_key_none;
    }
    const vmk::s32 action = DefaultActionOfPad(pad, context_id);
    if (action == k_input_action_none) {
        return k_input_key_none;
    }
    const vmk::s32 key = KeyOfAction(action, context_id);
    return key == k_input_key_none ? key : SwapLayoutKey(key);
}

vmk::s32 CInputKeyboard::RemapPadButton(vmk::s32 pad_button, vmk::s32 context_id) const {
    if (context == k_input_context_any_button || capture_mode != 0 || default_bindings.empty()) {
        return pad_button;
    }
    const vmk::s32 action = ActionOfPad(pad_button, context_id);
    const CInputBinding* b =
        find<&CInputBinding::action>(DefaultListOf(k_input_context_current), action);
    return b != nullptr ? b->pad_button : k_input_pad_button_none;
}

bool CInputKeyboard::IsBoundKeyHeld(vmk::s32 pad_button, vmk::s32 context_id) const {
    const vmk::s32 key = KeyOfAction(DefaultActionOfPad(pad_button, context_id), context_id);
    if (key <= 0 || key >= k_key_state_size || IsKeyExcluded(key)) {
        return false;
    }
    const vmk::s32 tested = key == k_wheel_up || key == k_wheel_down ? key : SwapLayoutKey(key);
    return tested > 0 && tested < k_key_state_size && keys[tested] != 0;
}

bool CInputKeyboard::IsActionKeyHeld(vmk::s32 pad_button, vmk::s32 context_id) const {
    if (IsBoundKeyHeld(pad_button, context_id)) {
        return true;
    }
    const vmk::s32 pad = PadOfAction(DefaultActionOfPad(pad_button, context_id), context_id);
    return pad >= 0 && pad < 32 && (pad_pressed & (1u << pad)) != 0;
}

CInputKeyboard::prompt CInputKeyboard::GetPromptBinding(vmk::s32 pad_button,
                                                        vmk::s32 context_id) const {
    prompt p{GetActiveDevice(), pad_button, k_input_key_none};
    if (Resolve(context_id) == k_input_context_any_button) {
        p.key = SwapLayoutKey(DefaultKeyOfPad(pad_button));
        return p;
    }
    const vmk::s32 action = DefaultActionOfPad(pad_button, context_id);
    if (p.device_kind == k_device_keyboard_mouse) {
        const vmk::s32 key = KeyOfAction(action, context_id);
        p.key = key != k_input_key_none ? key : DefaultKeyOfPad(pad_button);
    } else {
        const vmk::s32 pad = PadOfAction(action, context_id);
        p.pad_button = pad != k_input_pad_button_none ? pad : pad_button;
    }
    return p;
}

void CInputSettings::SetMouseSensitivity(vmk::s32 sensitivity, const char* const* folders) {
    const vmk::s32 clamped = sensitivity < 1 ? 1 : (sensitivity > 100 ? 100 : sensitivity);
    mouse_sensitivity = clamped;
    if (CInputConfig* config = input_config()) {
        config->SaveMouseSensitivity(clamped, folders);
    }
}
