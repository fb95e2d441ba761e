// The frame tick: its order step by step, the repeat pass, the mode record,
// the input context, the mouse mode, the device-choice prompt and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/src/core/tick_fixture.h"

namespace ticktest {
namespace {

std::vector<std::string> phases(vmk::u32 first, vmk::u32 last) {
    std::vector<std::string> out;
    for (vmk::u32 p = first; p <= last; ++p) {
        out.push_back("phase " + std::to_string(p));
    }
    return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// One pass: phases 0-35, the sound pass, the mode's hook, phase 37.
std::vector<std::string> pass(bool mode_runs) {
    std::vector<std::string> out = {"am.SelectPassSet", "am.PreparePassLists"};
    append(out, phases(0, 35));
    out.push_back("snd.pass");
    if (mode_runs) {
        out.push_back("ogre.AfterMainPhases");
    }
    out.push_back("phase 37");
    return out;
}

// Steps 1-10 of every tick.
const std::vector<std::string> k_head = {
    "storefront.callbacks", "snd.update",          "snd.stream",           "input.devices",
    "pad.vibration(0)",     "font.update",         "input.device_manager", "input.vibration",
    "seq.update",           "am.BeginFrameTiming", "am.BeginFrame",
};

TEST_F(FrameTick, FirstTickFollowsTheOrderStepByStep) {
    vmk::result result = vmk::k_fail;
    const std::vector<std::string> log = tick(&result);

    std::vector<std::string> expected = k_head;
    append(expected, {
                         "ogre.create(0)",  // the request core::init left
                         "am.PollInputContext(65,65)",
                         "input.context(47,47)",
                         "engine.controller",
                         "ogre.FrameBegin",
                         "ogre.controller",
                         "am.ServiceFrame",
                         "am.UpdateRepeatFlags",
                     });
    append(expected, pass(true));
    append(expected, {"am.EndPasses", "am.EndFrame", "ogre.AfterPasses", "phase 38", "phase 39",
                      "am.GetFrameResult"});
    EXPECT_EQ(log, expected);
    EXPECT_EQ(result, vmk::k_ok);
    EXPECT_EQ(core::modes().current, core::k_mode_ogre);
    EXPECT_EQ(core::modes().pending, core::k_mode_none);
    // The clock update comes last: the new mode's first frame counts as 1.
    EXPECT_EQ(core::clock().game_frames, 1u);
    EXPECT_EQ(core::clock().dt, core::k_clock_dt);

    // The next tick makes no mode and hands no context again.
    std::vector<std::string> second = k_head;
    append(second, {"am.PollInputContext(65,65)", "engine.controller", "ogre.FrameBegin",
                    "ogre.controller", "am.ServiceFrame", "am.UpdateRepeatFlags"});
    append(second, pass(true));
    append(second, {"am.EndPasses", "am.EndFrame", "ogre.AfterPasses", "phase 38", "phase 39",
                    "am.GetFrameResult"});
    EXPECT_EQ(tick(), second);
    EXPECT_EQ(core::clock().game_frames, 2u);
}

TEST_F(FrameTick, OneFrameJobsAddedBeforeTheResetAreDropped) {
    sound_.add_early_job = true;
    input_.add_late_job = true;
    const std::vector<std::string> log = tick();
    EXPECT_EQ(std::count(log.begin(), log.end(), "job.before_reset"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "job.after_reset"), 1);
}

TEST_F(FrameTick, RepeatPassRunsThePhasesTwiceAndTheEndOnce) {
    tick();  // the mode comes up
    am_.repeat_active = true;
    std::vector<std::string> expected = k_head;
    append(expected, {"am.PollInputContext(65,65)", "engine.controller", "ogre.FrameBegin",
                      "ogre.controller", "am.ServiceFrame", "am.UpdateRepeatFlags"});
    append(expected, pass(true));
    expected.push_back("am.EndFirstPass");
    append(expected, pass(true));
    append(expected, {"am.EndPasses", "am.EndFrame", "ogre.AfterPasses", "phase 38", "phase 39",
                      "am.GetFrameResult"});
    EXPECT_EQ(tick(), expected);

    // Even when the count is never raised, there is no third pass.
    am_.count_repeats = false;
    EXPECT_EQ(tick(), expected);
}

TEST_F(FrameTick, ModeThatDoesNotRunIsSkippedForTheFrame) {
    sequence_.mode_status = vmk::k_fail;
    const std::vector<std::string> log = tick();
    EXPECT_NE(std::find(log.begin(), log.end(), "ogre.FrameBegin"), log.end());
    for (const char* hook : {"ogre.controller", "ogre.AfterMainPhases", "ogre.AfterPasses"}) {
        EXPECT_EQ(std::find(log.begin(), log.end(), hook), log.end()) << hook;
    }
    // Phases still run.
    EXPECT_NE(std::find(log.begin(), log.end(), "phase 37"), log.end());
}

TEST_F(FrameTick, ModeSwitchEndsTheOldModeAndRestartsTheGameClock) {
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    EXPECT_EQ(core::clock().game_frames, 3u);
    core::request_mode(core::k_mode_mx2, 7);
    const std::vector<std::string> log = tick();
    const std::vector<std::string> switch_part = {"am.BeginFrame", "ogre.Shutdown(actions 0)",
                                                  "ogre.delete", "mx2.create(7)"};
    auto at = std::search(log.begin(), log.end(), switch_part.begin(), switch_part.end());
    EXPECT_NE(at, log.end());
    EXPECT_EQ(core::modes().current, core::k_mode_mx2);
    EXPECT_EQ(core::modes().mode->mode_id, core::k_mode_mx2);
    EXPECT_EQ(core::clock().game_frames, 1u);
    EXPECT_EQ(core::clock().game_ticks, 50u);
    EXPECT_EQ(core::clock().game_time, core::k_clock_dt);
    EXPECT_NE(std::find(log.begin(), log.end(), "mx2.AfterPasses"), log.end());
}

TEST_F(FrameTick, ModesWithoutObjectsLeaveNoModeRunning) {
    struct row {
        vmk::s32 id;
        bool makes;
    };
    for (const row r : {row{core::k_mode_quit, false}, row{5, false}, row{-7, false},
                        row{core::k_mode_ogre, true}}) {
        core::request_mode(r.id, 0);
        tick();
        EXPECT_EQ(core::modes().pending, core::k_mode_none) << r.id;
        EXPECT_EQ(core::modes().mode != nullptr, r.makes) << r.id;
        EXPECT_EQ(core::modes().current, r.makes ? r.id : core::k_mode_none) << r.id;
    }
    // A creator that fails leaves no mode either.
    sequence_.make_modes = false;
    core::request_mode(core::k_mode_mx2, 0);
    tick();
    EXPECT_EQ(core::modes().mode, nullptr);
    EXPECT_EQ(core::modes().current, core::k_mode_none);
}

TEST_F(FrameTick, ClockRequestOfTheFrameBeginHoldsThatVeryFrame) {
    tick();
    am_.clock_request = core::k_clock_request_hold;
    tick();
    EXPECT_EQ(core::clock().game_frames, 1u);
    EXPECT_EQ(core::clock().flags.load(), core::k_clock_held);
    am_.clock_request = core::k_clock_request_release;
    tick();
    EXPECT_EQ(core::clock().game_frames, 2u);
    EXPECT_EQ(core::clock().flags.load(), 0u);
}

TEST_F(FrameTick, InputContextFollowsTheSequenceAndTheLiveActions) {
    // No answer: (47, 47), handed once.
    tick();
    tick();
    g_log.take();
    EXPECT_EQ(core::current_input_context(), (input::input_context{47, 47}));

    struct row {
        bool adventure;
        bool battle;
        input::input_context answer;
        const char* poll;    // what the poll is asked with
        const char* handed;  // null: nothing handed
    };
    const row rows[] = {
        // No action answers: the sequence's pair is the answer.
        {true, false, {65, 65}, "am.PollInputContext(0,0)", "input.context(0,0)"},
        {false, true, {65, 65}, "am.PollInputContext(1,1)", "input.context(1,1)"},
        {true, true, {65, 65}, "am.PollInputContext(1,1)", nullptr},  // battle wins: no change
        {false, false, {12, 13}, "am.PollInputContext(65,65)", "input.context(12,13)"},
        {false, false, {12, 40}, "am.PollInputContext(65,65)", nullptr},  // same first id
        {false, false, {65, 3}, "am.PollInputContext(65,65)", "input.context(47,47)"},
    };
    for (const row& r : rows) {
        sequence_.adventure = r.adventure;
        sequence_.battle = r.battle;
        am_.answer = r.answer;
        const std::vector<std::string> log = tick();
        EXPECT_NE(std::find(log.begin(), log.end(), r.poll), log.end()) << r.poll;
        std::vector<std::string> handed;
        std::copy_if(log.begin(), log.end(), std::back_inserter(handed),
                     [](const std::string& l) { return l.rfind("input.context", 0) == 0; });
        if (r.handed == nullptr) {
            EXPECT_TRUE(handed.empty()) << r.poll;
        } else {
            EXPECT_EQ(handed, std::vector<std::string>{r.handed});
        }
    }
}

TEST_F(FrameTick, MouseModeNeedsThePointerAndTheKeyboardAndMouse) {
    struct row {
        input::input_context answer;
        vmk::u8 pointer_request;
        vmk::s32 device;
        vmk::u8 suppress0;
        vmk::u8 suppress1;
        vmk::s32 mouse_mode;
    };
    const row rows[] = {
        {{65, 65}, 0, 1, 0, 0, 1},                             // default context 47
        {{12, 12}, 0, 1, 0, 0, 0}, {{12, 12}, 1, 1, 0, 0, 1},  // the pointer was asked for
        {{65, 65}, 0, 2, 0, 0, 0},                             // a pad is active
        {{65, 65}, 0, 1, 1, 0, 0}, {{65, 65}, 1, 1, 0, 1, 0},
    };
    for (const row& r : rows) {
        am_.answer = r.answer;
        input_.device = r.device;
        input::mouse_state& m = input_.mouse_bytes;
        m.pointer_request = r.pointer_request;
        m.suppress[0] = r.suppress0;
        m.suppress[1] = r.suppress1;
        tick();
        EXPECT_EQ(core::mouse_mode(), r.mouse_mode);
        EXPECT_EQ(m.mouse_mode, r.mouse_mode);
        // The request and the first suppression last one frame; the second stays.
        EXPECT_EQ(m.pointer_request, 0);
        EXPECT_EQ(m.suppress[0], 0);
        EXPECT_EQ(m.suppress[1], r.suppress1);
    }
}

const std::vector<std::string> k_prompt_open = {"am.PopupPush(401,0,1)", "am.PopupOpen(27,0,7)",
                                                "snd.se_play(65536)", "pause.notify_device_choice"};

std::vector<std::string> prompt_calls(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& l : log) {
        if (l.rfind("am.Popup", 0) == 0 || l.rfind("snd.se_play", 0) == 0 ||
            l.rfind("pause.", 0) == 0 || l.rfind("input.take_slot", 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

TEST_F(FrameTick, DevicePromptOpensAndAPickTakesTheSlot) {
    input::choice_monitor& monitor = input_.monitor_bytes;
    monitor.ask = 1;
    EXPECT_EQ(prompt_calls(tick()), k_prompt_open);
    EXPECT_EQ(core::device_prompt().open, 1);
    // While it is open no second prompt opens.
    EXPECT_TRUE(prompt_calls(tick()).empty());

    // A pick of the second slot takes slot 1 and re-arms.
    monitor.choice_pending = 1;
    monitor.pick[1] = 1;
    EXPECT_EQ(prompt_calls(tick()), std::vector<std::string>{"input.take_slot(1)"});
    EXPECT_EQ(monitor.choice_pending, 0);
    EXPECT_EQ(monitor.pick[1], 0);
    EXPECT_EQ(core::device_prompt().rearm, 1);

    // The prompt closes; the slot is still assigned, so nothing is re-armed yet.
    am_.popup_closed = true;
    monitor.ask = 0;
    tick();
    EXPECT_EQ(core::device_prompt().prompt, nullptr);
    EXPECT_EQ(core::device_prompt().open, 0);
    EXPECT_EQ(monitor.choice_pending, 0);
    // Once the slot is free the monitor waits for a choice again.
    input_.assigned = false;
    tick();
    EXPECT_EQ(monitor.choice_pending, 1);
    EXPECT_EQ(core::device_prompt().rearm, 0);
}

TEST_F(FrameTick, DevicePromptWaitsAfterACommonPopupAndForTheFocus) {
    input::choice_monitor& monitor = input_.monitor_bytes;
    monitor.choice_pending = 1;
    monitor.pick[0] = 1;

    // A common popup of type 398 blocks the prompt and 60 frames after it.
    am_.live.insert(action::k_type_popup_device);
    EXPECT_TRUE(prompt_calls(tick()).empty());
    am_.live.clear();
    for (int frame = 0; frame < 59; ++frame) {
        EXPECT_TRUE(prompt_calls(tick()).empty()) << frame;
    }
    EXPECT_EQ(core::device_prompt().countdown, 1);
    // No focus, no prompt.
    g_window_focus = false;
    EXPECT_TRUE(prompt_calls(tick()).empty());
    g_window_focus = true;
    std::vector<std::string> expected = k_prompt_open;
    expected.push_back("input.take_slot(0)");  // the pick was waiting
    EXPECT_EQ(prompt_calls(tick()), expected);

    // At half rate the wait is 30 frames.
    am_.popup_closed = true;
    input_.assigned = false;
    am_.half_rate = true;
    am_.live.insert(action::k_type_popup_device);
    tick();
    EXPECT_EQ(core::device_prompt().countdown, 30);
}

TEST_F(FrameTick, FullPopupStackOpensNothing) {
    am_.popup_push_fails = true;
    input_.monitor_bytes.ask = 1;
    EXPECT_EQ(prompt_calls(tick()), std::vector<std::string>{"am.PopupPush(401,0,1)"});
    EXPECT_EQ(core::device_prompt().prompt, nullptr);
    EXPECT_EQ(core::device_prompt().open, 0);
}

TEST_F(FrameTick, ResultComesFromTheActionManager) {
    vmk::result result = vmk::k_ok;
    am_.frame_result = vmk::k_fail;
    tick(&result);
    EXPECT_EQ(result, vmk::k_fail);

    // With the action seam on its default nobody ends the frame: the quit
    // request waits for the manager's provider.
    action::install_seam(nullptr);
    system_utility::request_quit();
    tick(&result);
    EXPECT_EQ(result, vmk::k_ok);
    action::install_seam(&am_);
}

}  // namespace
}  // namespace ticktest
