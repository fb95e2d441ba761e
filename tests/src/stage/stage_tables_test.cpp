// The stage-part kind table, the stage-part list and the place tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/sequence/chara_names.h"
#include "src/sound/sound_service.h"
#include "src/stage/place_tables.h"
#include "src/stage/stage_parts.h"
#include "src/string_tbl/bound_strings.h"

namespace {

using vmk::HashedName;

TEST(StagePartKinds, WholeKeysDecideTheKind) {
    struct row {
        const char* name;
        vmk::u32 kind;
    };
    const row rows[] = {
        {"AutoDoor", 0},   {"autodoor", 0},   {"AUTODOOR", 0},  {"Door", 25},
        {"Car", 22},       {"CarDriver", 23}, {"CarLight", 24}, {"Ca", 25},
        {"CarLights", 25}, {"grabo", 12},     {"", 25},
    };
    for (const row& r : rows) {
        EXPECT_EQ(CStageParts::KindFromName(HashedName(r.name)), r.kind) << r.name;
    }
    // Names are cut to 30 bytes in the key.
    const std::string long_a = std::string(30, 'x') + "A";
    const std::string long_b = std::string(30, 'x') + "B";
    EXPECT_EQ(HashedName(long_a.c_str()), HashedName(long_b.c_str()));
}

TEST(StagePartKinds, ListHoldsAtMost256PartsAndClosesGaps) {
    auto part = [](std::uintptr_t n) { return reinterpret_cast<CStagePart*>(n * 16); };
    ASSERT_EQ(CStageParts::Count(), 0u);
    for (std::uintptr_t i = 1; i <= 256; ++i) {
        ASSERT_TRUE(CStageParts::Append(part(i)));
    }
    EXPECT_FALSE(CStageParts::Append(part(257)));
    EXPECT_FALSE(CStageParts::Append(nullptr));
    EXPECT_EQ(CStageParts::Count(), 256u);
    EXPECT_TRUE(CStageParts::Remove(part(2)));
    EXPECT_FALSE(CStageParts::Remove(part(2)));
    EXPECT_EQ(CStageParts::At(1), part(3));
    EXPECT_EQ(CStageParts::At(254), part(256));
    EXPECT_EQ(CStageParts::At(255), nullptr);
    stage::g_stage_part_list.teardown();
    EXPECT_EQ(CStageParts::Count(), 0u);
    EXPECT_EQ(stage::g_stage_part_list.data, stage::g_stage_part_list.storage);
}

TEST(StagePartKinds, FreePartsAreKeptInTheirArea) {
    const vmk::vec4 a = stage::keep_in_area({0.0f, 5.0f, 7.0f, 1.0f}, false);
    EXPECT_FLOAT_EQ(a.x, 1.9f - 1.43f);
    EXPECT_FLOAT_EQ(a.y, 0.94f + 1.11f);
    EXPECT_EQ(a.z, 7.0f);
    const vmk::vec4 b = stage::keep_in_area({9.0f, 0.0f, 0.0f, 0.0f}, true);
    EXPECT_FLOAT_EQ(b.x, 1.75f + 4.71f);
    EXPECT_FLOAT_EQ(b.y, 0.94f);
    const vmk::vec4 inside{2.0f, 1.0f, 0.0f, 0.0f};
    EXPECT_EQ(stage::keep_in_area(inside, false), inside);
}

TEST(StagePartKinds, SharedSoundIsStoppedOnceAndCleared) {
    struct fake_sound final : snd::service {
        std::vector<vmk::u32> stopped;
        void se_stop(vmk::u32 handle) override { stopped.push_back(handle); }
    } sound;
    snd::install_seam(&sound);
    stage::g_stage_part_se_handle = 0x1234;
    stage::stop_shared_sound();
    stage::stop_shared_sound();
    snd::install_seam(nullptr);
    EXPECT_EQ(sound.stopped, std::vector<vmk::u32>{0x1234});
    EXPECT_EQ(stage::g_stage_part_se_handle, 0u);
}

TEST(PlaceTables, NamesFollowTheirBindersAndScalesAreFound) {
    EXPECT_STREQ(stage::place_name(HashedName("st_pellid_cusbuki")), "ワークスヴェロ");
    EXPECT_STREQ(stage::place_name(HashedName("ST_Nagoya_Banya")), "名古屋名物　番屋");
    EXPECT_EQ(stage::place_name(HashedName("st_pellid_bar")), nullptr);
    float scale = -1.0f;
    EXPECT_TRUE(stage::place_entrance_scale(HashedName("st_pellid_cusbuki"), &scale));
    EXPECT_EQ(scale, 3.0f);
    EXPECT_TRUE(stage::place_entrance_scale(HashedName("st_pellid_sushi"), &scale));
    EXPECT_EQ(scale, 1.0f);
    scale = -1.0f;
    EXPECT_FALSE(stage::place_entrance_scale(HashedName("st_pellid_hills"), &scale));
    EXPECT_EQ(scale, -1.0f);

    // Rows 0, 1, 7 and 20 share one binder: a new language reaches all four.
    string_tbl::bind(
        [](void*, string_tbl::text_id id) -> const char* {
            return id == string_tbl::k_text_place_0 ? "Works Velo" : nullptr;
        },
        nullptr);
    for (const char* key :
         {"st_pellid_cusbuki", "st_fukuoka_bukiya", "st_nagoya_bukiya", "st_sapporo_bukiya"}) {
        EXPECT_STREQ(stage::place_name(HashedName(key)), "Works Velo") << key;
    }
    EXPECT_STREQ(stage::place_name(HashedName("st_osaka_tako")), "まぐたこ");
    EXPECT_STREQ(seq::get_chara_name(4), "メリス");
    EXPECT_EQ(seq::get_chara_name(5), nullptr);
    string_tbl::bind(nullptr, nullptr);
}

}  // namespace
