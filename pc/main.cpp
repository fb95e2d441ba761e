// The program's entry point: reads the environment switches of headless runs,
// selects the platform layers and runs the program.
//
//   VORNAK5_HEADLESS=1      the null window, GPU, audio and storefront
//   VORNAK5_MAX_FRAMES=N    end the run after N frames, as closing the window does
//   VORNAK5_STATS=full      the end-of-run summary with the table of every phase
//
// Otherwise the window and the display come from the desktop, falling back to
// the null window (with one line on standard error) when no display can be
// opened. There is no GPU backend of the desktop, audio or storefront layer
// yet: those are the null ones in every run (the GPU layer logs "gpu: null").
// The sound backend is chosen and logged ("sound: manual" headless) at start;
// nothing plays through it yet.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/app_main.h"
#include "pc/shell_options.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_probe.h"
#include "platform/pads/pads.h"
#include "platform/sound_engine/sound_engine.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"

int main(int argc, char** argv) {
    pc::environment_options env;
    std::string error;
    if (!pc::parse_environment(std::getenv("VORNAK5_HEADLESS"), std::getenv("VORNAK5_MAX_FRAMES"),
                               &env, &error)) {
        std::fprintf(stderr, "vornak5: %s\n", error.c_str());
        return 2;
    }
    pc::summary_detail detail = pc::summary_detail::readable;
    if (!pc::parse_stats_switch(std::getenv("VORNAK5_STATS"), &detail, &error)) {
        std::fprintf(stderr, "vornak5: %s\n", error.c_str());
        return 2;
    }

    // The null layers, chosen or not; the desktop's window and display unless
    // headless.
    platform::window::set_backend(nullptr);
    platform::gpu::set_probe_backend(nullptr);
    platform::gpu::select_program_backend(env.headless);
    platform::sound_engine::select_program_backend(env.headless);
    platform::storefront::set_backend(nullptr);
    platform::pads::set_backend(nullptr);
    bool system_window = false;
    if (!env.headless) {
        char why[256];
        if (const auto* window = platform::window::open_system_backend(why, sizeof(why))) {
            platform::window::set_backend(window);
            platform::display::set_backend(platform::display::system_backend());
            platform::pads::set_backend(&platform::pads::sdl_backend());
            system_window = true;
        } else {
            std::fprintf(stderr,
                         "vornak5: no display could be opened (%s): running with the null "
                         "window%s\n",
                         why, env.max_frames == 0 ? "; Ctrl-C ends the run" : "");
        }
    }

    pc::launch_options options;
    options.command_line = pc::join_command_line(argc, argv);
    options.max_frames = env.max_frames;
    options.desktop_window = system_window;
    options.phase_table = detail == pc::summary_detail::full;
    const int code = pc::app_main(options);
    if (system_window) {
        platform::window::set_backend(nullptr);
        platform::display::set_backend(nullptr);
        platform::pads::set_backend(nullptr);
        platform::window::close_system_backend();
    }
    return code;
}
