#include "src/file/file_ability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/string_tbl/text_copies.h"
#include "tests/src/file/story_fake.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

struct ability_row {
    std::string chara, category, name, kind, cost, order, restricted;
    std::vector<u32> owned;  // column 10
    std::vector<u32> avail;  // column 9
};

fixtures::bytes ability_image(const std::vector<ability_row>& rows) {
    std::vector<std::vector<std::string>> texts(23);
    std::vector<std::vector<u32>> owned;
    std::vector<std::vector<u32>> avail;
    for (const ability_row& r : rows) {
        for (u32 c = 0; c < 23; ++c) {
            texts[c].push_back(c == 22 ? "t" : "");
        }
        texts[0].back() = r.chara;
        texts[1].back() = r.category;
        texts[2].back() = r.name;
        texts[3].back() = r.kind;
        texts[5].back() = r.cost;
        texts[7].back() = r.order;
        texts[8].back() = r.restricted;
        owned.push_back(r.owned);
        avail.push_back(r.avail);
    }
    std::vector<ct::column> columns;
    for (u32 c = 0; c < 23; ++c) {
        columns.push_back(c == 9    ? ct::condition_lists(avail)
                          : c == 10 ? ct::condition_lists(owned)
                                    : ct::dense(texts[c]));
    }
    return ct::build(columns, static_cast<u32>(rows.size()));
}

u32 own(u32 bit) { return ct::condition(30, bit, true); }

class ability_table : public CFileAbility {
public:
    ability_table() : CFileAbility("data/boot/ability.bin", 2, FILE_MODE_READ_HIGH) {}
};

using AbilityTables = StoryTableTest;

TEST_F(AbilityTables, EntriesCategoriesAndTracks) {
    const std::string c0 = string_tbl::chara_name(0);
    block image(ability_image({
        {c0, "心", "h1", "心強化", "10", "3", "", {own(1)}, {}},
        {c0, "体", "h2", "心強化", "20", "6", "", {own(2)}, {}},
        {c0, "技", "g1", "技強化", "15", "3", "", {own(3)}, {}},
        {c0, "", "g2", "技強化", "5", "4", "x", {own(4)}, {}},
        {c0, "謎", "b", "基本能力", "-1", "", "", {own(5)}, {}},
        {"誰", "謎2", "z", "zzz", "", "", "", {}, {ct::condition(31, 0, true)}},
        {c0, "心", "", "心強化", "1", "1", "", {}, {}},  // no name: skipped
    }));
    ability_table t;
    feed(t, image);
    ASSERT_EQ(t.abilities[0].count, 6u);   // the unknown character's entry files under 0
    ASSERT_EQ(t.categories[0].count, 4u);  // "謎2" names no character: no category entry
    const struct {
        u32 category;
        s32 kind;
    } expected[] = {{1, 2}, {3, 2}, {2, 3}, {0, 3}, {11, 0}, {8, 6}};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(t.abilities[0].items[i].category, expected[i].category) << i;
        EXPECT_EQ(t.abilities[0].items[i].kind, expected[i].kind) << i;
    }
    EXPECT_EQ(t.categories[0].items[3].category, 11u);  // unknown after three
    EXPECT_EQ(t.track_counts[0 * 5 + 0], 2u);           // kind 2
    EXPECT_EQ(t.track_counts[1 * 5 + 0], 2u);           // kind 3
    EXPECT_EQ(t.abilities[0].items[4].cost, 0);         // "-1"
    EXPECT_TRUE(t.IsOwned(t.abilities[0].items[4]));
    EXPECT_FALSE(t.IsOwned(t.abilities[0].items[0]));
    EXPECT_FALSE(t.IsAvailable(t.abilities[0].items[5]));
    EXPECT_TRUE(t.IsRestricted(t.abilities[0].items[3]));
    EXPECT_EQ(t.GetNumber(5, 0), 10u);
    EXPECT_EQ(t.GetNumber(7, 4), 0xFFFFFFFFu);

    // Levels beyond every track: no next cost.
    story.track_levels = {{{0, 0}, 3}, {{0, 1}, 3}};
    EXPECT_EQ(t.GetNextCost(0), 0xFFFFFFFFu);
    story.track_levels = {{{0, 0}, 1}, {{0, 1}, 1}};
    EXPECT_EQ(t.GetNextCost(0), 10u);
    EXPECT_EQ(t.GetNextCost(3), 0xFFFFFFFFu);  // a character without entries

    ability_entries list;
    t.CopyByKind(list, 0, 3);
    EXPECT_EQ(list.count, 2u);
    t.CopyByKind(list, 0, 0);  // not owned and available
    EXPECT_EQ(list.count, 4u);
    t.CopyAll(list, 0);  // appends
    EXPECT_EQ(list.count, 10u);
    t.CopyAll(list, k_ability_current);  // clears, then all five characters
    EXPECT_EQ(list.count, 6u);
    EXPECT_EQ(t.FindByOwnedFlag(0, 30, 3), &t.abilities[0].items[2]);
    EXPECT_EQ(t.FindByOwnedFlag(0, 0, 0), &t.abilities[0].items[5]);  // no conditions
}

