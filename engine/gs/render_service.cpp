#include "engine/gs/render_service.h"

#include "engine/gs/gs_display.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"

namespace vmk {

namespace {

// The device layer hands its allocations to the graphics allocator.
cvmk_tvmx_allocator g_device_allocator;

// The context that owns a running device: null before the start and after
// the stop.
cgs_system* running() {
    cgs_system* s = gs_context();
    return s != nullptr && s->device.immediate != nullptr ? s : nullptr;
}

// What the context keeps of the device made at start-up.
void copy_device_facts(cgs_system& s) {
    tvmx::cdevice& d = s.device;
    s.screen_width = d.colour_record.width;
    s.screen_height = d.colour_record.height;
    s.vendor_id = d.adapter_desc.VendorId;
    s.max_frame_latency = d.max_frame_latency;
    if (d.swap_chain != nullptr) {
        d.swap_chain->GetDesc(&s.swap_chain_desc);
    }
}

// Teardown in the reverse order of the start: the context first (its
// release thread frees what it was handed, its caches release their state
// objects) while the device still exists, then the device, then the device
// layer's calls.
void stop_context() {
    cgs_system& s = gs_builtin_context();
    if (gs_context() == &s) {
        s.immediate_draw_state = nullptr;
        gs_context_stop();
    }
    if (s.device.immediate != nullptr || s.device.swap_chain != nullptr) {
        tvmx_destroy_device(&s.device);
    }
    gs_install_device_calls({});
}

}  // namespace

tvmx::cdevice* gs_device_object() {
    cgs_system* s = running();
    return s != nullptr ? &s->device : nullptr;
}

result gs_render_service::start_threads(const gs_start_record& record) {
    // The context with its slot tables, release list and release thread; the
    // device and the swap chain of the main window (placed for the configured
    // mode by the display manager first) in the context; the render core on
    // that device. A second start finds them running.
    if (running() != nullptr) {
        return k_ok;
    }
    gs_install_device_calls(gs_tvmx_device_calls());
    if (failed(gs_context_start({}))) {
        gs_install_device_calls({});
        return k_fail;
    }
    gs_texture_install_release();
    cgs_system& s = *gs_context();
    tvmx_device_params params;
    params.packed_size = ((record.width - 1) & 0xFFF) | (((record.height - 1) & 0xFFF) << 12);
    params.buffer_count = 2;
    params.flags = 0x20;  // BGRA support
    params.window =
        reinterpret_cast<platform::gpu::HWND>(static_cast<std::uintptr_t>(record.window));
    g_device_allocator.bind(s.gs_allocator);
    const platform::gpu::HRESULT hr = tvmx_create_device(&s.device, &params, &g_device_allocator);
    if (hr != 0) {
        stop_context();
        return hr < 0 ? hr : k_fail;
    }
    copy_device_facts(s);
    gs_core_options options;
    options.width = record.width != 0 ? record.width : 1280;
    options.height = record.height != 0 ? record.height : 720;
    options.render_mode = record.render_mode;
    options.device = tvmx::g_device;
    const result started = gs_core_start(options);
    if (started != k_ok) {
        stop_context();
        return started;
    }
    // The present path refreshes this draw state's context from the device.
    s.immediate_draw_state = g_render_system->immediate;
    return k_ok;
}

void gs_render_service::wait_render(bool pump_messages) { gs_core_wait_render(pump_messages); }
void gs_render_service::sync_render() { gs_core_sync(); }
void gs_render_service::terminate_packets() { gs_core_terminate(); }
void gs_render_service::frame_submit(s32 /*frame_end_flag*/) { gs_core_frame_submit(); }
void gs_render_service::stop_threads() {
    // The render side stops (its last frame presented, the release list
    // drained) before the device and the context go.
    gs_core_stop();
    stop_context();
}
void gs_render_service::fork_deferred() { gs_fork_deferred(); }
void gs_render_service::join_deferred() { gs_join_deferred(); }
void gs_render_service::flush() { gs_flush(false); }

bool gs_render_service::swap_chain_size(u32* width, u32* height) {
    cgs_system* s = running();
    if (s == nullptr || s->device.swap_chain == nullptr) {
        return false;
    }
    platform::gpu::DXGI_SWAP_CHAIN_DESC desc{};
    if (s->device.swap_chain->GetDesc(&desc) < 0) {
        return false;
    }
    *width = desc.BufferDesc.Width;
    *height = desc.BufferDesc.Height;
    return true;
}

void gs_render_service::resize_swap_chain(u32 width, u32 height) {
    cgs_system* s = running();
    if (s != nullptr) {
        gs_resize_back_buffer(width, height, s->resize_format);
    }
}

bool gs_render_service::fullscreen_state(bool* fullscreen) {
    cgs_system* s = running();
    if (s == nullptr || s->device.swap_chain == nullptr) {
        return false;
    }
    platform::gpu::BOOL on = platform::gpu::FALSE;
    if (s->device.swap_chain->GetFullscreenState(&on, nullptr) < 0) {
        return false;
    }
    *fullscreen = on != platform::gpu::FALSE;
    return true;
}

void gs_render_service::set_fullscreen(bool on) { gs_set_fullscreen_state(on ? 1 : 0); }

void gs_render_service::toggle_fullscreen(s32 /*output_id*/) {
    // The device layer toggles on the output that holds the swap chain.
    gs_toggle_fullscreen();
}

void gs_render_service::store_window_placement(platform::window::frame_style /*style*/,
                                               const platform::window::rect& /*client*/) {
    // The device layer reads the placement from the window itself.
    if (cgs_system* s = running()) {
        tvmx_save_window_placement(&s->device);
    }
}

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
    // The frames the render side presented (the device's own clears at its
    // creation are no frames).
    f.presents = gs_builtin_context().present_count;
    f.half_rate_presents = tvmx::g_pacing.half_rate_presents;
    return f;
}

// ---- textures ----

u32 gs_render_service::texture_find_by_key(const HashedName& key, u32 selector) {
    return gs_texture_lookup(key, selector);
}

s32 gs_render_service::load_texture_memory(const void* data, u32 size, const char* name, s32 id,
                                           s32 group) {
    if (group < 0) {
        return gs_invalid_texture();
    }
    return gs_load_texture_image(data, size, name, id, static_cast<u32>(group));
}

void gs_render_service::release_texture(s32 texture) {
    if (texture != gs_invalid_texture()) {
        gs_texture_release_id(texture);
    }
}

}  // namespace vmk
