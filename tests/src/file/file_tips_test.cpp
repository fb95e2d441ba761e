#include "src/file/file_tips.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/file/file_tutorial.h"
#include "src/string_tbl/text_copies.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::u16;
using vmk::u32;
using vmk::u64;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

// Scenario flags, game data and the running sequence, held in the test.
class fake_game final : public seq::service {
public:
    vmk::u32 IsFlag(u32 group, u32 bit, u32 wanted) override {
        const auto it = flags.find({group, bit});
        const bool set = it != flags.end() && it->second;
        return set == ((wanted & 1u) != 0) ? 1u : 0u;
    }
    void SetFlag(u32 group, u32 bit, u32 state) override {
        sets.push_back({group, bit});
        flags[{group, bit}] = state != 0;
        notified += notifications ? 1 : 0;
    }
    vmk::u8* tips_seen_bytes(u32* count) override {
        *count = static_cast<u32>(tips_seen.size());
        return tips_seen.empty() ? nullptr : tips_seen.data();
    }
    u64* tutorial_seen_words(u32* count) override {
        *count = static_cast<u32>(seen_words.size());
        return seen_words.data();
    }
    u32* find_progress(u32 id) override {
        return id < progress.size() ? progress[id].data() : nullptr;
    }
    u16 fixed_flag_ref(u32 index) override {
        const auto it = refs.find(index);
        return it == refs.end() ? u16{0xFFFF} : it->second;
    }
    u32 scenario_position_id() override { return position; }
    void set_flag_notifications(bool on) override { notifications = on; }
    vmk::s32 system_option(vmk::s32 index) override { return index == 0 ? option : 0; }
    bool is_adventure() override { return adventure; }

    bool Get(u32 group, u32 bit) const {
        const auto it = flags.find({group, bit});
        return it != flags.end() && it->second;
    }

    std::map<std::pair<u32, u32>, bool> flags;
    std::vector<std::pair<u32, u32>> sets;
    std::vector<vmk::u8> tips_seen;
    std::vector<u64> seen_words = std::vector<u64>(32, 0);
    std::vector<std::array<u32, 4>> progress = std::vector<std::array<u32, 4>>(110);
    std::map<u32, u16> refs;
    u32 position = 0;
    vmk::s32 option = 1;
    bool adventure = false;
    bool notifications = true;
    int notified = 0;
};

class Tips : public ::testing::Test {
protected:
    void SetUp() override {
        started_ = mem_startup() == vmk::k_ok;
        previous_ = seq::install_seam(&game);
    }
    void TearDown() override {
        seq::install_seam(previous_);
        if (started_) {
            mem_teardown();
        }
    }
    fake_game game;

private:
    bool started_ = false;
    seq::service* previous_ = nullptr;
};

// The seven tips columns from per-row texts and condition lists.
struct tips_row {
    std::string title, subtitle, text;
    std::vector<u32> show, hide;
    std::string second, third;
};

std::vector<ct::column> tips_columns(const std::vector<tips_row>& rows) {
    std::vector<std::string> c0, c1, c2, c5, c6;
    std::vector<std::vector<u32>> c3, c4;
    for (const tips_row& r : rows) {
        c0.push_back(r.title);
        c1.push_back(r.subtitle);
        c2.push_back(r.text);
        c3.push_back(r.show);
        c4.push_back(r.hide);
        c5.push_back(r.second);
        c6.push_back(r.third);
    }
    return {ct::dense(c0),           ct::dense(c1), ct::dense(c2), ct::condition_lists(c3),
            ct::condition_lists(c4), ct::dense(c5), ct::dense(c6)};
}

