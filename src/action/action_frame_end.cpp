// Frame services and frame end of the action manager: the service step before
// the passes, the game mode's per-frame updates, the steps after the last pass,
// the hand-off of the recorded frame to the render side, dynamic resolution,
// the frame counters and the half-rate frame flag.

#include <cstring>

#include "engine/core/timer.h"
#include "engine/gs/gs_service.h"
#include "src/action/action_frame_end.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/action_state.h"
#include "src/action/shell_service.h"
#include "src/core/frame_clock.h"
#include "src/core/language.h"
#include "src/effect/effect_service.h"
#include "src/file/file_manager.h"
#include "src/render/render_service.h"
#include "src/sequence/sequence_service.h"
#include "src/system_utility/system_utility.h"
#include "src/ui/ui_service.h"

namespace action {
namespace {

// The render-target set installed by the last resolution switch (1 or 2).
vmk::s32 g_target_set = 1;

bool name_is(const char* name, const char* wanted) {
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The common screen's scene name; null when it is not live or has none.
const char* screen_name(CActionManager& m) {
    CActionBase* screen = m.GetAction(k_type_common_screen);
    return screen != nullptr ? classes_seam().screen_scene_name(screen) : nullptr;
}

// Dynamic resolution may run this frame.
bool dynamic_allowed(CActionManager& m) {
    if (!seq::seam().is_adventure()) {
        return false;
    }
    if ((core::clock().flags.load(std::memory_order_relaxed) & core::k_clock_held) != 0) {
        return false;
    }
    if (m.IsLive(k_type_pause_root) || m.m_state == k_state_pause) {
        return false;
    }
    if (CActionBase* loading = m.GetAction(k_type_loading);
        loading != nullptr && (classes_seam().loading_flags(loading) & k_loading_showing) != 0) {
        return false;
    }
    return shell::seam().has_focus();
}

// A pending resolution switch: the resizable targets released and the other
// target set installed.
void switch_resolution() {
    shell::service& d = shell::seam();
    render::service& r = render::seam();
    vmk::gs_service& gs = vmk::gs_seam();
    if (!d.dynamic_resolution() || !d.take_resolution_switch()) {
        return;
    }
    gs.set_device_switch(true);
    r.release_resizable_targets();
    r.reset_layer_targets();
    gs.set_device_switch(false);
    d.apply_resolution_and_scale();
    g_target_set = g_target_set == 1 ? 2 : 1;
    r.install_target_set(g_target_set);
    r.set_render_target_rebuild(true);
    r.setup_render_side(g_target_set);
    d.set_switched();
}

}  // namespace

bool presents_normal(CActionManager& m) {
    classes& game = classes_seam();
    if (m.IsLive(k_type_common_screen)) {
        const char* name = screen_name(m);
        if (name_is(name, "b2360") || name_is(name, "d4500") || name_is(name, "c3140")) {
            return true;
        }
    } else if (render::seam().scene_id() == k_scene_normal_present) {
        return true;
    }
    if (m.IsLive(k_type_staff_roll)) {
        return true;
    }
    if (CActionBase* movie = m.GetAction(k_type_movie);
        movie != nullptr && game.movie_state(movie) == k_movie_playing) {
        const char* path = game.movie_path(movie);
        if (path != nullptr && (std::strstr(path, "/advertise.") != nullptr ||
                                std::strstr(path, "/a1040.") != nullptr)) {
            return true;
        }
    }
    return false;
}

vmk::s32 render_target_set() { return g_target_set; }
void reset_render_target_set() { g_target_set = 1; }

}  // namespace action

void CActionManager::ServiceFrame() {
    if (CFileManager* files = CFileManager::Get(); files != nullptr) {
        files->Serve();
    }
    effect::seam().effect_step();
}

void CActionManager::UpdateServices() {
    if (m_repeat_count != 0) {
        return;  // the second pass of a repeat frame
    }
    ui::service& ui = ui::seam();
    render::service& r = render::seam();
    ui.sprite_layer_update();
    r.fade_first_step();
    seq::seam().sequence_query_update();
    ui.ui_manager_update();
    r.fade_second_step();
    ui.scene_2d_update();
}

void CActionManager::Update2DLayer() { ui::seam().layer_2d_update(); }

void CActionManager::EndPasses() {
    using namespace action;
    render::service& r = render::seam();
    vmk::gs_service& gs = vmk::gs_seam();
    // 1. The render targets' frame end; whole-target viewport and scissor.
    r.end_target_frame();
    gs.set_viewport_full();
    gs.set_scissor_full();
    // 2. The output target cleared; the final overlay.
    if (!IsRenderSuspended()) {
        r.clear_target(k_target_output);
    }
    r.final_overlay();
    // 3. The presentation value (not for the other languages).
    if (core::get_language() != core::k_language_other) {
        gs.set_present_value(presents_normal(*this));
    }
}

vmk::s32 CActionManager::EndFrame() {
    using namespace action;
    shell::service& d = shell::seam();
    render::service& r = render::seam();
    vmk::gs_service& gs = vmk::gs_seam();
    // 1. The debug line and the draw groups' frame counter.
    gs.debug_print(96, 10, 8, seq::seam().title_game_started() ? "" : "using debug save data");
    r.draw_group_advance_frame();
    // 2-4. The hand-off to the render side.
    const vmk::s32 dynamic_rs = d.dynamic_rs();
    const bool suspended = IsRenderSuspended();
    if (!suspended) {
        vmk::gs_sync_render();
        vmk::gs_terminate_packets();
        vmk::gs_wait_render(true);
        if (dynamic_rs == 1) {
            // The length of the frame that just ended.
            const vmk::u64 now = perf_counter_now();
            const vmk::u64 start = d.frame_start();
            const vmk::u64 ticks = now > start ? now - start : 0;
            d.set_last_frame_time(static_cast<float>(perf_ticks_to_us(ticks)) / 1000000.0f);
            // Dynamic resolution, when the frame allows it.
            if (dynamic_allowed(*this)) {
                if (d.dynamic_rs() == 1) {
                    d.set_dynamic_resolution(true);
                    d.set_dynamic_change();
                }
            } else {
                d.set_dynamic_reset();
                d.set_dynamic_resolution(false);
            }
            r.set_render_target_rebuild(false);
            switch_resolution();
            gs.clear_frame_counter();
            if (d.switched() && d.dynamic_resolution()) {
                d.set_presented(1);
            }
        } else {
            gs.clear_frame_counter();
        }
        vmk::gs_frame_submit(m_frame_end_flag);
        gs.unbind_render_targets();
    }
    // Without dynamic resolution the rebuild flag lasts one frame; with it, it
    // was cleared above before a switch could set it again (and stays while
    // the frame was not drawn).
    if (dynamic_rs != 1) {
        r.set_render_target_rebuild(false);
    }
    // 5. The render targets' frame end.
    if (r.render_targets_exist()) {
        r.end_target_frame();
        gs.set_viewport_full();
    }
    // 6. The presentation pair.
    const bool first_pair = IsLive(k_type_chapter_title) || name_is(screen_name(*this), "d4020");
    gs.set_presentation_pair(first_pair ? 0 : 1);
    // 7. The frame counters.
    const vmk::u32 mask = m_state_mask.load(std::memory_order_relaxed);
    if ((mask & k_game_frame_stop_states) == 0) {
        m_game_time += static_cast<vmk::u32>(m_step);
        ++m_game_frames;
        gs.add_shader_time(m_group_scale[0] * m_global_scale * 2.0f * m_seconds_per_frame);
    }
    if ((mask & k_play_frame_stop_states) == 0) {
        ++m_play_frames;
    }
    ++m_all_frames;
    // 8. At half rate only every other frame is drawn.
    if (d.fps_mode() != 0 && !d.half_rate()) {
        d.set_frame_flag(false);
    } else {
        d.set_frame_flag(!d.frame_flag());
    }
    return 0;
}

vmk::result CActionManager::GetFrameResult() {
    return system_utility::quit_ready() ? vmk::k_fail : vmk::k_ok;
}
