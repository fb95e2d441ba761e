#include "src/file/file_complete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"
#include "tests/src/file/file_manager_fixture.h"

namespace {

using namespace csvtest;
using fixtures::byte_order;
using vmk::s32;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

u32 flag(u32 bit) { return ct::condition(8, bit, true); }

// Columns: 0 group text, 1 item name, 2 condition list (so group column 0,
// condition column 2, name column 1).
struct list_table {
    std::vector<std::string> groups;
    std::vector<std::string> names;
    std::vector<std::vector<u32>> lists;
};

fixtures::bytes build_list(const list_table& t, byte_order order = byte_order::little) {
    ct::options opts;
    opts.order = order;
    return ct::build({ct::dense(t.groups), ct::dense(t.names), ct::condition_lists(t.lists)},
                     static_cast<u32>(t.groups.size()), opts);
}

class complete_list : public CFileComplete {
public:
    complete_list() : CFileComplete("data/pause/complete_test.bin", 2, FILE_MODE_READ, 0, 2, 1) {}
};

// A list table whose items name their own flags.
class flagged_list : public complete_list {
public:
    void GetItemFlag(s32* group, s32* bit, u32 item) override {
        GetFirstCondition(group, bit, condition_column, item);
    }
};

using FileComplete = TableTest;

TEST_F(FileComplete, GroupsStartAtGroupTextsOutsideDummyRows) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        block image(build_list({{"A", "", "", "B", "", "dummy"},
                                {"a0", "a1", "a2", "b0", "b1", "d0"},
                                {{flag(0)}, {flag(1)}, {flag(2)}, {flag(3)}, {flag(4)}, {flag(5)}}},
                               order));
        complete_list t;
        feed(t, image);
        ASSERT_EQ(t.GetGroupCount(), 2u);
        EXPECT_EQ(t.groups[0].first_row, 0u);
        EXPECT_EQ(t.groups[0].row_count, 3u);
        EXPECT_EQ(t.groups[1].first_row, 3u);
        EXPECT_EQ(t.groups[1].row_count, 2u);  // five named rows outside "dummy" - 3
        EXPECT_EQ(show(t.GetGroupName(0)), "A");
        EXPECT_EQ(show(t.GetGroupName(1)), "B");
        EXPECT_EQ(t.GetGroupName(2), nullptr);
        EXPECT_EQ(t.GetTotal(), 2u);

        flags.flags.clear();
        EXPECT_EQ(t.GetDoneTotal(), 0u);
        flags.Set(8, 0, true);  // first row of A
        flags.Set(8, 4, true);  // last row of B
        EXPECT_EQ(t.IsGroupStarted(0), 1u);
        EXPECT_EQ(t.IsGroupDone(0), 0u);
        EXPECT_EQ(t.IsGroupStarted(1), 0u);
        EXPECT_EQ(t.IsGroupDone(1), 1u);
        EXPECT_EQ(t.GetDoneTotal(), 1u);
        EXPECT_EQ(t.IsGroupDone(7), 0u);
        // The base class has no item flags.
        t.MarkItemDone(0);
        EXPECT_TRUE(flags.sets.empty());
        EXPECT_EQ(t.GetCategoryCount(), 0u);
        EXPECT_EQ(t.GetCategoryName(0), nullptr);
        EXPECT_EQ(t.GetCategorySize("A"), 0u);
        EXPECT_EQ(t.IsCategoryItemDone(0, "A"), 0u);
        EXPECT_EQ(t.Reserved(), 0u);
    }
}

TEST_F(FileComplete, BestIsTheLastRowWhoseConditionHolds) {
    block image(build_list({{"A", "", "", "", "B", "C"},
                            {"a0", "a1", "a2", "a3", "b0", ""},
                            {{flag(0)}, {flag(1)}, {flag(2)}, {flag(3)}, {flag(4)}, {}}}));
    complete_list t;
    feed(t, image);
    ASSERT_EQ(t.GetGroupCount(), 3u);
    flags.Set(8, 1, true);
    flags.Set(8, 2, true);
    EXPECT_EQ(show(t.GetGroupBest(0)), "a2");
    EXPECT_EQ(t.GetGroupBest(1), nullptr);  // no condition holds
    EXPECT_EQ(t.groups[2].row_count, 0u);   // C has no named row: no rows, not a wrap
    EXPECT_EQ(show(t.GetGroupBest(2)), "");
    EXPECT_EQ(t.GetGroupBest(3), nullptr);
}

