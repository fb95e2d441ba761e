// One replaceable service: the installed object, or the service type's own
// null form (the base class with its default, do-nothing operations).
//
// The shell and the frame core reach the subsystems built after them through
// such slots; each subsystem installs its own object when it comes up. Install
// and remove on the main thread while no frame runs.
#pragma once

#include "engine/core/service_slot.h"

namespace core {

using vmk::service_slot;

}  // namespace core
