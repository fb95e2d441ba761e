// Shared set-up of the frame-level tests of the action manager (time steps,
// game states, input poll, frame end): the engine system and the heaps up, a
// fresh manager in heap 2 with its render passes and default state callback,
// and fake neighbours that record what the manager asks of them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/system.h"
#include "engine/gs/gs_service.h"
#include "src/action/action_base.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/action_state.h"
#include "src/action/render_pass.h"
#include "src/action/shell_service.h"
#include "src/camera/camera_service.h"
#include "src/core/frame_clock.h"
#include "src/core/frame_tick.h"
#include "src/core/language.h"
#include "src/effect/effect_service.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "src/msg/msg_service.h"
#include "src/pause/pause_service.h"
#include "src/phys_app/physics_service.h"
#include "src/render/render_service.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/stage/stage_service.h"
#include "src/system_utility/system_utility.h"
#include "src/ui/ui_service.h"

namespace frametest {

inline std::atomic<int> g_asserts{0};
inline void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

// Everything the fakes are asked, in order.
inline std::vector<std::string> g_calls;
inline void note(const std::string& s) { g_calls.push_back(s); }
inline int count_of(const std::string& s) {
    int n = 0;
    for (const std::string& c : g_calls) {
        n += c == s ? 1 : 0;
    }
    return n;
}

struct fake_display final : shell::service {
    vmk::s32 fps = 1;
    vmk::s32 drs = 0;
    bool half = false;
    bool frame = false;
    bool dynamic = false;
    vmk::u32 change = 0;
    bool focus = true;
    bool switch_request = false;
    bool switched_flag = false;

    vmk::s32 fps_mode() override { return fps; }
    vmk::s32 dynamic_rs() override { return drs; }
    void apply_resolution_and_scale() override { note("apply_resolution"); }
    bool half_rate() override { return half; }
    bool frame_flag() override { return frame; }
    void set_frame_flag(bool on) override { frame = on; }
    bool dynamic_resolution() override { return dynamic; }
    void set_dynamic_resolution(bool on) override {
        dynamic = on;
        note(on ? "dynamic_on" : "dynamic_off");
    }
    void set_dynamic_change() override { note("dynamic_change"); }
    void set_dynamic_reset() override { note("dynamic_reset"); }
    vmk::u32 display_change() override { return change; }
    bool has_focus() override { return focus; }
    bool take_resolution_switch() override {
        const bool r = switch_request;
        switch_request = false;
        return r;
    }
    bool switched() override { return switched_flag; }
    void set_switched() override { switched_flag = true; }
    void set_presented(vmk::u32 v) override { note("presented:" + std::to_string(v)); }
};

struct fake_render final : render::service {
    float width = 1280.0f;
    float height = 720.0f;
    bool deferred_row = false;
    bool targets = true;
    bool rebuild = false;
    vmk::u32 scene = 0;
    render::fade_vertex quad[4];

