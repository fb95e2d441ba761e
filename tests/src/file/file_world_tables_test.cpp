#include "src/file/file_world_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/story_fake.h"

namespace {

using namespace csvtest;
using fixtures::byte_order;
using vmk::s32;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

const std::vector<u32> k_always = {ct::condition(99, 0, false)};

using WorldTables = StoryTableTest;

TEST_F(WorldTables, BlogRowsOpenByConditionBelowTheLoadedCount) {
    block image(
        ct::build({ct::dense({"a", "b", "c"}), ct::dense({"", "", ""}), ct::dense({"", "", ""}),
                   ct::condition_lists({k_always, {ct::condition(5, 1, true)}, {}})},
                  3));
    CFileTenkeiBlog t("data/stay/tenkei_blog.bin", 2, FILE_MODE_READ);
    feed(t, image);
    EXPECT_EQ(t.loaded_rows, 3u);
    EXPECT_EQ(t.GetOpenCount(), 1u);  // an empty list does not hold
    story.Set(5, 1);
    EXPECT_EQ(t.IsOpen(1), 1u);
    EXPECT_EQ(t.IsOpen(3), 0u);
    EXPECT_EQ(t.IsOpen(0xFFFFFFFFu), 0u);
    EXPECT_EQ(show(t.GetText0(2)), "c");
}

// Rows of the ultimate table: group name, label, and a pair of code names.
fixtures::bytes ultimate_image(const std::vector<std::string>& names,
                               const std::vector<std::string>& labels,
                               const std::vector<std::string>& codes) {
    const u32 rows = static_cast<u32>(names.size());
    std::vector<std::string> text(rows, "t");
    std::vector<u32> values(rows, 7);
    return ct::build(
        {ct::dense(names), ct::dense(labels), ct::dense(text), ct::dense(text), ct::dense(text),
         ct::dense(text), ct::dense(text), ct::values(ct::int11, values),
         ct::values(ct::int11, values), ct::values(ct::int11, values), ct::dense(codes),
         ct::dense(std::vector<std::string>(rows, "x"))},
        rows);
}

TEST_F(WorldTables, UltimateGroupsItemsAndCodes) {
    story.pairs = {{{"a", "x"}, 0x0D0C0001}, {{"b", "x"}, 0x0D0C0002}, {{"c", "x"}, 0x0D0E0005}};
    block image(ultimate_image({"", "G0", "", "G1"}, {"", "L0", "", "L1"}, {"c", "a", "b", "c"}));
    CFileUltimate t("data/stay/ultimate.bin", 2, FILE_MODE_READ);
    feed(t, image);
    ASSERT_EQ(t.group_count, 2u);  // the row before the first group goes nowhere
    EXPECT_EQ(t.groups[0].item_count, 2u);
    EXPECT_EQ(t.groups[0].items[1].code, 0x0D0C0002);
    EXPECT_EQ(t.groups[0].items[0].values[2], 7);

    struct {
        s32 code;
        u32 item, group;
    } const cases[] = {
        {0x0D0C0002, 1, 0},      // found: its position in its group
        {0x0D0E0005, 0, 1},      // found in the second group
        {3341 << 16 | 9, 3, 0},  // unknown, high half 3341
        {3339 << 16, 1, 0},      //
        {3342 << 16 | 1, 4, 1},  // unknown item, group by high half
        {3343 << 16, 0, 0},      // unknown outside the range
        {-1, 0, 0},              //
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.FindItemIndex(c.code), c.item) << std::hex << c.code;
        EXPECT_EQ(t.FindGroupIndex(c.code), c.group) << std::hex << c.code;
    }
}

TEST_F(WorldTables, UltimateKeepsTheFirstGroupsAndItems) {
    std::vector<std::string> names;
    std::vector<std::string> labels;
    for (u32 g = 0; g < 9; ++g) {  // nine groups, the first with 17 items
        for (u32 i = 0; i < (g == 0 ? 17u : 1u); ++i) {
            names.push_back(i == 0 ? "G" + std::to_string(g) : "");
            labels.push_back(i == 0 ? "L" : "");
        }
    }
    block image(ultimate_image(names, labels, std::vector<std::string>(names.size(), "?")));
    CFileUltimate t("data/stay/ultimate.bin", 2, FILE_MODE_READ);
    feed(t, image);
    EXPECT_EQ(t.group_count, k_ultimate_groups);
    EXPECT_EQ(t.groups[0].item_count, k_ultimate_items);
    EXPECT_EQ(show(t.groups[7].name), "G7");
    EXPECT_EQ(t.groups[0].items[0].code, -1);
}

