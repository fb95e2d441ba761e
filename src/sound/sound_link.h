// What the sound actions ask of the rest of the game and of the sound scene,
// behind one interface whose default answers "nothing there": no camera, no
// finishing move, no scene. The owners of those parts install their answers
// (`install_sound_link`); until then the sound actions keep their initial
// values and the scene stays as it is.
//
// Main thread only.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace snd {

class sound_link {
public:
    virtual ~sound_link() = default;

    // ---- the sound scene ----
    // Chooses the sound scene again after a situation change (1 after a set,
    // 0 after a clear or a reset).
    virtual void scene_update(int /*after_set*/) {}
    // One step of every layer fader and cue-sheet row fader of the scene.
    virtual void step_faders() {}
    // A layer fader's current value, and the layer's value in the current scene.
    virtual float layer_value(int /*layer*/) { return 1.0f; }
    virtual float scene_layer_value(int /*layer*/) { return 1.0f; }
    // Sets a layer fader at once (target and current, no frames left) and
    // steps it.
    virtual void set_layer(int /*layer*/, float /*value*/) {}
    // Moves a layer fader to `target` over `frames` frames.
    virtual void ramp_layer(int /*layer*/, float /*target*/, int /*frames*/) {}

    // ---- the camera ----
    // The current camera's eye, target, up vector and listener distance;
    // false when there is no current camera.
    virtual bool camera_view(vmk::vec4* /*eye*/, vmk::vec4* /*target*/, vmk::vec4* /*up*/,
                             float* /*distance*/) {
        return false;
    }
    // The camera manager's target-request flag.
    virtual bool camera_target_request() { return false; }
    // The current camera's kind; -1 when there is no current camera.
    virtual vmk::s32 camera_kind() { return -1; }

    // ---- battle ----
    // The current finishing move's name (empty when none) and whether one runs.
    virtual const char* finishing_move_name() { return ""; }
    virtual bool finishing_move_busy() { return false; }
    // A player fighter exists and its mode forces the slow-motion effect.
    virtual bool player_forces_slow_effect() { return false; }
    // The sequence is changing.
    virtual bool sequence_changing() { return false; }

    // ---- pause ----
    // Pauses (1) or resumes (0) every sound effect, counting nested pauses.
    virtual void se_pause_resume_all(int /*pause*/) {}
    // The pause operation of the stage object that plays its own stream.
    virtual void pause_stream_object(int /*pause*/) {}
    // Whether the scenario flag that holds streams while paused is set, and
    // the hold itself (1 hold, 0 release).
    virtual bool pause_holds_streams() { return false; }
    virtual void hold_all_streams(int /*hold*/) {}

    // ---- stage ends ----
    // Stops a sound effect on the default SE port (not at once).
    virtual void se_stop(vmk::u32 /*handle*/) {}
    // Releases a cue-sheet load handle.
    virtual void cuesheet_unload_handle(vmk::s32 /*handle*/) {}
};

sound_link& link();
// Installs `l` (null restores the default); returns the previous one.
sound_link* install_sound_link(sound_link* l);

}  // namespace snd
