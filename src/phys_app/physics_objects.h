// Objects and constants of the physics units kept from load to exit: two
// object lists, the constant records, the contact pairs, the physics-prop
// factory's lock and the physics core's computed constants.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/startup_constants.h"
#include "src/core/unit_objects.h"

namespace phys {

extern constinit core::list_head_a g_physics_lists[2];
extern constinit vmk::critical_section g_prop_factory_lock;

// Records of two 64-bit words, fixed at load.
extern const core::word_pair kPhysicsRecords[42];

// Per record, its first two floats are the contact pair (x, y): pairs 0-19
// and 25 (0.75 x 0.4, 0.5), the others (0.75 x 0.1, 0.3). Set at start-up.
struct contact_record {
    float value[4];
};
inline constexpr vmk::u32 k_contact_pairs = 32;
extern contact_record g_contact_pairs[k_contact_pairs];

// Physics-core constants, computed at start-up with the engine's fast cosine.
struct core_constants {
    vmk::vec4 inv_twenty_degrees;  // splat 1 / 0.34906584
    vmk::vec4 inv_point_eighteen;  // splat 1 / 0.18
    vmk::vec4 gravity_a;
    vmk::u64 after_gravity_a;
    vmk::vec4 gravity_b;
    vmk::vec4 near_one;       // the unit's 0.9995
    vmk::vec4 near_one_copy;  // copied from near_one
    // Cosines in the order of their initialisers: 89.8, 135, 89, 135, 135,
    // 89, 89, 135, 89, 135 degrees (the first is kCos89_8).
    vmk::vec4 cosines[10];
};
extern core_constants g_physics_constants;

}  // namespace phys
