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

inline constexpr vmk::s32 k_input_context_ui = 47;       // reads the default bindings
inline constexpr vmk::s32 k_input_context_current = 49;  // the context in force
inline constexpr vmk::s32 k_input_context_any_button = 50;
inline constexpr vmk::s32 k_input_action_none = 153;      // no action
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

    // ---- set-up ----
    // Builds the key lists and swap maps, resets the players, takes the
    // binding lists given (default and user, one list per context id; they
    // may be empty: every lookup then answers its fallback and pad buttons
    // pass unchanged) and sets the layout kind from `layout_word`.
    void Init(const std::vector<CInputBindingList>& defaults,
              const std::vector<CInputBindingList>& user, vmk::u32 layout_word);
    // The layout kind of a keyboard-layout word (low byte 0x0C French, 0x0813
    // or 0xF01E Belgian, low byte 0x07 German, 0x0809 British, else 0).
    void DetectLayout(vmk::u32 layout_word);
    void ReloadUserBindings(const std::vector<CInputBindingList>& user) { current_bindings = user; }

    // ---- context, device kind, modes ----
    void SetInputContext(vmk::s32 context_id, vmk::s32 detail);
    vmk::s32 GetActiveDevice() const;
    void SetActiveDevice(vmk::s32 kind);
    void SetGlyphStyle(vmk::s32 style);
    vmk::s32 GetGlyphStyle() const;
    void BeginPadAssignment(vmk::s32 player);
    void EndPadAssignment();
    void BeginKeyCapture();
    void EndKeyCapture();

    // ---- binding lookups (context 49: the context in force; context 47 reads
    // the default bindings, every other context the user's) ----
    vmk::s32 ActionOfPad(vmk::s32 pad_button, vmk::s32 context_id) const;         // 153
    vmk::s32 PadOfAction(vmk::s32 action, vmk::s32 context_id) const;             // 255
    vmk::s32 KeyOfAction(vmk::s32 action, vmk::s32 context_id) const;             // 300
    vmk::s32 DefaultActionOfPad(vmk::s32 pad_button, vmk::s32 context_id) const;  // 153
    bool IsKeyBound(vmk::s32 key, vmk::s32 context_id) const;
    bool IsKeyNonAssignable(vmk::s32 key) const;
    bool IsKeyExcluded(vmk::s32 key) const;
    vmk::s32 SwapLayoutKey(vmk::s32 key) const;
    vmk::s32 UnswapLayoutKey(vmk::s32 key) const;
    // Default key -> its pad button -> the action there in the default
    // bindings -> the user's key -> the layout swap (300 when none).
    vmk::s32 ResolveBoundKey(vmk::s32 default_key, vmk::s32 context_id) const;
    // The pad bit a device button sets (255: none).
    vmk::s32 RemapPadButton(vmk::s32 pad_button, vmk::s32 context_id) const;
    // Whether the key the user bound to the action of `pad_button` is held
    // (through `keys`), or the user's pad button of it is in `pad_pressed`.
    bool IsActionKeyHeld(vmk::s32 pad_button, vmk::s32 context_id) const;
    // The key half of IsActionKeyHeld: the user's key of the action only.
    bool IsBoundKeyHeld(vmk::s32 pad_button, vmk::s32 context_id) const;
    // The default key of a pad button (300 for none).
    vmk::s32 DefaultKeyOfPad(vmk::s32 pad_button) const;
    struct prompt {
        vmk::s32 device_kind;
        vmk::s32 pad_button;
        vmk::s32 key;
    };
    prompt GetPromptBinding(vmk::s32 pad_button, vmk::s32 context_id) const;

    // ---- fields ----
    vmk::u32 pad_pressed = 0;  // raw masks of every pad read in the last poll
    // 0 other, 1 French, 2 German, 3 British (only from a setting), 4 Belgian.
    vmk::s32 layout = 0;
    vmk::s32 assigned_player = -1;            // the player whose pad is being assigned
    vmk::s32 player_record[2] = {-1, -1};     // record index of each player's pad
    vmk::s32 player_record_kind[2] = {0, 0};  // device kind there when assigned
    vmk::s32 current_player = 0;              // set by the two-player minigames
    vmk::u8 steam_recheck = 0;                // the pad type is asked again
    vmk::u8 capture_mode = 0;
    vmk::u8 assignment_mode = 0;
    vmk::u8 glyph_style_automatic = 1;
    vmk::u8 setup_flags[2] = {};  // kept for the two-player set-up screens
    vmk::s32 captured_key = k_input_key_none;
    vmk::s32 last_pad_button = k_input_pad_button_none;
    vmk::s32 detected_kind = 1;  // 1 keyboard and mouse, 3-6 pad kinds
    vmk::s32 last_pad_kind = 3;
    vmk::s32 forced_kind = 3;
    vmk::s32 player_kind[2] = {0, 0};
    vmk::s32 context = 0;
    vmk::s32 context_detail = 0;
    vmk::s32 previous_context = 0;
    vmk::s32 previous_context_detail = 0;
    std::list<vmk::s32> non_assignable_keys;
    std::list<vmk::s32> excluded_keys;
    std::list<vmk::s32> reserved_keys;  // holds 255; nothing reads it
    std::list<CInputKeyPair> french_swap;
    std::list<CInputKeyPair> german_swap;
    std::list<CInputKeyPair> british_swap;
    std::vector<CInputBindingList> default_bindings;  // one entry per input context
    std::vector<CInputBindingList> current_bindings;
    std::list<CInputPadKey> pad_default_keys;  // pad button -> its default key
    // Keys held now, by virtual-key code; 257 and 258 are the wheel turning
    // up and down. The pad layer fills it every poll.
    static constexpr int k_key_state_size = 259;
    vmk::u8 keys[k_key_state_size] = {};

private:
    const CInputBindingList* ListOf(vmk::s32 context_id) const;
    const CInputBindingList* DefaultListOf(vmk::s32 context_id) const;
    vmk::s32 Resolve(vmk::s32 context_id) const { return context_id == 49 ? context : context_id; }
};

// The one keyboard state object, null while none exists.
extern CInputKeyboard* g_input_keyboard;
