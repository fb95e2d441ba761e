// What a render pass's walk does on the graphics layer: the scene renderer's
// provider forwards the pass runner's walk calls here.
//
// - load_camera: the calling thread's view and projection from a camera row.
// - begin: the thread's current pass id (the graphics layer's and the draw
//   snapshots'), the viewport over the whole bound
//   target, the scissor over the whole screen in the pass's mode.
// - precheck: the shadow system's pass begin (when one exists); passes 6 and
//   14 empty texture stages 0-7 and set the samplers' anisotropy (0-5) and
//   LOD bias (0-5: 0 + the global bias, 6-7: 0.5 + the global bias); passes 14
//   and 15 bind the effect texture to stage 12 (texture 0 without one); pass
//   8 walks only while the normal pass is on; everything else walks.
// - entry_state, before every entry: blend index, alpha test (7 or 0), depth
//   state 0, cull mode 0, and the thread's lighting switch when it differs.
// - post_walk: the shadow system's pass end; passes 6 and 14 empty stages
//   0-7 and reset the samplers of 0-7 to anisotropy 0 and LOD bias 0; passes
//   14 and 15 empty stage 12.
// - end: current pass -1; after passes 6 and 14 the ambient-occlusion step
//   when the settings switch it on and its targets exist.
// - gate: passes 2-4 run only while the stage render effect is active, 9 and
//   10 only while a reflection plane exists; neither exists yet, so those
//   passes are skipped. Every other pass runs.
// - before (ahead of the sort): pass 5 the shadow system's normal-pass
//   update; passes 8 and 15 bind 35 and then 137; passes 9 and 10 switch
//   mirrored culling on; passes 21 and 22 copy 137 into 58 while their
//   scene-copy request is set; pass 24 begins the screen filters.
// - after (past the walk): pass 4 clears the depth of 129 and binds 137;
//   pass 7 the shadow system's stencil volumes and mask; passes 9 and 10
//   switch mirrored culling off, pass 10 hands over to the screen filters'
//   reflection step, pass 9 binds 137 and samples 43 (130 for the second
//   reflection plane) on stage 0, and 129 on stage 1 under the stage
//   effect; pass 24 composes the output 35: nothing more after sharpening
//   below full render scale, the transition's shifted copy of 37, or the
//   upscale of 37; the target bound before is bound again.
// Light maps, shadows, reflection planes, screen filters and environment
// effects belong to subsystems not built yet: their calls do nothing.
//
// Threads: a walk runs on one thread at a time per pass; the lighting switch
// is kept per draw thread (12 slots, by the graphics layer's draw index; an
// index past them uses slot 0). Settings are read once per walk step.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace render {

class service;

inline constexpr vmk::u32 k_lighting_slots = 12;

// What the walk reads of the graphics settings; the shell installs the
// source (none: the defaults).
struct pass_settings {
    vmk::u32 anisotropy = 1;
    float lod_bias = 0.0f;
    bool ambient_occlusion = false;
    vmk::s32 ao_quality = 2;
    float render_scale = 1.0f;
    // Contrast-adaptive sharpening of the final composite.
    bool sharpening = false;
};
using pass_settings_source = void (*)(pass_settings& out);
pass_settings_source set_pass_settings_source(pass_settings_source source);

// A matrix from 16 floats, row by row.
vmk::mat4 matrix_of(const float* rows);

class pass_walker {
public:
    bool gate(vmk::s32 pass) const;
    void load_camera(const float* view, const float* projection);
    void begin(vmk::s32 pass, vmk::u32 scissor_mode);
    bool precheck(service& scene, vmk::s32 pass);
    void entry_state(service& scene, vmk::u32 blend, vmk::u32 alpha_test, vmk::u32 lighting);
    void post_walk(service& scene, vmk::s32 pass);
    void end(service& scene, vmk::s32 pass);
    // The steps of a pass before its sort and after its walk.
    void before(vmk::s32 pass);
    void after(vmk::s32 pass);
    // The action manager's screen transition as pass 24 composes the frame:
    // whether one is active and the picture's offset (a fraction of the
    // output's width).
    void set_transition(bool active, float offset) {
        transition_active_ = active;
        transition_offset_ = offset;
    }

    // The calling draw thread's lighting switch: answers the value before.
    bool set_thread_lighting(bool on);
    bool thread_lighting() const;

    // The normal pass of the shadow system (pass 8 walks only while it is on).
    void set_normal_pass(bool on) { normal_pass_ = on; }
    // The effect texture passes 14 and 15 bind to stage 12 (-1: none).
    void set_effect_texture(vmk::s32 id) { effect_texture_ = id; }

private:
    void compose_output();

    bool lighting_[k_lighting_slots] = {};
    bool normal_pass_ = false;
    vmk::s32 effect_texture_ = -1;
    bool transition_active_ = false;
    float transition_offset_ = 0.0f;
    bool shadow_disabled_ = false;
};

}  // namespace render
