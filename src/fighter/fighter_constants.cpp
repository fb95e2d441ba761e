#include "src/fighter/fighter_constants.h"

#include <cmath>

namespace fighter {
const float kSqrtFourFifths = std::sqrt(0.8f);
}  // namespace fighter
