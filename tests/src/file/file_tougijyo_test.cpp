#include "src/file/file_tougijyo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using fixtures::byte_order;
using vmk::u32;

using ArenaTables = TableTest;

TEST_F(ArenaTables, ParticipantsByIdCountryAndMarks) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        // 21 columns, 3 rows; column 0 ids, 4 countries, 11/14/19 marks.
        std::vector<ct::column> columns(21, ct::dense({"", "", ""}));
        columns[0] = ct::values(ct::int10, {7, 9, 7});
        columns[4] = ct::dense({"不詳", "日本", "火星"});
        columns[5] = ct::values(ct::int10, {1, 2, 3});
        columns[11] = ct::dense({"○", "", "×"});
        columns[14] = ct::dense({"", "○", "○ "});
        columns[19] = ct::dense({"○", "○", ""});
        ct::options opts;
        opts.order = order;
        block image(ct::build(columns, 3, opts));
        CFileTougijyoParticipant t;
        feed(t, image);
        ASSERT_NE(t.table, nullptr);
        EXPECT_EQ(t.FindRowById(7), 0);  // the first of two
        EXPECT_EQ(t.FindRowById(9), 1);
        EXPECT_EQ(t.FindRowById(8), -1);
        EXPECT_EQ(t.GetCountryIndex(0), 6u);
        EXPECT_EQ(t.GetCountryIndex(1), 0u);
        EXPECT_EQ(t.GetCountryIndex(2), k_country_unknown);
        EXPECT_EQ(t.GetCountryIndex(3), k_country_unknown);  // past the rows
        EXPECT_EQ(t.GetValue5(2), 3u);
        EXPECT_EQ(t.GetValue6(0), 0xFFFFFFFFu);  // a text column
        const u32 marks[3][3] = {{1, 0, 1}, {0, 1, 1}, {0, 0, 0}};
        for (u32 r = 0; r < 3; ++r) {
            EXPECT_EQ(t.IsMark11(r), marks[r][0]) << r;
            EXPECT_EQ(t.IsMark14(r), marks[r][1]) << r;
            EXPECT_EQ(t.IsMark19(r), marks[r][2]) << r;
        }
    }
}

TEST_F(ArenaTables, TagTeamsAndModeSelectors) {
    block tags(ct::build({ct::values(ct::int10, {4, 5}), ct::dense({"a", "b"}), ct::dense({"", ""}),
                          ct::values(ct::int10, {30, 31}), ct::values(ct::int10, {40, 41}),
                          ct::values(ct::int10, {50, 51})},
                         2));
    CFileTougijyoTag tag;
    feed(tag, tags);
    EXPECT_EQ(tag.FindRowById(5), 1);
    EXPECT_EQ(tag.FindRowById(6), -1);
    EXPECT_EQ(tag.GetSelected(1, 0), 31u);
    EXPECT_EQ(tag.GetSelected(1, 9), 41u);

    // Mode cell of column c holds c.
    std::vector<ct::column> columns;
    for (u32 c = 0; c < 29; ++c) {
        columns.push_back(ct::values(ct::int10, {c}));
    }
    block modes(ct::build(columns, 1));
    CFileTougijyoMode mode;
    feed(mode, modes);
    const struct {
        u32 n, column;
    } brackets[] = {{0, 17},   {15, 17},  {16, 18},  {20, 18},         {21, 19},
                    {30, 20},  {31, 21},  {61, 22},  {150, 23},        {151, 24},
                    {270, 25}, {330, 26}, {331, 27}, {0xFFFFFFFFu, 27}};
    for (const auto& b : brackets) {
        EXPECT_EQ(mode.GetBracketValue(0, b.n), b.column) << b.n;
    }
    const struct {
        u32 s, a, b, c, d;
    } selectors[] = {{0, 2, 5, 8, 14}, {1, 3, 6, 9, 13}, {2, 4, 7, 10, 12}, {3, 4, 7, 10, 11}};
    for (const auto& s : selectors) {
        EXPECT_EQ(mode.GetValueA(0, s.s), s.a);
        EXPECT_EQ(mode.GetValueB(0, s.s), s.b);
        EXPECT_EQ(mode.GetValueC(0, s.s), s.c);
        EXPECT_EQ(mode.GetValueD(0, s.s), s.d);
    }
    EXPECT_EQ(mode.GetValue28(0), 28u);
    EXPECT_EQ(mode.GetValue28(1), 0xFFFFFFFFu);
}

}  // namespace
