// The program's life in-process: start-up order, the two ends of the main
// loop with their shutdown order, the single instance and the early failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/app_record.h"
#include "engine/core/system.h"
#include "engine/ct/ct_service.h"
#include "engine/file/file_service.h"
#include "engine/gs/gs_service.h"
#include "engine/pad/pad_service.h"
#include "pc/app_init.h"
#include "pc/app_main.h"
#include "pc/graphics_settings.h"
#include "pc/module_bridge.h"
#include "pc/platform_service.h"
#include "platform/gpu/gpu_probe.h"
#include "platform/instance_lock/instance_lock.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"
#include "src/action/action_service.h"
#include "src/core/frame_tick.h"
#include "src/core/language.h"
#include "src/file/file_manager.h"
#include "src/memory/alloc.h"
#include "src/phys_app/physics_service.h"
#include "src/render/render_service.h"
#include "src/save_data/save_data_service.h"
#include "src/system_utility/system_utility.h"
#include "tests/src/core/call_log.h"

namespace {

testlog::call_log g_log;

std::string g_test_file;

void file_done(void*, vmk::u32, vmk::u32 success, vmk::u32, vmk::u8) {
    g_log.add("file.done(" + std::to_string(success) + ")");
}

// The shell's view of the application: it makes only what the shell itself
// relies on (the file manager), so the test's own action frame service stays
// the one the frames call. The real application is run through the shell by
// the application's own tests.
class recording_app : public pc::app_service {
public:
    vmk::result init_result = vmk::k_ok;
    bool queue_file = true;
    vmk::result InitDirect3D() override {
        g_log.add("app.InitDirect3D(heap " + std::to_string(mem_current_heap()) + ")");
        return vmk::k_ok;
    }
    vmk::result InitApplication() override {
        g_log.add("app.InitApplication");
        mem_push_heap(k_heap_instance, 0, 0);
        CFileManager::Create(pc::k_file_manager_slots);
        mem_pop_heap();
        if (queue_file && CFileManager::Get() != nullptr) {
            // A request still queued when the run ends: nothing serves it before.
            CFileManager::Get()->Enqueue(g_test_file.c_str(), buffer, sizeof(buffer), file_done,
                                         nullptr, 0, nullptr, 2, 0, 0, 0, 0, 0);
        }
        return init_result;
    }
    void ShutdownApplication() override {
        CFileManager* files = CFileManager::Get();
        g_log.add(std::string("app.ShutdownApplication(") +
                  (files != nullptr && files->IsBusy() != 0 ? "busy" : "idle") + ")");
        vmk::pad_shutdown();
        CFileManager::Destroy();
    }
    vmk::result ApplyGraphicsSettings() override {
        g_log.add("app.ApplyGraphicsSettings");
        return vmk::k_ok;
    }
    bool DisplayPlaced() override { return true; }
    char buffer[64] = {};
};

class recording_platform : public pc::platform_services {
public:
    void platform_service_start() override {
        g_log.add("platform.start(heap " + std::to_string(mem_current_heap()) + ")");
    }
    void platform_service_stop() override { g_log.add("platform.stop"); }
    void telemetry_open_event() override { g_log.add("telemetry.open"); }
    void telemetry_close_event(vmk::s32 reason) override {
        g_log.add("telemetry.close(" + std::to_string(reason) + ")");
    }
};

class recording_bridge : public mgdll::service {
public:
    void make_engine_blocks() override {
        g_log.add("bridge.make_engine_blocks(heap " + std::to_string(mem_current_heap()) + ")");
    }
    void unload() override { g_log.add("bridge.unload"); }
};

class recording_achievements : public save_data::service {
public:
    void start_achievements() override {
        g_log.add("achievement.start(language " + std::to_string(core::get_language()) + ")");
    }
    void shutdown_achievements() override { g_log.add("achievement.shutdown"); }
};

class recording_gs : public vmk::gs_service {
public:
    void wait_render(bool pump) override {
        g_log.add("gs.wait_render(" + std::to_string(pump) + ")");
    }
    void set_deferred_release(bool on) override {
        g_log.add("gs.deferred_release(" + std::to_string(on) + ")");
    }
    vmk::result matrix_stack_heaps_create(vmk::u32 entries) override {
        g_log.add("gs.matrix_heaps_create(" + std::to_string(entries) + ")");
        return vmk::k_ok;
    }
    void matrix_stack_heaps_release() override { g_log.add("gs.matrix_heaps_release"); }
    void sprite_batch_release() override { g_log.add("gs.sprite_batch_release"); }
    void stop_threads() override { g_log.add("gs.stop_threads"); }
};

class recording_physics : public physics::service {
public:
    void release_query_pool() override { g_log.add("physics.release_query_pool"); }
};

class recording_world : public vmk::ct_service {
public:
    void clear_world() override { g_log.add("ct.clear_world"); }
};

class recording_render : public render::service {
public:
    bool quitting = false;
    void set_quitting(bool on) override { quitting = on; }
    void stop_resize_thread() override {
        g_log.add(std::string("render.stop_resize_thread(quitting ") + (quitting ? "1" : "0") +
                  ")");
    }
};

class recording_action : public action::service {
public:
    vmk::u64 frames = 0;
    vmk::u64 fail_at = 0;       // the frame whose result ends the run; 0 never
    vmk::u64 interrupt_at = 0;  // the frame in which the process is interrupted; 0 never
    bool Exists() override { return true; }
    void BeginFrame() override {
        ++frames;
        g_log.add("frame");
        if (frames == interrupt_at) {
            std::raise(SIGINT);
        }
    }
    vmk::result GetFrameResult() override {
        return fail_at != 0 && frames >= fail_at ? vmk::k_fail : vmk::k_ok;
    }
    void ReleaseResidentData() override { g_log.add("am.ReleaseResidentData"); }
};

bool storefront_init() {
    g_log.add("storefront.init");
    return true;
}
bool storefront_controller_init() {
    g_log.add("storefront.controller_init");
    return true;
}
void storefront_controller_shutdown() { g_log.add("storefront.controller_shutdown"); }
void storefront_shutdown() { g_log.add("storefront.shutdown"); }
const char* storefront_language() { return "koreana"; }

void box(platform::window::handle, const char* text, const char*) {
    g_log.add(std::string("box: ") + text);
}
bool no_classes() { return false; }
platform::window::handle no_window(const platform::window::window_desc&) {
    return platform::window::k_no_window;
}
bool probe_fails() { return false; }

class AppMain : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::path(testing::TempDir()) / ("app_main_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        lock_folder_ = folder_.string();
        g_test_file = (folder_ / "data.bin").string();
        std::ofstream(g_test_file) << "some bytes";
        g_log.take();

        pc::install_app_service(&app_);
        pc::install_platform_services(&platform_);
        mgdll::install_seam(&bridge_);
        save_data::install_seam(&achievements_);
        vmk::gs_seam_install(&gs_);
        physics::install_seam(&physics_);
        vmk::ct_seam_install(&world_);
        render::install_seam(&render_);
        action::install_seam(&am_);

        storefront_ = platform::storefront::null_backend();
        storefront_.init = storefront_init;
        storefront_.controller_init = storefront_controller_init;
        storefront_.controller_shutdown = storefront_controller_shutdown;
        storefront_.shutdown = storefront_shutdown;
        storefront_.current_game_language = storefront_language;
        platform::storefront::set_backend(&storefront_);
        window_ = platform::window::null_backend();
        window_.message_box = box;
        platform::window::set_backend(&window_);
        platform::window::null_reset();
        system_utility::reset_all_for_tests();
        core::reset_tick_state();

        options_.instance_lock_folder = lock_folder_c();
        options_.print_summary = false;
    }
    void TearDown() override {
        pc::install_app_service(nullptr);
        pc::install_platform_services(nullptr);
        mgdll::install_seam(nullptr);
        save_data::install_seam(nullptr);
        vmk::gs_seam_install(nullptr);
        physics::install_seam(nullptr);
        vmk::ct_seam_install(nullptr);
        render::install_seam(nullptr);
        action::install_seam(nullptr);
        platform::storefront::set_backend(nullptr);
        platform::window::set_backend(nullptr);
        platform::gpu::set_probe_backend(nullptr);
        platform::window::null_reset();
        system_utility::reset_all_for_tests();
        core::reset_tick_state();
        std::filesystem::remove_all(folder_);
    }

