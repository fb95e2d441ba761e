// The render core behind the graphics seam: start-up brings the graphics-system
// context up (slot tables, release list, release thread), makes the device and
// the swap chain in it on the current GPU backend and starts the render and
// deferred threads; the frame hand-off, deferred rows, flush and shutdown go
// to the render core, which presents each frame through the context. The swap
// chain's size and full-screen state are the device layer's, through the
// context's display calls. The rest of the seam keeps its defaults until its
// parts land.
#pragma once

#include <string>

#include "engine/gs/gs_service.h"

namespace vmk {

class gs_render_service : public gs_service {
public:
    result start_threads(const gs_start_record& record) override;
    u32 texture_find_by_key(const HashedName& key, u32 selector) override;
    s32 load_texture_memory(const void* data, u32 size, const char* name, s32 id,
                            s32 group) override;
    void release_texture(s32 texture) override;
    u64 texture_memory_size(s32 texture) override;
    s32 load_model_memory(void* data, u32 size, const char* texture_folder, u32 flags,
                          u32 kind) override;
    cgs_model_instance* model_from_handle(s32 handle) override;
    cgs_model_instance* model_find_by_key(const HashedName& key, u32 selector) override;
    void model_release(cgs_model_instance* model) override;
    void model_drop_textures(cgs_model_instance* model) override;
    void set_sampler_lod_bias(u32 slot, float value) override;
    void wait_render(bool pump_messages) override;
    void sync_render() override;
    void terminate_packets() override;
    void frame_submit(s32 frame_end_flag) override;
    void stop_threads() override;
    void fork_deferred() override;
    void join_deferred() override;
    void flush() override;
    // The global 2D sprite batch (engine/gs/gs_sprite.h): made at start-up,
    // emptied each frame before the passes, freed at shutdown.
    void sprite_batch_create(u32 entries) override;
    void sprite_batch_release() override;
    void sprite_batch_reset() override;

    // False while there is no device.
    bool swap_chain_size(u32* width, u32* height) override;
    void resize_swap_chain(u32 width, u32 height) override;
    bool fullscreen_state(bool* fullscreen) override;
    void set_fullscreen(bool on) override;
    void toggle_fullscreen(s32 output_id) override;
    void store_window_placement(platform::window::frame_style style,
                                const platform::window::rect& client) override;
    // The post-effect passes' flags (engine/gs/gs_post_effects.h).
    void set_anti_aliasing_off(bool off) override;
    bool cas_supported() override;
    bool ssao_supported() override;
};

// Packets per frame (mean and worst), device draws per frame and the high-water marks of the main
// context's packet and scratch chunks, for the end-of-run summary.
struct gs_core_figures {
    u64 frames = 0;
    double packets_mean = 0.0;
    u32 packets_worst = 0;
    u32 packet_high_water = 0;
    u32 scratch_high_water = 0;
    u64 presents = 0;  // frames presented through the graphics-system context
    u64 half_rate_presents = 0;
    u64 draws = 0;  // device draws executed over the run
    double draws_mean = 0.0;
    u64 readbacks = 0;          // texture copies read back into their objects
    u64 occlusion_results = 0;  // occlusion query results read back
};
gs_core_figures gs_core_read_figures();

}  // namespace vmk

namespace tvmx {
class cdevice;
}

namespace vmk {

// The device object of the running graphics system (the context's own); null
// before start and after stop.
tvmx::cdevice* gs_device_object();

}  // namespace vmk
