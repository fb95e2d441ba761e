#include "src/file/file_item.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/file/file_services.h"
#include "src/file/format_amount.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s64;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

// Flags plus the player's values by kind.
class fake_player final : public seq::service {
public:
    s64 chara_stat(u32 kind) override {
        const auto it = stats.find(kind);
        return it == stats.end() ? 0 : it->second;
    }
    std::map<u32, s64> stats;
};

class ItemTable : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        previous_ = seq::install_seam(&player);
        file_set_text_language(0);
    }
    void TearDown() override {
        file_set_text_language(3);
        seq::install_seam(previous_);
        TableTest::TearDown();
    }

    // A table of `rows` rows with the text column 8 (the given rows filled),
    // a sparse column 12 and the icon and picture columns 21 and 22.
    static fixtures::bytes table(u32 rows, const std::map<u32, std::string>& texts,
                                 std::vector<std::pair<std::uint16_t, std::string>> indexed,
                                 const std::vector<std::string>& icons = {},
                                 const std::vector<std::string>& pictures = {}) {
        std::vector<ct::column> columns(23, ct::sparse({}));
        std::vector<std::pair<std::uint16_t, std::string>> cells;
        for (const auto& [row, text] : texts) {
            cells.push_back({static_cast<std::uint16_t>(row), text});
        }
        columns[8] = ct::sparse(cells);
        columns[12] = ct::sparse(std::move(indexed));
        std::vector<std::string> icon_cells(rows), picture_cells(rows);
        for (std::size_t i = 0; i < icons.size(); ++i) {
            icon_cells[i] = icons[i];
        }
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            picture_cells[i] = pictures[i];
        }
        columns[21] = ct::dense(icon_cells);
        columns[22] = ct::dense(picture_cells);
        return ct::build(columns, rows);
    }

    fake_player player;

private:
    seq::service* previous_ = nullptr;
};

TEST(FormatAmount, GroupsDigitsAndAddsTheKindsUnit) {
    struct {
        s64 value;
        u32 kind;
        u32 language;
        const char* text;
    } cases[] = {
        {0, 0, 0, "0円"},          {999, 5, 0, "999円"},
        {1000, 0, 0, "1,000円"},   {-1234567, 0, 0, "-1,234,567円"},
        {12, 1, 0, "12枚"},        {12, 19, 0, "12枚"},
        {300, 3, 0, "300点"},      {7, 11, 0, "7発"},
        {5000, 18, 0, "5,000Ｐ"},  {5, 7, 0, "5"},
        {-1000, 0, 3, "-\\1,000"}, {2500, 2, 3, "2,500 pts"},
        {4, 4, 3, "4 P"},          {3, 11, 3, "3 shots"},
        {9, 12, 3, "9"},           {INT64_MIN, 7, 0, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        char out[64];
        const std::size_t n = FormatAmountIn(out, sizeof out, c.value, c.kind, c.language);
        EXPECT_STREQ(out, c.text) << c.value << " kind " << c.kind;
        EXPECT_EQ(n, std::string(c.text).size());
    }
    // A buffer too small cuts whole characters only.
    char small[8];
    FormatAmountIn(small, sizeof small, 1000, 0, 0);
    EXPECT_STREQ(small, "1,000");
    EXPECT_EQ(FormatAmountIn(small, 0, 1, 0, 0), 0u);
}

TEST(ItemTemplate, OnlyOneTextConversionIsFilled) {
    struct {
        const char* text;
        bool ok;
    } cases[] = {{"%s", true},     {"have %s (100%%)", true}, {"none", false},  {"%s %s", false},
                 {"%d", false},    {"%n%s", false},           {"%-40s", false}, {"%%s", false},
                 {"end %", false}, {nullptr, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(item_template_takes_one_text(c.text), c.ok) << show(c.text);
    }
}

TEST_F(ItemTable, SpecialRowsAreFilledWithThePlayersValue) {
    block image(table(1391,
                      {{5, "plain"},
                       {1384, "points %s"},
                       {1385, "shots %s"},
                       {1386, "bad %d %s"},
                       {1390, "100%% %s"}},
                      {}));
    CFileItem item;
    feed(item, image);
    ASSERT_NE(item.table, nullptr);
    player.stats = {{2, 1500}, {3, 7}, {19, 12}};

    EXPECT_STREQ(item.FormatText(8, 1384), "points 1,500点");
    EXPECT_STREQ(item.FormatText(8, 5), "plain");
    EXPECT_STREQ(item.FormatText(9, 1384), nullptr) << "another column gives the cell";
    EXPECT_STREQ(item.FormatText(8, 1386), "bad %d %s") << "a cell with another conversion";
    EXPECT_STREQ(item.FormatText(8, 1390), "100% 12枚");

    const char* first = item.FormatText(8, 1385);
    EXPECT_STREQ(first, "shots 7点");
    player.stats[3] = 8000;
    const char* second = item.FormatText(8, 1385);
    EXPECT_EQ(first, second) << "the row's buffer is reused";
    EXPECT_STREQ(second, "shots 8,000点");
}

TEST_F(ItemTable, LongResultsAreCutToTheRowsBuffer) {
    const std::string filler(300, 'x');
    block image(table(1391, {{1387, filler + "%s"}}, {}));
    CFileItem item;
    feed(item, image);
    const char* text = item.FormatText(8, 1387);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), filler.substr(0, k_item_special_bytes - 1));
}

