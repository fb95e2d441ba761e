// Objects and constants of the scene-rendering units kept from load to exit:
// constant records, two lists and the three light directions.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/startup_constants.h"
#include "src/core/unit_objects.h"

namespace render {

extern const core::word_pair kRenderRecords[103];
extern constinit core::list_head_a g_render_lists[2];

// (1, -1, -1) and (-1, 1, 1) times one reciprocal-square-root estimate of 3
// refined by a Newton step, w 0; set at start-up.
extern vmk::vec4 kLightDirA;
extern vmk::vec4 kLightDirB;
extern vmk::vec4 kLightDirC;

// e x (3 - 3 x e x e) x 0.5 for the hardware estimate e of 1 / sqrt(3).
float refined_rsqrt3();

}  // namespace render
