#include "src/file/file_baseball.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

using BaseBall = TableTest;

// `columns` single-row int columns holding `cells` (column i gets cells[i], else 0).
fixtures::bytes int_row(u32 columns, const std::vector<std::pair<u32, u32>>& cells) {
    std::vector<ct::column> cols;
    for (u32 c = 0; c < columns; ++c) {
        u32 v = 0;
        for (const auto& [column, value] : cells) {
            if (column == c) {
                v = value;
            }
        }
        cols.push_back(ct::values(ct::int10, {v}));
    }
    return ct::build(cols, 1);
}

TEST_F(BaseBall, CommonGrowthTruncatesItsPercentages) {
    struct {
        u32 base, p2, p3, second, third;
    } cases[] = {{1000, 50, 10, 500, 50}, {999, 33, 33, 329, 108}, {0xFFFFFFFFu, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        block image(int_row(58, {{0, c.base}, {1, c.p2}, {2, c.p3}, {42, 7}, {57, 9}}));
        CFileBaseBallCommon t;
        feed(t, image);
        baseball_params params{};
        baseball_growth growth{};
        t.Read(&params, &growth);
        EXPECT_EQ(growth.base[0], c.base);
        EXPECT_EQ(growth.second[0], c.second) << c.base;
        EXPECT_EQ(growth.third[0], c.third) << c.base;
        EXPECT_EQ(params.words[0], 7);
        EXPECT_EQ(params.words[255], 9);
        EXPECT_EQ(params.words[12], 0);
    }
}

TEST_F(BaseBall, EquipmentRecordsByKindAndLevel) {
    auto ints = [](std::vector<u32> v) { return ct::values(ct::int10, std::move(v)); };
    std::vector<ct::column> cols = {ct::dense({"GLOVE", "BAT", "SPIKE", "HAT", "BAT", "SPIKE"}),
                                    ints({5, 5, 4, 1, 0xFFFFFFFFu, 2}), ints({0, 0, 0, 0, 0, 0}),
                                    ct::values(ct::int11, {0x10011, 12, 13, 14, 15, 16})};
    for (u32 c = 4; c < 18; ++c) {
        cols.push_back(ints({c, c + 100, c + 200, c + 300, c + 400, c + 500}));
    }
    block image(ct::build(cols, 6));
    CFileBaseBallArmItem t;
    feed(t, image);
    baseball_equipment e;
    std::memset(&e, 0, sizeof e);
    t.Read(&e);
    EXPECT_EQ(e.gloves[0].item, 0x11) << "glove level 5 is record 0; low half of the id";
    EXPECT_EQ(e.gloves[0].values[11], 16) << "columns 16 and 15 swap places";
    EXPECT_EQ(e.gloves[0].values[12], 15);
    EXPECT_EQ(e.bats[5].item, 12);
    EXPECT_EQ(e.spikes[4].item, 13);
    EXPECT_EQ(e.bats[1].item, 14) << "another word counts as a bat";
    EXPECT_EQ(e.bats[0].item, 15) << "a negative level is record 0";
    EXPECT_EQ(e.spikes[2].values[0], 504);
}

TEST_F(BaseBall, MissionsGrowCoachAndPitcher) {
    std::vector<ct::column> cols = {ct::dense({""})};
    for (u32 c = 1; c <= 20; ++c) {
        cols.push_back(ct::dense({c == 1 ? "HIGHSPEED" : c == 2 ? "NONE" : c == 3 ? "none" : ""}));
    }
    block image(ct::build(cols, 1));
    CFileBaseBallCenterMission missions;
    feed(missions, image);
    s32 m[k_baseball_missions] = {};
    missions.Read(m);
    EXPECT_EQ(m[0], 9);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 1) << "an unknown word reads as HITTING_FOUL";
    EXPECT_EQ(m[19], 1);
    block two(ct::build({ct::dense({"", ""}), ct::dense({"NONE", "NONE"})}, 2));
    CFileBaseBallCenterMission two_rows;
    feed(two_rows, two);
    s32 untouched[k_baseball_missions] = {5};
    two_rows.Read(untouched);
    EXPECT_EQ(untouched[0], 5);

    block grow_image(int_row(13, {{1, 11}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {12, 12}}));
    CFileBaseBallCenterGrow grow;
    feed(grow, grow_image);
    baseball_grow_step step{};
    grow.Read(&step, 0);
    EXPECT_EQ(step.values[0], 11);
    EXPECT_FLOAT_EQ(step.tenths[0], 0.9f);
    EXPECT_FLOAT_EQ(step.tenths[3], 0.7f);
    EXPECT_EQ(step.tail[1], 12);
    baseball_grow_step past{};
    past.values[0] = 3;
    grow.Read(&past, 1);
    grow.Read(nullptr, 0);
    EXPECT_EQ(past.values[0], 3);

    block coach_image(int_row(31, {{1, 1}, {2, 2}, {3, 3}, {30, 30}}));
    CFileBaseBallCoach coach;
    feed(coach, coach_image);
    baseball_coach c{};
    s32 first = 0, second = 0;
    coach.Read(&c, 0, &first, &second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(c.a[0], 3);
    EXPECT_EQ(c.b[13], 30);

    for (const auto& [percent, ratio] :
         {std::pair<u32, float>{150, 1.0f}, {0xFFFFFFECu, 0.0f}, {25, 0.25f}}) {
        std::vector<ct::column> p = {ct::dense({"Ace"}), ct::dense({"t"})};
        for (u32 col = 2; col < 75; ++col) {
            p.push_back(ct::values(ct::int10, {col == 18 ? percent : col}));
        }
        block pitcher_image(ct::build(p, 1));
        CFileBaseBallPitcher pitcher;
        feed(pitcher, pitcher_image);
        baseball_pitcher out{};
        pitcher.Read(7, &out);
        EXPECT_EQ(out.row, 0) << "a row past the table reads row 0";
        EXPECT_EQ(std::string(out.name), "Ace");
        EXPECT_FLOAT_EQ(out.ratio, ratio) << percent;
        EXPECT_EQ(out.flags[0], 1);
        EXPECT_EQ(out.d[13], 74);
        EXPECT_EQ(out.value3, 3);
    }
}

}  // namespace
