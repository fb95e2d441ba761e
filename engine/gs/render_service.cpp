#include "engine/gs/render_service.h"

#include "engine/gs/gs_async.h"
#include "engine/gs/gs_bringup.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_display.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_occlusion.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_readback.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/gs_vertex_calls.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/draw_count.h"
#include "platform/threads/threads.h"

namespace vmk {

namespace {

// The context that owns a running device: null before the start and after
// the stop.
cgs_system* running() {
    cgs_system* s = gs_context();
    return s != nullptr && s->device.immediate != nullptr ? s : nullptr;
}

// Teardown in the reverse order of the start: the render core first, then
// everything bring-up made (its release thread frees what it was handed,
// its caches release their state objects while the device still exists),
// then the device layer's calls.
void stop_context() {
    gs_set_program_format_source(nullptr);
    gs_device_tear_down();
    // After the release thread has drained: its last destroys still take the
    // target textures' hook.
    gs_target_textures_uninstall();
    gs_install_device_calls({});
}

// The input declaration of a vertex program, and its kind: the number of
// streams it reads (2 for a program fed vertices and instances).
const void* program_input_format(u32 program, u32* kind) {
    const cgs_vertex_decl* decl = gs_vertex_program_format(program);
    *kind = decl != nullptr ? decl->stream_count : 0;
    return decl;
}

}  // namespace

tvmx::cdevice* gs_device_object() {
    cgs_system* s = running();
    return s != nullptr ? &s->device : nullptr;
}

result gs_render_service::start_threads(const gs_start_record& record) {
    // The graphics system brought up on the main window (placed for the
    // configured mode by the display manager first), then the render core on
    // its device and immediate draw state. A second start finds them running.
    if (running() != nullptr) {
        return k_ok;
    }
    gs_install_device_calls(gs_tvmx_device_calls());
    gs_texture_install_release();
    gs_model_async_install();
    gs_device_params params = gs_default_device_params();
    params.worker_count = static_cast<s32>(platform::threads::processor_count()) + 6;
    // Without a window of its own the device is made on a hidden one.
    params.window =
        record.window != 0
            ? reinterpret_cast<platform::gpu::HWND>(static_cast<std::uintptr_t>(record.window))
            : gs_make_hidden_window_request();
    params.width = record.width;
    params.height = record.height;
    params.device_flag_24 = 1;
    params.option_flag = 1;
    params.threaded_release = 1;
    params.builtin_program_flag = 1;
    const platform::gpu::HRESULT hr = gs_device_bring_up(&params);
    if (hr < 0) {
        gs_install_device_calls({});
        return hr;
    }
    gs_target_textures_install();
    cgs_system& s = *gs_context();
    gs_core_options options;
    options.width = record.width != 0 ? record.width : 1280;
    options.height = record.height != 0 ? record.height : 720;
    options.render_mode = record.render_mode;
    options.device = tvmx::g_device;
    options.immediate_state = s.immediate_draw_state;
    const result started = gs_core_start(options);
    if (started != k_ok) {
        stop_context();
        return started;
    }
    gs_set_program_format_source(program_input_format);
    // The system programs come packed with the program; the frame's targets
    // and the passes' resources are made on them.
    gs_set_system_shader_source(gs_packed_system_source());
    gs_load_system_shaders();
    gs_create_frame_targets();
    // The copy takes a texture id, one below the texture's handle.
    const u32 final_image = gs_post_state().final_image;
    if (final_image != 0) {
        gs_set_final_image(static_cast<s32>(final_image) - 1);
    }
    return k_ok;
}

void gs_render_service::set_sampler_lod_bias(u32 slot, float value) {
    vmk::gs_set_sampler_lod_bias(slot, value);
}
void gs_render_service::wait_render(bool pump_messages) { gs_core_wait_render(pump_messages); }
void gs_render_service::sync_render() { gs_core_sync(); }
void gs_render_service::terminate_packets() {
    // The frame's passes end the main chain, after every row it holds.
    if (g_render_system->started && g_render_system->open_row >= 0) {
        gs_join_deferred();
    }
    if (g_render_system->started) {
        gs_post_record_frame();
    }
    gs_core_terminate();
}
void gs_render_service::frame_submit(s32 /*frame_end_flag*/) { gs_core_frame_submit(); }
void gs_render_service::stop_threads() {
    // The render side finishes its last frame (whose end-of-frame copy still
    // reads the final image and the system programs) before either goes; it
    // stops (the release list drained) before the device and the context go.
    gs_core_wait_render(true);
    gs_set_final_image(-1);
    gs_post_shutdown();
    gs_release_system_shaders();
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

void gs_render_service::sprite_batch_create(u32 entries) {
    if (gs_sprite_batch() == nullptr && !gs_sprite_batch_create(entries)) {
        std::fprintf(stderr, "gs: the 2D sprite batch of %u entries could not be made\n", entries);
    }
}
void gs_render_service::sprite_batch_release() { gs_sprite_batch_destroy(); }
void gs_render_service::sprite_batch_reset() { gs_sprite_batch_reset(); }

void gs_render_service::set_anti_aliasing_off(bool off) { gs_post_state().aa_disabled = off; }
bool gs_render_service::cas_supported() { return gs_post_state().cas_available; }
bool gs_render_service::ssao_supported() { return gs_post_state().ao_available; }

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
    f.draws = platform::gpu::executed_draw_count();
    f.draws_mean =
        f.frames != 0 ? static_cast<double>(f.draws) / static_cast<double>(f.frames) : 0.0;
    f.readbacks = gs_readback_completed();
    f.occlusion_results = gs_occlusion_objects().completed;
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

u64 gs_render_service::texture_memory_size(s32 texture) {
    const cgs_texture* t =
        texture >= 0 ? gs_texture_object(static_cast<u32>(texture) + 1) : nullptr;
    return t != nullptr ? gs_texture_memory_size(*t) : 0;
}

s32 gs_render_service::load_model_memory(void* data, u32 size, const char* texture_folder,
                                         u32 flags, u32 kind) {
    cgs_model_instance* m =
        gs_model_create(data, size, texture_folder,
                        flags | k_model_public_flags | (kind & 0xFu) << k_model_category_shift);
    if (m == nullptr) {
        return -1;
    }
    if (m->slot_handle() == 0) {
        gs_model_release(m);  // not registered: no handle can name it
        return -1;
    }
    return static_cast<s32>(m->slot_handle()) - 1;
}

cgs_model_instance* gs_render_service::model_from_handle(s32 handle) {
    return handle < 0 ? nullptr : gs_model_handle_get(handle);
}

cgs_model_instance* gs_render_service::model_find_by_key(const HashedName& key, u32 selector) {
    cgs_model_instance* m = gs_model_find(key, (selector >> 28 & 0xFu) << k_model_category_shift);
    if (m != nullptr && gs_model_add_reference(m) == 0) {
        return nullptr;
    }
    return m;
}

void gs_render_service::model_release(cgs_model_instance* model) {
    if (model != nullptr) {
        gs_model_release(model);
    }
}

void gs_render_service::model_drop_textures(cgs_model_instance* model) {
    if (model != nullptr) {
        model->reset_textures(-1);
    }
}

}  // namespace vmk
