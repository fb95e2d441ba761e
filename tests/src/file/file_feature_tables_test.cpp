#include "src/file/file_feature_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/memory/alloc.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::u32;

using FeatureTables = TableTest;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

// 60 rows: row r names flag (3, r); columns 2 and 3 hold `col2` and `col3`.
fixtures::bytes skill_table(u32 col2, u32 col3, u32 rows = 60, u32 flag_type = ct::pair) {
    std::vector<u32> words, twos(rows, col2), threes(rows, col3);
    for (u32 r = 0; r < rows; ++r) {
        words.push_back(ct::pair_cell(3, static_cast<vmk::u16>(r)));
    }
    return ct::build({ct::dense(std::vector<std::string>(rows, "")), ct::values(flag_type, words),
                      ct::values(ct::int10, twos), ct::values(ct::int10, threes)},
                     rows);
}

TEST_F(FeatureTables, SkillStatusSumsOwnedRowsInSixteenBits) {
    block image(skill_table(0x2000, 0x00010005));
    CFileSkillStatusTable t;
    feed(t, image);
    EXPECT_EQ(t.SumOwnedColumn2(1), 0u) << "no flag set";
    for (u32 r = 12; r < 24; ++r) {
        flags.Set(3, r, true);
    }
    flags.Set(3, 30, true);  // character 2, one row
    EXPECT_EQ(t.SumOwnedColumn2(1), 0x8000u) << "0x18000 wraps";
    EXPECT_EQ(t.SumOwnedColumn3(1), 12u * 5u);
    EXPECT_EQ(t.SumOwnedColumn3(2), 5u);
    EXPECT_EQ(t.SumOwnedColumn3(0), 0u);
    EXPECT_EQ(t.SumOwnedColumn3(5), 0u) << "characters 0-4 only";
    EXPECT_EQ(t.SumOwnedColumn3(0xFFFFFFFFu), 0u);

    // A flag column of another type, and a table shorter than 60 rows.
    block other(skill_table(1, 1, 60, ct::int10));
    CFileSkillStatusTable o;
    feed(o, other);
    EXPECT_EQ(o.SumOwnedColumn2(1), 0u);
    block shorter(skill_table(1, 1, 14));
    CFileSkillStatusTable s;
    feed(s, shorter);
    EXPECT_EQ(s.SumOwnedColumn2(1), 2u);
    EXPECT_EQ(s.SumOwnedColumn2(4), 0u);
}

TEST_F(FeatureTables, OnlineShopRows) {
    block image(ct::build({ct::dense({"Potion", "Sword"}), ct::dense({"heals", ""}),
                           ct::condition_lists({{ct::condition(4, 1, true)}, {}})},
                          2));
    CFileOnlineShop t;
    feed(t, image);
    EXPECT_EQ(show(t.GetName(1)), "Sword");
    EXPECT_EQ(show(t.GetText(0)), "heals");
    EXPECT_EQ(t.GetText(1), nullptr);
    EXPECT_EQ(show(t.GetCell(0, 0)), "Potion");
    EXPECT_EQ(t.GetCell(0, 9), nullptr);
    EXPECT_EQ(t.IsAvailable(0), 0u);
    flags.Set(4, 1, true);
    EXPECT_EQ(t.IsAvailable(0), 1u);
    EXPECT_EQ(t.IsAvailable(1), 0u) << "no conditions: not available";
}

TEST_F(FeatureTables, TaikoTuningBuildsOneRecordPerRow) {
    std::vector<ct::column> cols = {ct::dense({"a", "b", "c"}), ct::dense({"d", "e", "f"}),
                                    ct::dense({"g", "", "i"})};
    for (u32 c = 3; c < 12; ++c) {
        cols.push_back(c == 11 ? ct::values(ct::int6, {1, 2, 3})
                               : ct::values(ct::int10, {c, c * 10, c * 100}));
    }
    block image(ct::build(cols, 3));
    CFileTaikoTuning t;
    mem_push_heap(2, 0, 0);  // the records go to the current heap selection
    feed(t, image);
    mem_pop_heap();
    ASSERT_NE(t.records, nullptr);
    ASSERT_EQ(t.record_count, 3u);
    EXPECT_EQ(show(t.records[2].texts[0]), "c");
    EXPECT_EQ(t.records[1].texts[2], nullptr);
    EXPECT_EQ(t.records[1].values[0], 30);
    EXPECT_EQ(t.records[2].values[7], 1000);
    EXPECT_EQ(t.records[0].values[8], -1) << "column 11 is not of type 10";

    CFileTaikoTuning failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.records, nullptr);
    block empty_image(ct::build({ct::dense({})}, 0));
    CFileTaikoTuning empty;
    feed(empty, empty_image);
    EXPECT_EQ(empty.records, nullptr);
}

}  // namespace
