#include "src/file/file_stage_area.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "column_table_support.h"
#include "src/memory/alloc.h"
#include "src/stage/stage_service.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/stage_text_writer.h"

namespace {

using csvtest::block;
using csvtest::feed;
using fixtures::stage_area_desc;
using fixtures::stage_area_set;
using vmk::u32;
using vmk::vec4;

class counting_stage final : public stage::service {
public:
    void areas_changed() override { ++changes; }
    int changes = 0;
};

fixtures::bytes as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<stage_area_desc> sample_areas() {
    stage_area_desc a1;
    a1.id = 1;
    a1.groups = {{3, 5}, {7, 9}};  // "3, 5, -7, 9"
    a1.corners = {{{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}}};
    a1.has_height = true;
    a1.height = 5;
    stage_area_desc a2;
    a2.id = 2;  // no neighbours, no height
    a2.corners = {{{10, 1, 0}, {10, 1, 10}, {20, 1, 10}, {20, 1, 0}}};
    stage_area_desc a5;
    a5.id = 5;
    a5.groups = {{1}, {}, {2}};  // "1, -999, -2": group 1 empty
    a5.corners = {{{0, 2, 10}, {0, 2, 20}, {10, 2, 20}, {10, 2, 10}}};
    a5.has_height = true;
    a5.height = 3;
    return {a1, a2, a5};
}

std::vector<stage_area_set> sample_sets() {
    return {{"chase", {{1, {{2}}}, {5, {{1, 2}, {}}}}}, {"night", {{2, {{5}}}}}};
}

std::vector<u32> neighbours(const StageArea& a) {
    return {a.neighbours, a.neighbours + a.neighbour_count};
}
std::vector<u32> bounds(const StageArea& a) { return {std::begin(a.bounds), std::end(a.bounds)}; }

class StageAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        mem_startup();
        previous_ = stage::install_seam(&stage_);
        CFileStageArea::SetExtraName("");
    }
    void TearDown() override {
        stage::install_seam(previous_);
        file_.reset();  // engine memory: freed before the heaps go
        block_.reset();
        mem_teardown();
    }

    CFileStageArea& load(const std::string& text, const char* name = "data/stage/area.txt") {
        file_.reset();  // (its destructor empties the shared extra name)
        file_ = std::make_unique<CFileStageArea>(name, k_heap_stage, FILE_MODE_READ, 1);
        block_ = std::make_unique<block>(as_bytes(text));
        feed(*file_, *block_);
        return *file_;
    }

    counting_stage stage_;
    stage::service* previous_ = nullptr;
    std::unique_ptr<CFileStageArea> file_;
    std::unique_ptr<block> block_;
};

