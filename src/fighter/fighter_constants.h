// Constants of the fighter-mode units computed at start-up.
#pragma once

namespace fighter {
// sqrt(0.8): bits 0x3f64f92e.
extern const float kSqrtFourFifths;
}  // namespace fighter