    const char* lock_folder_c() const { return lock_folder_.c_str(); }

    // The log without the telemetry thread's event (its moment is its own)
    // and with the frames counted into one line per run of frames.
    static std::vector<std::string> ordered(const std::vector<std::string>& log) {
        std::vector<std::string> out;
        int frames = 0;
        for (const std::string& l : log) {
            if (l == "telemetry.open") {
                continue;
            }
            if (l == "frame") {
                ++frames;
                continue;
            }
            if (frames != 0) {
                out.push_back(std::to_string(frames) + " frames");
                frames = 0;
            }
            out.push_back(l);
        }
        if (frames != 0) {
            out.push_back(std::to_string(frames) + " frames");
        }
        return out;
    }

    recording_app app_;
    recording_platform platform_;
    recording_bridge bridge_;
    recording_achievements achievements_;
    recording_gs gs_;
    recording_physics physics_;
    recording_world world_;
    recording_render render_;
    recording_action am_;
    platform::storefront::backend storefront_{};
    platform::window::backend window_{};
    std::filesystem::path folder_;
    std::string lock_folder_;
    pc::launch_options options_;
};

const std::vector<std::string> k_start = {
    "storefront.init",
    "storefront.controller_init",
    "gs.matrix_heaps_create(256)",
    "app.InitDirect3D(heap 2)",
    "bridge.make_engine_blocks(heap 2)",
    "platform.start(heap 2)",
    "achievement.start(language 2)",
    "app.InitApplication",
    "app.ApplyGraphicsSettings",
    "gs.deferred_release(0)",
};