// Two points in district 0, none in 1, one in 2; seen flags (base + d, n).
fixtures::bytes view_image() {
    return ct::build(
        {ct::dense({"ロブリン街", "ロブリン街", "クィリー堀"}), ct::dense({"", "", ""}),
         ct::dense({"n1", "m1", "k1"}), ct::dense({"n2", "m2", "k2"}),
         ct::dense({"n3", "m3", "k3"}),
         ct::condition_lists({{ct::condition(40, 0, true)},
                              {ct::condition(40, 1, true)},
                              {ct::condition(42, 0, true)}}),
         ct::dense({"t1", "", ""}), ct::dense({"t2", "", ""}), ct::dense({"t3", "", ""})},
        3);
}

TEST_F(WorldTables, ViewPointsPerDistrict) {
    story.words[k_scn_view_flag_base] = 40;
    block image(view_image());
    CFileViewPoint t("data/boot/view_point.bin", 2, FILE_MODE_READ_HIGH);
    feed(t, image);
    EXPECT_EQ(t.CountPoints(0), 2u);
    EXPECT_EQ(t.CountPoints(1), 0u);
    EXPECT_EQ(t.FindRow(0, 1), 1u);
    EXPECT_EQ(t.FindRow(2, 0), 2u);
    EXPECT_EQ(t.FindRow(1, 0), 0u);  // no rows
    EXPECT_EQ(t.FindRow(0, 5), 0u);
    for (const auto& [variant, name, text] :
         {std::tuple{1, "n1", "t1"}, {2, "n2", "t2"}, {0, "n3", "t3"}, {7, "n3", "t3"}}) {
        CFileViewPoint::SetVariantSelector(variant);
        EXPECT_EQ(show(t.GetName(0)), name);
        EXPECT_EQ(show(t.GetText(0)), text);
    }
    CFileViewPoint::SetVariantSelector(0);
    t.MarkSeen(1);
    EXPECT_EQ(t.IsSeen(0, 1), 1u);
    EXPECT_EQ(t.CountSeen(0), 1u);
    EXPECT_EQ(t.FindListedRow(), -1);
    story.listed = {{42, 0}};
    EXPECT_EQ(t.FindListedRow(), 2);
}

TEST_F(WorldTables, ViewPointUpdateCompletesDistrictsAndUnlocks) {
    // Districts 0 to 4 with one point each; district k needs one point
    // (thresholds 1), its completion flag is (60, 3 + k).
    std::vector<std::string> names;
    std::vector<std::vector<u32>> lists;
    for (u32 d = 0; d < 5; ++d) {
        names.push_back(CFileViewPoint::GetDistrictName(d));
        lists.push_back({ct::condition(40 + d, 0, true)});
    }
    const std::vector<std::string> empty(5, "");
    block image(ct::build({ct::dense(names), ct::dense(empty), ct::dense(empty), ct::dense(empty),
                           ct::dense(empty), ct::condition_lists(lists)},
                          5));
    CFileViewPoint t("data/boot/view_point.bin", 2, FILE_MODE_READ_HIGH);
    feed(t, image);
    story.words = {
        {k_scn_view_flag_base, 40}, {k_scn_view_done_group, 60}, {k_scn_view_done_bit, 3}};
    for (u32 d = 0; d < 5; ++d) {
        story.records[{40 + d, 1}] = 1;
    }
    for (u32 d = 0; d < 4; ++d) {
        story.Set(40 + d, 0);
    }
    story.listed = {{40 + 3, 0}};
    t.UpdateDistricts();
    EXPECT_EQ(sound.cues, (std::vector<u32>{k_view_cue_district}));  // four of five complete
    EXPECT_TRUE(story.Get(60, 6));
    EXPECT_TRUE(story.achievements.empty());  // district 4 has no seen point

    story.listed = {{44, 0}};
    t.UpdateDistricts();
    EXPECT_EQ(sound.cues, (std::vector<u32>{k_view_cue_district, k_view_cue_all}));
    EXPECT_TRUE(story.Get(60, 7));
    EXPECT_EQ(story.achievements, (std::vector<u32>{k_view_achievement}));

    t.UpdateDistricts();  // nothing newly completed: no cue
    EXPECT_EQ(sound.cues.size(), 2u);
}

