#include "src/human/body_zones.h"

#include <cmath>

#include "src/core/startup_globals.h"

namespace human {

namespace {

constexpr BodyZone zone(const char* a, const char* b, vmk::vec4 offset_a, vmk::vec4 extent_a,
                        vmk::vec4 offset_b, vmk::vec4 extent_b, vmk::u32 torso) {
    return {HashedName{a}, HashedName{b}, offset_a, extent_a, offset_b, extent_b, torso};
}

// The offsets' w is filled in at start-up.
constinit BodyZone g_zones[k_body_zones] = {
    zone("face", "face", {0, 0.0625f, 0, 0}, {0.125f, 0.175f, 0.15f, 0}, {0, 0.0625f, 0, 0},
         {0.3f, 0.175f, 0.3f, 0}, 0),
    zone("ude2_l_n", "elbow_l_sup", {0.34f, 0, 0.02f, 0}, {0.2f, 0.1f, 0.1f, 0}, {0.1f, 0, 0, 0},
         {0.25f, 0.1f, 0.1f, 0}, 0),
    zone("ude2_r_n", "elbow_r_sup", {-0.34f, 0, 0.02f, 0}, {0.2f, 0.1f, 0.1f, 0}, {-0.1f, 0, 0, 0},
         {0.25f, 0.1f, 0.1f, 0}, 0),
    zone("kosi_n", "kosi_n", {0, 0, 0, 0}, {0.25f, 0.2f, 0.2f, 0}, {0, 0, 0, 0},
         {0.25f, 0.2f, 0.2f, 0}, 1),
    zone("mune_n", "mune_n", {0, 0.15f, -0.01f, 0}, {0.25f, 0.25f, 0.2f, 0}, {0, 0.05f, -0.01f, 0},
         {0.25f, 0.25f, 0.2f, 0}, 1),
    zone("ude1_l_n", "ude1_l_n", {0.2f, 0, 0.02f, 0}, {0.25f, 0.1f, 0.1f, 0}, {0.025f, 0, 0, 0},
         {0.25f, 0.1f, 0.1f, 0}, 0),
    zone("ude1_r_n", "ude1_r_n", {-0.2f, 0, 0.02f, 0}, {0.25f, 0.1f, 0.1f, 0}, {-0.025f, 0, 0, 0},
         {0.25f, 0.1f, 0.1f, 0}, 0),
    zone("asi1_l_n", "asi1_l_n", {0, -0.25f, 0, 0}, {0.175f, 0.25f, 0.175f, 0}, {0, -0.15f, 0, 0},
         {0.175f, 0.25f, 0.175f, 0}, 0),
    zone("asi1_r_n", "asi1_r_n", {0, -0.25f, 0, 0}, {0.175f, 0.25f, 0.175f, 0}, {0, -0.15f, 0, 0},
         {0.175f, 0.25f, 0.175f, 0}, 0),
    zone("asi2_l_n", "asi2_l_sup", {0, -0.3f, 0.065f, 0}, {0.175f, 0.3f, 0.23f, 0},
         {0, -0.175f, 0.025f, 0}, {0.175f, 0.25f, 0.175f, 0}, 0),
    zone("asi2_r_n", "asi2_r_sup", {0, -0.3f, 0.065f, 0}, {0.175f, 0.3f, 0.23f, 0},
         {0, -0.175f, 0.025f, 0}, {0.175f, 0.25f, 0.175f, 0}, 0),
};

float length3(const vmk::vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

const bool g_lengths_set = [] {
    for (BodyZone& z : g_zones) {
        z.offset_a.w = length3(z.extent_a);
        z.offset_b.w = length3(z.extent_b);
    }
    return true;
}();

}  // namespace

const BodyZone (&kBodyZones)[k_body_zones] = g_zones;

void resolve_body_zones(bone_lookup find, void* context, vmk::s32 out[k_body_zones]) {
    for (vmk::u32 i = 0; i < k_body_zones; ++i) {
        vmk::s32 bone = -1;
        if (find != nullptr) {
            bone = find(context, g_zones[i].bone_a);
            if (bone < 0) {
                bone = find(context, g_zones[i].bone_b);
            }
        }
        out[i] = bone < 0 ? -1 : bone;
    }
}

constinit vmk::mat4 g_zone_matrix = kIdentityMatrix;
constinit vmk::u8 g_zone_scratch[128] = {};

}  // namespace human