TEST_F(Tips, EntriesPagesAndHiddenRows) {
    const u32 seen_flag = ct::condition(1, 2, true);
    block image(ct::build(tips_columns({
                              {"", "", "orphan", {}, {}, "", ""},
                              {"Combat", "", "p1", {}, {}, "s1", ""},
                              {"", "", "p2", {}, {ct::condition(1, 1, true)}, "", ""},
                              {"", "", "p3", {seen_flag}, {}, "", "t3"},
                              {"Money", "sub", "m1", {}, {ct::condition(1, 3, true)}, "", ""},
                          }),
                          5));
    game.flags[{1, 1}] = true;  // hides row 2
    game.flags[{1, 3}] = true;  // hides every row of "Money"
    game.tips_seen.assign(5, 0);
    CFileTips t;
    feed(t, image);
    ITipsSource& tips = t;
    ASSERT_EQ(tips.EntryCount(), 2u);
    EXPECT_EQ(show(tips.EntryTitle(0)), "Combat");
    EXPECT_EQ(show(tips.EntrySubtitle(0)), "");
    EXPECT_EQ(show(tips.EntrySubtitle(1)), "sub");
    EXPECT_EQ(tips.VisiblePageCount(0), 1u);
    EXPECT_EQ(tips.VisiblePageCount(1), 0u) << "an entry of hidden rows is still an entry";
    EXPECT_EQ(tips.RowCount(), 5u);
    EXPECT_EQ(tips.VisibleRowCount(), 2u) << "the row before the first title counts";
    EXPECT_EQ(show(tips.PageText(0, 0)), "p1");
    EXPECT_EQ(show(tips.SecondPageText(0, 0)), "s1");
    EXPECT_EQ(tips.ThirdPageText(0, 0), nullptr);
    EXPECT_EQ(show(tips.PageText(0, 1)), "");
    EXPECT_EQ(show(tips.SecondPageText(0, 1)), "");

    game.flags[{1, 2}] = true;  // shows row 3: the second page
    EXPECT_EQ(tips.VisiblePageCount(0), 2u);
    EXPECT_EQ(show(tips.PageText(0, 1)), "p3");
    EXPECT_EQ(show(tips.ThirdPageText(0, 1)), "t3");
    EXPECT_FALSE(tips.IsPageSeen(0, 1));
    tips.MarkPageSeen(0, 1);
    EXPECT_TRUE(tips.IsPageSeen(0, 1));
    EXPECT_EQ(game.tips_seen, (std::vector<vmk::u8>{0, 0, 0, 1, 0})) << "the byte of row 3";

    // Outside the table.
    EXPECT_EQ(show(tips.EntryTitle(2)), "");
    EXPECT_EQ(show(tips.PageText(7, 0)), "");
    EXPECT_EQ(tips.ThirdPageText(7, 0), nullptr);
    EXPECT_FALSE(tips.IsPageSeen(0, 5));
    tips.MarkPageSeen(9, 9);
    EXPECT_FALSE(tips.IsRowVisible(5));
    game.tips_seen.assign(2, 0);  // game data shorter than the table
    tips.MarkPageSeen(0, 1);
    EXPECT_FALSE(tips.IsPageSeen(0, 1));

    CFileTips failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.EntryCount(), 0u);
    EXPECT_EQ(show(failed.EntryTitle(0)), "");
    EXPECT_EQ(failed.RowCount(), 0u);
    EXPECT_EQ(failed.VisibleRowCount(), 0u);
}

// ---- the tutorial table ----

struct tutorial_row {
    tutorial_row(std::string category_ = "", std::string text_ = "", bool tutorial_ = false,
                 u32 number_ = 0, u32 group = 0xFFFF, u32 bit = 0xFFFF, std::string mode_ = "",
                 std::string kind_ = "", std::string character_ = "", std::string priority_ = "",
                 bool auto_ = false)
        : category(std::move(category_)),
          text(std::move(text_)),
          tutorial(tutorial_),
          number(number_),
          flag_group(group),
          flag_bit(bit),
          mode(std::move(mode_)),
          kind(std::move(kind_)),
          character(std::move(character_)),
          priority(std::move(priority_)),
          auto_complete(auto_) {}

    std::string category, text;
    bool tutorial;  // column 7
    u32 number;
    u32 flag_group, flag_bit;
    std::string mode, kind, character, priority;
    bool auto_complete;
    bool callback = false;  // column 20
    std::vector<u32> trigger;
    std::vector<u32> hide;
};

