// The draw-context snapshot: what a worker thread needs to replay, in
// parallel, draws that the recording thread hands it. Capture runs on the
// recording thread and lends the worker a render context block; Begin makes
// that block the worker's context and restores the recording thread's pass,
// shadow draw state and light state on it; End applies the snapshot's fog
// mode and gives the block back (its packets closed into the frame).
//
// - Capture needs a calling thread with a render context; it waits until a
//   block is free (the render core has 15 to lend). A snapshot holds at most
//   one block: Capture on a snapshot that holds one, Begin or End on one
//   that holds none do nothing (false / nothing).
// - Begin and End run on the same worker thread, in that order, once each.
// - The shadow and light parts are filled and read through the scene
//   renderer's seam (render_service.h); the light part holds at most
//   k_snapshot_light_bytes.
// - The pass carried is the calling thread's current pass of the graphics
//   layer (`vmk::gs_current_pass`, set by the pass walk, -1 outside one).
#pragma once

#include "engine/core/types.h"

namespace vmk {
struct cgs_render_context;
}  // namespace vmk

namespace render {

inline constexpr vmk::u32 k_snapshot_light_bytes = 640;

struct shadow_draw_state {
    vmk::u32 apply_alpha_test = 0;
    vmk::u32 screen_normals = 0;
};

class DrawSnapshot {
public:
    // On the recording thread: false when the thread has no render context
    // or the snapshot already holds a block.
    bool Capture();
    // On the worker thread.
    void Begin();
    void End();

    vmk::cgs_render_context* context() const { return context_; }
    vmk::s32 pass() const { return pass_; }
    const shadow_draw_state& shadow() const { return shadow_; }

private:
    vmk::cgs_render_context* context_ = nullptr;
    vmk::s32 pass_ = -1;
    shadow_draw_state shadow_;
    alignas(16) vmk::u8 light_[k_snapshot_light_bytes] = {};
};

}  // namespace render