TEST_F(FileComplete, NoGroupRowsAndFailedLoadsAnswerNothing) {
    block image(build_list({{"", "dummy"}, {"a", "b"}, {{flag(0)}, {flag(1)}}}));
    complete_list t;
    feed(t, image);
    EXPECT_EQ(t.GetGroupCount(), 0u);
    EXPECT_EQ(t.groups, nullptr);
    EXPECT_EQ(t.GetDoneTotal(), 0u);

    complete_list failed;
    feed(failed, image, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.GetTotal(), 0u);
    EXPECT_EQ(failed.GetGroupName(0), nullptr);
    EXPECT_EQ(failed.IsGroupStarted(0), 0u);
}

TEST_F(FileComplete, MarkItemDoneSetsTheItemFlag) {
    block image(build_list({{"A", ""}, {"a", "b"}, {{ct::condition(4, 9, true)}, {}}}));
    flagged_list t;
    feed(t, image);
    t.MarkItemDone(0);
    t.MarkItemDone(1);  // an empty list names no flag
    ASSERT_EQ(flags.sets.size(), 1u);
    EXPECT_EQ(flags.sets[0], (fake_flags::set_call{4, 9, 1}));
}

// ---- CFileCompleteHeat -------------------------------------------------------

fixtures::bytes build_heat(const std::vector<std::string>& categories,
                           const std::vector<std::vector<u32>>& lists) {
    std::vector<std::string> names;
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        names.push_back("item" + std::to_string(i));
        notes.push_back("note" + std::to_string(i));
    }
    ct::options opts;
    opts.order = byte_order::big;
    return ct::build(
        {ct::dense(categories), ct::dense(names), ct::condition_lists(lists), ct::dense(notes)},
        static_cast<u32>(categories.size()), opts);
}

class heat_table : public CFileCompleteHeat {
public:
    heat_table() : CFileCompleteHeat("data/boot/complete_heat.bin", 2, FILE_MODE_READ_HIGH) {}
};

TEST_F(FileComplete, HeatCategoriesFollowFirstAppearance) {
    block image(
        build_heat({"X", "", "Y", "X", ""}, {{flag(0)}, {flag(1)}, {flag(2)}, {}, {flag(4)}}));
    heat_table t;
    feed(t, image);
    ASSERT_EQ(t.GetCategoryCount(), 2u);
    EXPECT_EQ(show(t.GetCategoryName(0)), "X");
    EXPECT_EQ(show(t.GetCategoryName(1)), "Y");
    EXPECT_EQ(t.GetCategoryName(2), nullptr);
    EXPECT_EQ(t.GetCategorySize("X"), 4u);
    EXPECT_EQ(t.GetCategorySize("Y"), 1u);
    EXPECT_EQ(t.GetCategorySize("Z"), 0u);
    EXPECT_EQ(t.GetCategorySize(nullptr), 0u);
    EXPECT_EQ(t.FindItemRow(0, "X"), 0u);
    EXPECT_EQ(t.FindItemRow(1, "X"), 1u);
    EXPECT_EQ(t.FindItemRow(2, "X"), 3u);
    EXPECT_EQ(t.FindItemRow(3, "X"), 4u);
    EXPECT_EQ(t.FindItemRow(4, "X"), 0xFFFFFFFFu);
    EXPECT_EQ(t.FindItemRow(0, "Y"), 2u);
    EXPECT_EQ(show(t.GetItemText(2, 1, "X")), "item3");
    EXPECT_EQ(show(t.GetItemText(2, 3, "X")), "note3");
    EXPECT_EQ(t.GetItemText(1, 1, "Y"), nullptr);
    EXPECT_EQ(show(t.GetText(3, 2)), "note2");
    EXPECT_EQ(t.GetTotal(), 5u);
    EXPECT_EQ(t.GetGroupCount(), 0u);

    // Item 2 of X (row 3) has no conditions: done.
    EXPECT_EQ(t.IsCategoryItemDone(2, "X"), 1u);
    EXPECT_EQ(t.GetDoneTotal(), 1u);
    flags.Set(8, 2, true);
    flags.Set(8, 4, true);
    EXPECT_EQ(t.IsCategoryItemDone(0, "Y"), 1u);
    EXPECT_EQ(t.IsCategoryItemDone(1, "Y"), 0u);
    EXPECT_EQ(t.GetDoneTotal(), 3u);
    EXPECT_EQ(t.IsGroupDone(0), 0u);
    EXPECT_EQ(t.Reserved(), 0u);

    t.MarkItemDone(1);  // row 1's first condition
    ASSERT_EQ(flags.sets.size(), 1u);
    EXPECT_EQ(flags.sets[0], (fake_flags::set_call{8, 1, 1}));
    t.MarkItemDone(3);  // empty list: nothing
    EXPECT_EQ(flags.sets.size(), 1u);
}