fixtures::bytes tutorial_table(const std::map<u32, tutorial_row>& rows, u32 count) {
    std::vector<std::vector<std::string>> text(22, std::vector<std::string>(count));
    std::vector<std::vector<u32>> show(count), hide(count), trigger(count);
    std::vector<u32> numbers(count, 0);
    std::vector<u32> refs(count, ct::pair_cell(0xFFFF, 0xFFFF));
    for (const auto& [row, r] : rows) {
        text[0][row] = r.category;
        text[2][row] = r.text;
        text[7][row] = r.tutorial ? "x" : "";
        numbers[row] = r.number;
        refs[row] = ct::pair_cell(static_cast<u16>(r.flag_group), static_cast<u16>(r.flag_bit));
        text[13][row] = r.mode;
        text[14][row] = r.kind;
        text[15][row] = r.character;
        text[16][row] = r.priority;
        text[20][row] = r.callback ? "1" : "";
        text[21][row] = r.auto_complete ? "1" : "";
        trigger[row] = r.trigger;
        hide[row] = r.hide;
    }
    std::vector<ct::column> columns;
    for (u32 c = 0; c < 22; ++c) {
        if (c == 3 || c == 4 || c == 10) {
            columns.push_back(ct::condition_lists(c == 3 ? show : c == 4 ? hide : trigger));
        } else if (c == 9) {
            columns.push_back(ct::values(ct::int10, numbers));
        } else if (c == 11) {
            columns.push_back(ct::values(ct::pair, refs));
        } else {
            columns.push_back(ct::dense(text[c]));
        }
    }
    return ct::build(columns, count);
}

TEST_F(Tips, TutorialRecordsAndCategories) {
    const std::string second_character = string_tbl::chara_name(2);
    std::map<u32, tutorial_row> rows;
    rows[0] = {"", "before any category"};
    rows[1] = {"Basics", "care page", true, 1, 3, 1, "", "ケア", second_character, "5"};
    rows[2] = {"", "plain page", false, 2};
    rows[3] = {"", "mission", true, 3, 3, 3, "", "ミッション", "nobody", "7"};
    rows[4] = {"Fights", "required", true, 4, 3, 4, "", "必須", "", ""};
    for (u32 c = 0; c < 8; ++c) {
        rows[5 + c] = {"Extra" + std::to_string(c), "extra"};
    }
    block image(tutorial_table(rows, 13));
    CFileTutorial t;
    feed(t, image);
    ASSERT_EQ(t.record_count, 13u);
    const TutorialRecord* care = t.FindRecord(1);
    ASSERT_NE(care, nullptr);
    EXPECT_EQ(care->kind, 1u);
    EXPECT_EQ(care->priority, 5u);
    EXPECT_EQ(care->character, 2u);
    EXPECT_EQ(care->plain_page, 0u);
    const TutorialRecord* plain = t.FindRecord(2);
    EXPECT_EQ(plain->plain_page, 1u);
    EXPECT_EQ(show(plain->category_name), "Basics");
    EXPECT_EQ(t.FindRecord(3)->priority, 1007u);
    EXPECT_EQ(t.FindRecord(3)->character, 5u);
    EXPECT_EQ(t.FindRecord(4)->priority, 100u);
    EXPECT_EQ(t.FindRecord(13), nullptr);
    EXPECT_EQ(show(t.DisplayName(2)), "Basics：002");
    EXPECT_EQ(show(t.DisplayName(0)), "no index. please regist mantis with name");
    EXPECT_EQ(show(t.DisplayName(99)), "no index. please regist mantis with name");

    // Ten named rows: eight categories; the orphan row and the ninth and
    // tenth categories are not offered.
    EXPECT_EQ(t.category_count, 8u);
    EXPECT_EQ(t.categories[0].row_count, 3u);
    EXPECT_EQ(t.EntryCount(), 8u);
    EXPECT_EQ(show(t.EntryTitle(0)), "Basics");
    EXPECT_EQ(show(t.EntryTitle(7)), "Extra5");
    EXPECT_EQ(show(t.EntryTitle(8)), "");
    EXPECT_EQ(t.VisiblePageCount(0), 3u);
    EXPECT_EQ(show(t.PageText(0, 1)), "plain page");
    EXPECT_EQ(t.RowCount(), 13u);

    // Page 2 of category 1: seen bit 63 - (256 + 0) % 64 of word 4.
    t.MarkPageSeen(1, 0);
    EXPECT_TRUE(t.IsPageSeen(1, 0));
    EXPECT_EQ(game.seen_words[4], u64{1} << 63);
    t.MarkPageSeen(0, 2);
    EXPECT_EQ(game.seen_words[0], u64{1} << 61);
    EXPECT_FALSE(t.IsPageSeen(0, 1));
    EXPECT_FALSE(t.IsPageSeen(0, 3));

    CFileTutorial failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.record_count, 0u);
    EXPECT_EQ(failed.EntryCount(), 0u);
    failed.Schedule(nullptr, nullptr, 0);
    failed.CompleteAll();
}

