// Character model keys, hostess profiles, character tables and body zones.
#include <gtest/gtest.h>

#include <vector>

#include "src/human/body_zones.h"
#include "src/human/character_tables.h"
#include "src/human/model_keys.h"

namespace {

using vmk::HashedName;

TEST(HumanModelKeys, PlayerModelsAreRekeyed) {
    EXPECT_EQ(human::player_model_key(3), HashedName("c_cm_vaskot"));
    EXPECT_EQ(human::player_model_key(3), HashedName("C_CM_VASKOT"));
    EXPECT_EQ(human::player_model_key(5), HashedName());
    EXPECT_EQ(human::kHostessHairModels[0], HashedName());
    EXPECT_EQ(human::kHostessCostumeModels[11], HashedName("c_bt_cd_hold_08"));
    EXPECT_EQ(human::kHostessCostumeModels[22], HashedName("c_bt_cd_blazer"));
    EXPECT_EQ(human::kHostessCostumeModels[23], HashedName("c_bt_cd_china_mini"));
}

TEST(HumanModelKeys, HostessProfilesChooseTheirModels) {
    HostessProfile& p = g_hostess_profiles[2];
    EXPECT_EQ(p.number, 2u);
    EXPECT_EQ(p.model, HashedName("c_ft_vimmet"));
    EXPECT_EQ(p.costume, 0xff);
    EXPECT_EQ(p.hair, 0);
    EXPECT_EQ(p.further, HashedName());
    EXPECT_EQ(p.HairModel(), nullptr);
    ASSERT_NE(p.BodyModel(), nullptr);
    EXPECT_EQ(*p.BodyModel(), HashedName("c_bt_vimmet"));

    HostessProfile q = {2, HashedName("c_ft_vimmet"), {}};
    q.costume = 19;
    q.hair = 9;
    EXPECT_EQ(*q.BodyModel(), HashedName("c_bt_cd_suit_02"));
    EXPECT_EQ(*q.HairModel(), HashedName("c_ft_ch_long_03"));
    q.costume = 24;  // past the table
    q.hair = 16;
    EXPECT_EQ(q.BodyModel(), nullptr);
    EXPECT_EQ(q.HairModel(), nullptr);

    HostessProfile& last = g_hostess_profiles[7];
    EXPECT_EQ(last.model, HashedName());
    const vmk::u8 choices[] = {0, 3, 19, 0xff};
    for (const vmk::u8 c : choices) {
        last.costume = c;
        last.hair = c;
        EXPECT_EQ(last.BodyModel(), nullptr);
        EXPECT_EQ(last.HairModel(), nullptr);
    }
    last.costume = 0xff;
    last.hair = 0;
}

TEST(HumanTables, LookupsByNameAndKey) {
    EXPECT_EQ(human::crowd_cheer_sets(1).count, 6u);
    EXPECT_EQ(human::crowd_cheer_sets(0).count, 36u);
    EXPECT_EQ(human::crowd_cheer_sets(2).names[35], HashedName("SetM_nml_cheer_stand_yaji"));

    EXPECT_TRUE(human::has_liquid_effect(human::make_prop_param_key("ACYAM7008")));
    EXPECT_TRUE(human::has_liquid_effect(human::make_prop_param_key("acoka0206")));
    EXPECT_FALSE(human::has_liquid_effect(human::make_prop_param_key("ACYAM7009")));
    const human::prop_param_key k = human::make_prop_param_key("ABCDEFGHIJ");
    EXPECT_EQ(k.high, 0x4142434445464748u);
    EXPECT_EQ(k.low, 0x494a000000000000u);

    EXPECT_EQ(human::chara_number_from_text("MELISU"), 4u);
    EXPECT_EQ(human::chara_number_from_text("melisu"), 0u);
    EXPECT_EQ(human::chara_number_from_text("BORQUEN"), 2u);
    EXPECT_EQ(human::chara_number_from_text(nullptr), 0u);
    EXPECT_EQ(human::kFacialBoneNames[34], HashedName("_LIP_TOP"));
}

TEST(HumanTables, HumansStillLinkedAtExitAreUnlinkedNotDestroyed) {
    human::human_list list;
    human::human_node nodes[3];
    int owners[3];
    for (int i = 0; i < 3; ++i) {
        nodes[i].owner = &owners[i];
        list.link(nodes[i]);
    }
    list.unlink(nodes[2]);
    EXPECT_EQ(list.last, &nodes[1]);
    list.teardown();
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.count, 0u);
    for (const human::human_node& n : nodes) {
        EXPECT_EQ(n.prev, nullptr);
        EXPECT_EQ(n.next, nullptr);
    }
    EXPECT_EQ(nodes[0].owner, &owners[0]);
}

TEST(BodyZones, LengthsKeysAndBoneFallback) {
    EXPECT_FLOAT_EQ(human::kBodyZones[1].offset_a.w, 0.24494898f);
    EXPECT_FLOAT_EQ(human::kBodyZones[3].offset_a.w, 0.37749174f);
    EXPECT_FLOAT_EQ(human::kBodyZones[1].offset_b.w, std::sqrt(0.25f * 0.25f + 0.02f));
    for (const auto& pair : {std::pair{1, 2}, std::pair{5, 6}}) {
        const human::BodyZone& l = human::kBodyZones[pair.first];
        const human::BodyZone& r = human::kBodyZones[pair.second];
        EXPECT_EQ(l.offset_a.x, -r.offset_a.x);
        EXPECT_EQ(l.offset_a.y, r.offset_a.y);
        EXPECT_EQ(l.extent_a, r.extent_a);
    }
    EXPECT_EQ(human::kBodyZones[3].torso + human::kBodyZones[4].torso, 2u);
    EXPECT_EQ(human::kFinisherNipopo, HashedName("h11055_nipopo"));
    EXPECT_EQ(human::g_zone_matrix, vmk::mat4::identity());

    struct skeleton {
        std::vector<HashedName> bones;
        static vmk::s32 find(void* c, const HashedName& n) {
            const auto* s = static_cast<skeleton*>(c);
            for (vmk::u32 i = 0; i < s->bones.size(); ++i) {
                if (s->bones[i] == n) {
                    return static_cast<vmk::s32>(i);
                }
            }
            return -1;
        }
    } model{{HashedName("elbow_l_sup"), HashedName("face"), HashedName("ude2_l_n")}};
    vmk::s32 out[human::k_body_zones];
    human::resolve_body_zones(skeleton::find, &model, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);   // bone_a wins over bone_b
    EXPECT_EQ(out[2], -1);  // neither
    model.bones.erase(model.bones.begin() + 2);
    human::resolve_body_zones(skeleton::find, &model, out);
    EXPECT_EQ(out[1], 0);  // the fallback
}

}  // namespace
