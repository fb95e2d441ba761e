#include "src/file/file_single_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/file/effect_id.h"
#include "tests/src/file/story_fake.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

using SingleTables = StoryTableTest;

TEST(EffectId, NamesToIds) {
    const struct {
        const char* name;
        s32 id;
    } cases[] = {
        {nullptr, -1},     {"AAa", 0},  // the letters the formula's offset cancels
        {"AAa12", 12},                  //
        {"AAb007", 10007},              // the next letter code: one step of 10,000
        {"ABa", 260000},                //
        {"AA", -970000},                // missing letters read as 0, no number
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ptc::effect_id(c.name), c.id) << show(c.name);
    }
}

TEST_F(SingleTables, EnvironmentLastHoldingRowWithInheritedName) {
    const std::vector<u32> always = {ct::condition(99, 0, false)};
    block image(
        ct::build({ct::condition_lists({always, always, always, {ct::condition(1, 1, true)}}),
                   ct::dense({"day", "noon", "", "night"}), ct::dense({"set0", "", "", "set3"})},
                  4));
    CFileEnvironment t("data/boot/environment.bin", 2, FILE_MODE_READ_HIGH);
    feed(t, image);
    EXPECT_EQ(t.FindLastTrueRow(0), 2);
    EXPECT_EQ(show(t.GetCurrentName()), "noon");     // row 2 is empty: the row above
    EXPECT_EQ(show(t.GetCurrentSetting()), "set0");  // two rows up
    story.Set(1, 1);
    EXPECT_EQ(show(t.GetCurrentName()), "night");
    EXPECT_EQ(t.FindLastTrueRow(1), -1);  // not a condition column
    story.loaded = false;
    EXPECT_EQ(t.GetCurrentName(), nullptr);

    // A column that counts more lists than it stores.
    ct::column lists = ct::condition_lists({always});
    lists.count = 0xFFFFFFFFu;
    block counted(ct::build({lists, ct::dense({"x"}), ct::dense({"y"})}, 1));
    CFileEnvironment over("data/boot/environment.bin", 2, FILE_MODE_READ_HIGH);
    feed(over, counted);
    EXPECT_EQ(over.FindLastTrueRow(0), 0);
}

TEST_F(SingleTables, EffectLowPairsOutliveTheTable) {
    block image(
        ct::build({ct::dense({"AAa1", "AAa2", "AAb3"}), ct::dense({"AAa5", "", "AAb4"})}, 3));
    CFileEffectLowList t("data/boot/effect_low_list.bin", 2, FILE_MODE_READ_HIGH);
    feed(t, image);
    ASSERT_EQ(t.pair_count, 2u);  // the row without a substitute has no pair
    EXPECT_EQ(t.GetLowEffect(1), 5);
    EXPECT_EQ(t.GetLowEffect(10003), 10004);
    EXPECT_EQ(t.GetLowEffect(2), -1);
    EXPECT_EQ(t.table, nullptr);
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(t.GetString(0, 0), nullptr);  // cells answer no value
}

TEST_F(SingleTables, ExtraPictureCounts) {
    std::vector<ct::column> columns(12, ct::dense({"", ""}));
    columns[0] = ct::dense({"title", ""});
    for (u32 c = 3; c < 12; ++c) {
        columns[c] = ct::dense({c == 5 ? "" : "p", "p"});  // row 0: 3, 4, 6; row 1: all nine
    }
    block image(ct::build(columns, 2));
    CFileExtra t("data/pause/extra.bin", 11, FILE_MODE_READ);
    feed(t, image);
    EXPECT_EQ(t.GetPictureCount(0), 2u);
    EXPECT_EQ(t.GetPictureCount(1), 9u);
    EXPECT_EQ(t.GetPictureCount(2), 0u);
    EXPECT_EQ(show(t.GetText(0, 1)), "");
    EXPECT_EQ(show(t.GetPicture(0, 2)), "");
    EXPECT_EQ(show(t.GetPicture(0, 3)), "p");
}

TEST_F(SingleTables, DartsPartsByCategory) {
    std::vector<std::string> categories = {"", "矢パーツ", "", "バレル", "", "矢パーツ"};
    for (u32 i = 0; i < 20; ++i) {
        categories.push_back("");  // 20 more arrow parts: four past the list's room
    }
    const u32 rows = static_cast<u32>(categories.size());
    std::vector<u32> values(rows);
    std::vector<std::string> numbers(rows);
    for (u32 r = 0; r < rows; ++r) {
        values[r] = 100 + r;
        numbers[r] = std::to_string(r) + "0";
    }
    block image(ct::build({ct::dense(categories), ct::values(ct::int11, values), ct::dense(numbers),
                           ct::dense(numbers), ct::dense(numbers), ct::dense(numbers),
                           ct::dense(std::vector<std::string>(rows, "x"))},
                          rows));
    CFileDartsCustomize t("data/pause/darts_customize.bin", 2, FILE_MODE_READ);
    feed(t, image);
    ASSERT_EQ(t.lists[1].count, 2u);  // rows 3 and 4
    EXPECT_EQ(t.lists[1].parts[1].value, 104);
    EXPECT_EQ(t.lists[1].parts[0].numbers[3], 30);
    ASSERT_EQ(t.lists[0].count, k_darts_parts);  // rows 0-2 and 5 on, the first 16
    EXPECT_EQ(t.lists[0].parts[0].value, 100);   // before any category: list 0
    EXPECT_EQ(t.lists[0].parts[3].value, 105);
    EXPECT_EQ(t.lists[0].parts[15].value, 117);
}

}  // namespace