// Rows 10 (required), 11 (care) and 12 (mission) wait to be shown, row 102
// completes itself; rows 74 and 77 are care tutorials that become missions.
std::map<u32, tutorial_row> schedule_rows() {
    std::map<u32, tutorial_row> rows;
    rows[0] = {"Everything", "first"};
    rows[10] = {"", "required", true, 10, 3, 10, "", "必須"};
    rows[11] = {"", "care", true, 11, 3, 11, "", "ケア"};
    rows[12] = {"", "mission", true, 12, 3, 12, "", "ミッション"};
    rows[20] = {"", "adventure only", true, 20, 3, 20, "ADV", "ミッション"};
    rows[74] = {"", "row 74", true, 74, 3, 74, "", "ケア"};
    rows[77] = {"", "row 77", true, 77, 3, 77, "", "ケア"};
    rows[102] = {"", "row 102", true, 102, 3, 102, "", "", "", "", true};
    return rows;
}

TEST_F(Tips, TutorialScheduleFollowsTheOption) {
    struct {
        vmk::s32 option;
        u32 row;
        bool queued;  // in list A; else done and shown at once
    } cases[] = {{0, 10, false}, {1, 10, true}, {2, 10, true}, {0, 11, false},
                 {1, 11, false}, {2, 11, true}, {0, 12, true}, {1, 12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " row " << c.row);
        game.option = c.option;
        game.flags.clear();
        game.progress.assign(110, {});
        game.flags[{3, 74}] = game.flags[{3, 77}] = true;
        block image(tutorial_table(schedule_rows(), 103));
        CFileTutorial t;
        feed(t, image);
        EXPECT_EQ(t.InListA(c.row), c.queued);
        EXPECT_TRUE(t.InListB(c.row));
        EXPECT_EQ(t.IsTutorialDone(c.row), !c.queued);
        EXPECT_EQ(t.IsShown(c.row), !c.queued);
        // Row 102 completes itself but never sets its flag.
        EXPECT_TRUE(t.IsTutorialDone(102));
        EXPECT_FALSE(game.Get(3, 102));
        EXPECT_FALSE(t.InListA(20)) << "not an adventure";
    }
    game.adventure = true;
    block image(tutorial_table(schedule_rows(), 103));
    CFileTutorial t;
    feed(t, image);
    EXPECT_TRUE(t.InListA(20));
    t.MarkShown(102);
    EXPECT_FALSE(game.Get(3, 102));
}

