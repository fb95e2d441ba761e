// The graphics system's seam: everything the layers around it ask of the
// device, the swap chain, the render threads and the render context.
//
// - Device bring-up (application start-up): the device, swap chain and render
//   threads from the start-up record, the global sprite batch, the sampler
//   values, the post-effect work buffers, the device object's allocator.
// - Frame hand-off (frame tick and shell): waiting for the render side,
//   handing it the recorded frame, deferred release, elapsed time, the
//   per-thread matrix-stack heaps, the shutdown of the sprite batch and of the
//   render threads.
// - Render context and state (the action manager's passes): view and
//   projection, present interval and value, matrix stack, sprite batch reset,
//   depth state, deferred rows, viewport and scissor, shader time, debug text.
// - The main object and the swap chain (graphics settings and window
//   procedure): its capability flags and screen size, the swap chain's size
//   and full-screen state, the resize lock.
// - Textures (the data files): find a loaded texture by its name key with a
//   reference added, create one from an image file held in memory, drop a
//   reference.
//
// Callers use `gs_seam()` or the engine's free functions below. Until the
// graphics system installs its provider the default stands in: there is no
// device, so starting succeeds with nothing to create, there is no render
// side to wait for, no swap chain, the elapsed time stays 0, no texture is
// found or made and nothing needs releasing. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "platform/window/window.h"

namespace vmk {

class isl_allocator;
struct cgs_model_instance;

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

// The screen-size record of the graphics system's main object.
struct gs_screen_size {
    float width = 0.0f;
    float height = 0.0f;
    float inv_width = 0.0f;
    float inv_height = 0.0f;
    float aspect = 0.0f;  // width / height
};

inline constexpr u32 k_gs_sampler_slots = 16;
inline constexpr u32 k_gs_sprite_batch_entries = 2560;

class gs_service {
public:
    virtual ~gs_service() = default;

    // ---- device bring-up (main thread) ----
    // Creates the device, the swap chain of the main window (placed by the
    // display manager's requested configuration) and the render threads:
    // 0, or a failure status.
    virtual result start_threads(const gs_start_record& /*record*/) { return k_ok; }
    // The global 2D sprite batch with `entries` entries. The batch itself is
    // engine/gs/gs_sprite.h's; the seam has no free-function forms of these
    // calls, which would share their names with the batch's own.
    virtual void sprite_batch_create(u32 /*entries*/) {}
    // One of the 16 per-slot sampler values of the render state.
    virtual void set_sampler_lod_bias(u32 /*slot*/, float /*value*/) {}
    // The post-effect work buffers, sized from the screen (at least 800 wide).
    virtual void create_work_buffers() {}
    // The allocator held by the graphics device object; null while there is none.
    virtual isl_allocator* allocator() { return nullptr; }

    // ---- frame hand-off (main thread) ----
    // Waits until the render side has finished the submitted frame; with
    // `pump_messages` it waits in 100 ms steps and pumps window messages.
    virtual void wait_render(bool /*pump_messages*/) {}
    // The hand-off of a frame, in this order: synchronise with the render
    // side, reset the main context's packets, wait (above), then submit the
    // main thread's recorded lists with the frame-end flag.
    virtual void sync_render() {}
    virtual void terminate_packets() {}
    virtual void frame_submit(s32 /*frame_end_flag*/) {}
    // The switchable deferred-release option: on gives it its configured
    // value, off makes it 0.
    virtual void set_deferred_release(bool /*on*/) {}
    // The render context's elapsed-time value in seconds, and its reset.
    virtual float elapsed_time() { return 0.0f; }
    virtual void reset_elapsed_time() {}
    // The table of per-thread matrix-stack heaps of `entries` entries each
    // (the calling thread gets the first): 0, or E_FAIL when none was made.
    virtual result matrix_stack_heaps_create(u32 /*entries*/) { return k_ok; }
    virtual void matrix_stack_heaps_release() {}
    // Shutdown: the sprite batch and its entry buffer; the render and deferred
    // threads (after waiting for the render side) and the device objects.
    virtual void sprite_batch_release() {}
    virtual void stop_threads() {}

