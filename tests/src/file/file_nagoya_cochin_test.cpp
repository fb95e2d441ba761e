#include "src/file/file_nagoya_cochin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

using NagoyaCochin = TableTest;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

ct::column ints(std::vector<u32> v) { return ct::values(ct::int10, std::move(v)); }

NagoyaCochinBirdParams cleared() {
    NagoyaCochinBirdParams p;
    std::memset(&p, 0x7F, sizeof p);  // "as the caller left it"
    return p;
}
constexpr s32 k_untouched = 0x7F7F7F7F;

TEST_F(NagoyaCochin, RivalBirdReadsKeywordsAndKeepsUnknownCells) {
    // Row 0 carries id 0 in column 2; row 1 carries id 7 (so id 1 is absent).
    std::vector<ct::column> cols = {ct::dense({"Kuro", "Shiro"}),
                                    ct::dense({"", ""}),
                                    ints({0, 7}),
                                    ints({10, 0}),
                                    ints({11, 0}),
                                    ints({12, 0}),
                                    ints({13, 0}),
                                    ints({14, 0}),
                                    ints({16, 0}),
                                    ct::dense({"SASHI", "SASHI"}),
                                    ct::dense({"MURAKKE", "MURAKKE"}),
                                    ct::dense({"KOUTEI", "KOUTEI"}),
                                    ct::dense({"NONE", ""}),
                                    ct::dense({"IKAKU", ""}),
                                    ct::dense({"ikaku", ""}),
                                    ct::dense({"", ""})};
    block image(ct::build(cols, 2));
    CFileNagoyaCochinBirdEnemy t;
    feed(t, image);

    NagoyaCochinBirdParams p = cleared();
    t.GetParams(&p, 0);
    const s32 values[8] = {10, 11, 12, 13, 14, k_untouched, 16, k_untouched};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.values[i], values[i]) << i;
    }
    const s32 skills[5] = {1, 0, 6, k_untouched, k_untouched};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.skills[i], skills[i]) << i;
    }
    EXPECT_EQ(p.kind, 2);
    EXPECT_EQ(p.running_style, 2);
    EXPECT_EQ(p.personality, 3);
    EXPECT_EQ(p.colour, 4);

    for (u32 id : {1u, 2u, 0xFFFFFFFFu}) {
        NagoyaCochinBirdParams q = cleared();
        t.GetParams(&q, id);
        EXPECT_EQ(q.kind, k_untouched) << id;
        EXPECT_EQ(show(t.GetName(id)), "Kuro") << id;
    }
}

TEST_F(NagoyaCochin, OwnBirdAndHenColumns) {
    // Own bird: id column 1, values 2-9, style 10, personality 11, colour 12.
    block mine_image(ct::build({ct::dense({"a"}), ints({0}), ints({1}), ints({2}), ints({3}),
                                ints({4}), ints({5}), ints({6}), ints({7}), ints({8}),
                                ct::dense({"SENKOU"}), ct::dense({"HURYOU"}), ct::dense({"Red"})},
                               1));
    CFileNagoyaCochinBirdMine mine;
    feed(mine, mine_image);
    NagoyaCochinBirdParams p = cleared();
    mine.GetParams(&p, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.values[i], i + 1);
    }
    EXPECT_EQ(p.running_style, 1);
    EXPECT_EQ(p.personality, 1);
    EXPECT_EQ(p.colour, k_untouched);  // "Red" is not "RED"
    EXPECT_EQ(p.skills[0], k_untouched);

    // Hen: values 3-8, style 9, personality 10, colour 11, one skill 12.
    block hen_image(ct::build(
        {ct::dense({"Hen0", "Hen1"}), ints({0, 1}), ints({0, 0}), ints({1, 1}), ints({2, 2}),
         ints({3, 3}), ints({4, 4}), ints({5, 5}), ints({6, 6}), ct::dense({"NORMAL", "x"}),
         ct::dense({"OTYOUSIMONO", ""}), ct::dense({"BLACK", "WHITE"}), ct::dense({"UTUBYOU", ""})},
        2));
    CFileNagoyaCochinBirdMesu hen;
    feed(hen, hen_image);
    NagoyaCochinBirdParams h = cleared();
    hen.GetParams(&h, 0);
    const s32 values[8] = {1, 2, 3, 4, 5, k_untouched, 6, k_untouched};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(h.values[i], values[i]) << i;
    }
    EXPECT_EQ(h.running_style, 0);
    EXPECT_EQ(h.personality, 2);
    EXPECT_EQ(h.colour, 3);
    EXPECT_EQ(h.skills[0], 22);
    EXPECT_EQ(h.skills[1], k_untouched);
    EXPECT_EQ(show(hen.GetName(1)), "Hen1");
    EXPECT_EQ(show(hen.GetName(9)), "Hen0");
}

