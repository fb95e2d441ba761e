// The program's entry point: reads the environment switches of headless runs,
// selects the platform layers and runs the program.
//
//   VORNAK5_HEADLESS=1      the null window, GPU, audio and storefront
//   VORNAK5_MAX_FRAMES=N    end the run after N frames, as closing the window does
//
// There is no real window, GPU, audio or storefront layer yet: every run is
// headless, and a run that did not ask for it says so once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/app_main.h"
#include "pc/shell_options.h"
#include "platform/gpu/gpu_probe.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"
#include "src/sound/sound_frame.h"

int main(int argc, char** argv) {
    pc::environment_options env;
    std::string error;
    if (!pc::parse_environment(std::getenv("VORNAK5_HEADLESS"), std::getenv("VORNAK5_MAX_FRAMES"),
                               &env, &error)) {
        std::fprintf(stderr, "vornak5: %s\n", error.c_str());
        return 2;
    }

    // The null layers, chosen or not.
    platform::window::set_backend(nullptr);
    platform::gpu::set_probe_backend(nullptr);
    platform::storefront::set_backend(nullptr);
    snd::install_frame_service(nullptr);
    if (!env.headless) {
        std::fprintf(stderr,
                     "vornak5: there is no window yet: running headless (null window, GPU, audio "
                     "and storefront)%s\n",
                     env.max_frames == 0 ? "; Ctrl-C ends the run" : "");
    }

    pc::launch_options options;
    options.command_line = pc::join_command_line(argc, argv);
    options.max_frames = env.max_frames;
    return pc::app_main(options);
}