    // ---- render context and state (the calling thread's context) ----
    // The main render context's view and projection become the engine's
    // default matrix.
    virtual void reset_view_projection() {}
    // Game frames per presentation in 60 Hz refreshes (kept within 1 to 10).
    virtual void set_present_interval(s32 /*refreshes*/) {}
    // The thread's matrix stack to identity, the 2D sprite batch emptied, a
    // depth state selected.
    virtual void reset_matrix_stack() {}
    virtual void sprite_batch_reset() {}
    virtual void set_depth_state(u32 /*index*/) {}
    // A deferred recording row around one pass, and the flush of the thread's
    // packets after each pass.
    virtual void fork_deferred() {}
    virtual void join_deferred() {}
    virtual void flush() {}
    // Whole-target viewport and scissor; render targets unbound.
    virtual void set_viewport_full() {}
    virtual void set_scissor_full() {}
    virtual void unbind_render_targets() {}
    // The view of the calling thread's render context from eye, target and up.
    virtual void set_look_at(const float* /*eye*/, const float* /*target*/, const float* /*up*/) {}
    // The frame's presentation value (normal or alternative) and pair (0 first,
    // 1 second).
    virtual void set_present_value(bool /*normal*/) {}
    virtual void set_presentation_pair(s32 /*pair*/) {}
    // Adds the frame's shader time (seconds).
    virtual void add_shader_time(float /*seconds*/) {}
    // Debug text (shown only while the debug text is on).
    virtual void debug_print(s32 /*x*/, s32 /*y*/, s32 /*size*/, const char* /*text*/) {}
    // The per-frame counter of the graphics system.
    virtual void clear_frame_counter() {}
    // The device's resolution-switch value.
    virtual void set_device_switch(bool /*on*/) {}

    // ---- the main object and the swap chain (main thread) ----
    // The main object exists (the flags below are read and written only then).
    virtual bool graphics_exists() { return false; }
    virtual void set_anti_aliasing_off(bool /*off*/) {}
    virtual bool cas_supported() { return false; }
    virtual bool ssao_supported() { return false; }
    virtual void set_screen_size(const gs_screen_size& /*record*/) {}
    // The main object's screen-size record; all zero while there is none.
    virtual gs_screen_size screen_size() { return {}; }
    // The swap chain's size; false when there is none.
    virtual bool swap_chain_size(u32* /*width*/, u32* /*height*/) { return false; }
    virtual void resize_swap_chain(u32 /*width*/, u32 /*height*/) {}
    // The render state's screen vector (w, h, 1/w, 1/h) and aspect w/h.
    virtual void set_screen(u32 /*width*/, u32 /*height*/) {}
    // Whether the swap chain is in exclusive full screen; false when the
    // question cannot be answered (no swap chain).
    virtual bool fullscreen_state(bool* /*fullscreen*/) { return false; }
    // Enters or leaves exclusive full screen.
    virtual void set_fullscreen(bool /*on*/) {}
    // Alt+Enter: between exclusive full screen and a window, on the output.
    virtual void toggle_fullscreen(s32 /*output_id*/) {}
    // Keeps the window's frame style and client rectangle in the device's
    // window descriptor.
    virtual void store_window_placement(platform::window::frame_style /*style*/,
                                        const platform::window::rect& /*client*/) {}
    // The render state's resize spin lock.
    virtual void lock_resize() {}
    virtual void unlock_resize() {}