const std::vector<std::string> k_shutdown = {
    "app.ShutdownApplication(idle)",  "telemetry.close(5)",
    "achievement.shutdown",           "platform.stop",
    "gs.sprite_batch_release",        "gs.stop_threads",
    "physics.release_query_pool",     "ct.clear_world",
    "gs.matrix_heaps_release",        "bridge.unload",
    "storefront.controller_shutdown", "storefront.shutdown",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(AppMain, NormalEndDrainsFilesAndStopsTheResizeThreadBeforeTheTeardown) {
    am_.fail_at = 3;
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    const std::vector<std::string> log = g_log.take();

    std::vector<std::string> expected = k_start;
    expected =
        concat(expected, {"3 frames", "file.done(0)", "render.stop_resize_thread(quitting 1)"});
    expected = concat(expected, k_shutdown);
    EXPECT_EQ(ordered(log), expected);
    EXPECT_EQ(std::count(log.begin(), log.end(), "telemetry.open"), 1);
    EXPECT_EQ(report.end, pc::run_end::normal_end);
    EXPECT_EQ(report.frames, 3u);
    EXPECT_GE(report.tick_total_ns, report.tick_worst_ns);
    EXPECT_EQ(pc::shell().main_window, platform::window::k_no_window);
    EXPECT_EQ(pc::shell().telemetry_thread, 0u);
    // The file layer's provider goes with the run: a later start-up begins clean.
    EXPECT_FALSE(vmk::file_detail::g_seam.installed());
}

TEST_F(AppMain, QuitMessageRunsTheQuitPathWithItsClosingFrame) {
    options_.max_frames = 4;
    options_.command_line = "-16k_mode -4k_mode";
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);

    std::vector<std::string> expected = k_start;
    expected = concat(
        expected, {"3 frames", "gs.wait_render(1)", "gs.deferred_release(0)", "file.done(0)",
                   "am.ReleaseResidentData", "1 frames", "render.stop_resize_thread(quitting 1)"});
    expected = concat(expected, k_shutdown);
    EXPECT_EQ(ordered(g_log.take()), expected);
    EXPECT_EQ(report.end, pc::run_end::quit_message);
    EXPECT_EQ(report.frames, 4u);
    EXPECT_EQ(pc::shell().render_mode, 4);
    // The frame limit of one: the closing frame is the only one.
    options_.max_frames = 1;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    EXPECT_EQ(report.frames, 1u);
    EXPECT_EQ(report.end, pc::run_end::quit_message);
}

