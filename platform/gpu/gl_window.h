// The desktop window a swap chain presents into, as the OpenGL backend's
// surface needs it (private to the GPU layer's GL files).
#pragma once

#include <cstdint>

namespace platform::gpu::detail {

// The X11 window behind an output-window value (the window layer's id of an
// SDL window); 0 when there is none (no video, another video driver, no
// such window).
unsigned long x11_window_of(std::uint64_t output_window);

}  // namespace platform::gpu::detail
