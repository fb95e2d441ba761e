#include "src/core/frame_tick.h"

#include "engine/core/action_controller.h"
#include "engine/core/app_record.h"
#include "engine/pad/pad_service.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"
#include "src/action/action_service.h"
#include "src/core/frame_clock.h"
#include "src/core/phase.h"
#include "src/device/input_service.h"
#include "src/memory/alloc.h"
#include "src/pause/pause_service.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/system_utility/system_utility.h"
#include "src/ui/ui_service.h"

namespace core {
namespace {

game_mode* create_ogre(vmk::u64 argument) { return seq::seam().create_ogre(argument); }
game_mode* create_mx2(vmk::u64 argument) { return seq::seam().create_mx2(argument); }

const game_mode_row k_mode_table[k_mode_count] = {
    {"quit", nullptr},
    {"ogre", create_ogre},
    {"mx2", create_mx2},
};

struct tick_state {
    mode_record modes;
    vmk::csl_action_ctrl* engine_controller = nullptr;
    input::input_context context{input::k_context_none, input::k_context_none};
    prompt_state prompt;
    vmk::s32 mouse_mode = 0;
};

tick_state g_tick;

// Phases 0-35 and 37 of one pass.
constexpr vmk::u32 k_main_phase_last = k_phase_stage_clip_setup_after;  // 35

void switch_mode() {
    mode_record& m = g_tick.modes;
    // 1. The live mode goes.
    end_mode();
    // 2. The game clock starts again.
    reset_game_clock(clock());
    // 3. The new mode object, in heap 4.
    game_mode* made = nullptr;
    if (const game_mode_row* row = mode_row(m.pending); row != nullptr && row->creator != nullptr) {
        mem_push_heap(k_heap_mission, 0, 0);
        made = row->creator(m.pending_argument);
        mem_pop_heap();
    }
    // 4. The request is done.
    const vmk::s32 id = m.pending;
    m.pending = k_mode_none;
    m.pending_argument = 0;
    m.mode = made;
    m.current = made != nullptr ? id : k_mode_none;
    if (made != nullptr) {
        made->mode_id = id;
    }
}

void select_input_context(action::service& am) {
    input::input_context wanted{input::k_context_none, input::k_context_none};
    seq::service& sequence = seq::seam();
    if (sequence.is_adventure()) {
        wanted = {0, 0};
    }
    if (sequence.is_battle()) {
        wanted = {1, 1};
    }
    input::input_context answer = am.PollInputContext(wanted);
    if (answer.first == input::k_context_none) {
        answer = {input::k_context_default, input::k_context_default};
    }
    if (answer.first != input::k_context_none && answer.first != g_tick.context.first) {
        input::seam().set_input_context(answer);
        g_tick.context = answer;
    }
}

void update_mouse_mode() {
    input::service& in = input::seam();
    input::mouse_state mouse = in.mouse();
    const bool wanted =
        g_tick.context.first == input::k_context_default || mouse.pointer_request != 0;
    const bool on = wanted && in.active_device() == input::k_device_keyboard_mouse &&
                    mouse.suppress[0] == 0 && mouse.suppress[1] == 0;
    g_tick.mouse_mode = on ? 1 : 0;
    mouse.mouse_mode = on ? 1 : 0;
    mouse.pointer_request = 0;
    mouse.suppress[0] = 0;
    in.set_mouse(mouse);
}

void manage_device_prompt(action::service& am) {
    input::service& in = input::seam();
    input::choice_monitor monitor = in.monitor();
    prompt_state& p = g_tick.prompt;

    // 1. A prompt that closed is forgotten.
    if (p.prompt != nullptr && am.PopupIsClosed(p.prompt)) {
        p.prompt = nullptr;
        p.open = 0;
    }
    // 2. Re-arm the monitor once the slot is free again.
    if (p.rearm != 0 && p.prompt == nullptr && !in.slot_assigned()) {
        monitor.choice_pending = 1;
        p.rearm = 0;
    }
    // 3. The countdown after a common popup of type 398.
    const bool popup_live = am.IsLive(action::k_type_popup_device);
    if (popup_live) {
        p.countdown = static_cast<vmk::s32>(am.IsHalfRate() ? k_prompt_block_frames_half_rate
                                                            : k_prompt_block_frames);
    } else if (p.countdown > 0) {
        --p.countdown;
    }
    // 4. A new prompt.
    const bool asked = monitor.choice_pending != 0 ? (monitor.pick[0] != 0 || monitor.pick[1] != 0)
                                                   : monitor.ask != 0;
    if (asked && p.prompt == nullptr && !popup_live && p.countdown == 0 &&
        platform::window::has_focus(vmk::app().main_window)) {
        // A full popup stack makes no popup: nothing opens this frame.
        p.prompt = am.PopupPush(action::k_type_popup_choice, 0, 1);
        if (p.prompt != nullptr) {
            am.PopupOpen(p.prompt, k_prompt_popup_kind, 0, k_prompt_popup_flags);
            p.open = 1;
            snd::seam().se_play(k_prompt_sound_cue);
            pause_screen::seam().notify_device_choice();
        }
    }
    // 5. A pick takes its player slot.
    if (p.prompt != nullptr && monitor.choice_pending != 0 && p.open != 0 && !in.slot_assigned()) {
        vmk::s32 slot = -1;
        if (monitor.pick[0] != 0) {
            monitor.pick[0] = 0;
            slot = 0;
        } else if (monitor.pick[1] != 0) {
            monitor.pick[1] = 0;
            slot = 1;
        }
        if (slot >= 0) {
            monitor.choice_pending = 0;
            p.rearm = 1;
        }
        in.set_monitor(monitor);
        if (slot >= 0) {
            in.take_slot(slot);
        }
        return;
    }
    in.set_monitor(monitor);
}

}  // namespace

mode_record& modes() { return g_tick.modes; }

const game_mode_row* mode_row(vmk::s32 id) {
    return id >= 0 && id < k_mode_count ? &k_mode_table[id] : nullptr;
}

void request_mode(vmk::s32 id, vmk::u64 argument) {
    g_tick.modes.pending = id;
    g_tick.modes.pending_argument = argument;
}

void end_mode() {
    mode_record& m = g_tick.modes;
    if (m.mode != nullptr) {
        game_mode* mode = m.mode;
        if (mode->controller != nullptr) {
            vmk::csl_action_clear(mode->controller);
        }
        mode->Shutdown();
        m.mode = nullptr;
        delete mode;
    }
    m.current = k_mode_none;
}

vmk::csl_action_ctrl* engine_action_controller() { return g_tick.engine_controller; }

void set_engine_action_controller(vmk::csl_action_ctrl* controller) {
    g_tick.engine_controller = controller;
}

prompt_state& device_prompt() { return g_tick.prompt; }
input::input_context current_input_context() { return g_tick.context; }
vmk::s32 mouse_mode() { return g_tick.mouse_mode; }

void reset_tick_state() {
    vmk::csl_action_ctrl* controller = g_tick.engine_controller;
    g_tick = tick_state{};
    g_tick.engine_controller = controller;
}

vmk::result frame_tick() {
    frame_clock& c = clock();
    action::service& am = action::seam();
    // Everything from here to the end is the frame's busy or waiting time.
    phase_frame_begin();

    // 1-3. System events, storefront callbacks, sound.
    system_utility::latch_system_flags();
    platform::storefront::run_callbacks();
    snd::seam().update_sound_system();
    snd::seam().update_stream_player();
    // 4. Clock bits of the tick.
    clear_tick_clock_bits(c);
    // 5-6. Devices, vibration, font.
    input::seam().update_devices();
    vmk::pad_send_vibration(0);
    ui::seam().font_update();
    // 7. The scheduler's new frame.
    phase_reset();
    // 8. Input device manager, vibration, sequence manager.
    input::seam().update_device_manager();
    input::seam().update_vibration();
    seq::seam().update();
    // 9. The action manager's frame begin.
    am.BeginFrameTiming();
    am.BeginFrame();
    // 10. Clock request.
    apply_clock_request(c);
    // 11. Mode switch.
    if (g_tick.modes.pending != k_mode_none) {
        switch_mode();
    }
    // 12-14. Input context, mouse mode, device-choice prompt.
    select_input_context(am);
    update_mouse_mode();
    manage_device_prompt(am);
    // 15. Engine action controller.
    if (g_tick.engine_controller != nullptr) {
        g_tick.engine_controller->run(0);
    }
    // 16. The mode's frame begin.
    game_mode* mode = g_tick.modes.mode;
    vmk::result mode_status = vmk::k_fail;
    if (mode != nullptr) {
        mode_status = mode->FrameBegin();
        if (vmk::succeeded(mode_status) && mode->controller != nullptr) {
            mode->controller->run(0);
        }
    }
    // 17. Before the passes.
    am.ServiceFrame();
    am.UpdateRepeatFlags();
    // 18. The passes: a second one at most, when the repeat pass asks for it.
    for (vmk::u32 pass = 0;; ++pass) {
        am.SelectPassSet();
        am.PreparePassLists();
        for (vmk::u32 phase = 0; phase <= k_main_phase_last; ++phase) {
            phase_run(phase);
        }
        snd::seam().update_pass();
        if (vmk::succeeded(mode_status)) {
            mode->AfterMainPhases();
        }
        phase_run(k_phase_render);
        if (pass == 0 && am.RepeatActive() && am.RepeatCount() == 0) {
            am.EndFirstPass();
            phase_reset();
            continue;
        }
        break;
    }
    // 19-20. After the passes.
    am.EndPasses();
    am.EndFrame();
    if (vmk::succeeded(mode_status)) {
        mode->AfterPasses();
    }
    // 21. Cleanup and sync on this thread; "draw" (36) is never run.
    phase_run_local(k_phase_cleanup);
    phase_run_local(k_phase_system_sync);
    // 22-23. The result, then the clock.
    const vmk::result result = am.GetFrameResult();
    update_clock();
    phase_frame_end();
    return result;
}

}  // namespace core
