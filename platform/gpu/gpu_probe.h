// The start-up probe of the GPU layer: can a device of the feature level the
// renderer needs be created on this machine?
//
// The built-in probe creates a device of feature level 11_0 on the current
// backend (platform/gpu/gpu.h) and releases it. A test may install another.
#pragma once

namespace platform::gpu {

struct probe_backend {
    const char* name = "";
    // True when a device the renderer can use is available; null reads as false.
    bool (*probe)() = nullptr;
};

// The probe in use (never null) and the layer's own.
const probe_backend& current_probe();
const probe_backend& device_probe_backend();
// Installs a probe (null restores the layer's own); returns the previous one,
// null when that was the layer's own.
const probe_backend* set_probe_backend(const probe_backend* b);

bool probe();

}  // namespace platform::gpu
