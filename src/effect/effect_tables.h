// Tables the character, screen and environment effects and the stage lighting
// find ready when they first run: bone names they resolve against a model,
// the entity highlight presets, texture names of the sea, trail and title-card
// overlays, default parameter blocks, the stage lighting's default shading and
// irradiance matrices, the effect units' constant vectors, and the static
// chain nodes through which each effect unit links its live objects.
//
// Name tables are constant; the computed directions are set by an initialiser
// that only computes; the chain nodes detach themselves at exit. Main thread.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/unit_objects.h"

namespace effect {

using vmk::HashedName;

// Finds a bone (or texture) by name key: its number, or -1 when absent.
using name_lookup = vmk::s32 (*)(void* context, const HashedName& name);

// ---- bone names -------------------------------------------------------------------

inline constexpr vmk::u32 k_aura_bones = 39;
extern const HashedName kAuraBoneNames[k_aura_bones];
// Every aura bone looked up (16-bit bone number, -1 where the model lacks it).
void resolve_aura_bones(name_lookup find, void* context, vmk::s16 out[k_aura_bones]);

inline constexpr vmk::u32 k_screen_effect_bones = 12;
extern const HashedName kScreenEffectBoneNames[k_screen_effect_bones];
// Entry i is looked up only when bit i of `mask` is set; -1 otherwise.
void resolve_screen_effect_bones(vmk::u32 mask, name_lookup find, void* context,
                                 vmk::s32 out[k_screen_effect_bones]);

// ---- title-card overlays ------------------------------------------------------------

inline constexpr vmk::u32 k_title_cards = 9;
extern const HashedName kTitleCardNames[k_title_cards];
inline constexpr vmk::s32 k_language_english = 3;

struct overlay_placement {
    float centre_x, centre_y;  // fractions of the screen
    float width, height;       // the filter's size units
};
// In English, a title-card texture of width w and height h is placed from its
// own size: true and `out` set; false (out untouched) otherwise.
bool title_card_placement(vmk::s32 language, const HashedName& texture, float w, float h,
                          overlay_placement* out);

// ---- entity highlight ------------------------------------------------------------------

struct highlight_preset {
    vmk::s32 reserved0 = 0;
    vmk::s32 count = 0;
    float level = 0.0f;
    vmk::s32 reserved1 = 0;
    float values[16] = {};
    float tail[2] = {};
};
inline constexpr vmk::u32 k_highlight_presets = 6;
extern const highlight_preset kHighlightPresets[k_highlight_presets];
inline constexpr vmk::u32 k_fighter_highlight_preset = 2;
// The preset of a physics prop's highlight type: 2 -> 0, 4 -> 2, 5 -> 3,
// 6 -> 4, any other -> 1.
vmk::u32 prop_highlight_preset(vmk::s32 type);

// ---- parameter blocks and draw overrides ------------------------------------------

// 112 floats of 1.0 (28 vectors): the block of an effect object that has
// none of its own.
struct parameter_block {
    float value[112];
};
constexpr parameter_block make_default_parameters() {
    parameter_block b{};
    for (float& f : b.value) {
        f = 1.0f;
    }
    return b;
}
inline constexpr parameter_block kEffectDefaultParameters = make_default_parameters();

struct draw_override {
    vmk::vec4 flags;  // first word: a 32-bit enable flag
    vmk::vec4 colour;
    vmk::vec4 value;  // first word read by the draw passes
};
inline constexpr vmk::u32 k_draw_overrides = 12;
extern constinit draw_override g_draw_overrides[k_draw_overrides];

// ---- sea and trail ---------------------------------------------------------------------

struct sea_texture_record {
    vmk::s32 selector;  // time of day, 5 = any
    HashedName texture;
};
inline constexpr vmk::u32 k_sea_textures = 7;
inline constexpr vmk::s32 k_any_time_of_day = 5;
extern const sea_texture_record kSeaTextures[k_sea_textures];
bool sea_texture_used(const sea_texture_record& record, vmk::s32 time_of_day);

extern const HashedName kTrailBones[2];  // right, then left
inline constexpr vmk::u32 k_trail_texture_pairs = 10;
extern const HashedName kTrailTextures[k_trail_texture_pairs][2];
// Resolves every pair into texture handles; a name not found takes the
// fallback of its place in the pair.
void resolve_trail_textures(name_lookup find, void* context, vmk::s32 fallback_first,
                            vmk::s32 fallback_second, vmk::s32 out[k_trail_texture_pairs][2]);

// ---- stage lighting --------------------------------------------------------------------

extern const vmk::vec4 kStageShadingDefaults[4];

// Irradiance matrices: per set, one symmetric 4x4 matrix per colour channel.
struct irradiance_set {
    vmk::mat4 channel[3];  // red, green, blue
};
inline constexpr vmk::u32 k_irradiance_sets = 3;
extern const irradiance_set kStageIrradiance[k_irradiance_sets];
// Time of day 0 selects set 2, 2 selects set 1, anything else set 0.
vmk::u32 irradiance_set_for(vmk::s32 time_of_day);

// ---- unit constants ----------------------------------------------------------------------

inline constexpr vmk::vec4 kEffectObjectAxis{0, 0, 1, 1};
inline constexpr vmk::vec4 kDiscoBallColours[2] = {{1, 1, 1, 0}, {1, 1, 1, 0}};
inline constexpr vmk::vec4 kScreenEffectConstants[3] = {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
inline constexpr vmk::vec4 kScreenFilterZero{0, 0, 0, 0};

struct sea_parameters {
    vmk::u32 colour_a;
    float range;
    vmk::u32 colour_b;
    vmk::u32 reserved;
    vmk::vec4 vector;
    float scale;
    vmk::u32 zero[3];
};
extern const sea_parameters kSeaParameters[3];

inline constexpr vmk::vec4 kPacketCorners[6] = {{1, 1, 0, 0},  {1, 1, 0, 0},   {-1, 1, 0, 0},
                                                {1, -1, 0, 0}, {-1, -1, 0, 0}, {-1, -1, 0, 0}};
inline constexpr vmk::vec4 kGroundCorners[6] = {{1, 0, 1, 0},  {1, 0, 1, 0},   {-1, 0, 1, 0},
                                                {1, 0, -1, 0}, {-1, 0, -1, 0}, {-1, 0, -1, 0}};
inline constexpr vmk::vec4 kEnvironmentPass[2] = {{0.4f, 0.5f, 0.6f, 0}, {0.04f, 0.05f, 0.06f, 0}};

// (0, 1) turned by -pi/4, then three more turns by -pi/2 each, with the
// engine's fast sine and cosine.
extern vmk::vec4 g_diagonal_directions[4];
// One turn of (x, y) by `angle`: (x C - y S, x S + y C).
vmk::vec4 turn_about_z(const vmk::vec4& v, float angle);

// ---- static chain nodes ---------------------------------------------------------------

struct effect_nodes {
    core::chain_link aura;
    core::tracked_ref cloud;
    core::tracked_ref grid_mesh[2];
    core::chain_link disco_ball;
    core::chain_link screen_effect[4];
    core::chain_link sea;
    core::tracked_ref sea_refs[2];
    core::tracked_ref trail;
    core::chain_link particles;
    core::tracked_ref water_map;
};
extern constinit effect_nodes g_effect_nodes;

}  // namespace effect
