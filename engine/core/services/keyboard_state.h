// The keyboard state object: the keyboard side of the input layer and the key
// bindings. It holds which input context is current, which device kind the
// on-screen prompts show, how the keys of the user's keyboard layout are
// remapped, which keys may not be bound or polled, the default and current
// bindings of every input context, and the state of a key capture.
//
// Key codes are Windows virtual-key codes, as input.ini stores them. The input
// layer creates the one object at start-up, fills it with its set-up, reads
// and changes its fields every frame and destroys it at shutdown. Nothing here
// is locked; the input layer decides which threads touch it.
#pragma once

#include <list>
#include <vector>

#include "engine/core/types.h"

inline constexpr vmk::s32 k_input_context_default = 47;   // context override: none
inline constexpr vmk::s32 k_input_key_none = 300;         // no key
inline constexpr vmk::s32 k_input_pad_button_none = 255;  // no pad button

struct CInputBinding {
    vmk::s32 key = k_input_key_none;
    vmk::s32 pad_button = k_input_pad_button_none;
    vmk::s32 action = 0;
};

struct CInputKeyPair {
    vmk::s32 from = 0;
    vmk::s32 to = 0;
};

struct CInputPadKey {
    vmk::s32 pad_input = 0;
    vmk::s32 key = 0;
};

using CInputBindingList = std::list<CInputBinding>;

class CInputKeyboard {
public:
    // Creates the one object when there is none and stores it in
    // g_input_keyboard; does nothing when one exists. When memory cannot be
    // had the pointer stays null.
    static void Create();
    // Frees the object and every list element and clears g_input_keyboard;
    // does nothing when there is no object.
    static void Destroy();

    // The construction defaults; every list and array starts empty.
    CInputKeyboard() = default;
    ~CInputKeyboard();
    CInputKeyboard(const CInputKeyboard&) = delete;
    CInputKeyboard& operator=(const CInputKeyboard&) = delete;

    bool IsPadKindRefreshPending() const { return pad_kind_refresh_pending != 0; }

    // Fields, in this order. Those without an initialiser below that matters
    // are filled by the input layer's set-up.
    vmk::s32 context_override = k_input_context_default;  // forced on lookups; 47 = none
    vmk::u32 pad_input_mask = 0;                          // bit n: pad button n is down
    vmk::s32 keyboard_layout_kind = 0;  // 0 none, 1/4 French, 2 German, 3 English (UK) remap
    vmk::s32 configured_player_slot = -1;
    vmk::s32 player_values[2] = {-1, -1};
    vmk::s32 current_player = 0;
    vmk::u8 pad_kind_refresh_pending = 0;
    vmk::u8 key_capture_active = 0;
    vmk::u8 flags_a[5] = {};
    vmk::u8 player_slot_configuration_active = 0;
    vmk::u8 context_tracking_enabled = 1;
    vmk::u8 flag_b = 0;
    vmk::u8 automatic_pad_kind = 1;
    vmk::u8 setup_argument = 0;
    vmk::u8 flags_c[2] = {};
    vmk::s32 captured_key = k_input_key_none;
    vmk::s32 captured_pad_button = k_input_pad_button_none;
    vmk::s32 prompt_device_kind = 1;  // 1 keyboard and mouse, 3-6 pad kinds
    vmk::s32 last_pad_kind = 3;       // 3-6
    vmk::s32 pad_kind_setting = 3;    // 2 automatic, 3, 5 or 6
    vmk::s32 player_device_kinds[2] = {0, 0};
    vmk::u32 current_context[2] = {0, 0};
    vmk::u32 previous_context[2] = {0, 0};
    vmk::s32 capture_argument = 0;
    std::list<vmk::s32> unbindable_keys;
    std::list<vmk::s32> unpolled_keys;
    std::list<vmk::s32> third_key_list;
    std::list<CInputKeyPair> german_remap;
    std::list<CInputKeyPair> french_remap;
    std::list<CInputKeyPair> english_uk_remap;
    std::vector<CInputBindingList> default_bindings;  // one entry per input context
    std::vector<CInputBindingList> current_bindings;
    CInputBindingList binding_lists[2];
    std::list<CInputPadKey> pad_input_keys;
};

// The one keyboard state object, null while none exists.
extern CInputKeyboard* g_input_keyboard;