TEST_F(FileComplete, HeatKeepsAtMostThirtyTwoCategoriesOfAtMost255Bytes) {
    std::vector<std::string> categories;
    std::vector<std::vector<u32>> lists;
    for (int i = 0; i < 40; ++i) {
        categories.push_back("cat" + std::to_string(i));
        lists.push_back({});
    }
    categories[0] = std::string(300, 'L');
    block image(build_heat(categories, lists));
    heat_table t;
    feed(t, image);
    ASSERT_EQ(t.GetCategoryCount(), k_heat_max_categories);
    EXPECT_EQ(std::string(t.GetCategoryName(0)), std::string(255, 'L'));
    EXPECT_EQ(show(t.GetCategoryName(31)), "cat31");
    EXPECT_EQ(t.GetCategorySize("cat31"), 1u);
    EXPECT_EQ(t.GetTotal(), 31u);  // the cut name matches no row
}

TEST_F(FileComplete, HeatFailedLoadAnswersNothing) {
    block image(build_heat({"X"}, {{}}));
    heat_table t;
    feed(t, image, FILE_STATUS_FAILED);
    EXPECT_EQ(t.GetCategoryCount(), 0u);
    EXPECT_EQ(t.GetTotal(), 0u);
    EXPECT_EQ(t.GetDoneTotal(), 0u);
    EXPECT_EQ(t.FindItemRow(0, "X"), 0xFFFFFFFFu);
    EXPECT_EQ(t.IsCategoryItemDone(0, "X"), 0u);
}

// ---- CFileCompleteMinigame ---------------------------------------------------

class minigame_table : public CFileCompleteMinigame {
public:
    minigame_table()
        : CFileCompleteMinigame("data/pause/complete_minigame.bin", 2, FILE_MODE_READ) {}
};

// `headers` header rows, header h followed by h % 3 + 1 item rows.
fixtures::bytes build_minigame(int headers, std::vector<u32>* starts) {
    std::vector<std::string> titles;
    std::vector<std::string> subtitles;
    std::vector<std::string> items;
    for (int h = 0; h < headers; ++h) {
        starts->push_back(static_cast<u32>(titles.size()));
        titles.push_back("title" + std::to_string(h));
        subtitles.push_back("sub" + std::to_string(h));
        items.push_back("");
        for (int k = 0; k < h % 3 + 1; ++k) {
            titles.push_back("");
            subtitles.push_back("");
            items.push_back("item" + std::to_string(h) + "." + std::to_string(k));
        }
    }
    return ct::build({ct::dense(titles), ct::dense(subtitles), ct::dense(items)},
                     static_cast<u32>(titles.size()));
}

