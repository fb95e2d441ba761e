#include "platform/gpu/gl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace platform::gpu::detail {

unsigned long x11_window_of(std::uint64_t output_window) {
    if (output_window == 0 || output_window > 0xFFFFFFFFu || SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return 0;
    }
    SDL_Window* w = SDL_GetWindowFromID(static_cast<Uint32>(output_window));
    if (w == nullptr) {
        return 0;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace platform::gpu::detail
