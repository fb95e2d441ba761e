#include "src/file/file_small_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/file/file_stage_tex_archive.h"
#include "src/memory/alloc.h"
#include "src/sound/sound_service.h"
#include "src/stage/stage_service.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

// Answers every cue name with the caller's value and keeps the names asked.
class fake_sound final : public snd::service {
public:
    s32 se_id_from_name(s32 value, const char* name) override {
        asked.push_back(name);
        return value;
    }
    std::vector<std::string> asked;
};

class SmallTables : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        previous_sound_ = snd::install_seam(&sound);
    }
    void TearDown() override {
        snd::install_seam(previous_sound_);
        TableTest::TearDown();
    }
    fake_sound sound;

private:
    snd::service* previous_sound_ = nullptr;
};

TEST_F(SmallTables, ComedyVoiceTable) {
    struct {
        const char* name;
        s32 value;
    } cases[] = {{"tsukkomi_voice_melisu_0_s001", 9771},
                 {"tsukkomi_voice_melisu_0_s003", 9773},
                 {"tsukkomi_voice_melisu_1_s001", 9774},
                 {"tsukkomi_voice_melisu_2_s018", 9808},
                 {"tsukkomi_voice_melisu_3_s022", 9830},
                 {"tsukkomi_voice_melisu_0_s004", -1},
                 {"tsukkomi_voice_melisu_3_s023", -1},
                 {"tsukkomi_voice_melisu_4_s001", -1},
                 {"tsukkomi_voice_melisu_1_s000", -1},
                 {"tsukkomi_voice_melisu_1_s0011", -1},
                 {"tsukkomi_voice_melisu_1_s01", -1},
                 {"TSUKKOMI_voice_melisu_1_s001", -1},
                 {"", -1},
                 {nullptr, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(tsukkomi_voice_value(c.name), c.value) << show(c.name);
    }
}

TEST_F(SmallTables, ComedyLines) {
    block image(ct::build({ct::dense({"", "tsukkomi_voice_melisu_1_s001", "other", "other"}),
                           ct::dense({"a", "b", "c", "d"}), ct::dense({"", "", "", ""}),
                           ct::dense({"", "", "", ""}), ct::dense({"", "four", "", ""})},
                          4));
    CFileTsukkomi t;
    feed(t, image);
    EXPECT_EQ(t.FindRow("other"), 2);
    EXPECT_EQ(t.FindRow(""), -1) << "rows with an empty name are skipped";
    EXPECT_EQ(t.FindRow("none"), -1);
    EXPECT_EQ(t.FindRow(nullptr), -1);
    EXPECT_EQ(show(t.GetText1(3)), "d");
    EXPECT_EQ(show(t.GetText4(1)), "four");
    EXPECT_EQ(t.GetText1(-1), nullptr);
    EXPECT_EQ(t.GetText2(99), nullptr);

    EXPECT_EQ(t.GetVoiceCue(1), 9774);
    ASSERT_EQ(sound.asked.size(), 1u);
    EXPECT_EQ(sound.asked[0], "tsukkomi_voice_melisu_1_s001_tsukkomi_voice_melisu_1_s001");
    for (s32 row : {-1, 0, 2, 9}) {
        EXPECT_EQ(t.GetVoiceCue(row), -1) << row;
    }
    EXPECT_EQ(sound.asked.size(), 1u);
}

TEST_F(SmallTables, ContinuePointsGarbageGiftsAndSnow) {
    flags.positions["chapter2/bar"] = 17;
    block points_image(ct::build({ct::dense({"chapter2", "chapter9"}), ct::dense({"bar", "x"}),
                                  ct::dense({"At the bar", "Lost"})},
                                 2));
    CFileContinuePoint points;
    feed(points, points_image);
    ASSERT_NE(points.points, nullptr);
    EXPECT_EQ(points.points[0].position, 17);
    EXPECT_EQ(show(points.points[0].text), "At the bar");
    EXPECT_EQ(points.points[1].position, -1);
    CFileContinuePoint failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.points, nullptr);

    block garbage_image(ct::build({ct::dense({"12"}), ct::dense({"can"}), ct::dense({"4000000000"}),
                                   ct::dense({""}), ct::dense({"150"})},
                                  1));
    CFileGarbage garbage;
    feed(garbage, garbage_image);
    EXPECT_EQ(garbage.GetValue0(0), 12u);
    EXPECT_EQ(garbage.GetValue2(0), 4000000000u);
    EXPECT_EQ(garbage.GetValue3(0), 0u);
    EXPECT_EQ(show(garbage.GetText1(0)), "can");
    EXPECT_FLOAT_EQ(garbage.GetRate4(0), 1.5f);
    EXPECT_FLOAT_EQ(garbage.GetRate4(5), 0.0f);

    block gift_image(ct::build({ct::values(ct::int11, {0x1234}), ct::dense({"Vase"})}, 1));
    CFileGiftShop gifts;
    feed(gifts, gift_image);
    EXPECT_EQ(gifts.GetKey(0), 0x1234u);
    EXPECT_EQ(show(gifts.GetText(0)), "Vase");
    EXPECT_EQ(gifts.GetText(-1), nullptr);

    block snow_image(
        ct::build({ct::dense({"", ""}), ct::dense({"Climb", "Swim"}), ct::dense({"up", "wet"}),
                   ct::condition_lists({{ct::condition(9, 2, true)}, {}})},
                  2));
    CFileAbilitySnow ability;
    feed(ability, snow_image);
    EXPECT_EQ(show(ability.GetText1(1)), "Swim");
    EXPECT_EQ(show(ability.GetText2(0)), "up");
    EXPECT_EQ(ability.IsObtained(0), 0u);
    flags.Set(9, 2, true);
    EXPECT_EQ(ability.IsObtained(0), 1u);
    EXPECT_EQ(ability.IsObtained(1), 0u);
}

TEST_F(SmallTables, ModuleTablesAreMadeAndDestroyedThroughTheHost) {
    CFileMgCsv* t = CFileMgCsv::Create("data/minigame/x.bin", 2, FILE_MODE_READ);
    ASSERT_NE(t, nullptr);
    CFileMgCsv::Destroy(t);
    CFileMgCsv::Destroy(nullptr);
}

// The stage index the stage action reports, and whether it was told of the area.
class fake_stage final : public stage::service {
public:
    s32 current_stage_index() override { return index; }
    void texture_area_created() override { ++told; }
    s32 index = -1;
    int told = 0;
};

TEST_F(SmallTables, StageTextureArchiveMakesTheTextureAreaForItsStages) {
    fake_stage stage_action;
    stage::service* previous = stage::install_seam(&stage_action);
    struct {
        s32 stage;
        bool area;
    } cases[] = {{118, true}, {0, true},   {4, true},  {119, true},
                 {5, false},  {70, false}, {-1, false}};
    for (const auto& c : cases) {
        stage_action.index = c.stage;
        stage_action.told = 0;
        CFileStageTexArchive archive("data/stage/tex.par", 13, 1, nullptr, FILE_MODE_READ_HIGH, 0,
                                     0, 1);
        archive.OnMember(nullptr);
        EXPECT_EQ(stage_action.told, c.area ? 1 : 0) << c.stage;
        EXPECT_EQ(mem_get_area_align(13, 2) == 128, c.area) << c.stage;
        if (c.area) {
            mem_destroy_area(13, 2);
        }
    }
    stage::install_seam(previous);
}

}  // namespace
