// Recording stand-ins for every service the frame tick and the core start-up
// call, and a fixture that brings the core up with them installed.
//
// Every call that does something is written to one log, in order; standing
// jobs in every phase write "phase N". Phases never overlap and the tick waits
// for each, so the log's order is the order of the calls.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/action_controller.h"
#include "engine/core/assert.h"
#include "engine/gs/gs_service.h"
#include "engine/pad/pad_service.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"
#include "src/action/action_service.h"
#include "src/core/core_init.h"
#include "src/core/frame_clock.h"
#include "src/core/frame_tick.h"
#include "src/core/phase.h"
#include "src/device/input_service.h"
#include "src/pause/pause_service.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/system_utility/system_utility.h"
#include "src/ui/ui_service.h"
#include "tests/src/core/call_log.h"

namespace ticktest {

using call_log = testlog::call_log;

inline call_log g_log;

inline std::string pair_text(const char* what, const input::input_context& c) {
    return std::string(what) + "(" + std::to_string(c.first) + "," + std::to_string(c.second) + ")";
}

// A popup object's stand-in: its address is all the tick keeps.
inline char g_popup_object;
inline CActionCommonPopupBase* fake_popup() {
    return reinterpret_cast<CActionCommonPopupBase*>(&g_popup_object);
}

class recording_action : public action::service {
public:
    bool exists = true;
    bool repeat_active = false;
    bool count_repeats = true;  // EndFirstPass counts the repeat
    vmk::u32 repeat_count = 0;
    bool half_rate = false;
    input::input_context answer{input::k_context_none, input::k_context_none};
    vmk::result frame_result = vmk::k_ok;
    std::set<vmk::u32> live;
    bool popup_push_fails = false;
    bool popup_closed = false;
    vmk::u32 clock_request = 0;  // set into the clock's flag word by BeginFrame

    bool Exists() override { return exists; }
    void BeginFrameTiming() override { g_log.add("am.BeginFrameTiming"); }
    void BeginFrame() override {
        g_log.add("am.BeginFrame");
        repeat_count = 0;
        if (clock_request != 0) {
            core::clock().flags.fetch_or(clock_request);
            clock_request = 0;
        }
    }
    input::input_context PollInputContext(const input::input_context& fallback) override {
        g_log.add(pair_text("am.PollInputContext", fallback));
        return answer.first != input::k_context_none ? answer : fallback;
    }
    bool IsHalfRate() override { return half_rate; }
    void ServiceFrame() override { g_log.add("am.ServiceFrame"); }
    void UpdateRepeatFlags() override { g_log.add("am.UpdateRepeatFlags"); }
    void SelectPassSet() override { g_log.add("am.SelectPassSet"); }
    void PreparePassLists() override { g_log.add("am.PreparePassLists"); }
    bool RepeatActive() override { return repeat_active; }
    vmk::u32 RepeatCount() override { return repeat_count; }
    void EndFirstPass() override {
        g_log.add("am.EndFirstPass");
        if (count_repeats) {
            ++repeat_count;
        }
    }
    void EndPasses() override { g_log.add("am.EndPasses"); }
    void EndFrame() override { g_log.add("am.EndFrame"); }
    vmk::result GetFrameResult() override {
        g_log.add("am.GetFrameResult");
        return frame_result;
    }
    bool IsLive(vmk::u32 type_id) override { return live.count(type_id) != 0; }
    void ReleaseResidentData() override { g_log.add("am.ReleaseResidentData"); }
    CActionCommonPopupBase* PopupPush(vmk::u32 type_id, vmk::s32 value, vmk::u32 flags) override {
        g_log.add("am.PopupPush(" + std::to_string(type_id) + "," + std::to_string(value) + "," +
                  std::to_string(flags) + ")");
        popup_closed = false;
        return popup_push_fails ? nullptr : fake_popup();
    }
    void PopupOpen(CActionCommonPopupBase* popup, vmk::s32 kind, vmk::s32 value,
                   vmk::u32 flags) override {
        g_log.add(std::string("am.PopupOpen") + (popup == fake_popup() ? "" : "?") + "(" +
                  std::to_string(kind) + "," + std::to_string(value) + "," + std::to_string(flags) +
                  ")");
    }
    bool PopupIsClosed(CActionCommonPopupBase*) override { return popup_closed; }
};

class recording_sound : public snd::service {
public:
    // Adds a one-frame job to phase 0 from before the scheduler's reset.
    bool add_early_job = false;
    void update_sound_system() override;
    void update_stream_player() override { g_log.add("snd.stream"); }
    void update_pass() override { g_log.add("snd.pass"); }
    void se_play(vmk::u32 cue) override { g_log.add("snd.se_play(" + std::to_string(cue) + ")"); }
};

class recording_input : public input::service {
public:
    // The device-state bytes the tick reads and writes back.
    input::mouse_state mouse_bytes{};
    input::choice_monitor monitor_bytes{};
    bool add_late_job = false;
    vmk::s32 device = input::k_device_keyboard_mouse;
    bool assigned = false;
    void update_devices() override { g_log.add("input.devices"); }
    void update_device_manager() override;
    void update_vibration() override { g_log.add("input.vibration"); }
    void set_input_context(const input::input_context& c) override {
        g_log.add(pair_text("input.context", c));
    }
    vmk::s32 active_device() override { return device; }
    bool slot_assigned() override { return assigned; }
    void take_slot(vmk::s32 slot) override {
        g_log.add("input.take_slot(" + std::to_string(slot) + ")");
        assigned = true;
    }
    input::mouse_state mouse() override { return mouse_bytes; }
    void set_mouse(const input::mouse_state& m) override { mouse_bytes = m; }
    input::choice_monitor monitor() override { return monitor_bytes; }
    void set_monitor(const input::choice_monitor& m) override { monitor_bytes = m; }
};

class recording_ui : public ui::service {
public:
    void font_update() override { g_log.add("font.update"); }
};

class recording_pause : public pause_screen::service {
public:
    void notify_device_choice() override { g_log.add("pause.notify_device_choice"); }
};

class recording_pads : public vmk::pad_service {
public:
    void send_vibration(vmk::u32 flags) override {
        g_log.add("pad.vibration(" + std::to_string(flags) + ")");
    }
};

// A mode whose operations log under its name.
class test_mode : public core::game_mode {
public:
    class controller_action : public vmk::csl_action {
    public:
        explicit controller_action(std::string n) : name(std::move(n)) {}
        void run(vmk::u64) override { g_log.add(name + ".controller"); }
        std::string name;
    };

