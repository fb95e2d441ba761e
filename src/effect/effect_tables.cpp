#include "src/effect/effect_tables.h"

#include <numbers>

#include "engine/core/fast_math.h"

namespace effect {

constinit const HashedName kAuraBoneNames[k_aura_bones] = {
    HashedName{"FACE"},        HashedName{"_EYEBROW_R"}, HashedName{"_EYEBROW_L"},
    HashedName{"_EYELID_R"},   HashedName{"_EYELID_L"},  HashedName{"_EYE_R"},
    HashedName{"_EYE_L"},      HashedName{"_LIP_TOP"},   HashedName{"_LIP_SIDE_R"},
    HashedName{"_LIP_SIDE_L"}, HashedName{"_LIP_BTM"},   HashedName{"_JAW"},
    HashedName{"MUNE_N"},      HashedName{"KOSI_N"},     HashedName{"KUBI_N"},
    HashedName{"KETU_N"},      HashedName{"ASI1_R_N"},   HashedName{"ASI1_L_N"},
    HashedName{"ASI2_L_N"},    HashedName{"KATA_R_N"},   HashedName{"UDE1_R_N"},
    HashedName{"UDE2_R_N"},    HashedName{"UDE3_R_N"},   HashedName{"UDE3_R2_N"},
    HashedName{"UDE1_R2_N"},   HashedName{"ASI3_L_N"},   HashedName{"ASI4_L_N"},
    HashedName{"KATA_L_N"},    HashedName{"UDE1_L_N"},   HashedName{"UDE2_L_N"},
    HashedName{"UDE3_L_N"},    HashedName{"UDE3_L2_N"},  HashedName{"UDE1_L2_N"},
    HashedName{"ASI2_R_N"},    HashedName{"ASI3_R_N"},   HashedName{"ASI4_R_N"},
    HashedName{"KOU_R"},       HashedName{"KOU_L"},      HashedName{"NUM"},
};

constinit const HashedName kScreenEffectBoneNames[k_screen_effect_bones] = {
    HashedName{"asi2_r_n"}, HashedName{"asi4_r_n"}, HashedName{"asi2_l_n"}, HashedName{"asi4_l_n"},
    HashedName{"kosi_n"},   HashedName{"kubi_n"},   HashedName{"ude1_r_n"}, HashedName{"ude2_r_n"},
    HashedName{"ude3_r_n"}, HashedName{"ude1_l_n"}, HashedName{"ude2_l_n"}, HashedName{"ude3_l_n"},
};

constinit const HashedName kTitleCardNames[k_title_cards] = {
    HashedName{"2d30"},     HashedName{"2d31"},       HashedName{"2dabashiri"},
    HashedName{"2dpellid"}, HashedName{"2dpellid02"}, HashedName{"2dlobrin"},
    HashedName{"2dyoku"},   HashedName{"2dyokuasa"},  HashedName{"c3010_telop"},
};

void resolve_aura_bones(name_lookup find, void* context, vmk::s16 out[k_aura_bones]) {
    for (vmk::u32 i = 0; i < k_aura_bones; ++i) {
        const vmk::s32 bone = find != nullptr ? find(context, kAuraBoneNames[i]) : -1;
        out[i] = bone < -1 || bone > 0x7fff ? vmk::s16{-1} : static_cast<vmk::s16>(bone);
    }
}

void resolve_screen_effect_bones(vmk::u32 mask, name_lookup find, void* context,
                                 vmk::s32 out[k_screen_effect_bones]) {
    for (vmk::u32 i = 0; i < k_screen_effect_bones; ++i) {
        out[i] = (mask >> i & 1u) != 0 && find != nullptr ? find(context, kScreenEffectBoneNames[i])
                                                          : -1;
    }
}

bool title_card_placement(vmk::s32 language, const HashedName& texture, float w, float h,
                          overlay_placement* out) {
    if (language != k_language_english || out == nullptr) {
        return false;
    }
    for (const HashedName& name : kTitleCardNames) {
        if (name == texture) {
            *out = {(1920.0f - w * 0.5f) / 1920.0f, h / 1080.0f, w * 0.53333336f, h * 0.7111111f};
            return true;
        }
    }
    return false;
}

constinit const highlight_preset kHighlightPresets[k_highlight_presets] = {
    {0,
     60,
     0.5f,
     0,
     {0.13f, 0.13f, 0.13f, 0.02f, 0.3f, 1, 0.3f, 0.3f, 0.5f, 0, 0, 0, 0, 0, 0, 0},
     {0.2f, 2.5f}},
    {0,
     60,
     0.5f,
     0,
     {0.13f, 0.13f, 0.13f, 0.02f, 0.3f, 1, 0.3f, 0.3f, 0.5f, 0, 0, 0, 0, 0, 0, 0},
     {0.2f, 2.5f}},
    {0,
     30,
     0.0f,
     0,
     {0.4f, 0.4f, 0.4f, 0, 1, 0, 0.9f, 0.9f, 0.9f, 0, 1, 0.5f, 0.3f, 0.3f, 0.3f, 0},
     {2.0f, 0.8f}},
    {0, 25, 0.0f, 0, {0.4f, 0.4f, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0.5f, 0.3f, 0.3f, 0, 0}, {2.0f, 0.8f}},
    {0, 15, 0.0f, 0, {0.5f, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0.5f, 0.3f, 0, 0, 0}, {2.0f, 0.8f}},
    {0,
     30,
     0.0f,
     0,
     {0.4f, 0.4f, 0.4f, 0, 1, 0, 0.9f, 0.9f, 0.9f, 0, 1, 0.5f, 0.3f, 0.3f, 0.3f, 0},
     {1.0f, 0.8f}},
};

vmk::u32 prop_highlight_preset(vmk::s32 type) {
    switch (type) {
        case 2:
            return 0;
        case 4:
            return 2;
        case 5:
            return 3;
        case 6:
            return 4;
        default:
            return 1;
    }
}

namespace {

constexpr draw_override k_override_zero{};
}  // namespace

constinit draw_override g_draw_overrides[k_draw_overrides] = {
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
    k_override_zero,
};

constinit const sea_texture_record kSeaTextures[k_sea_textures] = {
    {1, HashedName{"sea_cube_d_always"}}, {2, HashedName{"sea_cube_e_always"}},
    {0, HashedName{"sea_cube_n_always"}}, {5, HashedName{"sea_cube_always"}},
    {5, HashedName{"sea_cube_d_always"}}, {5, HashedName{"sea_cube_e_always"}},
    {5, HashedName{"sea_cube_n_always"}},
};

bool sea_texture_used(const sea_texture_record& record, vmk::s32 time_of_day) {
    return record.selector == k_any_time_of_day || record.selector == time_of_day;
}

constinit const HashedName kTrailBones[2] = {HashedName{"buki_r_n"}, HashedName{"buki_l_n"}};

namespace {
constexpr HashedName k_trail_first{"000_trc_n"};
constexpr HashedName k_trail_second{"000_trc_e"};
}  // namespace

constinit const HashedName kTrailTextures[k_trail_texture_pairs][2] = {
    {k_trail_first, k_trail_second}, {k_trail_first, k_trail_second},
    {k_trail_first, k_trail_second}, {k_trail_first, k_trail_second},
    {k_trail_first, k_trail_second}, {k_trail_first, k_trail_second},
    {k_trail_first, k_trail_second}, {k_trail_first, k_trail_second},
    {k_trail_first, k_trail_second}, {k_trail_first, k_trail_second},
};

void resolve_trail_textures(name_lookup find, void* context, vmk::s32 fallback_first,
                            vmk::s32 fallback_second, vmk::s32 out[k_trail_texture_pairs][2]) {
    for (vmk::u32 i = 0; i < k_trail_texture_pairs; ++i) {
        const vmk::s32 fallback[2] = {fallback_first, fallback_second};
        for (vmk::u32 j = 0; j < 2; ++j) {
            const vmk::s32 handle = find != nullptr ? find(context, kTrailTextures[i][j]) : -1;
            out[i][j] = handle < 0 ? fallback[j] : handle;
        }
    }
}

constinit const vmk::vec4 kStageShadingDefaults[4] = {
    {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}};

namespace {
// From the unique elements m00, m01, m02, m03, m12, m13, m22, m23, m33; m11 = -m00.
constexpr vmk::mat4 irradiance(float m00, float m01, float m02, float m03, float m12, float m13,
                               float m22, float m23, float m33) {
    return {
        {{m00, m01, m02, m03}, {m01, -m00, m12, m13}, {m02, m12, m22, m23}, {m03, m13, m23, m33}}};
}
}  // namespace

constinit const irradiance_set kStageIrradiance[k_irradiance_sets] = {
    {{irradiance(-0.005608f, 0.000382f, -0.00021f, 0.00192f, -6e-05f, 0.004593f, -0.006372f,
                 -0.000912f, 0.097184f),
      irradiance(-0.005728f, 0.000379f, -0.000224f, 0.001954f, -4e-05f, 0.004521f, -0.006469f,
                 -0.000945f, 0.099946f),
      irradiance(-0.005766f, 0.000347f, -0.000265f, 0.00206f, -4.6e-05f, 0.00435f, -0.006512f,
                 -0.00104f, 0.104428f)}},
    {{irradiance(0.000593f, -0.001163f, 0.001072f, 0.002676f, -0.001112f, -0.004522f, 0.000771f,
                 0.001743f, 0.072331f),
      irradiance(0.000623f, -0.000899f, 0.000921f, 0.001776f, -0.000962f, -0.00413f, 0.000609f,
                 0.001442f, 0.065599f),
      irradiance(0.00069f, -0.000353f, 0.000626f, 0.000133f, -0.000655f, -0.00335f, 0.000373f,
                 0.000893f, 0.054006f)}},
    {{irradiance(0.000545f, -0.00017f, -0.000619f, -8e-05f, 5.1e-05f, -0.001719f, 0.000682f,
                 -0.000128f, 0.03204f),
      irradiance(0.000646f, -3.7e-05f, -0.000637f, -0.000494f, -0.000132f, -0.001619f, 0.000638f,
                 0.000292f, 0.030109f),
      irradiance(0.000673f, 7.2e-05f, -0.000635f, -0.000838f, -0.000315f, -0.001523f, 0.00049f,
                 0.000696f, 0.028908f)}},
};

vmk::u32 irradiance_set_for(vmk::s32 time_of_day) {
    return time_of_day == 0 ? 2u : (time_of_day == 2 ? 1u : 0u);
}

constinit const sea_parameters kSeaParameters[3] = {
    {0xff825f5fu, 30.0f, 0xffffce39u, 0, {0.07f, 0.24f, 2.5f, 0}, 2.0f, {0, 0, 0}},
    {0xffb4dcffu, 7.0f, 0xffffce39u, 0, {0.07f, 0.24f, 1.2f, 0}, 2.0f, {0, 0, 0}},
    {0xffb4dcffu, 30.0f, 0xffffce39u, 0, {0.07f, 0.24f, 5.0f, 0}, 2.0f, {0, 0, 0}},
};

vmk::vec4 turn_about_z(const vmk::vec4& v, float angle) {
    float s = 0.0f;
    float c = 1.0f;
    vmk::fast_sincosf(&s, &c, angle);
    return {v.x * c - v.y * s, v.x * s + v.y * c, v.z, v.w};
}

vmk::vec4 g_diagonal_directions[4];

namespace {
const bool g_diagonals_set = [] {
    constexpr float k_quarter = std::numbers::pi_v<float> / 4.0f;
    g_diagonal_directions[0] = turn_about_z({0, 1, 0, 0}, -k_quarter);
    for (vmk::u32 i = 1; i < 4; ++i) {
        g_diagonal_directions[i] = turn_about_z(g_diagonal_directions[i - 1], -2.0f * k_quarter);
    }
    return true;
}();
}  // namespace

constinit effect_nodes g_effect_nodes;

namespace {
// Each node detaches itself at exit; the effect objects are not destroyed.
const bool g_nodes_registered = [] {
    effect_nodes& n = g_effect_nodes;
    bool ok = core::register_teardown(n.aura);
    ok = core::register_teardown(n.cloud) && ok;
    ok = core::register_teardown(n.grid_mesh) && ok;
    ok = core::register_teardown(n.disco_ball) && ok;
    ok = core::register_teardown(n.screen_effect) && ok;
    ok = core::register_teardown(n.sea) && ok;
    ok = core::register_teardown(n.sea_refs) && ok;
    ok = core::register_teardown(n.trail) && ok;
    ok = core::register_teardown(n.particles) && ok;
    ok = core::register_teardown(n.water_map) && ok;
    return ok;
}();
}  // namespace

}  // namespace effect