TEST_F(StageAreaTest, AreasNeighbourGroupsAndGeometryInEveryLineForm) {
    for (bool crlf : {true, false}) {
        for (bool end_last : {true, false}) {
            SCOPED_TRACE(std::string(crlf ? "CR LF" : "LF") + (end_last ? "" : ", last line open"));
            CFileStageArea& f =
                load(fixtures::stage_area_write(sample_areas(), {}, {crlf, end_last}));
            ASSERT_EQ(f.area_count, 3);
            ASSERT_EQ(f.current, f.main_table);
            EXPECT_EQ(f.FindArea(3), nullptr);
            EXPECT_EQ(f.FindArea(6), nullptr);

            const StageArea* a1 = f.FindArea(1);
            ASSERT_NE(a1, nullptr);
            EXPECT_EQ(neighbours(*a1), (std::vector<u32>{3, 5, 7, 9}));
            EXPECT_EQ(bounds(*a1), (std::vector<u32>{0, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
            EXPECT_TRUE(a1->IsNeighbour(5, 0));
            EXPECT_FALSE(a1->IsNeighbour(7, 0));
            EXPECT_TRUE(a1->IsNeighbour(9, 1));
            EXPECT_FALSE(a1->IsNeighbour(9, 2));
            EXPECT_FALSE(a1->IsNeighbour(3, 10));
            EXPECT_EQ(a1->bottom, 0.0f);
            EXPECT_EQ(a1->top, 5.0f);
            EXPECT_EQ(a1->centre, (vec4{5, 0, 5, 0}));
            // Plane i faces inwards from the edge corner i -> i + 1.
            const vec4 planes[4] = {{1, 0, 0, 0}, {0, 0, -1, 10}, {-1, 0, 0, 10}, {0, 0, 1, 0}};
            for (u32 i = 0; i < 4; ++i) {
                for (u32 lane = 0; lane < 4; ++lane) {
                    EXPECT_NEAR(a1->planes[i][lane], planes[i][lane], 1e-3f) << i << "," << lane;
                }
            }
            EXPECT_TRUE(a1->Contains({5, 2, 5, 0}));
            EXPECT_FALSE(a1->Contains({5, 6, 5, 0}));   // above the top
            EXPECT_FALSE(a1->Contains({11, 2, 5, 0}));  // outside an edge
            EXPECT_FALSE(a1->Contains({0, 2, 5, 0}));   // on an edge

            const StageArea* a2 = f.FindArea(2);
            ASSERT_NE(a2, nullptr);
            EXPECT_EQ(a2->neighbour_count, 0);
            EXPECT_EQ(bounds(*a2), std::vector<u32>(11, 0));
            EXPECT_EQ(a2->bottom, -100.0f);
            EXPECT_EQ(a2->top, 100.0f);
            EXPECT_TRUE(a2->Contains({15, -99, 5, 0}));
            EXPECT_FALSE(a2->Contains({15, -101, 5, 0}));

            const StageArea* a5 = f.FindArea(5);
            ASSERT_NE(a5, nullptr);
            EXPECT_EQ(neighbours(*a5), (std::vector<u32>{1, 2}));
            EXPECT_EQ(bounds(*a5), (std::vector<u32>{0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
            EXPECT_TRUE(a5->IsNeighbour(2, 2));
            EXPECT_FALSE(a5->IsNeighbour(2, 1));
            EXPECT_EQ(a5->bottom, 2.0f);
            EXPECT_EQ(a5->top, 5.0f);
        }
    }
    EXPECT_EQ(stage_.changes, 0);
}

TEST_F(StageAreaTest, NeighbourListsOfEveryShape) {
    struct shape {
        const char* list;
        std::vector<u32> neighbours;
        u32 bound1, bound2;
    };
    const shape shapes[] = {
        {"", {}, 0, 0},
        {"3, 5, -7, 9", {3, 5, 7, 9}, 2, 4},
        {"3 -5, 7", {3, 7}, 2, 2},  // a "-" inside an item is not seen
        {"3, -", {3}, 1, 1},
        {"999, 4, -999", {4}, 1, 1},  // the placeholder is not stored
        {"  4 ,5\t", {4, 5}, 2, 2},
        {"-300", {44}, 0, 1},  // kept in 8 bits
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.list);
        const StageArea* a =
            load(std::string("AreaNum: 1\nArea: 7\nAdjacent:") + s.list +
                 "\nposition: 0,0,0\nposition: 0,0,1\nposition: 1,0,1\nposition: 1,0,0")
                .FindArea(7);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(neighbours(*a), s.neighbours);
        EXPECT_EQ(a->bounds[0], 0);
        EXPECT_EQ(a->bounds[1], s.bound1);
        EXPECT_EQ(a->bounds[2], s.bound2);
        EXPECT_EQ(a->bounds[10], s.neighbours.size());
    }
}

TEST_F(StageAreaTest, ExtraSetsReplaceNeighbourListsOnly) {
    CFileStageArea& f = load(fixtures::stage_area_write(sample_areas(), sample_sets()));
    ASSERT_EQ(f.set_count, 2u);
    EXPECT_EQ(f.current, f.main_table);
    EXPECT_EQ(f.sets[0].name, vmk::HashedName("chase"));
    EXPECT_EQ(f.sets[1].name, vmk::HashedName("night"));

    f.SelectExtra("CHASE");  // names compare as keys: case does not matter
    ASSERT_EQ(f.current, f.sets[0].areas);
    EXPECT_EQ(stage_.changes, 0);
    EXPECT_EQ(neighbours(*f.FindArea(1)), (std::vector<u32>{2}));
    EXPECT_EQ(neighbours(*f.FindArea(2)), std::vector<u32>{});  // no key: the main list
    EXPECT_EQ(neighbours(*f.FindArea(5)), (std::vector<u32>{1, 2}));
    EXPECT_EQ(bounds(*f.FindArea(5)), (std::vector<u32>{0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(f.FindArea(1)->top, 5.0f);  // geometry of the main table
    EXPECT_EQ(f.FindArea(1)->centre, f.main_table[0].centre);

    f.SelectExtraByIndex(1);
    EXPECT_EQ(neighbours(*f.FindArea(2)), (std::vector<u32>{5}));
    EXPECT_EQ(neighbours(*f.FindArea(1)), (std::vector<u32>{3, 5, 7, 9}));
    EXPECT_EQ(stage_.changes, 1);
    f.SelectExtraByIndex(2);
    EXPECT_EQ(f.current, f.main_table);
    f.SelectExtra("unknown");
    EXPECT_EQ(f.current, f.main_table);
    f.SelectExtra(nullptr);
    EXPECT_EQ(stage_.changes, 4);
}

TEST_F(StageAreaTest, TheSharedExtraNameChoosesTheTableAtLoad) {
    const std::string text = fixtures::stage_area_write(sample_areas(), sample_sets());
    file_.reset();
    CFileStageArea::SetExtraName("night");
    CFileStageArea::SetExtraName(std::string(33, 'x').c_str());  // too long: nothing changes
    EXPECT_STREQ(CFileStageArea::ExtraName(), "night");
    CFileStageArea& f = load(text);
    EXPECT_EQ(f.current, f.sets[1].areas);
    EXPECT_EQ(stage_.changes, 0);

    file_.reset();  // its destructor empties the shared name
    EXPECT_STREQ(CFileStageArea::ExtraName(), "");
    CFileStageArea::SetExtraName(std::string(32, 'y').c_str());  // unknown: main table, stage told
    CFileStageArea& g = load(text);
    EXPECT_EQ(g.current, g.main_table);
    EXPECT_EQ(stage_.changes, 1);

    g.ResetExtra();
    EXPECT_STREQ(CFileStageArea::ExtraName(), "");
    EXPECT_EQ(stage_.changes, 2);
}

TEST_F(StageAreaTest, FilesBreakingTheFormAreRefusedWithOneLine) {
    const auto lines_of = [](std::vector<stage_area_desc> areas) {
        return fixtures::stage_area_lines(areas, sample_sets());
    };
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::vector<std::string> lines = lines_of(sample_areas());
        for (std::string& l : lines) {
            if (l == from) {
                l = to;
                break;
            }
        }
        return lines;
    };
    std::vector<int> many(77);
    for (int i = 0; i < 77; ++i) {
        many[i] = i;
    }
    std::vector<stage_area_desc> crowded = sample_areas();
    crowded[0].groups = {many};
    std::vector<stage_area_desc> grouped = sample_areas();
    grouped[0].groups = std::vector<std::vector<int>>(11, std::vector<int>{4});
    std::vector<stage_area_desc> unordered = sample_areas();
    std::swap(unordered[1], unordered[2]);
    std::vector<std::string> three_corners = lines_of(sample_areas());
    three_corners.erase(three_corners.begin() + 4);

    struct corruption {
        const char* name;
        std::vector<std::string> lines;
        const char* check;
    };
    const corruption cases[] = {
        {"no Area line", replaced("Area: 2", "Zone: 2"), "an area without its \"Area:\" line"},
        {"no Adjacent line", replaced("Adjacent: 3, 5, -7, 9", "Adj: 3"),
         "an area without its \"Adjacent:\" line"},
        {"three corners", three_corners, "an area without its four \"position:\" lines"},
        {"two values", replaced("position: 0, 0, 10", "position: 0, 0"),
         "a corner line holds fewer than three values"},
        {"77 neighbours", lines_of(crowded), "more than 76 neighbours"},
        {"10 separators", lines_of(grouped), "more than 9 group separators in a neighbour list"},
        {"ids not ascending", lines_of(unordered), "area ids not ascending"},
        {"more sets than blocks", replaced("[EXNUM:2]", "[EXNUM:3]"),
         "more extra sets than \"[EX:\" blocks"},
        {"300 areas", replaced("AreaNum: 3", "AreaNum: 300"), "more than 255 areas"},
        {"77 neighbours in a set",
         replaced("ExAdj2: 5", "ExAdj2: " + fixtures::stage_area_list({many})),
         "more than 76 neighbours"},
    };
    for (const corruption& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::debug_capture output;
        CFileStageArea& f = load(fixtures::stage_text_join(c.lines));
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(
            lines[0].rfind(std::string("stage: area file refused: ") + c.check + " (byte ", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("data/stage/area.txt"), std::string::npos);
        EXPECT_EQ(f.current, nullptr);
        EXPECT_EQ(f.FindArea(1), nullptr);
    }

    // 76 neighbours and 9 separators fit.
    many.pop_back();
    crowded[0].groups = {many};
    EXPECT_EQ(load(fixtures::stage_area_write(crowded)).FindArea(1)->neighbour_count, 76);
    grouped[0].groups.pop_back();
    EXPECT_EQ(load(fixtures::stage_area_write(grouped)).FindArea(1)->bounds[9], 9);
}

TEST_F(StageAreaTest, NoHeaderAndNoLoadFindNothing) {
    testing_support::debug_capture output;
    EXPECT_EQ(load("Area: 1\nAdjacent: 2\n").FindArea(1), nullptr);
    EXPECT_EQ(file_->current, nullptr);
    EXPECT_TRUE(output.texts().empty());

    CFileStageArea pending("area.txt", k_heap_stage, FILE_MODE_READ, 1);
    EXPECT_EQ(pending.FindArea(1), nullptr);  // not loaded
}

// Every prefix of a file, each from a block of exactly its size: no read
// past it (AddressSanitizer watches), at most one log line, and a table only
// where the whole header and areas were there.
TEST_F(StageAreaTest, CutFilesStayInsideTheirBytes) {
    const std::string text =
        fixtures::stage_area_write(sample_areas(), sample_sets(), {true, false});
    for (std::size_t n = 0; n <= text.size(); ++n) {
        testing_support::debug_capture output;
        CFileStageArea& f = load(text.substr(0, n));
        EXPECT_LE(output.texts().size(), 1u) << n;
        if (f.current != nullptr) {
            for (u32 id : {1u, 2u, 5u}) {
                f.FindArea(id);
            }
        }
    }
}

}  // namespace
