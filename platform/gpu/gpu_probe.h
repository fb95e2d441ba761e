// The start-up probe of the GPU layer: can a device of the feature level the
// renderer needs be created on this machine?
//
// The built-in backend is the null GPU, which has nothing to create and always
// passes. The GPU layer installs its own probe beside its device backends.
#pragma once

namespace platform::gpu {

struct probe_backend {
    const char* name = "";
    // True when a device the renderer can use is available; null reads as false.
    bool (*probe)() = nullptr;
};

// The probe in use (never null) and the null GPU's.
const probe_backend& current_probe();
const probe_backend& null_probe();
// Installs a probe (null restores the null GPU's); returns the previous one,
// null when that was the null GPU's.
const probe_backend* set_probe_backend(const probe_backend* b);

bool probe();

}  // namespace platform::gpu
