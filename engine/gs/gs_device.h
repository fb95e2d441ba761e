// What the application's device bring-up asks of the graphics system: the
// start of the device, swap chain and render threads from the start-up
// record, the global sprite batch, the per-slot sampler values, the
// post-effect work buffers, and the allocator of the graphics device object.
//
// Callers use the free functions below. They forward to the installed
// gs_device_service; until the render core installs its own, the null service
// stands in: the null GPU, which has nothing to create, so the start succeeds,
// and there is no device allocator.
//
// Install on the main thread before the device is brought up.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {

class isl_allocator;

// The start-up record handed to the graphics system start.
struct gs_start_record {
    u32 width = 0;  // back-buffer size: the default resolution
    u32 height = 0;
    u32 flags = 0x8003;
    u64 window = 0;              // the main window
    s32 render_mode = 0;         // 0, or 1-4 from the command line
    void* heap_block = nullptr;  // the graphics region in front of the engine heaps
    u64 heap_size = 0x20000000;  // 512 MiB
    u32 options[2] = {1, 1};
};

class gs_device_service {
public:
    virtual ~gs_device_service() = default;

    // Creates the device, the swap chain of the main window (placed by the
    // display manager's requested configuration) and the render threads:
    // 0, or a failure status.
    virtual result start_threads(const gs_start_record& /*record*/) { return k_ok; }
    // The global 2D sprite batch with `entries` entries.
    virtual void sprite_batch_create(u32 /*entries*/) {}
    // One of the 16 per-slot sampler values of the render state.
    virtual void set_sampler_lod_bias(u32 /*slot*/, float /*value*/) {}
    // The post-effect work buffers, sized from the screen (at least 800 wide).
    virtual void create_work_buffers() {}
    // The allocator held by the graphics device object; null while there is none.
    virtual isl_allocator* allocator() { return nullptr; }
};

namespace gs_detail {
inline constinit service_slot<gs_device_service> g_device_service;
}  // namespace gs_detail

// The installed service (never null).
inline gs_device_service& gs_device() { return gs_detail::g_device_service.get(); }

// Installs `service` (null restores the null service); returns the previous
// one, null when that was the null service.
inline gs_device_service* gs_device_install(gs_device_service* service) {
    return gs_detail::g_device_service.install(service);
}

inline constexpr u32 k_gs_sampler_slots = 16;
inline constexpr u32 k_gs_sprite_batch_entries = 2560;

inline result gs_start_threads(const gs_start_record& record) {
    return gs_device().start_threads(record);
}
inline void gs_sprite_batch_create(u32 entries) { gs_device().sprite_batch_create(entries); }
inline void gs_set_sampler_lod_bias(u32 slot, float value) {
    gs_device().set_sampler_lod_bias(slot, value);
}
inline void gs_create_work_buffers() { gs_device().create_work_buffers(); }

}  // namespace vmk
