// The UI screens' owned object pointer: null at load, freed at exit.
#pragma once

#include "src/core/unit_objects.h"

namespace ui {
extern constinit core::owned_pointer<void> g_screens_owned;
}  // namespace ui
