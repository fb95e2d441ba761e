// The layer through which the game asks about the platform it runs on: whether
// a system event (focus loss, the storefront overlay, a system popup) holds the
// game in a system pause, whether the player asked to quit, whether storage is
// ready; and two requests that reach system dialogs (a numbered system request
// and the text-entry popup).
//
// One 32-bit system-event word is kept twice: event sources write the pending
// copy at any time; the frame tick copies it into the current copy once, at its
// very start, so every part of a frame sees the same bits. Entering and leaving
// the system pause write both copies, so that change shows within the frame too.
// Only the system pause (bits 7 and 10, 0x480) is ever raised; a test of 0x1FE
// is therefore true exactly while the system pause is in force.
//
// The words are written on the main thread and read everywhere, also by the
// phase jobs; each is a single atomic value (relaxed), so a reader sees either
// the old or the new word.
#pragma once

#include "engine/core/types.h"

class CActionCommonPopupBase;

namespace system_utility {

// Bits of the system-event word.
inline constexpr vmk::u32 k_system_pause = 0x480;      // bits 7 and 10
inline constexpr vmk::u32 k_any_system_event = 0x1fe;  // bits 1 to 8
inline constexpr vmk::u32 k_overlay_bit = 0x80;        // left out of tests in overlay mode
inline constexpr vmk::u32 k_quit_blocking = 0x3e;      // bits 1 to 5

// The common popup's action type, and the kinds this layer opens.
inline constexpr vmk::u32 k_common_popup_type = 398;
inline constexpr vmk::s32 k_popup_kind_text_entry = 25;

// ---- System-event word and quit request (main thread) ------------------------

// Current and pending words := 0; returns 0. Called once before the first frame.
vmk::u32 reset_system_flags();
// Current := pending; returns the new current word. The first step of every tick.
vmk::u32 latch_system_flags();
// mask AND current; while the overlay-mode word is non-zero, bit 7 is first
// removed from the mask.
vmk::u32 test_system_flags(vmk::u32 mask);
// Raises 0x480 in both copies, then tells the action manager (through its seam).
void enter_system_pause();
// Tells the action manager first, then clears 0x480 in both copies.
void leave_system_pause();

vmk::u32 get_overlay_mode();
void set_overlay_mode(vmk::u32 value);

// Quit flag := 1.
void request_quit();
// True when quitting was requested and the current word has none of 0x3E.
bool quit_ready();

// Called once per frame at the end of the resident 2D draw action: when the
// current word has a bit of 0x1FE (0x17E in overlay mode), sleeps 1 ms. Nothing
// is drawn for the system pause. Returns whether it slept.
bool draw_system_overlay();

// The raw words, for diagnostics and tests.
vmk::u32 current_system_flags();
vmk::u32 pending_system_flags();

// ---- Platform status (fixed answers here) -------------------------------------

vmk::s32 init_platform();     // 1
vmk::s32 is_storage_ready();  // 1
bool is_platform_state4();    // the platform state word is never written: false
void finalize();              // nothing
// Sets the sound flag word to 1 if it is 0 and returns it.
vmk::u32 touch_sound_flag();

// ---- System requests ------------------------------------------------------------

// Index 6 saves the game to slot 0 as normal save data, 7 as cleared-game
// data; 13 to 17 push a common popup (type 398, value 0, flags 1) and open it
// as notice kind index - 5 with value 0 and flags 3. Any other index, also one
// outside 0 to 20, does nothing. Returns 0.
vmk::s32 request_system_dialog(vmk::s32 index);

// Pushes a common popup (type 398, value 0, flags 1), opens it as a text entry
// (kind 25, value 2, flags 7), gives it the message and the initial text, the
// result buffer with its size (the popup never writes past it) and the length
// value; returns at once. The maximum characters and the two reserved integers
// are accepted and not used. Nothing happens without a buffer.
void open_text_entry(const char* message, const char* initial_text, char* result_buffer,
                     vmk::u32 buffer_size, vmk::s32 max_characters, vmk::s32 reserved1,
                     vmk::s32 reserved2, vmk::s32 length_value);

// What this layer calls in other parts of the game goes through their seams:
// the action manager's system pause and common popups
// (src/action/action_service.h) and the save data (src/save_data/
// save_data_service.h).

// ---- Process-wide state ----------------------------------------------------------

// Every word back to its load state (0); for tests.
void reset_all_for_tests();

}  // namespace system_utility
