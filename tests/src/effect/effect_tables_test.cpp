// The effect and lighting tables, the computed directions and the static
// chain nodes of the effect units.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/effect/effect_tables.h"

namespace {

using vmk::HashedName;

// A model's bones: the number of a name is its position.
struct fake_model {
    std::vector<HashedName> bones;
    int lookups = 0;
    static vmk::s32 find(void* context, const HashedName& name) {
        auto* m = static_cast<fake_model*>(context);
        ++m->lookups;
        for (vmk::u32 i = 0; i < m->bones.size(); ++i) {
            if (m->bones[i] == name) {
                return static_cast<vmk::s32>(i);
            }
        }
        return -1;
    }
};

TEST(EffectTables, BoneTablesResolveAgainstAModel) {
    fake_model model;
    for (const HashedName& name : effect::kAuraBoneNames) {
        if (!(name == HashedName("KOU_L")) && !(name == HashedName("NUM"))) {
            model.bones.push_back(name);
        }
    }
    vmk::s16 aura[effect::k_aura_bones];
    effect::resolve_aura_bones(fake_model::find, &model, aura);
    for (vmk::u32 i = 0; i < 37; ++i) {
        EXPECT_EQ(aura[i], static_cast<vmk::s16>(i)) << i;
    }
    EXPECT_EQ(aura[37], -1);  // KOU_L
    EXPECT_EQ(aura[38], -1);  // NUM

    model.bones = {HashedName("kubi_n"), HashedName("ASI2_R_N")};
    model.lookups = 0;
    vmk::s32 screen[effect::k_screen_effect_bones];
    effect::resolve_screen_effect_bones(0, fake_model::find, &model, screen);
    EXPECT_EQ(model.lookups, 0);
    for (const vmk::s32 s : screen) {
        EXPECT_EQ(s, -1);
    }
    effect::resolve_screen_effect_bones(0x21, fake_model::find, &model, screen);
    EXPECT_EQ(model.lookups, 2);
    EXPECT_EQ(screen[0], 1);
    EXPECT_EQ(screen[5], 0);
    EXPECT_EQ(screen[1], -1);

    vmk::s32 trail[effect::k_trail_texture_pairs][2];
    model.bones = {HashedName("x"), HashedName("000_TRC_E")};
    effect::resolve_trail_textures(fake_model::find, &model, 100, 200, trail);
    for (const auto& pair : trail) {
        EXPECT_EQ(pair[0], 100);
        EXPECT_EQ(pair[1], 1);
    }
}

TEST(EffectTables, SelectionRules) {
    effect::overlay_placement p{9, 9, 9, 9};
    EXPECT_FALSE(effect::title_card_placement(1, HashedName("2dpellid"), 960, 540, &p));
    EXPECT_EQ(p.width, 9.0f);
    EXPECT_FALSE(effect::title_card_placement(3, HashedName("2dother"), 960, 540, &p));
    ASSERT_TRUE(effect::title_card_placement(3, HashedName("C3010_TELOP"), 960, 540, &p));
    EXPECT_FLOAT_EQ(p.centre_x, 0.75f);
    EXPECT_FLOAT_EQ(p.centre_y, 0.5f);
    EXPECT_FLOAT_EQ(p.width, 960 * 0.53333336f);
    EXPECT_FLOAT_EQ(p.height, 540 * 0.7111111f);

    const vmk::s32 types[] = {2, 4, 5, 6, 0, 3, 7};
    const vmk::u32 presets[] = {0, 2, 3, 4, 1, 1, 1};
    for (vmk::u32 i = 0; i < 7; ++i) {
        EXPECT_EQ(effect::prop_highlight_preset(types[i]), presets[i]) << types[i];
    }
    EXPECT_EQ(effect::kHighlightPresets[4].count, 15);
    EXPECT_EQ(effect::kHighlightPresets[5].tail[0], 1.0f);

    // Selector 5 at every time of day, 1 only at 1.
    for (vmk::s32 t = 0; t < 4; ++t) {
        EXPECT_TRUE(effect::sea_texture_used(effect::kSeaTextures[3], t));
        EXPECT_EQ(effect::sea_texture_used(effect::kSeaTextures[0], t), t == 1);
    }
    const vmk::s32 times[] = {0, 1, 2, 3, -1};
    const vmk::u32 sets[] = {2, 0, 1, 0, 0};
    for (vmk::u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(effect::irradiance_set_for(times[i]), sets[i]) << times[i];
    }
}

TEST(EffectTables, IrradianceMatricesAreSymmetric) {
    for (const effect::irradiance_set& set : effect::kStageIrradiance) {
        for (const vmk::mat4& m : set.channel) {
            EXPECT_EQ(m.row[1].y, -m.row[0].x);
            const float* e = &m.row[0].x;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    EXPECT_EQ(e[r * 4 + c], e[c * 4 + r]);
                }
            }
        }
    }
    EXPECT_EQ(effect::kStageIrradiance[1].channel[2].row[3].w, 0.054006f);
    EXPECT_EQ(effect::kStageIrradiance[2].channel[0].row[1].z, 5.1e-05f);
    for (const float f : effect::kEffectDefaultParameters.value) {
        ASSERT_EQ(f, 1.0f);
    }
    EXPECT_EQ(effect::g_draw_overrides[0].colour, (vmk::vec4{1, 1, 1, 1}));
    EXPECT_EQ(effect::g_draw_overrides[11].value, (vmk::vec4{}));
}

TEST(EffectTables, DiagonalsTurnClockwiseFromTheUpperRight) {
    const float h = std::sqrt(0.5f);
    const float expected[4][2] = {{h, h}, {h, -h}, {-h, -h}, {-h, h}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(effect::g_diagonal_directions[i].x, expected[i][0], 1e-4) << i;
        EXPECT_NEAR(effect::g_diagonal_directions[i].y, expected[i][1], 1e-4) << i;
        EXPECT_EQ(effect::g_diagonal_directions[i].z, 0.0f);
    }
}

}  // namespace
