// Effect ids from effect names: three letters and a decimal number, e.g.
// "eff120". The id is (((c0 x 26 + c1) x 26 + c2) - 45,727) x 10,000 + number,
// in 32-bit arithmetic that wraps.
#pragma once

#include "engine/core/types.h"

namespace ptc {

// -1 for a null name; a name shorter than three bytes reads its missing
// letters as 0 and its number as 0.
vmk::s32 effect_id(const char* name);

}  // namespace ptc