TEST_F(AppMain, InterruptEndsTheRunThroughTheQuitPath) {
    am_.interrupt_at = 5;  // no frame limit: only the interrupt ends the run
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    std::vector<std::string> expected = k_start;
    expected = concat(
        expected, {"5 frames", "gs.wait_render(1)", "gs.deferred_release(0)", "file.done(0)",
                   "am.ReleaseResidentData", "1 frames", "render.stop_resize_thread(quitting 1)"});
    expected = concat(expected, k_shutdown);
    EXPECT_EQ(ordered(g_log.take()), expected);
    EXPECT_EQ(report.end, pc::run_end::quit_message);
    EXPECT_EQ(report.frames, 6u);
}

vmk::u64 g_pace_now = 0;
vmk::u64 g_pace_slept = 0;
vmk::u64 pace_now() { return g_pace_now; }
void pace_sleep(vmk::u64 ns) {
    g_pace_slept += ns;
    g_pace_now += ns;
}

TEST_F(AppMain, RunsWithoutAFrameLimitWaitOutTheFrameIntervalOfTheSettings) {
    static const pc::frame_pacer::clock clock{pace_now, pace_sleep};
    options_.pacing_clock = &clock;
    GraphicSettings& settings = GraphicSettings::Instance();
    const vmk::s32 saved_mode = settings.GetFpsMode(false);
    struct row {
        vmk::s32 fps_mode;
        vmk::u64 interval;
    };
    for (const row r : {row{1, 16'666'667}, row{0, 33'333'333}}) {
        SCOPED_TRACE(r.fps_mode);
        settings.SetFpsMode(r.fps_mode, false);
        g_pace_slept = 0;
        am_.frames = 0;
        am_.interrupt_at = 5;  // no frame limit: paced until the interrupt
        pc::run_report report;
        EXPECT_EQ(pc::app_main(options_, &report), 0);
        // The first frame starts the schedule; the frame work takes no time
        // on this clock, so each later one sleeps a whole interval.
        EXPECT_EQ(report.pacing.interval_ns, r.interval);
        EXPECT_EQ(report.pacing.paced_frames, 4u);
        EXPECT_EQ(report.pacing.waits, 4u);
        EXPECT_EQ(report.pacing.wait_total_ns, 4 * r.interval);
        EXPECT_EQ(g_pace_slept, 4 * r.interval);
        platform::window::null_reset();
    }
    settings.SetFpsMode(saved_mode, false);

    // A run with a frame limit stays unpaced.
    g_pace_slept = 0;
    am_.frames = 0;
    am_.interrupt_at = 0;
    options_.max_frames = 5;
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    EXPECT_EQ(report.frames, 5u);
    EXPECT_EQ(report.pacing.interval_ns, 0u);
    EXPECT_EQ(report.pacing.waits, 0u);
    EXPECT_EQ(g_pace_slept, 0u);
}

