// The hardware facts behind the graphics settings' quality presets (processor
// count, the adapter's video memory and ids). The provider's own form asks the
// display manager for adapter 0 and the system for the processors; tests
// install fakes (main thread, while no frame runs). The graphics system, the
// renderer and the storefront are reached through their own seams.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace pc {

struct hardware_facts {
    vmk::u32 processor_count = 1;
    bool is_x86 = false;                  // 32-bit x86 processor architecture
    bool is_x64 = false;                  // x86-64 processor architecture
    vmk::u64 dedicated_video_memory = 0;  // bytes
    vmk::u32 vendor_id = 0;
    vmk::u32 device_id = 0;
    vmk::u32 subsystem_id = 0;
    vmk::u32 revision = 0;
};

class hardware_provider {
public:
    virtual ~hardware_provider() = default;
    // Fills the adapter and processor facts of adapter 0; false (nothing
    // filled) when the adapter cannot be queried.
    virtual bool probe(hardware_facts* out);
};

inline constinit vmk::service_slot<hardware_provider> g_hardware_slot{"pc: hardware facts"};

inline hardware_provider& hardware() { return g_hardware_slot.get(); }
inline hardware_provider* install_hardware_provider(hardware_provider* p) {
    return g_hardware_slot.install(p);
}

}  // namespace pc
