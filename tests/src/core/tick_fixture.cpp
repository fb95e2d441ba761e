#include "tests/src/core/tick_fixture.h"

#include "engine/core/app_record.h"
#include "engine/core/parallel_for.h"
#include "engine/file/file_object.h"

namespace ticktest {
namespace {

void phase_recorder(void*, vmk::u64 phase, vmk::u32) {
    g_log.add("phase " + std::to_string(phase));
}

void early_job(void*, vmk::u64, vmk::u32) { g_log.add("job.before_reset"); }
void late_job(void*, vmk::u64, vmk::u32) { g_log.add("job.after_reset"); }

void storefront_callbacks() { g_log.add("storefront.callbacks"); }
bool window_focus(platform::window::handle) { return g_window_focus; }

class engine_action : public vmk::csl_action {
public:
    void run(vmk::u64) override { g_log.add("engine.controller"); }
};

void quiet_assert(const char*, int, const char*) {}

}  // namespace

void recording_sound::update_sound_system() {
    g_log.add("snd.update");
    if (add_early_job) {
        core::phase_add_job(core::k_phase_system_above_normal, early_job, nullptr, 0, "early",
                            "test");
    }
}

void recording_input::update_device_manager() {
    g_log.add("input.device_manager");
    if (add_late_job) {
        core::phase_add_job(core::k_phase_system_above_normal, late_job, nullptr, 0, "late",
                            "test");
    }
}

void FrameTick::SetUp() {
    previous_assert_ = vmk::set_assert_handler(quiet_assert);
    g_log.take();
    g_window_focus = true;
    action::install_seam(&am_);
    snd::install_seam(&sound_);
    input::install_seam(&input_);
    ui::install_seam(&ui_);
    pause_screen::install_seam(&pause_);
    seq::install_seam(&sequence_);
    vmk::pad_seam_install(&pads_);
    storefront_ = platform::storefront::null_backend();
    storefront_.run_callbacks = storefront_callbacks;
    platform::storefront::set_backend(&storefront_);
    window_ = platform::window::null_backend();
    window_.has_focus = window_focus;
    platform::window::set_backend(&window_);
    vmk::app().main_window = 1;
    system_utility::reset_all_for_tests();

    core::reset_tick_state();
    core::frame_clock& c = core::clock();
    c.flags.store(0);
    c.game_time = 0.0f;
    c.game_ticks = 0;
    c.game_frames = 0;

    vmk::file_layer_install();
    ASSERT_EQ(core::init(), vmk::k_ok);
    for (vmk::u32 phase = 0; phase < core::k_phase_count; ++phase) {
        jobs_.push_back(
            core::phase_create_job(phase, phase_recorder, nullptr, phase, "record", "test"));
    }
    vmk::csl_action_register(core::engine_action_controller(), new engine_action, 0);
    g_log.take();
}

void FrameTick::TearDown() {
    for (core::standing_job* job : jobs_) {
        core::phase_delete_job(job);
    }
    jobs_.clear();
    vmk::mt_task_stop();  // as the shell does before the core shutdown
    core::shutdown();
    vmk::file_layer_uninstall();
    core::reset_tick_state();
    action::install_seam(nullptr);
    snd::install_seam(nullptr);
    input::install_seam(nullptr);
    ui::install_seam(nullptr);
    pause_screen::install_seam(nullptr);
    seq::install_seam(nullptr);
    vmk::pad_seam_install(nullptr);
    platform::storefront::set_backend(nullptr);
    platform::window::set_backend(nullptr);
    vmk::app().main_window = 0;
    system_utility::reset_all_for_tests();
    vmk::set_assert_handler(previous_assert_);
}

}  // namespace ticktest