    bool render_targets_exist() override { return targets; }
    bool render_target_rebuild() override { return rebuild; }
    void set_render_target_rebuild(bool on) override { rebuild = on; }
    void reset_layer_targets() override { note("reset_layers"); }
    void setup_render_side(vmk::s32 set) override { note("setup_side:" + std::to_string(set)); }
    void copy_target(vmk::s32 a, vmk::s32 b) override {
        note("copy:" + std::to_string(a) + ">" + std::to_string(b));
    }
    void present_still() override { note("present_still"); }
    void select_live_output(bool first) override { note(first ? "live:1" : "live:0"); }
    void clear_target(vmk::s32 n) override { note("clear:" + std::to_string(n)); }
    float bound_width() override { return width; }
    float bound_height() override { return height; }
    void release_resizable_targets() override { note("release_targets"); }
    void install_target_set(vmk::s32 set) override { note("install_set:" + std::to_string(set)); }
    void draw_quad(const render::fade_vertex* v) override {
        note("quad");
        for (int i = 0; i < 4; ++i) {
            quad[i] = v[i];
        }
    }
    void still_downsample(vmk::s32, vmk::s32) override { note("still"); }
    bool use_deferred_row() override { return deferred_row; }
    void draw_group_update() override { note("group_update"); }
    vmk::u32 scene_id() override { return scene; }
    void prepare_pass_rows() override { note("prepare_rows"); }
    void clear_pass_counters() override { note("pass_counters"); }
    void shadow_culling_request() override { note("shadow_culling"); }
    void fade_first_step() override { note("fade1"); }
    void fade_second_step() override { note("fade2"); }
};

// The neighbours of the game side the manager reads or tells: the story, the
// sound, the action classes to come, the message system, the stage, the
// camera, the effects, the 2D layers, the physics and the pause screens.
struct fake_game final : seq::service,
                         snd::service,
                         action::classes,
                         msg::service,
                         stage::service,
                         camera::service,
                         effect::service,
                         ui::service,
                         physics::service,
                         pause_screen::service {
    bool sequence_manager = true;
    vmk::s32 sequence = 100;
    vmk::s32 forced_context = 0;  // attribute 21 of the running sequence
    bool adventure = false;
    bool game_started = true;
    vmk::u32 pending_message = 0;
    bool restricted = false;
    bool select_open = false;
    bool snowball = false;
    bool stage_sel = false;
    bool stage_rdy = false;
    const char* scene_name = nullptr;
    vmk::s32 movie = 0;
    const char* movie_file = nullptr;
    vmk::u32 loading = 0;
    bool camera = false;
    int copies = 0;
    int pauses = 0;
    int resumes = 0;
    vmk::u32 single_pass = 99;

    bool sequence_manager_exists() override { return sequence_manager; }
    vmk::s32 sequence_type() override { return sequence; }
    vmk::s32 sequence_type_attr(vmk::s32, vmk::s32 attr) override {
        return attr == 21 ? forced_context : 0;
    }
    bool is_adventure() override { return adventure; }
    bool title_game_started() override { return game_started; }
    void pause_sound() override { ++pauses; }
    void resume_sound() override { ++resumes; }
    void set_single_pass(vmk::u32 v) override { single_pass = v; }
    void effect_step() override { note("effect_step"); }
    void screen_filter_prepare() override { note("filter_prepare"); }
    void sprite_layer_update() override { note("sprite_layer"); }
    void sequence_query_update() override { note("seq_query"); }
    void ui_manager_update() override { note("ui"); }
    void scene_2d_update() override { note("scene2d"); }
    void layer_2d_update() override { note("layer2d"); }
    void finish_motion_jobs() override { note("finish_motion"); }
    void request_frame_copy(CActionBase*) override { ++copies; }
    void talk_system_pause(CActionBase*, vmk::s32 began) override {
        note("talk_pause:" + std::to_string(began));
    }
    vmk::u32 message_pending(CActionBase*) override { return pending_message; }
    bool pause_restricted(CActionBase*) override { return restricted; }
    void set_pause_kind(CActionBase*, vmk::s32 kind) override {
        note("pause_kind:" + std::to_string(kind));
    }
    bool select_pause_open(CActionBase*) override { return select_open; }
    void notify_interruption(CActionBase*) override { note("interruption"); }
    bool snowball_playing(CActionBase*) override { return snowball; }
    bool stage_selected(CActionBase*) override { return stage_sel; }
    bool stage_ready(CActionBase*) override { return stage_rdy; }
    const char* screen_scene_name(CActionBase*) override { return scene_name; }
    vmk::s32 movie_state(CActionBase*) override { return movie; }
    const char* movie_path(CActionBase*) override { return movie_file; }
    vmk::u32 loading_flags(CActionBase*) override { return loading; }
    bool current_lens(vmk::s32* fov, float* n, float* f) override {
        if (!camera) {
            return false;
        }
        *fov = 5000;
        *n = 0.5f;
        *f = 500.0f;
        return true;
    }

    // Installs this object in (or, with false, removes it from) every seam it
    // stands for.
    void install(bool on) {
        seq::install_seam(on ? this : nullptr);
        snd::install_seam(on ? this : nullptr);
        action::install_classes_seam(on ? this : nullptr);
        msg::install_seam(on ? this : nullptr);
        stage::install_seam(on ? this : nullptr);
        camera::install_seam(on ? this : nullptr);
        effect::install_seam(on ? this : nullptr);
        ui::install_seam(on ? this : nullptr);
        physics::install_seam(on ? this : nullptr);
        pause_screen::install_seam(on ? this : nullptr);
    }
};

// The graphics system: the frame hand-off and the render context.
struct fake_gs final : vmk::gs_service {
    vmk::s32 interval = -1;
    int present_value = -1;  // -1 never set, 0 alternative, 1 normal
    int pair = -1;
    float shader_time = 0.0f;