TEST_F(FileComplete, MinigameGroupsHaveFixedPositions) {
    std::vector<u32> starts;
    block image(build_minigame(31, &starts));
    minigame_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    // Headers 0-16 start groups 0-16; 17 and 18 overwrite group 16; header h >= 18
    // starts group h - 2.
    for (u32 g = 0; g < 16; ++g) {
        EXPECT_EQ(t.group_start[g], starts[g]);
    }
    EXPECT_EQ(t.group_start[16], starts[18]);
    EXPECT_EQ(t.group_start[17], starts[19]);
    EXPECT_EQ(t.group_start[28], starts[30]);
    EXPECT_EQ(show(t.GetGroupTitle(16)), "title18");
    EXPECT_EQ(show(t.GetGroupSubtitle(2)), "sub2");

    EXPECT_EQ(t.GetGroupSize(13), 35u);
    EXPECT_EQ(t.GetGroupSize(21), 14u);
    EXPECT_EQ(t.GetGroupSize(22), 20u);
    EXPECT_EQ(t.GetGroupSize(2), starts[3] - starts[2]);
    EXPECT_EQ(t.GetGroupSize(15), starts[18] - starts[15] - 2);
    EXPECT_EQ(t.GetGroupSize(28), t.table->row_count - starts[30]);
    EXPECT_EQ(t.GetGroupSize(29), 0u);
    EXPECT_EQ(t.GetGroupEnd(15), starts[18] - 2);
    EXPECT_EQ(t.GetGroupEnd(28), t.table->row_count);

    EXPECT_EQ(show(t.GetGroupItem(2, 1)), "item2.0");
    EXPECT_EQ(show(t.GetGroupItem(2, 3)), "item2.2");
    EXPECT_EQ(show(t.GetGroupItem(2, 4)), "");  // past the group's end
    EXPECT_EQ(show(t.GetGroupItem(2, 0)), "");  // the header row has no item text
    EXPECT_EQ(show(t.GetGroupItem(40, 0)), "");
    EXPECT_EQ(show(t.GetGroupTitle(40)), "");
}

TEST_F(FileComplete, MinigameWithFewGroupsNeverWraps) {
    std::vector<u32> starts;
    block image(build_minigame(3, &starts));
    minigame_table t;
    feed(t, image);
    EXPECT_EQ(t.GetGroupSize(2), 0u);  // group 3 never started
    EXPECT_EQ(t.GetGroupSize(5), 0u);
    EXPECT_EQ(show(t.GetGroupItem(5, 0)), "");

    minigame_table failed;
    feed(failed, image, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.GetGroupSize(28), 0u);
    EXPECT_EQ(show(failed.GetGroupTitle(0)), "");
    EXPECT_EQ(show(failed.GetGroupItem(0, 0)), "");
}

}  // namespace

// ---- Through the file manager ------------------------------------------------

namespace load {

class FileCompleteLoad : public file_testing::FileManagerTest {
protected:
    void SetUp() override {
        file_testing::FileManagerTest::SetUp();
        previous_ = seq::install_seam(&flags);
    }
    void TearDown() override {
        seq::install_seam(previous_);
        file_testing::FileManagerTest::TearDown();
    }

    fake_flags flags;

private:
    seq::service* previous_ = nullptr;
};

TEST_F(FileCompleteLoad, HeatTableLoadsFromItsFile) {
    put("data/boot/complete_heat.bin", build_heat({"X", "", "Y"}, {{flag(0)}, {}, {flag(2)}}));
    heat_table t;
    EXPECT_EQ(t.table, nullptr);
    t.Wait();
    ASSERT_NE(t.table, nullptr) << show(t.load_error);
    EXPECT_EQ(t.table->magic, k_csv_magic);
    EXPECT_EQ(t.GetCategoryCount(), 2u);
    EXPECT_EQ(t.GetTotal(), 3u);
    flags.Set(8, 2, true);
    EXPECT_EQ(t.GetDoneTotal(), 2u);
}

TEST_F(FileCompleteLoad, MissingOrCorruptFilesLeaveTheTableEmpty) {
    fixtures::bytes corrupt = build_heat({"X", "", "Y"}, {{flag(0)}, {}, {flag(2)}});
    corrupt.resize(corrupt.size() - 3);
    put("data/boot/complete_heat.bin", corrupt);
    for (const char* path : {"data/boot/complete_heat.bin", "data/boot/not_there.bin"}) {
        SCOPED_TRACE(path);
        class failing_heat final : public CFileCompleteHeat {
        public:
            explicit failing_heat(const char* p) : CFileCompleteHeat(p, 2, FILE_MODE_READ) {}
            void OnTableFailed(u32, vmk::u8, u32) override { ++failures; }
            int failures = 0;
        } t(path);
        t.Wait();
        EXPECT_TRUE(t.IsLoaded());
        EXPECT_EQ(t.failures, 1);
        EXPECT_EQ(t.table, nullptr);
        EXPECT_NE(t.load_error, nullptr);
        EXPECT_EQ(t.GetCategoryCount(), 0u);
        EXPECT_EQ(t.GetTotal(), 0u);
    }
}

}  // namespace load
