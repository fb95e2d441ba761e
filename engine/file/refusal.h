// How a loader says why it refused its input: one debug line, in the form
// platform/debug_output/refusal.h describes, under the engine's names.
#pragma once

#include "platform/debug_output/refusal.h"

namespace vmk {

using platform::debug_output::refusal;
using platform::debug_output::report_refusal;

}  // namespace vmk
