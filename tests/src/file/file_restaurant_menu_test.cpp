#include "src/file/file_restaurant_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/msg/msg_service.h"
#include "src/string_tbl/text_copies.h"
#include "src/ui/ui_service.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

class fake_talk final : public msg::service {
public:
    void talk_notify(s32 a, s32 b) override { told.push_back({a, b}); }
    s32 player_voice(u32 chara) override { return 700 + static_cast<s32>(chara); }
    s32 first_speaker_voice() override { return 42; }
    std::vector<std::pair<s32, s32>> told;
};

class fake_palette final : public ui::service {
public:
    u32 palette_color(u32 index) override { return 0xFF000000u | index; }
};

class Restaurant : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        previous_msg_ = msg::install_seam(&talk);
        previous_ui_ = ui::install_seam(&palette);
    }
    void TearDown() override {
        ui::install_seam(previous_ui_);
        msg::install_seam(previous_msg_);
        TableTest::TearDown();
    }
    fake_talk talk;
    fake_palette palette;

private:
    msg::service* previous_msg_ = nullptr;
    ui::service* previous_ui_ = nullptr;
};

// Sixteen columns; `cells` gives (column, texts per row), the rest empty.
fixtures::bytes menu(const std::vector<std::pair<u32, std::vector<std::string>>>& cells,
                     const std::vector<std::vector<u32>>& flag_lists, u32 rows) {
    std::vector<ct::column> columns;
    for (u32 c = 0; c < 16; ++c) {
        if (c == 3) {
            columns.push_back(ct::condition_lists(flag_lists));
            continue;
        }
        std::vector<std::string> texts(rows);
        for (const auto& [column, values] : cells) {
            if (column == c) {
                texts = values;
            }
        }
        columns.push_back(ct::dense(texts));
    }
    return ct::build(columns, rows);
}

TEST_F(Restaurant, MenuCells) {
    block image(menu({{0, {"ramen", "gyoza", "tea", "soup", "rice", "nan", "huge"}},
                      {1, {"MSG001a", "ab", "MSG0", "MSG010", "", "MSGzz", ""}},
                      {4, {"noodles", "", "", "", "", "", ""}},
                      {5, {"Player", "Chef", "", "", "", "", ""}},
                      {9, {"third character", "", "", "", "", "", ""}},
                      {11, {"1.5", "", "", "", "", "", ""}},
                      {13, {"-2", "", "", "", "", "", ""}},
                      {14, {"0", "", "90", "-90", "abc", "nan", "1e30"}},
                      {15, {"-45", "", "", "", "", "", "1e30"}}},
                     {{}, {}}, 7));
    CFileRestaurantMenu m;
    feed(m, image);
    EXPECT_TRUE(m.MatchName(0, "ramen"));
    EXPECT_FALSE(m.MatchName(0, "Ramen"));
    EXPECT_FALSE(m.MatchName(0, nullptr));
    EXPECT_FALSE(m.MatchName(99, "ramen"));

    struct {
        u32 row;
        u32 message;
        vmk::u16 yaw;
        s32 pitch;
    } cases[] = {
        {0, 0x1a, 0, 8192},
        {1, 2, 0x3500, -13568},                         // empty yaw and pitch cells
        {2, 2, static_cast<vmk::u16>(-16384), -13568},  // "MSG0" has no digits
        {3, 0x10, 16384, -13568},
        {4, 2, 0, -13568},        // yaw "abc" reads 0
        {5, 2, 0, -13568},        // NaN gives 0
        {6, 2, 0, 0},             // too large gives 0
        {99, 2, 0x3500, -13568},  // past the rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(m.GetMessageId(c.row), c.message);
        EXPECT_EQ(m.GetCameraYaw(c.row), c.yaw);
        EXPECT_EQ(m.GetCameraPitch(c.row), c.pitch);
    }
    EXPECT_EQ(show(m.GetText(0)), "noodles");
    EXPECT_EQ(m.GetText(99), nullptr);
    const RestaurantCamera cam = m.GetCameraPosition(0);
    EXPECT_EQ(cam.x, 1.5f);
    EXPECT_EQ(cam.y, 0.0f);
    EXPECT_EQ(cam.z, -2.0f);
    EXPECT_EQ(cam.w, 0.0f);

    flags.chara = 3;
    EXPECT_EQ(show(m.GetCharacterText(0)), "third character");
    u32 colour = 0;
    s32 voice = 0;
    EXPECT_EQ(show(m.GetSpeaker(0, &colour, &voice)), show(string_tbl::chara_name(3)));
    EXPECT_EQ(colour, 0xFF000006u);
    EXPECT_EQ(voice, 703);
    flags.chara = 4;
    m.GetSpeaker(0, &colour, &voice);
    EXPECT_EQ(colour, 0xFF00001Cu);
    EXPECT_EQ(voice, 704);
    EXPECT_EQ(show(m.GetSpeaker(1, &colour, &voice)), "Chef");
    EXPECT_EQ(colour, 0xFF000001u);
    EXPECT_EQ(voice, 42);
    EXPECT_EQ(m.GetSpeaker(2, &colour, &voice), nullptr);
}

