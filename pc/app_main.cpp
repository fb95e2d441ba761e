#include "pc/app_main.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/app_record.h"
#include "engine/core/job.h"
#include "engine/core/parallel_for.h"
#include "engine/core/services/folders.h"
#include "engine/core/thread.h"
#include "engine/core/tick.h"
#include "engine/core/timer.h"
#include "engine/ct/ct_service.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_service.h"
#include "pc/app_init.h"
#include "pc/graphics_settings.h"
#include "pc/module_bridge.h"
#include "pc/platform_service.h"
#include "pc/run_summary.h"
#include "pc/seams.h"
#include "pc/shell_options.h"
#include "pc/telemetry_service.h"
#include "pc/window_proc.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_probe.h"
#include "platform/instance_lock/instance_lock.h"
#include "platform/storefront/storefront.h"
#include "src/action/action_service.h"
#include "src/core/core_init.h"
#include "src/core/frame_recorder.h"
#include "src/core/frame_tick.h"
#include "src/core/language.h"
#include "src/core/phase.h"
#include "src/file/file_manager.h"
#include "src/memory/alloc.h"
#include "src/phys_app/physics_service.h"
#include "src/render/render_service.h"
#include "src/render/render_target_service.h"
#include "src/render/shader_set.h"
#include "src/save_data/save_data_service.h"
#include "src/system_utility/system_utility.h"
#include "src/ui/renderer_2d.h"
#include "src/ui/sb_slots.h"

