#include "src/file/file_idol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

using IdolTables = TableTest;

ct::column ints(std::vector<u32> v) { return ct::values(ct::int10, std::move(v)); }
ct::column blanks(u32 rows) { return ct::dense(std::vector<std::string>(rows, "")); }

TEST_F(IdolTables, LevelThresholds) {
    const u32 end = 999999;
    block image(ct::build(
        {blanks(5), ints({100, 200, 300, end, 7}), ints({100, 200, 300, end, 7}),
         ints({0, 0, 0, 0, 0}), ints({}), ints({5, 5, 5, 5, 5}),
         ct::dense({"\xE7\x92\xB0\xE5\xA2\x83", "\xE5\xBA\x83\xE5\xA0\xB1", "x", "", ""})},
        5));
    CFileIdolLevel t;
    feed(t, image);
    struct {
        u32 column, v, level, next;
        float fraction;
    } cases[] = {{1, 99, 0, 100, 0.99f},
                 {1, 100, 1, 300, 0.0f},
                 {1, 600, 3, 600, 1.0f},
                 {1, 599, 2, 600, 1.0f - 1.0f / 300},
                 {2, 250, 2, 300, 1.0f - 50.0f / 300},
                 {2, 300, 3, 300, 1.0f},
                 {3, 0, 5, 0, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.GetLevel(c.column, c.v), c.level) << c.column << "/" << c.v;
        EXPECT_EQ(t.GetNextThreshold(c.column, c.v), c.next) << c.column << "/" << c.v;
        EXPECT_NEAR(t.GetLevelFraction(c.column, c.v), c.fraction, 1e-5) << c.column << "/" << c.v;
    }
    EXPECT_FLOAT_EQ(t.GetProgress(1, 300), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(t.GetProgress(1, 600), 1.0f);
    // Column 5 steps of 5 name departments in column 6.
    const s32 departments[][2] = {{4, 4}, {5, 0}, {10, 1}, {15, 4}, {25, 4}};
    for (const auto& d : departments) {
        EXPECT_EQ(t.GetDepartment(static_cast<u32>(d[0])), d[1]) << d[0];
    }
}

TEST_F(IdolTables, JobListsFollowAvailability) {
    const u32 on = ct::condition(6, 0, true);
    const u32 done = ct::condition(6, 1, true);
    // Kinds 1, 2, 2, 9 (outside 1-5), 0, 3; row 2 unavailable.
    std::vector<ct::column> cols = {blanks(6), ints({1, 2, 2, 9, 0, 3})};
    for (u32 c = 2; c < 9; ++c) {
        cols.push_back(blanks(6));
    }
    cols.push_back(ct::condition_lists({{on}, {on}, {}, {on}, {on}, {on}}));
    cols.push_back(blanks(6));
    cols.push_back(ct::condition_lists({{done}, {done}, {done}, {}, {}, {}}));
    cols.push_back(blanks(6));
    cols.push_back(ct::dense({"", "t", "", "", "", ""}));
    block image(ct::build(cols, 6));
    CFileIdolWork t;
    feed(t, image);
    EXPECT_EQ(t.GetListCount(0), 0u) << "flag clear: nothing available";
    flags.Set(6, 0, true);
    flags.Set(6, 1, true);
    t.Rebuild();
    EXPECT_EQ(t.GetListCount(0), 5u);
    const s32 all[] = {0, 1, 3, 4, 5};
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(t.GetListEntry(0, i), all[i]);
    }
    EXPECT_EQ(t.GetListEntry(0, 5), -1);
    EXPECT_EQ(t.GetListCount(2), 1u);
    EXPECT_EQ(t.GetListEntry(2, 0), 1);
    EXPECT_EQ(t.GetListEntry(3, 0), 5);
    EXPECT_EQ(t.GetListEntry(6, 0), -1);
    EXPECT_EQ(t.GetListCount(9), 0u);
    EXPECT_EQ(t.CountClearedOfKind(0), 2u);
    EXPECT_EQ(t.CountCleared(), 2u);  // rows 1 and 2; row 0 is of kind 1
    EXPECT_EQ(t.CountCountable(), 5u);
    EXPECT_EQ(t.HasText13(1), 1u);
    EXPECT_EQ(t.HasText13(0), 0u);
    t.Release();
    EXPECT_EQ(t.GetListEntry(0, 0), -1);
}

TEST_F(IdolTables, ExperienceVoicesAndDanceFlags) {
    block exp_image(ct::build({blanks(2), ints({7, 8}), ints({70, 80}), ints({}), ints({71, 81}),
                               ints({72, 82}), ints({73, 83}), ints({74, 84})},
                              2));
    CFileIdolExp exp;
    feed(exp, exp_image);
    EXPECT_EQ(exp.GetValue2(8), 80);
    EXPECT_EQ(exp.GetValue7(7), 74);
    EXPECT_EQ(exp.GetValue2(9), 0);

    std::vector<ct::column> cols;
    for (u32 c = 0; c < 12; ++c) {
        cols.push_back(c == 3    ? ct::dense({"11", "", "13"})
                       : c == 7  ? ct::dense({"", "", ""})
                       : c == 11 ? ct::dense({"-1", "5", "6"})
                                 : blanks(3));
    }
    block voice_image(ct::build(cols, 3));
    CFileIdolHandshakeVoice voices("data/minigame_en/idol_work/idol_handshake_voice.bin");
    feed(voices, voice_image);
    EXPECT_EQ(voices.GetVoiceCount(0), 2u);
    EXPECT_EQ(voices.GetVoiceCount(1), 0u);
    EXPECT_EQ(voices.GetVoice(0, 1), 13);
    EXPECT_EQ(voices.GetVoice(2, 0), -1);
    EXPECT_EQ(voices.GetVoice(2, 2), 6);
    EXPECT_EQ(voices.GetVoice(0, 2), -1) << "past the count";
    EXPECT_EQ(voices.GetVoice(1, 0), -1);
    EXPECT_EQ(voices.GetVoice(3, 0), -1);

    flags.groups["EXP_MLS"] = 40;
    flags.chara = 1;
    block dance_image(ct::build(
        {ct::dense({"a", "b", "c"}),
         ct::values(ct::pair, {ct::pair_cell(9, 3), 0xFFFFFFFFu, ct::pair_cell(9, 4)}),
         ct::values(ct::pair,
                    {ct::pair_cell(0, 1), ct::pair_cell(0, 2), ct::pair_cell(0xFFFF, 2)})},
        3));
    CFileDanceExp dance("data/minigame_en/live_btl/dance_exp.bin");
    feed(dance, dance_image);
    flags.Set(40, 3, true);
    EXPECT_EQ(dance.IsUnlocked(0), 1u) << "the bit of the cell, in group EXP_MLS";
    EXPECT_EQ(dance.IsUnlocked(1), 0u);
    EXPECT_EQ(dance.IsUnlocked(2), 0u);
    EXPECT_EQ(dance.SetForCurrentCharacter(0, 1), 0u) << "group 0, bit 1";
    EXPECT_TRUE(flags.sets.empty());
    EXPECT_EQ(dance.SetForCurrentCharacter(1, 1), 1u);
    EXPECT_TRUE(flags.Get(0, 2));
    EXPECT_EQ(dance.SetForCurrentCharacter(2, 1), 0u);
    flags.chara = 7;
    EXPECT_EQ(dance.SetForCurrentCharacter(1, 1), 0u) << "no column for that character";
}

}  // namespace
