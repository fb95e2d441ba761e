// The number of device draws executed, for the program's end-of-run figures.
#pragma once

#include <cstdint>

namespace platform::gpu {

// Draws the immediate contexts of every device have executed since the
// process started (deferred draws count when their list is executed).
std::uint64_t executed_draw_count();

}  // namespace platform::gpu