namespace pc {
namespace {

shell_globals g_shell;

constexpr const char* k_telemetry_thread_name = "cservice_vexil::start";
constexpr vmk::u32 k_telemetry_stack = 0x10000;

// Where the shutdown sequence starts: the steps of the sequence in order.
enum class shutdown_step { application, telemetry, services, render, parallel_for, core, platform };

struct run_state {
    const launch_options* options = nullptr;
    run_report report;
    platform::instance_lock::lock* instance = nullptr;
    core::frame_recorder* recorder = nullptr;
    // The main loop's ends: processor time of the process and the clock.
    vmk::u64 loop_cpu_ns[2]{};
    vmk::u64 loop_ticks[2]{};
};

vmk::u32 telemetry_entry(void*) {
    platform().telemetry_open_event();
    return 0;
}

// Game data is read from the data folder (the executable's own unless the
// caller names one), whatever folder the program was started from.
void set_data_folder(const launch_options& o) {
    if (o.data_folder != nullptr) {
        vmk::fs_set_data_root(o.data_folder);
        return;
    }
    char exe[260];
    vmk::module_folder(exe, 0);
    if (exe[0] == '\0' || !vmk::fs_set_data_root(exe)) {
        std::fprintf(stderr,
                     "vornak5: the executable's folder cannot be found; no game data is read\n");
        // A root that names no folder ("/nonexistent" is the system's name for
        // one): nothing is read from the current folder either.
        vmk::fs_set_data_root("/nonexistent/vornak5-data");
    }
}

// One frame as every main-loop pass runs it: the tick and the job system's
// end of frame inside a heap-2 selection, then the storefront's callbacks.
vmk::result run_frame(run_state& s) {
    mem_push_heap(k_heap_instance, 0, 0);
    const vmk::u64 start = perf_counter_now();
    const vmk::result result = core::frame_tick();
    const vmk::u64 ns = vmk::ticks_to_ns(perf_counter_now() - start);
    vmk::csl_job_end_frame();
    mem_pop_heap();
    s.report.frames += 1;
    s.report.tick_total_ns += ns;
    if (ns > s.report.tick_worst_ns) {
        s.report.tick_worst_ns = ns;
    }
    platform::storefront::run_callbacks();
    return result;
}

// Both ends: no file request may be in flight and the resize thread must be
// gone before the application teardown frees the managers.
void drain_and_stop_resize() {
    if (CFileManager* files = CFileManager::Get(); files != nullptr) {
        files->CancelAll();
        files->WaitAll();
    }
    render::seam().stop_resize_thread();
}

void quit_path(run_state& s) {
    vmk::gs_wait_render(true);
    render::seam().set_quitting(true);
    vmk::gs_set_deferred_release(false);
    if (CFileManager* files = CFileManager::Get(); files != nullptr) {
        files->CancelAll();
        files->WaitAll();
    }
    if (action::seam().Exists()) {
        action::seam().ReleaseResidentData();
    }
    run_frame(s);  // its result is not used
    render::seam().stop_resize_thread();
}

void normal_end() {
    render::seam().set_quitting(true);
    drain_and_stop_resize();
}

vmk::u64 ticks_ns(vmk::u64 ticks) {
    const std::uint64_t f = platform::clock::frequency();
    return f != 0 ? static_cast<vmk::u64>(static_cast<double>(ticks) * 1e9 / static_cast<double>(f))
                  : 0;
}

// The phase threads under the names they run with: the main thread, then the
// workers.
std::vector<thread_figures> thread_rows(const core::frame_times& t) {
    std::vector<thread_figures> rows;
    for (vmk::u32 k = 0; k < core::k_phase_workers; ++k) {
        char name[32] = "main";
        if (k != 0) {
            std::snprintf(name, sizeof(name), "core::worker_thread(%u)", static_cast<unsigned>(k));
        }
        const core::thread_times& x = t.threads[k];
        rows.push_back({name, ticks_ns(x.busy), ticks_ns(x.waiting), ticks_ns(x.idle)});
    }
    return rows;
}

// The figures of the run: frames and ticks from the main loop, frame and
// thread times from the scheduler, phase times from the recorder.
run_figures gather_figures(const run_state& s) {
    run_figures f;
    f.frames = s.report.frames;
    f.tick_total_ns = s.report.tick_total_ns;
    f.tick_worst_ns = s.report.tick_worst_ns;
    const core::run_times& times = core::phase_run_times();
    f.wall_ns = ticks_ns(times.total.span);
    f.threads = thread_rows(times.total);
    f.worst_frame = times.worst_frame;
    f.worst_frame_ns = ticks_ns(times.worst.span);
    f.worst_threads = thread_rows(times.worst);
    if (s.recorder != nullptr) {
        for (vmk::u32 p = 0; p < core::k_phase_count; ++p) {
            const core::frame_recorder::phase_totals& t = s.recorder->totals(p);
            if (t.runs != 0) {
                f.phases.push_back({core::phase_name(p), t.runs, t.jobs, ticks_ns(t.wall_ticks)});
            }
        }
    }
    if (s.loop_cpu_ns[0] != 0 && s.loop_cpu_ns[1] >= s.loop_cpu_ns[0]) {
        f.cpu_ns = s.loop_cpu_ns[1] - s.loop_cpu_ns[0];
        f.cpu_wall_ns = ticks_ns(s.loop_ticks[1] - s.loop_ticks[0]);
    }
    return f;
}

// The frame loop's pacing: how fast the paced frames came and how much of
// their time the loop slept.
summary_section pacing_section(const frame_wait_figures& p) {
    char line[160];
    const double seconds = static_cast<double>(p.paced_ns) / 1e9;
    const double waited =
        p.paced_ns != 0 ? 100.0 * static_cast<double>(p.wait_total_ns) / p.paced_ns : 0.0;
    std::snprintf(line, sizeof(line),
                  "%llu frames in %.3f s (%.1f frames a second), the loop slept %.1f %% of it",
                  static_cast<unsigned long long>(p.paced_frames), seconds,
                  seconds > 0.0 ? static_cast<double>(p.paced_frames) / seconds : 0.0, waited);
    return {"paced to one frame every " + std::to_string(p.interval_ns / 1000000) + " ms", {line}};
}

// The 2D scene player's slots: bound or loading now, and the most at once.
summary_section scenes_2d_section() {
    char line[96];
    std::snprintf(line, sizeof(line), "scene slots in use: %u of %u now, %u at most",
                  sb_slots_in_use(), k_sb_slot_count, sb_slots_peak());
    return {"2D scenes", {line}};
}

// The seams still on their do-nothing default: a subsystem not built yet, or
// a provider that was not installed.
summary_section seams_section() {
    const char* names[64];
    const std::size_t n = seams_on_default(names, 64);
    summary_section section{std::to_string(n) + " of " + std::to_string(seam_count()) +
                                " seams on their do-nothing default",
                            {}};
    for (std::size_t i = 0; i < n && i < 64; ++i) {
        section.lines.emplace_back(names[i]);
    }
    return section;
}

// The render core's packets and draws per frame and its chunks' high-water marks.
summary_section render_core_section() {
    const vmk::gs_core_figures f = vmk::gs_core_read_figures();
    char packets[160];
    std::snprintf(packets, sizeof(packets),
                  "packets per frame: %.1f mean, %u worst over %llu frames", f.packets_mean,
                  f.packets_worst, static_cast<unsigned long long>(f.frames));
    char arena[160];
    std::snprintf(arena, sizeof(arena),
                  "arena high-water: %u bytes of packets, %u bytes of scratch", f.packet_high_water,
                  f.scratch_high_water);
    char presents[160];
    std::snprintf(presents, sizeof(presents), "presents: %llu, at half rate: %llu",
                  static_cast<unsigned long long>(f.presents),
                  static_cast<unsigned long long>(f.half_rate_presents));
    char draws[160];
    std::snprintf(draws, sizeof(draws), "draw calls per frame: %.1f mean (%llu draws)",
                  f.draws_mean, static_cast<unsigned long long>(f.draws));
    char completed[160];
    std::snprintf(completed, sizeof(completed),
                  "read-backs completed: %llu, occlusion queries completed: %llu",
                  static_cast<unsigned long long>(f.readbacks),
                  static_cast<unsigned long long>(f.occlusion_results));
    const std::string gpu =
        std::string("gpu: ") + platform::gpu::backend_name(platform::gpu::current_backend());
    char quads[160];
    const vmk::u64 quads_2d = ui::quads_2d_submitted();
    std::snprintf(quads, sizeof(quads), "2D quads per frame: %.1f mean (%llu quads)",
                  f.frames != 0 ? static_cast<double>(quads_2d) / f.frames : 0.0,
                  static_cast<unsigned long long>(quads_2d));
    summary_section section{"render core",
                            {packets, draws, quads, arena, presents, completed, gpu}};
    if (const char* targets = render::render_target_report(); targets[0] != '\0') {
        section.lines.emplace_back(targets);
    }
    if (const char* shaders = render::shader_set_report(); shaders[0] != '\0') {
        section.lines.emplace_back(shaders);
    }
    return section;
}

// The table of every phase that ran, one line each.
summary_section phase_table(const core::frame_recorder& recorder) {
    summary_section table{"jobs per phase (times in microseconds over the run)", {}};
    const std::string text = recorder.summary();
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        table.lines.push_back(text.substr(from, stop - from));
        from = stop + 1;
    }
    return table;
}

// The named jobs the recorder kept, once each in order of first appearance:
// phase, thread, job and owner.
summary_section named_jobs(const core::frame_recorder& recorder) {
    summary_section table{"named jobs (phase, thread, job, owner)", {}};
    std::vector<std::string> seen;
    for (const core::frame_recorder::job_entry& j : recorder.jobs()) {
        if (j.job == nullptr) {
            continue;
        }
        char line[256];
        char thread[32] = "main";
        if (j.thread != 0) {
            std::snprintf(thread, sizeof(thread), "core::worker_thread(%u)",
                          static_cast<unsigned>(j.thread));
        }
        std::snprintf(line, sizeof(line), "%-2u %-34s %-24s %s (%s)",
                      static_cast<unsigned>(j.phase), core::phase_name(j.phase), thread, j.job,
                      j.owner != nullptr ? j.owner : "");
        if (std::find(seen.begin(), seen.end(), line) == seen.end()) {
            seen.emplace_back(line);
        }
    }
    table.lines = std::move(seen);
    return table;
}

void print_summary(const run_state& s) {
    run_figures figures = gather_figures(s);
    // Further sections of the summary are added here, in the order they print.
    if (s.options->phase_table && s.recorder != nullptr) {
        figures.extra.push_back(phase_table(*s.recorder));
        figures.extra.push_back(named_jobs(*s.recorder));
    }
    if (const frame_wait_figures& p = s.report.pacing; p.paced_frames != 0) {
        figures.extra.push_back(pacing_section(p));
    }
    figures.extra.push_back(render_core_section());
    figures.extra.push_back(scenes_2d_section());
    figures.extra.push_back(seams_section());
    print_run_summary(figures, stdout);
}

void shutdown_from(run_state& s, shutdown_step first) {
    switch (first) {
        case shutdown_step::application:
            app().ShutdownApplication();
            [[fallthrough]];
        case shutdown_step::telemetry:
            // The open event ends before the close event tears the HTTP library down.
            vmk::thread_join(g_shell.telemetry_thread);
            g_shell.telemetry_thread = 0;
            platform().telemetry_close_event(k_telemetry_reason);
            [[fallthrough]];
        case shutdown_step::services:
            save_data::seam().shutdown_achievements();
            platform().platform_service_stop();
            [[fallthrough]];
        case shutdown_step::render:
            vmk::gs_seam().sprite_batch_release();
            vmk::gs_stop_threads();
            physics::seam().release_query_pool();
            vmk::ct_clear_world();
            vmk::matrix_stack_heaps_release();
            [[fallthrough]];
        case shutdown_step::parallel_for:
            vmk::mt_task_stop();
            [[fallthrough]];
        case shutdown_step::core:
            if (s.recorder != nullptr) {
                if (s.options->print_summary && s.report.frames != 0) {
                    print_summary(s);
                }
                s.recorder->detach();
            }
            core::shutdown();
            [[fallthrough]];
        case shutdown_step::platform:
            platform::storefront::controller_shutdown();
            platform::storefront::shutdown();
            // The run is over: the window's destruction must not wait for the
            // stopped render side or post another quit message.
            g_shell.main_loop_running.store(0, std::memory_order_release);
            g_shell.app_initialised.store(0, std::memory_order_release);
            platform::window::destroy(g_shell.main_window);
            g_shell.main_window = platform::window::k_no_window;
            vmk::app().main_window = 0;
            platform::instance_lock::release(s.instance);
            s.instance = nullptr;
            break;
    }
    g_shell.main_loop_running.store(0, std::memory_order_release);
    g_shell.app_initialised.store(0, std::memory_order_release);
}

int run(run_state& s) {
    const launch_options& o = *s.options;
    // 1-2. The GPU layer can make a device (takes the requirements check's place).
    if (!platform::gpu::probe()) {
        platform::window::message_box(platform::window::k_no_window, k_no_gpu_text, k_window_title);
        return -1;
    }
    // 4. Defaults.
    g_shell.aspect_width = 16;
    g_shell.aspect_height = 9;
    g_shell.width = 1920;
    g_shell.height = 1080;
    // 5. Render mode.
    g_shell.render_mode = scan_render_mode(o.command_line);
    // 6. One instance, unless further ones are allowed.
    if (!allows_duplicates(o.command_line)) {
        char why[512] = {};
        const auto status = platform::instance_lock::acquire(
            k_instance_lock_name, o.instance_lock_folder, &s.instance, why, sizeof(why));
        if (status == platform::instance_lock::status::held_elsewhere) {
            platform::window::message_box(platform::window::k_no_window, k_second_instance_text,
                                          nullptr);
            return 0;
        }
        if (status != platform::instance_lock::status::acquired) {
            char text[700];
            std::snprintf(text, sizeof(text),
                          "Vornak 5 cannot make sure that it runs only once (%s).", why);
            platform::window::message_box(platform::window::k_no_window, text, nullptr);
            return k_exit_no_instance_lock;
        }
    }
    // 7. The engine's application record (there is no instance handle here).
    vmk::app().instance = 0;
    // 8. Window classes, with the window procedure.
    install_window_procedure();
    if (!platform::window::register_classes()) {
        platform::instance_lock::release(s.instance);
        s.instance = nullptr;
        return -1;
    }
    // 9. The storefront and its controller interface (results not needed).
    platform::storefront::init();
    platform::storefront::controller_init();
    // 11. The main window, hidden.
    platform::window::window_desc desc;
    desc.title = k_window_title;
    desc.width = g_shell.width;
    desc.height = g_shell.height;
    desc.topmost = true;
    g_shell.main_window = platform::window::create_main(desc);
    if (g_shell.main_window == platform::window::k_no_window) {
        shutdown_from(s, shutdown_step::platform);
        return 0;
    }
    // 12. Nothing is made beside the game: the capture and work folders are
    // made in the user data folder when first needed (pc/game_folders.h).
    // 13. The window stays hidden until the display manager places it.
    vmk::app().main_window = g_shell.main_window;
    platform::window::update(g_shell.main_window);
    platform::window::show(g_shell.main_window, false);
    // 14. The engine core (its shutdown unloads the minigame module); its file
    // layer builds data paths under the data folder.
    set_data_folder(o);
    if (vmk::failed(core::init())) {
        s.report.end = run_end::start_failed;
        shutdown_from(s, shutdown_step::telemetry);
        return 0;
    }
    if (s.recorder != nullptr) {
        s.recorder->attach();
    }
    // 15-16. The display stays awake; no system event yet.
    platform::window::keep_display_awake(true);
    system_utility::reset_system_flags();
    // 17. Device, module bridge, platform service, each in heap 2.
    mem_push_heap(k_heap_instance, 0, 0);
    app().InitDirect3D();  // a failure closes the window by itself
    mem_pop_heap();
    mem_push_heap(k_heap_instance, 0, 0);
    mgdll::make_engine_blocks();
    mem_pop_heap();
    mem_push_heap(k_heap_instance, 0, 0);
    platform().platform_service_start();
    mem_pop_heap();
    // 18. Game language, achievements.
    core::set_language(language_from_storefront(platform::storefront::current_game_language()));
    save_data::seam().start_achievements();
    // 19. The application.
    if (vmk::failed(app().InitApplication())) {
        s.report.end = run_end::start_failed;
        shutdown_from(s, shutdown_step::application);
        return 0;
    }
    // 20-21.
    g_shell.app_initialised.store(1, std::memory_order_release);
    if (app().DisplayPlaced()) {
        app().ApplyGraphicsSettings();
        vmk::gs_set_deferred_release(false);
    }
    g_shell.main_loop_running.store(1, std::memory_order_release);
    // 22. The telemetry thread (the HTTP library is set up here, on the main thread).
    platform().telemetry_start();
    vmk::thread(&g_shell.telemetry_thread, telemetry_entry, nullptr, k_telemetry_thread_name,
                vmk::k_thread_any_processor, 0, k_telemetry_stack);
    // 23. The keyboard layout.
    g_shell.keyboard_layout = platform::window::keyboard_layout();

    // The main loop. The device caps its presents on the render side; a run
    // without a frame limit also waits out each frame's interval here, which
    // overlaps that cap rather than adding to it.
    frame_pacer pacer(o.pacing_clock);
    const bool paced = o.max_frames == 0;
    s.loop_cpu_ns[0] = platform::clock::process_cpu_ns();
    s.loop_ticks[0] = perf_counter_now();
    bool quit_posted = false;
    for (;;) {
        if (o.max_frames != 0 && !quit_posted && s.report.frames + 1 >= o.max_frames) {
            // The frame limit ends the run as closing the window does; the
            // quit path's closing frame is the last of the limit.
            platform::window::post_quit(0);
            quit_posted = true;
        }
        platform::window::message m;
        if (platform::window::peek(&m)) {
            if (m.id == platform::window::k_msg_quit) {
                s.report.end = run_end::quit_message;
                quit_path(s);
                break;
            }
            platform::window::dispatch(m);
        }
        if (vmk::failed(run_frame(s))) {
            s.report.end = run_end::normal_end;
            normal_end();
            break;
        }
        if (paced) {
            pacer.end_frame(frame_interval_ns(GraphicSettings::Instance().GetFpsMode(false)));
            s.report.pacing = pacer.figures();
        }
    }
    s.loop_cpu_ns[1] = platform::clock::process_cpu_ns();
    s.loop_ticks[1] = perf_counter_now();
    shutdown_from(s, shutdown_step::application);
    return 0;
}

}  // namespace

shell_globals& shell() { return g_shell; }

int app_main(const launch_options& options, run_report* report) {
    run_state s;
    s.options = &options;
    // The full summary lists the named jobs of the run's first 4,096 job records.
    core::frame_recorder recorder(0, options.phase_table ? 4096 : 0);
    s.recorder = &recorder;
    seam_options seams;
    seams.desktop_window = options.desktop_window;
    install_seam_providers(seams);
    render::seam().set_quitting(false);
    // The session telemetry's platform services, unless the caller installed its own.
    telemetry::shell_services telemetry_services;
    const bool own_services = !g_platform_slot.installed();
    if (own_services) {
        install_platform_services(&telemetry_services);
    }
    // The data root is the run's: the caller's own comes back afterwards.
    char saved_root[vmk::k_fs_path_max];
    const bool had_root = vmk::fs_get_data_root(saved_root, sizeof(saved_root));
    const int code = run(s);
    vmk::fs_set_data_root(had_root ? saved_root : nullptr);
    if (own_services) {
        install_platform_services(nullptr);
    }
    remove_seam_providers();
    if (report != nullptr) {
        *report = s.report;
    }
    return code;
}

}  // namespace pc