TEST_F(Restaurant, ApplyFlagsTellsTheTalkManagerOfNewOnes) {
    block image(menu({}, {{ct::condition(2, 5, true), ct::k_and, ct::condition(2, 6, true)}}, 1));
    flags.Set(2, 6, true);
    CFileRestaurantMenu m;
    feed(m, image);
    m.ApplyFlags(0);
    EXPECT_EQ(talk.told, (std::vector<std::pair<s32, s32>>{{2, 5}}));
    EXPECT_TRUE(flags.Get(2, 5));
    EXPECT_TRUE(flags.Get(2, 6));
    m.ApplyFlags(5);
    EXPECT_EQ(talk.told.size(), 1u);
}

TEST_F(Restaurant, ExperienceFlags) {
    const u32 none = ct::pair_cell(0xFFFF, 0xFFFF);
    std::vector<ct::column> columns{ct::dense({"heat", "rush", ""})};
    // Character 0: group 0 bit 1 (never written); 1: (4, 9); 2: none.
    columns.push_back(ct::values(ct::pair, {ct::pair_cell(0, 1), ct::pair_cell(0, 2), none}));
    columns.push_back(ct::values(ct::pair, {ct::pair_cell(4, 9), none, none}));
    columns.push_back(ct::values(ct::pair, {none, none, none}));
    columns.push_back(ct::values(ct::pair, {none, none, none}));
    columns.push_back(ct::values(ct::pair, {ct::pair_cell(0xFFFF, 3), none, none}));
    block image(ct::build(columns, 3));
    CFileExp e;
    feed(e, image);
    EXPECT_EQ(e.FindRow("rush"), 1u);
    EXPECT_EQ(e.FindRow("none"), CFileExp::k_no_row);
    EXPECT_EQ(e.FindRow(nullptr), CFileExp::k_no_row);
    EXPECT_EQ(show(e.GetName(0)), "heat");

    EXPECT_FALSE(e.SetFor(0, 0, 1)) << "group 0, bit 1";
    EXPECT_TRUE(flags.sets.empty());
    EXPECT_TRUE(e.SetFor(1, 0, 1)) << "group 0, bit 2";
    EXPECT_TRUE(e.SetFor(0, 1, 1));
    EXPECT_TRUE(e.IsSetFor(0, 1));
    EXPECT_FALSE(e.SetFor(0, 2, 1));
    EXPECT_FALSE(e.SetFor(0, 4, 1)) << "half a reference is none";
    EXPECT_FALSE(e.SetFor(0, 5, 1));
    EXPECT_FALSE(e.IsSetFor(0, 9));
    EXPECT_FALSE(e.IsSetFor(99, 1));
    flags.chara = 1;
    EXPECT_TRUE(e.IsSet(0));
    EXPECT_TRUE(e.Set(0, 0));
    EXPECT_FALSE(e.IsSet(0));
    flags.sets.clear();
    e.SetAll();
    EXPECT_EQ(flags.sets.size(), 2u);

    const u32 rows[] = {94, 95, 93, 96, 97, 98, 100, 99, 101, 102};
    for (s32 kind = 0; kind < 10; ++kind) {
        EXPECT_EQ(CFileExp::RowOfKind(kind), rows[kind]);
    }
    EXPECT_EQ(CFileExp::RowOfKind(10), 261u);
    EXPECT_EQ(CFileExp::RowOfKind(-1), 261u);
}

}  // namespace
