#include "engine/gs/gs_system.h"

namespace vmk {

namespace {
platform::gpu::ID3D11Device* tvmx_device() { return tvmx::g_device; }
}  // namespace

gs_device_calls gs_tvmx_device_calls() {
    gs_device_calls calls;
    calls.present = tvmx_present;
    calls.resize_buffers = tvmx_resize_buffers;
    calls.apply_display_mode = tvmx_apply_display_mode;
    calls.toggle_fullscreen = tvmx_toggle_fullscreen;
    calls.set_fullscreen = tvmx_set_fullscreen;
    calls.apply_display_settings = tvmx_apply_display_settings;
    calls.wait_gpu_idle = tvmx_wait_gpu_idle;
    calls.unbind_targets = tvmx_unbind_targets;
    calls.set_output_gamma = tvmx_set_output_gamma;
    calls.export_state = tvmx_export_state;
    calls.import_state = tvmx_import_state;
    calls.d3d_device = tvmx_device;
    return calls;
}

}  // namespace vmk