// Weight columns of the five characters' 13 levels, rows 0-9 and the used
// count in row 10; every cell "0" unless given.
fixtures::bytes weapon_image(const std::vector<std::pair<u32, std::vector<std::string>>>& cols,
                             u32 rows = 11) {
    std::vector<ct::column> columns(65, ct::dense(std::vector<std::string>(rows, "0")));
    for (const auto& [c, cells] : cols) {
        columns[c] = ct::dense(cells);
    }
    return ct::build(columns, rows);
}

TEST_F(WorldTables, WeaponWeights) {
    // Character 1, level 2 (column 15): weights 5, 5, 5, all used.
    const std::vector<std::string> w555 = {"5", "5", "5", "0", "0", "0", "0", "0", "0", "0", "3"};
    const std::vector<std::string> level0 = {"9", "0", "0", "0", "0", "0", "0", "0", "0", "0", "1"};
    const std::vector<std::string> over = {"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "99"};
    block image(weapon_image({{15, w555}, {13, level0}, {16, over}}));
    story.levels = {{{1, 0}, 0}, {{1, 2}, 0}, {{1, 3}, 0}, {{1, 4}, 0xFFFFFFFFu}};
    CFileWeaponStatus t("data/boot/weapon_status_table.bin", 2, FILE_MODE_READ);
    feed(t, image);
    EXPECT_EQ((story.levels[{1, 2}]), 15u);
    EXPECT_EQ((story.levels[{1, 3}]), 10u);  // the used count is at most 10
    EXPECT_EQ((story.levels[{1, 0}]), 0u);   // level 0 is never stored
    EXPECT_EQ((story.levels[{1, 4}]), 0xFFFFFFFFu);

    EXPECT_EQ(t.GetWeight(1, 2, 0), 5);
    EXPECT_EQ(t.GetWeight(1, 2, 11), -1);
    EXPECT_EQ(t.SumWeights(1, 2, 2), 10);
    EXPECT_EQ(t.SumWeights(1, 2, 12), -1);
    EXPECT_EQ(t.GetUsedCount(1, 3), 10u);
    EXPECT_EQ(t.GetTotalWeight(1, 2), 15u);

    story.levels[{1, 2}] = 7;
    EXPECT_EQ(t.PickRowByWeight(1, 2), 1u);
    story.levels[{1, 2}] = 0xFFFFFFFFu;
    EXPECT_EQ(t.PickRowByWeight(1, 2), 0u);
    story.levels[{1, 2}] = 1000;
    EXPECT_EQ(t.PickRowByWeight(1, 2), 11u);  // never exceeded: the row count
    EXPECT_EQ(t.GetWeight(9, 99, 0), 0);      // a column outside the table reads 0
}

TEST_F(WorldTables, SnowMountainMissionExplanation) {
    block image(ct::build(
        {ct::dense({"r0", "r1", "r2"}), ct::dense({"m0", "", "m2"}), ct::dense({"e0", "", "e2"}),
         ct::condition_lists({k_always, k_always, {ct::condition(3, 3, true)}}),
         ct::condition_lists({{ct::condition(3, 2, true)}, k_always, k_always})},
        3));
    CFileYukiyamaMissionExplanation t("data/pause/yukiyama_mission_explanation.bin", 2,
                                      FILE_MODE_READ);
    feed(t, image);
    ASSERT_EQ(t.entry_count, 3u);
    EXPECT_EQ(t.entries[2].row, 2u);
    EXPECT_EQ(show(t.entries[2].title), "m2");
    EXPECT_EQ(t.entries[1].title, nullptr);  // no explanation: left zero
    // Row 1 holds both conditions but has no texts: "", not null.
    EXPECT_EQ(show(t.GetCurrentTitle()), "");
    EXPECT_EQ(show(t.GetCurrentText()), "");
    story.Set(3, 2);
    EXPECT_EQ(show(t.GetCurrentText()), "e0");
    EXPECT_EQ(show(t.GetCurrentTitle()), "m0");
    EXPECT_EQ(t.IsClosed(3), 1u);
    EXPECT_EQ(t.IsOpen(2), 0u);
    EXPECT_EQ(t.GetOpenCount(), 2u);

    CFileYukiyamaMissionExplanation none("data/pause/yukiyama_mission_explanation.bin", 2,
                                         FILE_MODE_READ);
    feed(none, image, FILE_STATUS_FAILED);
    EXPECT_EQ(show(none.GetCurrentText()), "");
    EXPECT_EQ(none.IsOpen(0), 0u);
}

}  // namespace