TEST_F(NagoyaCochin, CourseQueriesAndDefaults) {
    // Row 0: course 0; rows 1-3 carry ids 1, 4, 3 -> course 2 has no row, 3 does.
    std::vector<ct::column> cols = {ct::dense({"c0", "c1", "c2", "c3"}), ints({0, 1, 4, 3}),
                                    ints({8, 9, 10, 11})};
    const char* tiles[7] = {"START", "GROUND", "DART", "DARK", "GOAL", "goal", ""};
    for (const char* tile : tiles) {
        cols.push_back(ct::dense({tile, tile, tile, tile}));
    }
    cols.push_back(ints({20, 21, 22, 23}));
    block image(ct::build(cols, 4));
    CFileNagoyaCochinCourse t;
    feed(t, image);

    struct {
        u32 course, tile;
        s32 kind;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 0},
                 {0, 6, 0}, {0, 9, 0}, {1, 7, 0}, {3, 1, 1}, {2, 1, 0}, {9, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.GetTileKind(c.course, c.tile), c.kind) << c.course << "/" << c.tile;
    }
    EXPECT_EQ(t.GetValue2(1), 9);
    EXPECT_EQ(t.GetValue10(3), 23);
    // Row 2 carries id 4: course 2 and course 4 answer the defaults.
    for (u32 course : {2u, 4u, 100u}) {
        EXPECT_EQ(t.GetValue2(course), 5) << course;
        EXPECT_EQ(t.GetValue10(course), 0) << course;
    }
}

TEST_F(NagoyaCochin, BreederEntry) {
    block image(ct::build(
        {ct::dense({"b0", "b1"}), ct::dense({"", ""}), ints({0, 5}), ct::dense({"-12", ""}),
         ct::dense({"7", "1"}), ct::dense({"", "1"}), ct::dense({"40", "1"}), ints({99, 1})},
        2));
    CFileNagoyaCochinBreeder t;
    feed(t, image);
    NagoyaCochinBreederEntry e{{-1, -1, -1, -1, -1}};
    EXPECT_EQ(t.GetEntry(&e, 0), 99);
    const s32 fields[5] = {-12, 7, -1, 40, 99};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e.fields[i], fields[i]) << i;
    }
    NagoyaCochinBreederEntry f{{-1, -1, -1, -1, -1}};
    EXPECT_EQ(t.GetEntry(&f, 1), 5);  // row 1 carries id 5
    EXPECT_EQ(f.fields[0], -1);
    EXPECT_EQ(t.GetEntry(&f, 8), -1);
}

TEST_F(NagoyaCochin, EmptyAndFailedTablesAnswerDefaults) {
    block image(ct::build({ct::dense({}), ints({})}, 0));
    CFileNagoyaCochinCourse empty;
    feed(empty, image);
    EXPECT_EQ(empty.GetValue2(0), 5);
    CFileNagoyaCochinBirdEnemy failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    NagoyaCochinBirdParams p = cleared();
    failed.GetParams(&p, 0);
    EXPECT_EQ(p.kind, k_untouched);
    EXPECT_EQ(failed.GetName(0), nullptr);
}

TEST_F(NagoyaCochin, PathsCarryTheLanguageFolder) {
    CFileNagoyaCochinCourse t;
    EXPECT_NE(std::strstr(t.path, "data/minigame_en/nagoya_cochin/nagoyacochincourse.bin"), nullptr)
        << t.path;
}

}  // namespace
