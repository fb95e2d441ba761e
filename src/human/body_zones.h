// Name keys of the fighter, finishing-move, physics-prop and character units,
// and the body zones: boxes attached to the bones of a character model, which
// the character code places on a model and tests against.
//
// Keys are constant; the zone table is complete once its lengths are computed
// at start-up and read-only from then on. The zone matrix and scratch block
// change at run time (main thread).
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace human {

using vmk::HashedName;

inline constexpr HashedName kSnowmobileNode{"snowmobile"};
inline constexpr HashedName kFinisherAvalanche{"a10780_nadare"};
inline constexpr HashedName kFinisherSnowman{"h11050_yukidaruma"};
inline constexpr HashedName kFinisherNipopo{"H11055_nipopo"};
inline constexpr HashedName kBreastBones[4] = {HashedName{"breast1_r_n"}, HashedName{"breast1_l_n"},
                                               HashedName{"breast2_r_n"},
                                               HashedName{"breast2_l_n"}};
inline constexpr HashedName kTalkEmotionModule{"HumanTalkEmotion"};
inline constexpr HashedName kFurParts[5] = {HashedName{"fur_body"}, HashedName{"fur_l_arm"},
                                            HashedName{"fur_r_arm"}, HashedName{"fur_l_leg"},
                                            HashedName{"fur_r_leg"}};
inline constexpr HashedName kFurSizeTags[3] = {HashedName{"[l]"}, HashedName{"[m]"},
                                               HashedName{"[s]"}};

struct BodyZone {
    HashedName bone_a;
    HashedName bone_b;   // used when the model has no bone_a
    vmk::vec4 offset_a;  // w: the length of extent_a
    vmk::vec4 extent_a;  // half-sizes, w 0
    vmk::vec4 offset_b;  // w: the length of extent_b
    vmk::vec4 extent_b;
    vmk::u32 torso;  // 1 for "kosi_n" and "mune_n"
};

inline constexpr vmk::u32 k_body_zones = 11;
extern const BodyZone (&kBodyZones)[k_body_zones];

// Per zone: the bone number of bone_a, else of bone_b, else -1.
using bone_lookup = vmk::s32 (*)(void* context, const HashedName& name);
void resolve_body_zones(bone_lookup find, void* context, vmk::s32 out[k_body_zones]);

// The identity until the character code writes it.
extern constinit vmk::mat4 g_zone_matrix;
extern constinit vmk::u8 g_zone_scratch[128];

}  // namespace human