TEST_F(ItemTable, IconAndPicturePaths) {
    block image(table(3, {}, {}, {"i_sword", "", ""}, {"", "meal"}));
    CFileItem item;
    feed(item, image);
    char out[k_item_path_bytes];
    EXPECT_STREQ(item.GetIconPath(out, 0), "i_sword.dds");
    EXPECT_STREQ(out, "data/pause/item/i_sword.dds");
    EXPECT_STREQ(item.GetIconPath(out, 1), "default.dds");
    EXPECT_STREQ(item.GetIconFullPath(out, 9), "data/pause/item/default.dds");
    EXPECT_EQ(item.HasIcon(0), 1u);
    EXPECT_EQ(item.HasIcon(1), 0u);
    EXPECT_EQ(item.HasIcon(9), 0u);
    EXPECT_STREQ(item.GetPicturePath(out, 1), "meal.dds");
    EXPECT_STREQ(item.GetPictureFullPath(out, 0),
                 "data/pause/picture/restaurant/2d_qv_eat_dummy.dds");
}

TEST_F(ItemTable, RowIndexCountsTheIndexedRowsBefore) {
    block image(table(1600, {}, {{1, "a"}, {2, "b"}, {5, "c"}, {1583, "d"}, {1590, "e"}}));
    CFileItem item;
    EXPECT_EQ(item.GetIndex(1), k_item_no_index) << "before the load";
    feed(item, image);
    EXPECT_EQ(item.GetIndex(0), k_item_no_index);
    EXPECT_EQ(item.GetIndex(1), 0);
    EXPECT_EQ(item.GetIndex(2), 1);
    EXPECT_EQ(item.GetIndex(3), k_item_no_index);
    EXPECT_EQ(item.GetIndex(5), 2);
    EXPECT_EQ(item.GetIndex(1583), 3);
    EXPECT_EQ(item.GetIndex(1590), k_item_no_index) << "past the index";
    EXPECT_EQ(item.GetIndex(0xFFFFFFFFu), k_item_no_index);
}

TEST_F(ItemTable, CorruptTableLeavesEverythingEmpty) {
    fixtures::bytes bytes = table(4, {{1, "x"}}, {{1, "a"}}, {"i"});
    bytes.resize(bytes.size() - 3);
    block image(bytes);
    CFileItem item;
    feed(item, image);
    EXPECT_EQ(item.table, nullptr);
    EXPECT_EQ(item.row_index, nullptr);
    EXPECT_EQ(item.GetIndex(1), k_item_no_index);
    EXPECT_EQ(item.FormatText(8, 1384), nullptr);
    char out[k_item_path_bytes];
    EXPECT_STREQ(item.GetIconPath(out, 0), "default.dds");
}

}  // namespace
