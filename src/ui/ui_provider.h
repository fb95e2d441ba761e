// The 2D and UI framework's provider of its seam (src/ui/ui_service.h):
// one object that answers for the pieces of the framework that exist,
// installed once at start-up (pc/seams.cpp). Main thread.
#pragma once

#include "src/ui/ui_service.h"

namespace ui {

service& ui_provider();

}  // namespace ui