TEST_F(AppMain, WithoutAnActionManagerTheResidentDataIsLeftAlone) {
    action::install_seam(nullptr);  // the program's provider, with no manager behind it
    options_.max_frames = 2;
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    const std::vector<std::string> log = g_log.take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "am.ReleaseResidentData"), 0);
    EXPECT_EQ(report.frames, 2u);
}

TEST_F(AppMain, SecondInstanceIsRefusedBeforeAnythingStarts) {
    platform::instance_lock::lock* held = nullptr;
    ASSERT_EQ(platform::instance_lock::acquire(pc::k_instance_lock_name, lock_folder_c(), &held),
              platform::instance_lock::status::acquired);
    pc::run_report report;
    options_.max_frames = 1;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    EXPECT_EQ(g_log.take(),
              std::vector<std::string>{"box: Another instance of Vornak 5 is already running"});
    EXPECT_EQ(report.end, pc::run_end::not_started);
    EXPECT_EQ(report.frames, 0u);

    // "-Dupli" lets it run beside the holder.
    options_.command_line = "-Dupli";
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    EXPECT_EQ(report.frames, 1u);
    platform::instance_lock::release(held);
}

TEST_F(AppMain, TheLockIsFreeAgainAfterARun) {
    options_.max_frames = 1;
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    platform::instance_lock::lock* again = nullptr;
    EXPECT_EQ(platform::instance_lock::acquire(pc::k_instance_lock_name, lock_folder_c(), &again),
              platform::instance_lock::status::acquired);
    platform::instance_lock::release(again);
}

TEST_F(AppMain, EarlyFailuresEndWithTheirExitCodes) {
    options_.max_frames = 1;
    const platform::gpu::probe_backend failing{"failing", probe_fails};
    platform::gpu::set_probe_backend(&failing);
    EXPECT_EQ(pc::app_main(options_), -1);
    std::vector<std::string> log = g_log.take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("box: Vornak 5 cannot start", 0), 0u) << log[0];
    platform::gpu::set_probe_backend(nullptr);

    // Window classes refused: -1, and the lock is given back.
    window_.register_classes = no_classes;
    EXPECT_EQ(pc::app_main(options_), -1);
    EXPECT_TRUE(g_log.take().empty());
    window_.register_classes = platform::window::null_backend().register_classes;

    // No folder for the lock file: the run stops before anything starts,
    // with its message and a non-zero exit code.
    const std::string no_folder = (folder_ / "missing").string();
    options_.instance_lock_folder = no_folder.c_str();
    EXPECT_EQ(pc::app_main(options_), pc::k_exit_no_instance_lock);
    log = g_log.take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("box: Vornak 5 cannot make sure that it runs only once (", 0), 0u)
        << log[0];
    options_.instance_lock_folder = lock_folder_c();

    // No main window: 0, and the storefront goes down again.
    window_.create_main = no_window;
    EXPECT_EQ(pc::app_main(options_), 0);
    EXPECT_EQ(g_log.take(),
              (std::vector<std::string>{"storefront.init", "storefront.controller_init",
                                        "storefront.controller_shutdown", "storefront.shutdown"}));
    window_.create_main = platform::window::null_backend().create_main;

    platform::instance_lock::lock* again = nullptr;
    EXPECT_EQ(platform::instance_lock::acquire(pc::k_instance_lock_name, lock_folder_c(), &again),
              platform::instance_lock::status::acquired);
    platform::instance_lock::release(again);
}

TEST_F(AppMain, ApplicationThatFailsStartsTheShutdownAtItsTeardown) {
    app_.init_result = vmk::k_fail;
    app_.queue_file = false;
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    std::vector<std::string> expected(k_start.begin(), k_start.end() - 2);  // no settings applied
    expected = concat(expected, k_shutdown);
    EXPECT_EQ(ordered(g_log.take()), expected);
    EXPECT_EQ(report.end, pc::run_end::start_failed);
    EXPECT_EQ(report.frames, 0u);
}

}  // namespace
