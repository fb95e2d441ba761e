// Helpers shared by the device layer's files.
#pragma once

#include <cstdint>

#include "engine/tvmx/device.h"

namespace tvmx {

// The largest back buffer the records can describe (14 bits of size).
inline constexpr std::uint32_t k_max_buffer_size = 16384;

// The packed size word of a target record: width - 1 in bits 0-13, height - 1
// in bits 14-27, `kind` in bits 28-31.
std::uint32_t pack_record_size(std::uint32_t width, std::uint32_t height, std::uint32_t kind);
// Rewrites a record's size bits and 16-bit sizes (kind and the rest kept).
void resize_record(target_record& r, std::uint32_t width, std::uint32_t height);
// Binds the back buffer and the depth buffer on the immediate context and
// records them in the target state, with a viewport and scissor of their size.
void bind_own_targets(cdevice* device);
// Clears the targets the target state records: colours with `colour`, depth
// and stencil with the clear depth and `stencil`.
void clear_bound_targets(cdevice* device, const float colour[4], std::uint8_t stencil);
// Unbinds the render targets of the immediate context and empties the target
// state (clear depth 0).
void unbind_targets(cdevice* device);
// Unbinds the targets, then releases the depth view, the depth texture and the
// back-buffer view (one reference each).
void release_views(cdevice* device);

// The first windowed placement of the process may use the configured window
// position (a one-shot flag; tests set it again).
extern bool g_first_windowed_placement;

}  // namespace tvmx
