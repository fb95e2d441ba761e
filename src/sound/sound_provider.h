// The sound layer's answer to its seam (src/sound/sound_service.h): the sound
// system's life, the file access over the sound engine, the frame's server
// step and the per-pass services. Installing it also installs the builders
// of the sound actions.
#pragma once

namespace snd {

class service;

service& sound_provider();
// Installs the provider and the sound actions' builders; `false` takes the
// provider out again (the builders stay).
void install_sound_layer(bool on);

// The sound system's server step and a yield, for threads that wait on files
// (off the frame's thread only the yield); nothing without a sound system.
void pump();

}  // namespace snd
