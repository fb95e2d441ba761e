#include "src/file/file_batting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "src/file/file_services.h"
#include "src/item/item_service.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

// Items held and unique by id; random numbers from a script.
class fake_items final : public item::service {
public:
    bool is_held(u32 id) override { return held.count(id) != 0; }
    bool is_flag12(u32 id) override { return unique.count(id) != 0; }
    std::set<u32> held, unique;
};

class scripted_random final : public CFileServices {
public:
    vmk::u32 NextRandom() override { return next++; }
    u32 next = 0;
};

class Batting : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        previous_items_ = item::install_seam(&items);
        previous_services_ = file_set_services(&random);
    }
    void TearDown() override {
        file_set_services(previous_services_);
        item::install_seam(previous_items_);
        TableTest::TearDown();
    }
    fake_items items;
    scripted_random random;

private:
    item::service* previous_items_ = nullptr;
    CFileServices* previous_services_ = nullptr;
};

ct::column blanks(u32 rows) { return ct::dense(std::vector<std::string>(rows, "")); }

TEST_F(Batting, PrizeBands) {
    // Columns: 0 difficulty, 1-8 items / alternates (type 11), 9 value, 10-13 thresholds.
    std::vector<ct::column> cols = {ct::dense({"EASY", "HARD"})};
    for (u32 c = 1; c <= 9; ++c) {
        cols.push_back(ct::values(ct::int11, {c * 10, c * 100}));
    }
    for (u32 b = 0; b < 4; ++b) {
        cols.push_back(ct::dense({std::to_string(100 * (b + 1)), std::to_string(b)}));
    }
    block image(ct::build(cols, 2));
    CFileBattingPellidPresent t;
    feed(t, image);
    struct {
        s32 score, band;
        u32 prize;
    } cases[] = {{99, -1, 0}, {100, 0, 10}, {250, 1, 30}, {400, 3, 70}, {10000, 3, 70}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.GetBand(0, c.score, 0), c.band) << c.score;
        EXPECT_EQ(t.GetPrize(0, c.score, 0), c.prize) << c.score;
    }
    // Band 2's item 50: unique and held gives the alternate 60; held but
    // common gives 50 again.
    items.held = {50};
    EXPECT_EQ(t.GetPrizeInBand(0, 2, 0), 50u);
    items.unique = {50};
    EXPECT_EQ(t.GetPrizeInBand(0, 2, 0), 60u);
    EXPECT_EQ(t.IsUniqueItem(0, 2, 0), 1u);
    EXPECT_EQ(t.IsUniqueItem(0, 8, 0), 0u);
    EXPECT_EQ(t.GetTopThreshold(2, 0), 3);
    EXPECT_EQ(t.GetTopThreshold(3, 0), 400) << "no EXHARD record: record 0";
    EXPECT_EQ(t.GetTopThreshold(2, 1), 400) << "no second HARD record: record 0";
    EXPECT_EQ(t.GetValue9(2, 0), 900u);

    CFileBattingPellidPresent empty;
    block empty_image(ct::build({blanks(0)}, 0));
    feed(empty, empty_image);
    EXPECT_EQ(empty.GetBand(0, 500, 0), -1);
    EXPECT_EQ(empty.GetPrize(0, 500, 0), 0u);
    EXPECT_EQ(empty.GetTopThreshold(0, 0), 0);
    EXPECT_EQ(empty.IsUniqueItem(0, 0, 0), 0u);
    EXPECT_EQ(empty.GetValue9(0, 0), 0u);
}

