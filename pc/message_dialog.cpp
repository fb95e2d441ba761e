#include "pc/message_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/lock.h"
#include "platform/debug_output/debug_output.h"
#include "platform/text/utf8_cut.h"
#include "platform/window/message_dialog.h"
#include "src/core/startup_globals.h"

namespace pc {
namespace {

namespace pt = platform::text;
namespace pw = platform::window;

// The buttons' own texts, by identifier.
constexpr const char* k_button_texts[8] = {
    "", "OK", "キャンセル", "中断(A)", "再試行(R)", "無視(I)", "はい(Y)", "いいえ(N)",
};

// The input field's working text, the longest a field may end with.
constexpr std::size_t k_field_bytes = 32768;

// How often a dialog that closing does not end is shown again before its
// default answer is taken.
constexpr int k_max_showings = 64;

pw::dialog_icon icon_of(vmk::u32 style) {
    switch (style & 0xf0u) {
        case k_mb_icon_error:
            return pw::dialog_icon::error;
        case k_mb_icon_question:
            return pw::dialog_icon::question;
        case k_mb_icon_warning:
            return pw::dialog_icon::warning;
        case k_mb_icon_information:
            return pw::dialog_icon::information;
        default:
            return pw::dialog_icon::none;
    }
}

}  // namespace

std::size_t normalise_line_ends(char* out, std::size_t size, const char* text) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    const std::size_t limit = size - 1;
    std::size_t written = 0;
    const char* p = text != nullptr ? text : "";
    while (*p != '\0') {
        const char* unit = p;
        std::size_t unit_bytes = 1;
        bool line_end = false;
        if (*p == '\r' || *p == '\n') {
            line_end = true;
            unit_bytes = (*p == '\r' && p[1] == '\n') ? 2 : 1;
        } else if ((static_cast<unsigned char>(*p) & 0xc0u) == 0xc0u) {
            while (unit_bytes < 4 && pt::utf8_continues(p[unit_bytes])) {
                ++unit_bytes;
            }
        }
        const std::size_t out_bytes = line_end ? 2 : unit_bytes;
        if (written + out_bytes > limit) {
            break;
        }
        if (line_end) {
            out[written++] = '\r';
            out[written++] = '\n';
        } else {
            std::memcpy(out + written, unit, unit_bytes);
            written += unit_bytes;
        }
        p += unit_bytes;
    }
    out[written] = '\0';
    return written;
}

message_buttons message_dialog_buttons(vmk::u32 style) {
    message_buttons b;
    auto set = [&b](std::initializer_list<vmk::s32> ids) {
        for (vmk::s32 id : ids) {
            b.id[b.count++] = id;
        }
    };
    switch (style & 0xfu) {
        case k_mb_ok_cancel:
            set({k_id_ok, k_id_cancel});
            break;
        case k_mb_abort_retry_ignore:
            set({k_id_abort, k_id_retry, k_id_ignore});
            break;
        case k_mb_yes_no_cancel:
            set({k_id_yes, k_id_no, k_id_cancel});
            break;
        case k_mb_yes_no:
            set({k_id_yes, k_id_no});
            break;
        case k_mb_retry_cancel:
            set({k_id_retry, k_id_cancel});
            break;
        default:
            set({k_id_ok});
            break;
    }
    const vmk::u32 wanted = (style & 0xf00u) == k_mb_default_second  ? 1u
                            : (style & 0xf00u) == k_mb_default_third ? 2u
                                                                     : 0u;
    b.default_index = wanted < b.count ? wanted : 0u;
    return b;
}

vmk::s32 message_dialog_close_answer(const message_buttons& buttons) {
    vmk::s32 answer = 0;
    for (vmk::u32 i = 0; i < buttons.count; ++i) {
        if (buttons.id[i] == k_id_cancel) {
            return k_id_cancel;
        }
        if (buttons.id[i] == k_id_ok) {
            answer = k_id_ok;
        }
    }
    return answer;
}

MessageDialog::MessageDialog(const char* message, const char* caption, const char* label,
                             const char* button1, const char* button2, const char* button3,
                             vmk::u32 input_capacity, char* input, vmk::u32 style)
    : message_(message != nullptr ? message : ""),
      caption_(caption != nullptr ? caption : ""),
      label_(label),
      button_text_{button1, button2, button3},
      input_capacity_(input_capacity),
      input_(input),
      style_(style) {
    // The label and the field exist only with somewhere to write the text.
    if (input_ == nullptr || input_capacity_ == 0) {
        label_ = nullptr;
        input_ = nullptr;
        input_capacity_ = 0;
    }
}