TEST_F(Tips, TutorialRows74And77) {
    // Entries 1430 and 1431 name the mission flag (5, 0).
    game.refs[1430] = 5;
    game.refs[1431] = 0;
    struct {
        u32 position;
        bool mission_flag;
        bool row74_shown;
        bool a74, b74, a77, b77;
        bool row102_done;  // the pass reaches row 102
    } cases[] = {
        {0x1010012u, true, false, true, true, false, false, true},
        {0x10B0016u, true, false, false, false, true, true, true},
        {0x1234u, true, false, false, false, false, false, true},
        // Without the mission flag an unshown row 74 is queued as a mission
        // and ends the pass.
        {0x1010012u, false, false, true, true, false, false, false},
        {0x1010012u, false, true, false, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.position << " flag " << c.mission_flag);
        game.flags.clear();
        game.progress.assign(110, {});
        game.flags[{5, 0}] = c.mission_flag;
        game.flags[{3, 74}] = c.row74_shown;
        game.flags[{3, 77}] = true;
        game.position = c.position;
        block image(tutorial_table(schedule_rows(), 103));
        CFileTutorial t;
        feed(t, image);
        EXPECT_EQ(t.InListA(74), c.a74);
        EXPECT_EQ(t.InListB(74), c.b74);
        EXPECT_EQ(t.InListA(77), c.a77);
        EXPECT_EQ(t.InListB(77), c.b77);
        if (c.a74 || c.a77) {
            EXPECT_EQ(t.FindRecord(c.a74 ? 74 : 77)->kind, 2u);
        }
        EXPECT_EQ(t.IsTutorialDone(102), c.row102_done);
        EXPECT_EQ(t.GetKind(74), c.mission_flag ? 2u : 1u);
    }
    EXPECT_EQ(game.notified, static_cast<int>(game.sets.size()));
    CFileTutorial all;
    block image(tutorial_table(schedule_rows(), 103));
    feed(all, image);
    game.sets.clear();
    game.notified = 0;
    all.CompleteAll();
    EXPECT_FALSE(game.sets.empty());
    EXPECT_EQ(game.notified, 0) << "notifications are off while everything completes";
    EXPECT_TRUE(game.notifications);
    EXPECT_TRUE(all.IsTutorialDone(50));
    EXPECT_FALSE(game.Get(3, 102));
}

TEST_F(Tips, DoneTutorialsComeBackThroughTheCallback) {
    // Row 13 is done; it is queued again (list C) when the tutorial
    // manager's condition holds for it, or when its shown flag was cleared.
    struct {
        bool condition;
        bool shown;
        vmk::s32 option;
        bool in_c;
        bool shown_after;
    } cases[] = {{true, true, 1, true, true},
                 {false, true, 1, false, true},
                 {false, false, 1, true, false},
                 {true, true, 0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.condition << c.shown << c.option);
        std::map<u32, tutorial_row> rows;
        rows[0] = {"All", "first"};
        rows[13] = {"", "again", true, 13, 3, 13, "", "必須"};
        rows[13].callback = true;
        game.flags.clear();
        game.option = c.option;
        game.progress.assign(110, {});
        game.progress[13] = {0x80000000u, 0, 7, 8};
        game.flags[{3, 13}] = c.shown;
        block image(tutorial_table(rows, 14));
        CFileTutorial t;
        feed(t, image);
        static bool answer = false;
        answer = c.condition;
        u32 asked = 0xFFFF;
        t.Schedule(
            [](void* user, u32 row) {
                *static_cast<u32*>(user) = row;
                return answer;
            },
            &asked, 0);
        EXPECT_EQ(t.InListC(13), c.in_c);
        EXPECT_EQ(game.Get(3, 13), c.shown_after);
        EXPECT_EQ(asked, 13u);
        const bool came_back = c.condition || !c.shown;
        EXPECT_EQ(game.progress[13][2], came_back ? 0u : 7u);
        EXPECT_EQ(game.progress[13][0], 0x80000000u) << "bit 29 ends clear";
    }
}

TEST_F(Tips, TutorialListsHold256) {
    // 300 care tutorials with option 2: each is queued until list A is full.
    std::map<u32, tutorial_row> rows;
    rows[0] = {"All", "first"};
    for (u32 r = 1; r < 300; ++r) {
        if (r != 74 && r != 77 && r != 102 && r != 49 && r != 50) {
            rows[r] = {"", "care", true, r, 4, r, "", "ケア"};
        }
    }
    game.option = 2;
    game.progress.clear();
    block image(tutorial_table(rows, 300));
    CFileTutorial t;
    feed(t, image);
    EXPECT_EQ(t.list_a.count, TutorialList::k_capacity);
    EXPECT_EQ(t.list_b.count, TutorialList::k_capacity);
    EXPECT_TRUE(t.InListA(1));
    EXPECT_FALSE(t.InListA(299));
}

}  // namespace
