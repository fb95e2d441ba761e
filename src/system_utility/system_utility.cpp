#include "src/system_utility/system_utility.h"

#include <atomic>
#include <initializer_list>

#include "engine/core/lock.h"
#include "src/action/action_service.h"
#include "src/save_data/save_data_service.h"

namespace system_utility {
namespace {

using word = std::atomic<vmk::u32>;
constexpr auto k_relaxed = std::memory_order_relaxed;

constinit word g_current{0};
constinit word g_pending{0};
constinit word g_quit{0};
constinit word g_overlay_mode{0};
constinit word g_sound_flag{0};
constinit word g_platform_state{0};

// Notice kinds of the numbered system requests 13 to 17.
constexpr vmk::s32 k_first_notice_request = 13;
constexpr vmk::s32 k_last_notice_request = 17;
constexpr vmk::s32 k_notice_kind_offset = 5;

}  // namespace

// ---- System-event word and quit request ------------------------------------------

vmk::u32 reset_system_flags() {
    g_current.store(0, k_relaxed);
    g_pending.store(0, k_relaxed);
    return 0;
}

vmk::u32 latch_system_flags() {
    const vmk::u32 pending = g_pending.load(k_relaxed);
    g_current.store(pending, k_relaxed);
    return pending;
}

vmk::u32 test_system_flags(vmk::u32 mask) {
    if (g_overlay_mode.load(k_relaxed) != 0) {
        mask &= ~k_overlay_bit;
    }
    return mask & g_current.load(k_relaxed);
}

void enter_system_pause() {
    g_pending.fetch_or(k_system_pause, k_relaxed);
    g_current.fetch_or(k_system_pause, k_relaxed);
    action::seam().EnterSystemPause();
}

void leave_system_pause() {
    action::seam().LeaveSystemPause();
    g_pending.fetch_and(~k_system_pause, k_relaxed);
    g_current.fetch_and(~k_system_pause, k_relaxed);
}

vmk::u32 get_overlay_mode() { return g_overlay_mode.load(k_relaxed); }

void set_overlay_mode(vmk::u32 value) { g_overlay_mode.store(value, k_relaxed); }

void request_quit() { g_quit.store(1, k_relaxed); }

bool quit_ready() {
    return g_quit.load(k_relaxed) != 0 && (g_current.load(k_relaxed) & k_quit_blocking) == 0;
}

bool draw_system_overlay() {
    const vmk::u32 mask = g_overlay_mode.load(k_relaxed) != 0
                              ? (k_any_system_event & ~k_overlay_bit)
                              : k_any_system_event;
    if ((g_current.load(k_relaxed) & mask) == 0) {
        return false;
    }
    vmk::sleep(1);
    // Nothing is drawn for the system pause, the only event raised here.
    return true;
}

vmk::u32 current_system_flags() { return g_current.load(k_relaxed); }

vmk::u32 pending_system_flags() { return g_pending.load(k_relaxed); }

// ---- Platform status ----------------------------------------------------------------

vmk::s32 init_platform() { return 1; }

vmk::s32 is_storage_ready() { return 1; }

bool is_platform_state4() { return g_platform_state.load(k_relaxed) == 4; }

void finalize() {}

vmk::u32 touch_sound_flag() {
    vmk::u32 expected = 0;
    g_sound_flag.compare_exchange_strong(expected, 1, k_relaxed);
    return g_sound_flag.load(k_relaxed);
}

// ---- System requests ------------------------------------------------------------------

vmk::s32 request_system_dialog(vmk::s32 index) {
    if (index == 6 || index == 7) {
        save_data::seam().save_game(0, index == 7 ? 1 : 0);
    } else if (index >= k_first_notice_request && index <= k_last_notice_request) {
        action::service& actions = action::seam();
        CActionCommonPopupBase* popup = actions.PopupPush(k_common_popup_type, 0, 1);
        if (popup != nullptr) {
            actions.PopupOpen(popup, index - k_notice_kind_offset, 0, 3);
        }
    }
    return 0;
}

void open_text_entry(const char* message, const char* initial_text, char* result_buffer,
                     vmk::u32 buffer_size, vmk::s32 /*max_characters*/, vmk::s32 /*reserved1*/,
                     vmk::s32 /*reserved2*/, vmk::s32 length_value) {
    if (result_buffer == nullptr || buffer_size == 0) {
        return;
    }
    action::service& actions = action::seam();
    CActionCommonPopupBase* popup = actions.PopupPush(k_common_popup_type, 0, 1);
    if (popup == nullptr) {
        return;
    }
    actions.PopupOpen(popup, k_popup_kind_text_entry, 2, 7);
    actions.PopupSetMessage(popup, message != nullptr ? message : "");
    actions.PopupSetInitialText(popup, initial_text != nullptr ? initial_text : "");
    actions.PopupSetResultBuffer(popup, result_buffer, buffer_size);
    actions.PopupSetLengthValue(popup, length_value);
}

void reset_all_for_tests() {
    for (word* w :
         {&g_current, &g_pending, &g_quit, &g_overlay_mode, &g_sound_flag, &g_platform_state}) {
        w->store(0, k_relaxed);
    }
}

}  // namespace system_utility
