#include "src/file/file_complete_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

using CompleteLists = TableTest;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

fixtures::bytes list(std::vector<std::string> categories, std::vector<std::string> items,
                     std::vector<std::vector<u32>> conditions) {
    const u32 rows = static_cast<u32>(categories.size());
    return ct::build({ct::dense(std::move(categories)), ct::dense(std::move(items)),
                      ct::condition_lists(std::move(conditions))},
                     rows);
}

TEST_F(CompleteLists, ArenaCategories) {
    block image(list({"A", "", "", "B", "", "A"}, {"a0", "a1", "a2", "b0", "b1", "a3"},
                     {{ct::condition(2, 0, true)}, {}, {}, {}, {}, {ct::condition(2, 5, true)}}));
    CFileCompleteTougijyo t;
    feed(t, image);
    ASSERT_EQ(t.GetCategoryCount(), 2u);
    EXPECT_EQ(show(t.GetCategoryName(0)), "A");
    EXPECT_EQ(show(t.GetCategoryName(1)), "B");
    EXPECT_EQ(t.GetCategoryName(2), nullptr);
    EXPECT_EQ(t.GetCategorySize("A"), 4u);
    EXPECT_EQ(t.GetCategorySize("B"), 2u);
    struct {
        u32 n;
        const char* category;
        u32 row;
    } rows[] = {{0, "A", 0},
                {2, "A", 2},
                {3, "A", 5},
                {4, "A", 0xFFFFFFFFu},
                {1, "B", 4},
                {0, "C", 0xFFFFFFFFu},
                {0, nullptr, 0xFFFFFFFFu}};
    for (const auto& r : rows) {
        EXPECT_EQ(t.FindItemRow(r.n, r.category), r.row) << r.n << show(r.category);
    }
    EXPECT_EQ(show(t.GetText(1, 5)), "a3");
    // Empty condition lists count as done; A's rows 0 and 5 wait for flags.
    EXPECT_EQ(t.IsCategoryItemDone(1, "A"), 1u);
    EXPECT_EQ(t.IsCategoryItemDone(0, "A"), 0u);
    EXPECT_EQ(t.GetDoneTotal(), 4u);
    flags.Set(2, 5, true);
    EXPECT_EQ(t.GetDoneTotal(), 5u);
    EXPECT_EQ(t.GetTotal(), 6u);
    s32 group = -1, bit = -1;
    t.GetItemFlag(&group, &bit, 5);
    EXPECT_EQ(group, 2);
    EXPECT_EQ(bit, 5);
}

TEST_F(CompleteLists, MastersCountTheirOwnWay) {
    // Column 1 never names a category: only the rows naming it in column 0.
    block image(
        list({"Kan", "", "", "Ryu", ""}, {"t0", "t1", "t2", "t3", "t4"}, {{}, {}, {}, {}, {}}));
    CFileCompleteShisho t;
    feed(t, image);
    EXPECT_EQ(t.GetCategoryCount(), 2u);
    EXPECT_EQ(t.GetCategorySize("Kan"), 1u);
    EXPECT_EQ(t.GetCategorySize("Ryu"), 1u);
    EXPECT_EQ(t.GetCategorySize(nullptr), 2u);
    EXPECT_EQ(t.FindItemRow(2, "Kan"), 2u);
    EXPECT_EQ(show(t.GetItemText(1, 1, "Ryu")), "t4");
    EXPECT_EQ(t.GetItemText(2, 1, "Ryu"), nullptr);

    // A column-1 match opens a run that empty column-1 cells continue.
    block second(list({"Kan", "", "", ""}, {"Kan", "", "x", ""}, {{}, {}, {}, {}}));
    CFileCompleteShisho s;
    feed(s, second);
    EXPECT_EQ(s.GetCategorySize("Kan"), 3u);  // row 0 twice, row 1 once

    CFileCompleteShisho failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.GetCategoryCount(), 0u);
    EXPECT_EQ(failed.GetCategorySize("Kan"), 0u);
    EXPECT_EQ(failed.FindItemRow(0, "Kan"), 0xFFFFFFFFu);
}

TEST_F(CompleteLists, SurplusCategoriesAndLongNamesAreBounded) {
    std::vector<std::string> categories, items;
    std::vector<std::vector<u32>> conditions;
    for (int i = 0; i < 40; ++i) {
        categories.push_back(i == 0 ? std::string(400, 'L') : "c" + std::to_string(i));
        items.push_back("i");
        conditions.push_back({});
    }
    block image(list(categories, items, conditions));
    CFileCompleteTougijyo t;
    feed(t, image);
    EXPECT_EQ(t.GetCategoryCount(), 32u);
    EXPECT_EQ(std::string(t.GetCategoryName(0)).size(), 255u);
    EXPECT_EQ(show(t.GetCategoryName(31)), "c31");
}

}  // namespace