TEST_F(AbilityTables, OverCapacityAndMisshapenTables) {
    const std::string c0 = string_tbl::chara_name(0);
    std::vector<ability_row> rows;
    for (u32 i = 0; i < 260; ++i) {  // 260 entries, each with a new category
        rows.push_back({c0, "c" + std::to_string(i), "n", "心強化", "1", "1", "", {}, {}});
    }
    block image(ability_image(rows));
    ability_table t;
    feed(t, image);
    EXPECT_EQ(t.abilities[0].count, k_ability_entries);
    EXPECT_EQ(t.categories[0].count, k_ability_categories);
    EXPECT_EQ(t.track_counts[0], k_ability_entries);  // only the kept entries count
    EXPECT_EQ(t.abilities[0].items[255].category, 8u + k_ability_categories);

    // Three columns only, the names in a value column: nothing to file.
    block narrow(ct::build({ct::values(ct::int10, {1}), ct::dense({"x"}), ct::dense({"y"})}, 1));
    ability_table n;
    feed(n, narrow);
    EXPECT_EQ(n.abilities[0].count, 1u);  // column 0 names no one: filed under 0
    EXPECT_EQ(n.abilities[0].items[0].kind, 6);
    EXPECT_EQ(n.GetNextCost(0), 0xFFFFFFFFu);
    n.AutoAcquire(0);
}

TEST_F(AbilityTables, AutomaticBuyingByOrderValue) {
    const std::string c0 = string_tbl::chara_name(0);
    block image(ability_image({
        {c0, "", "h1", "心強化", "10", "3", "", {own(1)}, {}},
        {c0, "", "h2", "心強化", "20", "6", "", {own(2)}, {}},
        {c0, "", "g1", "技強化", "15", "3", "", {own(3)}, {}},
        {c0, "", "g2", "技強化", "5", "4", "x", {own(4)}, {}},
    }));
    ability_table t;
    feed(t, image);
    story.track_levels = {{{0, 0}, 1}, {{0, 1}, 1}};
    story.points[0] = 100;
    // h1 (3, the earlier track on a tie), then h2 (g1 has h1's order value),
    // then g1; g2 is restricted and the character's flag is clear.
    t.AutoAcquire(0);
    EXPECT_EQ(story.points[0], 55);
    EXPECT_EQ((story.track_levels[{0, 0}]), 3u);
    EXPECT_EQ((story.track_levels[{0, 1}]), 2u);
    EXPECT_TRUE(story.Get(30, 1) && story.Get(30, 2) && story.Get(30, 3));
    EXPECT_FALSE(story.Get(30, 4));

    story.points[0] = 4;  // too few points
    story.named[1662] = 1;
    EXPECT_FALSE(t.Acquire(0, 3, 5, t.TrackBase(0), true));
    story.points[0] = 5;
    EXPECT_TRUE(t.Acquire(0, 3, 5, t.TrackBase(0), true));
    EXPECT_TRUE(story.Get(30, 4));
    EXPECT_FALSE(t.Acquire(0, 3, 0, t.TrackBase(0), true));  // track exhausted
}

TEST_F(AbilityTables, StatusValuesSoundNamesAndHideouts) {
    const u32 rows = 300;
    std::vector<ct::column> columns(21, ct::dense(std::vector<std::string>(rows, "")));
    columns[2] = ct::dense(std::vector<std::string>(rows, "7"));
    columns[16] = ct::dense(std::vector<std::string>(rows, "1"));
    columns[11] = ct::dense(std::vector<std::string>(rows, "70000"));
    block image(ct::build(columns, rows));
    {
        CFileAbilityStatusTable t("data/boot/ability_status_table.bin", 2, FILE_MODE_READ_HIGH);
        feed(t, image);
        EXPECT_EQ(t.table, nullptr);  // dropped once built
        EXPECT_EQ(CFileAbilityStatusTable::SumBytes(0, 300), 44);
        EXPECT_EQ(CFileAbilityStatusTable::SumBytes(0, 5000), 44);  // clamped to the rows
        EXPECT_EQ(CFileAbilityStatusTable::SumBytes(0, 0), 0);
        EXPECT_EQ(CFileAbilityStatusTable::GetFloat(1, 299), 7.0f);
        EXPECT_EQ(CFileAbilityStatusTable::GetFloat(1, 300), 0.0f);
        EXPECT_EQ(CFileAbilityStatusTable::GetShortB(0, 0), 70000 & 0xFFFF);
        EXPECT_EQ(CFileAbilityStatusTable::GetByte(5, 0), 0);
    }
    EXPECT_EQ(CFileAbilityStatusTable::GetFloat(1, 0), 0.0f);  // freed with the table

    block sounds(ct::build({ct::dense({"a", "b", "a"}), ct::dense({"x", "y", "z"})}, 3));
    CFileActionSetSound s("data/boot/action_set_sound.bin", 2, FILE_MODE_READ_HIGH);
    feed(s, sounds);
    EXPECT_EQ(show(s.Find("a")), "x");
    EXPECT_EQ(s.Find("c"), nullptr);

    const struct {
        s32 degrees, facing;
    } angles[] = {{90, 16384}, {1, 182}, {-1, -182}, {0, 0}, {2147483647, 0}};
    for (const auto& a : angles) {
        EXPECT_EQ(agito_angle(a.degrees), a.facing) << a.degrees;
    }
    story.stage_names = {{3, "STAGE_A"}, {4, "STAGE_B"}};
    block places(ct::build({ct::dense({"STAGE_A", "STAGE_A", "STAGE_B", "STAGE_A"}, ct::stage),
                            ct::dense({"90", "", "", ""}), ct::dense({"1", "-1", "0", "5"}),
                            ct::dense({"0", "0", "0", "0"}), ct::dense({"0", "0", "0", "0"})},
                           4));
    CFileAgito a("data/boot/agito.bin", 2, FILE_MODE_READ_HIGH);
    feed(a, places);
    ASSERT_EQ(a.place_count, 4u);
    EXPECT_EQ(a.places[0].facing, 16384);
    const float origin[4] = {0, 0, 0, 1};
    EXPECT_EQ(a.FindNearest(3, origin), &a.places[1]);  // tie with row 0: the later
    EXPECT_EQ(a.FindNearest(9, origin), nullptr);
}

}  // namespace
