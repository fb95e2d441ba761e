// The display manager as the device layer sees it (engine/tvmx/display_service.h):
// the provider the shell installs at start-up.
#pragma once

#include "engine/tvmx/display_service.h"

namespace pc {

// The provider over CDisplayManager::Instance(). With `desktop` set, the
// device's window set-up places the desktop's window for the configured
// mode; headless runs leave the null window where it is.
shell::display_service& display_provider(bool desktop);

}  // namespace pc
