// The sound unit's owned object pointer: null at load, freed at exit.
#pragma once

#include "src/core/unit_objects.h"

namespace snd {
extern constinit core::owned_pointer<void> g_sound_owned;
}  // namespace snd
