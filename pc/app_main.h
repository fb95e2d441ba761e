// The program's life on the main thread: start-up checks and the single
// instance, the hidden main window, the engine core, the device, the module
// bridge and the application in their fixed order, the main loop (one window
// message and one frame per pass), and the shutdown in its fixed order.
//
// The run ends in one of two ways, and both drain the file manager's requests
// and stop the render-target resize thread before the application teardown
// frees the managers:
// - the normal end: the frame tick reports the quit request (a negative
//   result);
// - the quit path: the quit message arrives (the window was destroyed, the
//   frame limit was reached, or the process was interrupted); the render side
//   is waited for, file requests are cancelled and drained, the resident data
//   is released and one more frame runs.
#pragma once

#include <atomic>
#include <string>

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "pc/frame_pacing.h"
#include "platform/window/window.h"

namespace pc {

// The shell's process-wide values.
struct shell_globals {
    vmk::s32 render_mode = 0;    // 0, or 1-4 from the command line
    vmk::s32 aspect_width = 16;  // default aspect
    vmk::s32 aspect_height = 9;
    vmk::s32 width = 1920;  // default resolution
    vmk::s32 height = 1080;
    platform::window::handle main_window = platform::window::k_no_window;
    vmk::handle telemetry_thread = 0;
    vmk::u16 keyboard_layout = 0;              // the layout's language word
    std::atomic<vmk::u32> app_initialised{0};  // the application initialisation succeeded
    std::atomic<vmk::u32> main_loop_running{0};
};
shell_globals& shell();

inline constexpr const char* k_window_title = "Vornak 5";
inline constexpr const char* k_instance_lock_name = "kelvo_pesk64.exe";
inline constexpr const char* k_second_instance_text =
    "Another instance of Vornak 5 is already running";
inline constexpr const char* k_no_gpu_text =
    "Vornak 5 cannot start: no graphics device it can use was found.";
// Exit code of a run that cannot make sure that it runs only once (no
// folder for the lock file, or one that cannot be written).
inline constexpr int k_exit_no_instance_lock = 1;

struct launch_options {
    std::string command_line;  // the raw text after the program name
    // 0: run until the game or the user ends it, each frame paced to the frame
    // interval of the graphics settings (pc/frame_pacing.h); N: end after N
    // frames, unpaced (test runs).
    vmk::u32 max_frames = 0;
    const char* instance_lock_folder = nullptr;  // null: the default folder
    // The game data folder (the file layer's data root while the run lasts);
    // null: the executable's folder, never the current folder.
    const char* data_folder = nullptr;
    const frame_pacer::clock* pacing_clock = nullptr;  // null: the system clock
    bool print_summary = true;                         // the end-of-run summary on standard output
    bool phase_table = false;                          // ... followed by the table of every phase
    bool desktop_window = false;  // the desktop's window, not the null one, is in use
};

// How the last run went.
enum class run_end {
    not_started,   // refused or failed before the main loop
    normal_end,    // the tick reported the quit request
    quit_message,  // the quit message arrived
    start_failed,  // the core or the application did not come up
};

struct run_report {
    run_end end = run_end::not_started;
    vmk::u64 frames = 0;  // ticks run, the quit path's closing frame included
    vmk::u64 tick_total_ns = 0;
    vmk::u64 tick_worst_ns = 0;
    frame_wait_figures pacing;  // what the main loop waited between frames
};

// The entry point's work: the exit code (-1 when the GPU probe fails or the
// window classes cannot be registered; k_exit_no_instance_lock when the lock
// cannot be taken; 0 otherwise, the refusal of a second instance included).
int app_main(const launch_options& options, run_report* report = nullptr);

}  // namespace pc
