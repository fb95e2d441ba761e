// What the frame tick asks of the sound layer: the per-frame updates of the
// sound system and the stream player, the per-pass update, and one sound cue.
//
// The sound layer installs its own service when its objects exist; until then
// the null service stands in (no sound system, no stream player: nothing runs).
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace snd {

class frame_service {
public:
    virtual ~frame_service() = default;

    // `snd::sound_system::update` and `snd::stream_player::update`, each when
    // its object exists.
    virtual void update_sound_system() {}
    virtual void update_stream_player() {}
    // `snd::sound_system::update_pass`, when the sound system exists.
    virtual void update_pass() {}
    // `se_play`: plays a sound-effect cue (cue sheet << 16 | cue index).
    virtual void se_play(vmk::u32 /*cue*/) {}
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

}  // namespace snd
