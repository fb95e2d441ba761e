#include "engine/gs/render_service.h"

#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"

namespace vmk {

namespace {

// The device object, until the graphics-system context holds it.
tvmx::cdevice g_device_object;
bool g_device_made = false;
// A frame was handed to the render side and not presented yet.
bool g_frame_pending = false;

}  // namespace

tvmx::cdevice* gs_device_object() { return g_device_made ? &g_device_object : nullptr; }

result gs_render_service::start_threads(const gs_start_record& record) {
    // The device and the swap chain of the main window (placed for the
    // configured mode by the display manager first); the render core runs on
    // that device.
    tvmx_device_params params;
    params.packed_size = ((record.width - 1) & 0xFFF) | (((record.height - 1) & 0xFFF) << 12);
    params.buffer_count = 2;
    params.flags = 0x20;  // BGRA support
    params.window =
        reinterpret_cast<platform::gpu::HWND>(static_cast<std::uintptr_t>(record.window));
    const platform::gpu::HRESULT hr = tvmx_create_device(&g_device_object, &params, nullptr);
    if (hr != 0) {
        tvmx_destroy_device(&g_device_object);
        return hr < 0 ? hr : k_fail;
    }
    g_device_made = true;
    gs_core_options options;
    options.width = record.width != 0 ? record.width : 1280;
    options.height = record.height != 0 ? record.height : 720;
    options.render_mode = record.render_mode;
    options.device = tvmx::g_device;
    const result started = gs_core_start(options);
    if (started != k_ok) {
        tvmx_destroy_device(&g_device_object);
        g_device_made = false;
    }
    return started;
}

void gs_render_service::wait_render(bool pump_messages) {
    gs_core_wait_render(pump_messages);
    // The render side has finished the frame: it is shown, paced to the
    // frame-rate cap.
    if (g_frame_pending && g_device_made) {
        g_frame_pending = false;
        tvmx_present(&g_device_object, 1);
    }
}
void gs_render_service::sync_render() { gs_core_sync(); }
void gs_render_service::terminate_packets() { gs_core_terminate(); }
void gs_render_service::frame_submit(s32 /*frame_end_flag*/) {
    gs_core_frame_submit();
    g_frame_pending = true;
}
void gs_render_service::stop_threads() {
    gs_core_stop();
    if (g_device_made) {
        tvmx_destroy_device(&g_device_object);
        g_device_made = false;
    }
}
void gs_render_service::fork_deferred() { gs_fork_deferred(); }
void gs_render_service::join_deferred() { gs_join_deferred(); }
void gs_render_service::flush() { gs_flush(false); }

gs_core_figures gs_core_read_figures() {
    const cgs_render_system& rs = *g_render_system;
    gs_core_figures f;
    f.frames = rs.frames_submitted;
    f.packets_mean = rs.frames_submitted != 0 ? static_cast<double>(rs.packets_total) /
                                                    static_cast<double>(rs.frames_submitted)
                                              : 0.0;
    f.packets_worst = rs.packets_worst;
    f.packet_high_water = rs.packet_high_water;
    f.scratch_high_water = rs.scratch_high_water;
    f.presents = tvmx::g_present_counter != nullptr ? *tvmx::g_present_counter : 0;
    f.half_rate_presents = tvmx::g_pacing.half_rate_presents;
    return f;
}

}  // namespace vmk
