// What the shell and the frame core ask of the graphics system: waiting for
// the render side, handing it the recorded frame, the deferred-release switch,
// the render context's elapsed time, the per-thread matrix-stack heaps, and the
// shutdown of the sprite batch and the render threads.
//
// Callers use the free functions below. They forward to the installed
// gs_frame_service; until the graphics system installs its own, the null
// service stands in: there is no render side to wait for, the elapsed time
// stays 0 and nothing needs releasing.
//
// Install on the main thread before the frame loop runs.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {

class gs_frame_service {
public:
    virtual ~gs_frame_service() = default;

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
};

namespace gs_detail {
inline constinit service_slot<gs_frame_service> g_frame_service;
}  // namespace gs_detail

// The installed service (never null).
inline gs_frame_service& gs_frame() { return gs_detail::g_frame_service.get(); }

// Installs `service` (null restores the null service); returns the previous
// one, null when that was the null service.
inline gs_frame_service* gs_frame_install(gs_frame_service* service) {
    return gs_detail::g_frame_service.install(service);
}

inline void gs_wait_render(bool pump_messages) { gs_frame().wait_render(pump_messages); }
inline void gs_sync_render() { gs_frame().sync_render(); }
inline void gs_terminate_packets() { gs_frame().terminate_packets(); }
inline void gs_frame_submit(s32 frame_end_flag) { gs_frame().frame_submit(frame_end_flag); }
inline void gs_set_deferred_release(bool on) { gs_frame().set_deferred_release(on); }
inline float gs_elapsed_time() { return gs_frame().elapsed_time(); }
inline void gs_reset_elapsed_time() { gs_frame().reset_elapsed_time(); }
inline result matrix_stack_heaps_create(u32 entries) {
    return gs_frame().matrix_stack_heaps_create(entries);
}
inline void matrix_stack_heaps_release() { gs_frame().matrix_stack_heaps_release(); }
inline void gs_sprite_batch_release() { gs_frame().sprite_batch_release(); }
inline void gs_stop_threads() { gs_frame().stop_threads(); }

}  // namespace vmk