TEST_F(Batting, PicturePicksDrawAmongTheLackingItems) {
    // Four HARD pictures (items 1-4) and three EXHARD extras (items 11-13).
    const std::vector<std::string> kinds = {"HARD",   "EXHARD", "HARD",   "HARD",
                                            "EXHARD", "HARD",   "EXHARD", "EASY"};
    std::vector<ct::column> cols = {ct::dense(kinds)};
    for (u32 c = 1; c <= 8; ++c) {
        cols.push_back(ct::dense(std::vector<std::string>(8, "t" + std::to_string(c))));
    }
    cols.push_back(ct::values(ct::int11, {0x50001, 11, 2, 3, 12, 4, 13, 99}));
    block image(ct::build(cols, 8));
    CFileBattingPellidPic t;
    feed(t, image);
    ASSERT_EQ(t.picture_count, 4u);
    ASSERT_EQ(t.extra_count, 3u);
    EXPECT_EQ(std::string(t.pictures[0].texts[1]), "t3");
    EXPECT_EQ(t.extras[2].item, 13u);

    // None held: draws 0..3 over all four, halved.
    random.next = 3;
    EXPECT_EQ(t.PickPicture(), 1u);
    // Items 1, 2 held: the lacking are pictures 2 and 3; draw 1 -> 3 -> 1.
    items.held = {1, 2};
    random.next = 1;
    EXPECT_EQ(t.PickPicture(), 1u);
    // All held: any of the four, not halved.
    items.held = {1, 2, 3, 4, 11, 12, 13};
    random.next = 3;
    EXPECT_EQ(t.PickPicture(), 3u);
    random.next = 5;
    EXPECT_EQ(t.PickExtra(), 2u);
    items.held = {11, 13};
    EXPECT_EQ(t.PickExtra(), 1u);

    CFileBattingPellidPic none;
    block none_image(ct::build({blanks(1)}, 1));
    feed(none, none_image);
    EXPECT_EQ(none.PickPicture(), 0u);
    EXPECT_EQ(none.PickExtra(), 0u);
}

TEST_F(Batting, CoursesPanelsAndPinups) {
    std::vector<std::string> kinds(300, "HARD");
    kinds[0] = "NORMAL";
    kinds[1] = "EXHARD";
    std::vector<std::string> names, zones;
    for (u32 r = 0; r < 300; ++r) {
        names.push_back("c" + std::to_string(r));
        zones.push_back(r == 2 ? "RB" : r == 3 ? "rb" : "CC");
    }
    std::vector<ct::column> cols = {ct::dense(kinds), ct::dense(names), ct::dense(zones)};
    for (u32 c = 3; c < 13; ++c) {
        cols.push_back(ct::dense(std::vector<std::string>(300, std::to_string(c))));
    }
    block image(ct::build(cols, 300));
    CFileBattingPellid courses;
    feed(courses, image);
    EXPECT_EQ(courses.course_count, 256u);
    EXPECT_EQ(std::string(courses.courses[0].name), "c2");
    EXPECT_EQ(courses.courses[0].zone, 8);
    EXPECT_EQ(courses.courses[1].zone, 0);
    EXPECT_EQ(courses.courses[255].values[9], 12);

    std::vector<std::string> panels(45, "3");
    panels[0] = "9";
    panels[1] = "10";
    block panel_image(
        ct::build({ct::dense(panels), ct::dense(std::vector<std::string>(45, "1.5")), blanks(45),
                   blanks(45), ct::dense(std::vector<std::string>(45, "7")), blanks(45)},
                  45));
    CFileBattingPellidPannel pannel;
    feed(pannel, panel_image);
    EXPECT_EQ(pannel.GetPointCount(9), 1u);
    EXPECT_EQ(pannel.GetPointCount(3), 40u) << "the surplus points are ignored";
    EXPECT_EQ(pannel.GetPointCount(10), 0u);
    ASSERT_NE(pannel.GetPoint(3, 39), nullptr);
    EXPECT_FLOAT_EQ(pannel.GetPoint(3, 39)->x, 1.5f);
    EXPECT_EQ(pannel.GetPoint(3, 39)->a, 7u);
    EXPECT_EQ(pannel.GetPoint(3, 40), nullptr);

    block pinup_image(
        ct::build({ct::dense({"p0", "p1"}), ct::dense({"1", ""}), ct::dense({"2", ""}),
                   ct::dense({"3", ""}), blanks(2), blanks(2), blanks(2), ct::dense({"7", ""}),
                   ct::dense({"8", ""}), ct::dense({"9", ""})},
                  2));
    CFileBattingPellidPinup pinups;
    feed(pinups, pinup_image);
    ASSERT_NE(pinups.GetRecord(0), nullptr);
    EXPECT_EQ(pinups.GetRecord(0)->point_count, 2u);
    EXPECT_FLOAT_EQ(pinups.GetRecord(0)->points[2][0], 7.0f);
    EXPECT_FLOAT_EQ(pinups.GetRecord(0)->points[1][0], 0.0f);
    EXPECT_EQ(pinups.GetRecord(1)->point_count, 0u);
    EXPECT_EQ(pinups.GetRecord(-1), nullptr);
    EXPECT_EQ(pinups.GetRecord(2), nullptr);
    EXPECT_EQ(pinups.FindIndex("p1"), 1);
    EXPECT_EQ(pinups.FindIndex("p9"), -1);
    EXPECT_EQ(pinups.FindIndex(nullptr), -1);
}

}  // namespace
