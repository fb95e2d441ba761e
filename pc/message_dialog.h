// The shell's modal message dialog: a message with an icon, up to three
// buttons whose texts the caller may choose, and on request one line of text
// input under a label. It runs on the calling thread through the window
// layer's dialog (platform/window/message_dialog.h), one dialog at a time
// process-wide.
//
// When no dialog can be shown (no display, as in headless runs) the dialog
// answers with its default button and writes what it would have shown to the
// debug output.
//
// Texts are UTF-8. Style flags keep the desktop's message-box bit layout:
//   bits 0-3   the buttons (k_mb_ok ... k_mb_retry_cancel; other values: OK)
//   bits 4-7   the icon (k_mb_icon_*; other values: none)
//   bits 8-11  the default button (k_mb_default_second, k_mb_default_third;
//              other values, or a button the set lacks: the first)
//   0x10000    bring the dialog to the foreground
//   0x40000    keep it top-most
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "platform/window/window.h"

namespace pc {

inline constexpr vmk::u32 k_mb_ok = 0x0;
inline constexpr vmk::u32 k_mb_ok_cancel = 0x1;
inline constexpr vmk::u32 k_mb_abort_retry_ignore = 0x2;
inline constexpr vmk::u32 k_mb_yes_no_cancel = 0x3;
inline constexpr vmk::u32 k_mb_yes_no = 0x4;
inline constexpr vmk::u32 k_mb_retry_cancel = 0x5;
inline constexpr vmk::u32 k_mb_icon_error = 0x10;
inline constexpr vmk::u32 k_mb_icon_question = 0x20;
inline constexpr vmk::u32 k_mb_icon_warning = 0x30;
inline constexpr vmk::u32 k_mb_icon_information = 0x40;
inline constexpr vmk::u32 k_mb_default_second = 0x100;
inline constexpr vmk::u32 k_mb_default_third = 0x200;
inline constexpr vmk::u32 k_mb_foreground = 0x10000;
inline constexpr vmk::u32 k_mb_topmost = 0x40000;

// Button identifiers, the dialog's answers.
inline constexpr vmk::s32 k_id_ok = 1;
inline constexpr vmk::s32 k_id_cancel = 2;
inline constexpr vmk::s32 k_id_abort = 3;
inline constexpr vmk::s32 k_id_retry = 4;
inline constexpr vmk::s32 k_id_ignore = 5;
inline constexpr vmk::s32 k_id_yes = 6;
inline constexpr vmk::s32 k_id_no = 7;

// The message is normalised into a buffer of this many bytes (terminator
// included); a longer message is cut at the last whole character or line end
// that fits.
inline constexpr std::size_t k_message_buffer_size = 32768;

// Copies `text` into `out` (capacity `size`, NUL-terminated when size > 0)
// with every line end as CR LF: an LF without a CR before it gets one, a CR
// without an LF after it gets one, CR LF stays. A line end or a UTF-8
// sequence that does not fit whole is left out with everything after it.
// Returns the bytes written without the terminator. A null text reads as "".
std::size_t normalise_line_ends(char* out, std::size_t size, const char* text);

// The buttons of a style, left to right, and which of them is the default.
struct message_buttons {
    vmk::s32 id[3] = {};
    vmk::u32 count = 0;
    vmk::u32 default_index = 0;
};
message_buttons message_dialog_buttons(vmk::u32 style);

// What closing the dialog without a button answers: Cancel when the set has
// it, else OK when it has that; 0 when closing does nothing.
vmk::s32 message_dialog_close_answer(const message_buttons& buttons);

// The dialog, as ShowMessageDialog runs it.
class MessageDialog {
public:
    // See ShowMessageDialog for the arguments; here a null label means no
    // input field, and the field needs both capacity and buffer as well. The
    // object keeps the pointers; they must outlive it.
    MessageDialog(const char* message, const char* caption, const char* label, const char* button1,
                  const char* button2, const char* button3, vmk::u32 input_capacity, char* input,
                  vmk::u32 style);
    MessageDialog(const MessageDialog&) = delete;
    MessageDialog& operator=(const MessageDialog&) = delete;

    // Shows the dialog over `parent` until a button ends it; the button's
    // identifier. Closing it answers message_dialog_close_answer, or shows it
    // again when closing does nothing.
    vmk::s32 RunModal(platform::window::handle parent);

private:
    // Writes the field's final text back into the caller's buffer.
    void OnDetach(const char* field);

    const char* message_;  // normalised
    const char* caption_;
    const char* label_;  // null: no label and no input field
    const char* button_text_[3];
    vmk::u32 input_capacity_;
    char* input_;
    vmk::u32 style_;
};

// Runs the message dialog over `parent` and returns the identifier (1-7) of the
// button that ended it, or the default button's identifier when no dialog
// could be shown.
// - `button1`-`button3`: texts of the set's first three buttons; null keeps
//   the button's own text.
// - `input_capacity` (bytes, terminator included) and `input`: with both
//   given, an input field under the label starts with the buffer's text (read
//   up to its terminator, at most capacity - 1 bytes) and its final text is
//   written back, cut to capacity - 1 bytes at a whole character and
//   terminated. A null label then shows the field alone. Without both, neither
//   label nor field is shown and the buffer is left alone.
vmk::s32 ShowMessageDialog(platform::window::handle parent, const char* message,
                           const char* caption, const char* label, const char* button1,
                           const char* button2, const char* button3, vmk::u32 input_capacity,
                           char* input, vmk::u32 style);

// The report preset handed to the minigame module: no label and the buttons
// "続ける", "終了" and "マンティス登録".
vmk::s32 ShowReportDialog(platform::window::handle parent, const char* message, const char* caption,
                          vmk::u32 input_capacity, char* input, vmk::u32 style);

}  // namespace pc