    void wait_render(bool pump) override { note(pump ? "wait:1" : "wait:0"); }
    void sync_render() override { note("sync"); }
    void terminate_packets() override { note("terminate"); }
    void frame_submit(vmk::s32 flag) override { note("submit:" + std::to_string(flag)); }
    void reset_view_projection() override { note("reset_view"); }
    void set_present_interval(vmk::s32 r) override { interval = r; }
    void fork_deferred() override { note("fork"); }
    void join_deferred() override { note("join"); }
    void flush() override { note("flush"); }
    void unbind_render_targets() override { note("unbind"); }
    void set_look_at(const float*, const float*, const float*) override { note("look_at"); }
    void set_present_value(bool normal) override { present_value = normal ? 1 : 0; }
    void set_presentation_pair(vmk::s32 p) override { pair = p; }
    void add_shader_time(float s) override { shader_time += s; }
    void clear_frame_counter() override { note("clear_counter"); }
    void set_device_switch(bool on) override { note(on ? "switch_on" : "switch_off"); }
};

// An action that answers a fixed input context and counts its after-camera calls.
class stub : public CActionBase {
public:
    stub(vmk::s32 type_id, vmk::s32 context = 65)
        : CActionBase(type_id, 10, k_heap_instance, 407), context_(context) {}
    vmk::s32 GetInputContext() override { return context_; }
    void ExecAfterCamera() override { ++camera_calls; }
    vmk::s32 context_;
    int camera_calls = 0;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts = 0;
        g_calls.clear();
        previous_assert_ = vmk::set_assert_handler(count_assert);
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        system_utility::reset_all_for_tests();
        core::clock().flags.store(0);
        core::reset_tick_state();
        core::set_language(core::k_language_japanese);
        action::reset_pause_nesting();
        shell::install_seam(&display);
        render::install_seam(&render);
        game.install(true);
        vmk::gs_seam_install(&gs);
        {
            action::heap_scope heap(k_heap_instance);
            manager_ = new CActionManager();
        }
        action::setup_frame_parts(*manager_);
        g_calls.clear();
    }
    void TearDown() override {
        manager_->DeleteAll();
        action::release_frame_parts(*manager_);
        delete manager_;
        vmk::gs_seam_install(nullptr);
        game.install(false);
        render::install_seam(nullptr);
        shell::install_seam(nullptr);
        system_utility::reset_all_for_tests();
        core::clock().flags.store(0);
        action::reset_pause_nesting();
        mem_teardown();
        vmk::system_shutdown();
        vmk::set_assert_handler(previous_assert_);
    }

    // A live action of `type_id` answering `context`.
    stub* live(vmk::s32 type_id, vmk::s32 context = 65) {
        action::heap_scope heap(k_heap_instance);
        return new stub(type_id, context);
    }

    // The frame begin as the frame tick runs it.
    void begin() {
        manager_->BeginFrameTiming();
        manager_->BeginFrame();
    }

    // The ids of the passes of the selected set.
    std::vector<int> selected_passes() const {
        std::vector<int> ids;
        for (int i = 0; i < action::k_render_pass_count; ++i) {
            if (CRenderPass* p = manager_->m_pass_set[i]; p != nullptr) {
                ids.push_back(p->m_id);
            }
        }
        return ids;
    }

    CActionManager& m() { return *manager_; }

    fake_display display;
    fake_render render;
    fake_game game;
    fake_gs gs;
    CActionManager* manager_ = nullptr;

private:
    vmk::assert_handler previous_assert_ = nullptr;
};

}  // namespace frametest