    test_mode(std::string n, vmk::u64 argument, vmk::result status)
        : name(std::move(n)), frame_status(status) {
        g_log.add(name + ".create(" + std::to_string(argument) + ")");
        controller = new vmk::csl_action_ctrl;
        vmk::csl_action_register(controller, new controller_action(name), 0);
    }
    ~test_mode() override {
        g_log.add(name + ".delete");
        delete controller;
    }
    void Shutdown() override {
        g_log.add(name + ".Shutdown(actions " + std::to_string(controller->action_count()) + ")");
    }
    vmk::result FrameBegin() override {
        g_log.add(name + ".FrameBegin");
        return frame_status;
    }
    void AfterMainPhases() override { g_log.add(name + ".AfterMainPhases"); }
    void AfterPasses() override { g_log.add(name + ".AfterPasses"); }

    std::string name;
    vmk::result frame_status;
};

class recording_sequence : public seq::service {
public:
    bool adventure = false;
    bool battle = false;
    vmk::result mode_status = vmk::k_ok;
    bool make_modes = true;
    void update() override { g_log.add("seq.update"); }
    bool is_adventure() override { return adventure; }
    bool is_battle() override { return battle; }
    core::game_mode* create_ogre(vmk::u64 argument) override {
        return make_modes ? new test_mode("ogre", argument, mode_status) : nullptr;
    }
    core::game_mode* create_mx2(vmk::u64 argument) override {
        return make_modes ? new test_mode("mx2", argument, mode_status) : nullptr;
    }
};

inline bool g_window_focus = true;

class FrameTick : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one tick and returns its log.
    std::vector<std::string> tick(vmk::result* result = nullptr) {
        g_log.take();
        const vmk::result r = core::frame_tick();
        if (result != nullptr) {
            *result = r;
        }
        return g_log.take();
    }

    recording_action am_;
    recording_sound sound_;
    recording_input input_;
    recording_ui ui_;
    recording_pause pause_;
    recording_pads pads_;
    recording_sequence sequence_;
    platform::storefront::backend storefront_{};
    platform::window::backend window_{};
    std::vector<core::standing_job*> jobs_;
    vmk::assert_handler previous_assert_ = nullptr;
};

}  // namespace ticktest
