// A modal message dialog with up to seven buttons of the caller's choosing, an
// icon and, on request, one line of text input under a label.
//
// The built-in backend is the desktop's message box over the system window's
// video layer. It needs a display: while the system window is not open (or
// runs on a driver without a screen, "dummy" or "offscreen") it answers
// `unavailable` and shows nothing. Its box cannot edit text, so it shows the
// label and the input's text under the message and hands the input back
// unchanged; it cannot raise itself above other programs either, so the
// foreground and top-most requests only reach backends that can. A program or
// a test may install a backend of its own.
//
// Texts are UTF-8; line ends may be LF or CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"

namespace platform::window {

inline constexpr std::size_t k_dialog_max_buttons = 7;

enum class dialog_icon : std::uint8_t { none, error, question, warning, information };

struct dialog_button {
    std::int32_t id = 0;  // the dialog's answer when this button is pressed (>= 0)
    const char* text = "";
};

struct dialog_request {
    handle owner = k_no_window;  // the dialog stays above this window
    const char* caption = "";
    const char* text = "";
    const dialog_button* buttons = nullptr;  // shown left to right
    std::size_t button_count = 0;            // 1 to k_dialog_max_buttons
    std::size_t default_button = 0;          // index of the button Enter presses
    std::int32_t escape_button = -1;         // index of the button Esc presses; -1 none
    dialog_icon icon = dialog_icon::none;
    bool foreground = false;  // bring the dialog in front of other programs
    bool topmost = false;     // keep it above every other window
    // With `input` set, one line of input under `label` (an empty label is
    // not shown); its starting text is `input`.
    const char* label = nullptr;
    const char* input = nullptr;
};

struct dialog_reply {
    std::int32_t button = 0;  // the pressed button's id (pressed only)
    // The input's final text goes here, NUL-terminated and cut to fit; a
    // backend that cannot edit leaves what the caller put there.
    char* input = nullptr;
    std::size_t input_size = 0;
};

enum class dialog_outcome : std::uint8_t {
    pressed,      // a button was pressed: reply.button
    closed,       // the dialog was closed without a button
    unavailable,  // no dialog could be shown: the reason is in `why`
};

// Shows the dialog modally on the calling thread. `why` (may be null) receives
// the reason for `unavailable`, NUL-terminated.
using dialog_function = dialog_outcome (*)(const dialog_request& request, dialog_reply* reply,
                                           char* why, std::size_t why_size);

// Installs a dialog backend (null restores the built-in one); returns the
// previous one, null when that was the built-in one.
dialog_function set_dialog_backend(dialog_function f);

// Shows a dialog through the installed backend. A request without buttons,
// with more than k_dialog_max_buttons or with a default or escape index out of
// range is refused as `unavailable` before any backend runs. A backend's
// `pressed` with an id that no button of the request has reads as `closed`.
dialog_outcome show_dialog(const dialog_request& request, dialog_reply* reply, char* why,
                           std::size_t why_size);

}  // namespace platform::window
