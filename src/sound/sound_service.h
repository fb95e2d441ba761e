// The sound layer's seam: what the layers below it ask of the sound system
// (`snd::sound_system`) and the movie system (`snd::movie_system`, behind
// the stream-player calls).
//
// - Application start-up and teardown: both objects, each kept in its global
//   and made in the caller's heap selection (heap 8), and the default
//   file-access object made once the sound system initialised.
// - The frame tick: the per-frame updates of both, the per-pass update, and
//   one sound cue.
// - The action manager: the two pause calls, the two resume calls, and the
//   single-pass word.
// - The data files: cue ids by name.
//
// Until the sound layer installs its provider the default stands in: no sound
// system, no stream player, no file access; nothing plays and no cue is known. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class isl_file_access;

namespace snd {

class service {
public:
    virtual ~service() = default;

    // ---- application start-up and teardown (main thread) ----
    // Creation: true when the sound system exists afterwards.
    virtual bool create_sound_system() { return false; }
    // `snd::sound_system::initialize`: success.
    virtual bool initialize_sound_system() { return false; }
    // The default file-access object, made with the engine's system allocator
    // (null when none could be made); the caller installs it.
    virtual ::isl_file_access* create_file_access() { return nullptr; }
    virtual void create_stream_player() {}
    virtual void initialize_stream_player() {}
    // `snd::sound_system::start` / `stop`, when it exists.
    virtual void start_sound_system() {}
    virtual void stop_sound_system() {}
    // `snd::stream_player::shutdown`, then deletion; nothing when absent.
    virtual void shutdown_stream_player() {}
    // `snd::sound_system::shutdown`, then deletion; nothing when absent.
    virtual void shutdown_sound_system() {}

    // ---- the frame (main thread) ----
    // `snd::sound_system::update` and `snd::stream_player::update`, each when
    // its object exists.
    virtual void update_sound_system() {}
    virtual void update_stream_player() {}
    // `snd::sound_system::update_pass`, when the sound system exists.
    virtual void update_pass() {}
    // `se_play`: plays a sound-effect cue (cue sheet << 16 | cue index).
    virtual void se_play(vmk::u32 /*cue*/) {}
    // Stops the sound effect of a handle (0 is no sound).
    virtual void se_stop(vmk::u32 /*handle*/) {}
    // Cue id (sheet << 16 | cue index) of "<sheet name>_<kind>..._<cue name>"
    // (any "se::eID_" prefix skipped) resolved for the kind, preferring a cue
    // of cue sheet `value`; -1 when any part is unknown.
    virtual vmk::s32 se_id_from_name(vmk::s32 /*value*/, const char* /*name*/) { return -1; }
    // The system pause's two pause calls and two resume calls.
    virtual void pause_sound() {}
    virtual void resume_sound() {}
    // The single-pass word: 0 while the repeat pass is active, else 1.
    virtual void set_single_pass(vmk::u32 /*value*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/sound: sound and movie"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace snd