vmk::s32 MessageDialog::RunModal(platform::window::handle parent) {
    const message_buttons set = message_dialog_buttons(style_);
    pw::dialog_button buttons[3];
    for (vmk::u32 i = 0; i < set.count; ++i) {
        buttons[i].id = set.id[i];
        buttons[i].text = button_text_[i] != nullptr ? button_text_[i] : k_button_texts[set.id[i]];
    }
    const vmk::s32 close_answer = message_dialog_close_answer(set);

    pw::dialog_request request;
    request.owner = parent;
    request.caption = caption_;
    request.text = message_;
    request.buttons = buttons;
    request.button_count = set.count;
    request.default_button = set.default_index;
    for (vmk::u32 i = 0; i < set.count; ++i) {
        if (set.id[i] == close_answer) {
            request.escape_button = static_cast<std::int32_t>(i);
        }
    }
    request.icon = icon_of(style_);
    request.foreground = (style_ & k_mb_foreground) != 0;
    request.topmost = (style_ & k_mb_topmost) != 0;

    // The field starts with the buffer's text and the backend may change it.
    std::unique_ptr<char[]> field;
    std::string initial;
    if (label_ != nullptr) {
        // The field holds at most k_field_bytes - 1 bytes, however large the buffer.
        const std::size_t limit = std::min<std::size_t>(input_capacity_ - 1, k_field_bytes - 1);
        initial.assign(input_, pt::utf8_cut_length(input_, limit));
        field = std::make_unique<char[]>(k_field_bytes);
        std::memcpy(field.get(), initial.c_str(), initial.size() + 1);
        request.label = label_;
        request.input = initial.c_str();
    }

    vmk::s32 answer = 0;
    bool shown = false;
    char why[256] = {};
    {
        vmk::critical_section_guard one_at_a_time(g_message_dialog_lock);
        for (int showing = 0; showing < k_max_showings && answer == 0; ++showing) {
            pw::dialog_reply reply;
            reply.input = field.get();
            reply.input_size = field != nullptr ? k_field_bytes : 0;
            const pw::dialog_outcome outcome = pw::show_dialog(request, &reply, why, sizeof(why));
            if (outcome == pw::dialog_outcome::unavailable) {
                break;
            }
            shown = true;
            // Closing does nothing when the set has neither Cancel nor OK:
            // the dialog comes back until a button ends it.
            answer = outcome == pw::dialog_outcome::pressed ? reply.button : close_answer;
        }
        if (shown && answer == 0) {
            std::snprintf(why, sizeof(why), "closed %d times without an answer", k_max_showings);
        }
    }
    if (answer == 0) {
        answer = set.id[set.default_index];
        const std::string line = std::string("message dialog: ") + why + "; answering \"" +
                                 buttons[set.default_index].text + "\": " + caption_ +
                                 (caption_[0] != '\0' ? ": " : "") + message_ + "\n";
        platform::debug_output::write(line.c_str());
    }
    if (field != nullptr && shown) {
        field[k_field_bytes - 1] = '\0';  // a backend's text is not trusted to be terminated
        OnDetach(field.get());
    }
    return answer;
}

void MessageDialog::OnDetach(const char* field) {
    if (input_ == nullptr || input_capacity_ == 0) {
        return;
    }
    const std::size_t n = pt::utf8_cut_length(field, input_capacity_ - 1);
    std::memmove(input_, field, n);
    input_[n] = '\0';
}

vmk::s32 ShowMessageDialog(platform::window::handle parent, const char* message,
                           const char* caption, const char* label, const char* button1,
                           const char* button2, const char* button3, vmk::u32 input_capacity,
                           char* input, vmk::u32 style) {
    auto normalised = std::make_unique<char[]>(k_message_buffer_size);
    normalise_line_ends(normalised.get(), k_message_buffer_size, message);
    const bool has_input = input_capacity != 0 && input != nullptr;
    const char* kept_label = has_input ? (label != nullptr ? label : "") : nullptr;
    MessageDialog dialog(normalised.get(), caption, kept_label, button1, button2, button3,
                         has_input ? input_capacity : 0, has_input ? input : nullptr, style);
    return dialog.RunModal(parent);
}

vmk::s32 ShowReportDialog(platform::window::handle parent, const char* message, const char* caption,
                          vmk::u32 input_capacity, char* input, vmk::u32 style) {
    return ShowMessageDialog(parent, message, caption, nullptr, "続ける", "終了", "マンティス登録",
                             input_capacity, input, style);
}

}  // namespace pc