    // ---- textures (any thread; the graphics system locks) ----
    // The loaded texture of `key` in the texture table `selector` names (a
    // texture group shifted left by 28), with a reference added: its id + 1,
    // or 0 when there is none.
    virtual u32 texture_find_by_key(const HashedName& /*key*/, u32 /*selector*/) { return 0; }
    // A texture made from the image file of `size` bytes at `data` under
    // `name`, in the name category `group` (unshifted), with one reference:
    // its id, or -1 when the image cannot be decoded.
    virtual s32 load_texture_memory(const void* /*data*/, u32 /*size*/, const char* /*name*/,
                                    s32 /*id*/, s32 /*group*/) {
        return -1;
    }
    // Drops one reference; -1 is ignored.
    virtual void release_texture(s32 /*texture*/) {}
    // A texture's sampling: address modes u, v and w (0 clamp; -1 leaves one
    // as it is) and its filter.
    virtual void texture_set_address(s32 /*texture*/, s32 /*u*/, s32 /*v*/, s32 /*w*/) {}
    virtual void texture_set_filter(s32 /*texture*/, s32 /*filter*/) {}
    // The bytes a texture's levels take on the device (0 for -1, for an id
    // without a texture and for formats without a size).
    virtual u64 texture_memory_size(s32 /*texture*/) { return 0; }

    // ---- model resources (any thread; the graphics system locks) ----
    // A model resource made from the model file of `size` bytes at `data`
    // (prepared in place), textures looked up in `texture_folder`, in the
    // shared table `kind` selects (4 bits), with one reference: its handle,
    // or -1 when the model is refused.
    virtual s32 load_model_memory(void* /*data*/, u32 /*size*/, const char* /*texture_folder*/,
                                  u32 /*flags*/, u32 /*kind*/) {
        return -1;
    }
    // The resource of a handle with a reference added; null for none.
    virtual cgs_model_instance* model_from_handle(s32 /*handle*/) { return nullptr; }
    // The loaded resource of `key` in the shared table `selector` names (a
    // table shifted left by 28), with a reference added; null when none.
    virtual cgs_model_instance* model_find_by_key(const HashedName& /*key*/, u32 /*selector*/) {
        return nullptr;
    }
    // Drops one reference of a resource; null is ignored.
    virtual void model_release(cgs_model_instance* /*model*/) {}
    // Every texture of the resource becomes the built-in stand-in texture,
    // each replaced one released.
    virtual void model_drop_textures(cgs_model_instance* /*model*/) {}
};

namespace gs_detail {
inline constinit service_slot<gs_service> g_seam{"engine/gs: graphics system"};
}  // namespace gs_detail

// The installed service (never null).
inline gs_service& gs_seam() { return gs_detail::g_seam.get(); }
// Installs `service` (null restores the default); returns the previous one,
// null when that was the default.
inline gs_service* gs_seam_install(gs_service* service) {
    return gs_detail::g_seam.install(service);
}

// The engine's own names for the calls.
inline result gs_start_threads(const gs_start_record& record) {
    return gs_seam().start_threads(record);
}
inline void gs_create_work_buffers() { gs_seam().create_work_buffers(); }
inline void gs_wait_render(bool pump_messages) { gs_seam().wait_render(pump_messages); }
inline void gs_sync_render() { gs_seam().sync_render(); }
inline void gs_terminate_packets() { gs_seam().terminate_packets(); }
inline void gs_frame_submit(s32 frame_end_flag) { gs_seam().frame_submit(frame_end_flag); }
inline void gs_set_deferred_release(bool on) { gs_seam().set_deferred_release(on); }
inline float gs_elapsed_time() { return gs_seam().elapsed_time(); }
inline void gs_reset_elapsed_time() { gs_seam().reset_elapsed_time(); }
inline result matrix_stack_heaps_create(u32 entries) {
    return gs_seam().matrix_stack_heaps_create(entries);
}
inline void matrix_stack_heaps_release() { gs_seam().matrix_stack_heaps_release(); }
inline void gs_stop_threads() { gs_seam().stop_threads(); }
inline u32 gs_texture_find_by_key(const HashedName& key, u32 selector) {
    return gs_seam().texture_find_by_key(key, selector);
}
inline s32 gs_load_texture_memory(const void* data, u32 size, const char* name, s32 id, s32 group) {
    return gs_seam().load_texture_memory(data, size, name, id, group);
}
inline void gs_release_texture(s32 texture) {
    if (texture != -1) {
        gs_seam().release_texture(texture);
    }
}

}  // namespace vmk
