#include "src/file/file_boot_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

using BootTables = TableTest;

TEST_F(BootTables, BattleParamsPublishThemselves) {
    block image(ct::build(
        {ct::dense({"a", "b"}), ct::values(ct::int10, {10, 20}), ct::dense({"first", "second"})},
        2));
    {
        CFileBattleParam params;
        EXPECT_EQ(g_battle_param, &params);
        feed(params, image);
        EXPECT_EQ(params.GetValue(1), 20u);
        EXPECT_EQ(show(params.GetName(0)), "first");
        EXPECT_EQ(params.GetName(2), nullptr);
    }
    EXPECT_EQ(g_battle_param, nullptr) << "a destroyed table is not left published";
}

// Caption rows: name, condition, seen flag, texts 3-6, values 7 and 8.
fixtures::bytes captions(bool column7_is_int) {
    const u32 c = ct::condition(1, 2, true);
    return ct::build(
        {ct::dense({"cap_a", "cap_b", "cap_c"}), ct::condition_lists({{}, {c}, {}}),
         ct::values(ct::pair,
                    {ct::pair_cell(4, 9), ct::pair_cell(0xFFFF, 3), ct::pair_cell(5, 0xFFFF)}),
         ct::dense({"t3", "", ""}), ct::dense({"", "", ""}), ct::dense({"", "", ""}),
         ct::dense({"six", "", ""}),
         column7_is_int ? ct::values(ct::int10, {7, 8, 0xFFFFFFFEu}) : ct::dense({"x", "y", "z"}),
         ct::values(ct::int10, {1, 2, 3})},
        3);
}

TEST_F(BootTables, CaptionRecordsAndLookups) {
    block image(captions(true));
    CFileCaption caption;
    EXPECT_EQ(caption.GetRecord(0), nullptr);
    EXPECT_EQ(caption.GetCount(), 0u);
    EXPECT_EQ(caption.FindFirstActive(), 0xFFFFFFFFu);
    feed(caption, image);
    ASSERT_EQ(caption.GetCount(), 3u);
    const CaptionRecord* a = caption.GetRecord(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(show(a->texts[0]), "six");
    EXPECT_EQ(show(a->texts[1]), "cap_a");
    EXPECT_EQ(show(a->texts[2]), "t3");
    EXPECT_EQ(a->texts[3], nullptr);
    EXPECT_EQ(a->value7, 7.0f);
    EXPECT_EQ(a->value8, 1.0f);
    EXPECT_EQ(caption.GetRecord(2)->value7, 4294967294.0f);
    EXPECT_EQ(caption.GetRecord(3), nullptr) << "past the rows";

    EXPECT_EQ(caption.FindRecord("cap_b"), caption.GetRecord(1));
    EXPECT_EQ(caption.FindRecord("cap"), nullptr) << "a prefix finds nothing";
    EXPECT_EQ(caption.FindRecord(nullptr), nullptr);

    EXPECT_EQ(caption.FindFirstActive(), 0xFFFFFFFFu) << "empty lists hold nothing (default 0)";
    flags.Set(1, 2, true);
    EXPECT_EQ(caption.FindFirstActive(), 1u);

    caption.SetSeenFlag(1);
    caption.SetSeenFlag(2);
    caption.SetSeenFlag(7);
    EXPECT_TRUE(flags.sets.empty()) << "rows without a whole flag set nothing";
    caption.SetSeenFlag(0);
    ASSERT_EQ(flags.sets.size(), 1u);
    EXPECT_EQ(flags.sets[0], (fake_flags::set_call{4, 9, 1}));
}

TEST_F(BootTables, NonIntegerCaptionValueReadsAsUnsignedMinusOne) {
    block image(captions(false));
    CFileCaption caption;
    feed(caption, image);
    ASSERT_NE(caption.GetRecord(0), nullptr);
    EXPECT_EQ(caption.GetRecord(0)->value7, 4294967296.0f);
}

TEST_F(BootTables, FailedCaptionLoadAnswersNothing) {
    fixtures::bytes bytes = captions(true);
    bytes.resize(bytes.size() / 2);
    block image(bytes);
    CFileCaption caption;
    feed(caption, image);
    EXPECT_EQ(caption.records, nullptr);
    EXPECT_EQ(caption.GetRecord(0), nullptr);
    EXPECT_EQ(caption.GetCount(), 0u);
    EXPECT_EQ(caption.FindFirstActive(), 0xFFFFFFFFu);
    caption.SetSeenFlag(0);
    EXPECT_TRUE(flags.sets.empty());
}

TEST_F(BootTables, CoinLockers) {
    block image(ct::build({ct::values(ct::int11, {300, 500}), ct::dense({"", ""}),
                           ct::values(ct::pair, {ct::pair_cell(2, 3), ct::pair_cell(0xFFFF, 0)})},
                          2));
    CFileCoinLocker lockers;
    feed(lockers, image);
    EXPECT_EQ(lockers.GetValue(1), 500u);
    EXPECT_EQ(lockers.GetValue(2), 0u);
    lockers.SetFlag(1);
    lockers.SetFlag(5);
    lockers.SetFlag(0);
    ASSERT_EQ(flags.sets.size(), 1u);
    EXPECT_EQ(flags.sets[0], (fake_flags::set_call{2, 3, 1}));
}

TEST_F(BootTables, CabaretProfileGroupTexts) {
    std::vector<ct::column> columns;
    columns.push_back(ct::dense({"girl_a", "", "girl_b"}));
    for (u32 c = 1; c <= 10; ++c) {
        columns.push_back(ct::dense({"a" + std::to_string(c), "", c == 2 ? "b2" : ""}));
    }
    columns.push_back(ct::condition_lists({{}, {}, {}}));
    columns.push_back(ct::dense({"n1", "n2", "n3"}));
    columns.push_back(ct::dense({"", "", "b13"}));
    block image(ct::build(columns, 3));
    CFileCompleteCabaProfile caba;
    feed(caba, image);
    ASSERT_EQ(caba.GetGroupCount(), 2u);
    EXPECT_EQ(show(caba.GetGroupName(1)), "girl_b");
    EXPECT_EQ(show(caba.GetGroupText(0, 1)), "a1");
    EXPECT_EQ(show(caba.GetGroupText(1, 2)), "b2");
    EXPECT_EQ(show(caba.GetGroupText(1, 3)), "") << "columns 1-9 give empty text";
    EXPECT_EQ(caba.GetGroupText(1, 10), nullptr) << "column 10 gives null";
    EXPECT_EQ(show(caba.GetGroupText(1, 13)), "b13");
    EXPECT_EQ(caba.GetGroupText(0, 13), nullptr);
    EXPECT_EQ(show(caba.GetGroupText(5, 4)), "") << "past the groups";
    EXPECT_EQ(caba.GetGroupText(5, 13), nullptr);
    EXPECT_EQ(caba.GetGroupText(0, 12), nullptr) << "not a group text column";
}

}  // namespace
