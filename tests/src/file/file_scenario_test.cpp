// The scenario position file: the node tree's queries, the command stream's
// rebasing, the random continuation walk (with a cycle in the data) and
// corrupt files, each fed a block of exactly its size.
#include "src/file/file_scenario.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "be_patch.h"
#include "engine/core/bytes.h"
#include "engine/core/rand15.h"
#include "reloc_support.h"
#include "src/file/be_fixup.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/stage_data_writer.h"

namespace {

using file_testing::block;
using file_testing::feed;
using fixtures::bytes;
using fixtures::scenario_node;
using vmk::u32;

scenario_node node(u32 kind, u32 id, std::vector<scenario_node> children = {}) {
    scenario_node n;
    n.kind = kind;
    n.position_id = id;
    n.children = std::move(children);
    return n;
}

scenario_node chapter(const char* name, u32 id, std::vector<scenario_node> children) {
    scenario_node n = node(0, id, std::move(children));
    n.name = name;
    return n;
}

scenario_node sequence(u32 id, std::vector<std::string> entries) {
    scenario_node n = node(5, id);
    n.entries = std::move(entries);
    return n;
}

// ch1 (100): seq 101 {a, b}, node 102 (kind 3): seq 103 {c}, seq 104 {}
// ch2 (200): seq 201 {a}
// node 300 (kind 7), node 103 again (a later duplicate id)
fixtures::scenario_file sample() {
    fixtures::scenario_file f;
    scenario_node s101 = sequence(101, {"a", "b"});
    s101.continuations = {102};
    scenario_node n102 = node(3, 102, {sequence(103, {"c"}), sequence(104, {})});
    n102.continuations = {300, 999};
    f.top = {chapter("ch1", 100, {s101, n102}), chapter("ch2", 200, {sequence(201, {"a"})}),
             node(7, 300), node(9, 103)};
    f.extra_ids = {0x4242};
    f.table7 = {70, 71};
    return f;
}

class Scenario : public file_testing::heap_test {
protected:
    CFileScenario& load(const bytes& image) {
        block_ = std::make_unique<block>(image);
        file_ =
            std::make_unique<CFileScenario>("data/scenario/scenario2.bin", 2, FILE_MODE_READ, 0);
        feed(*file_, *block_);
        return *file_;
    }
    std::unique_ptr<block> block_;
    std::unique_ptr<CFileScenario> file_;
};

TEST_F(Scenario, TreeQueries) {
    CFileScenario& f = load(fixtures::scenario_write(sample()));
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.CountChapters(), 2u);
    const ScenarioNode* ch1 = f.GetChapter(0);
    const ScenarioNode* ch2 = f.GetChapter(1);
    ASSERT_NE(ch1, nullptr);
    ASSERT_NE(ch2, nullptr);
    EXPECT_STREQ(ch1->Name(), "ch1");
    EXPECT_EQ(f.GetChapter(2), nullptr);
    EXPECT_EQ(f.FindChapter("ch2"), ch2);
    EXPECT_EQ(f.FindChapter("ch"), nullptr);

    // Depth first: the first 103 is the one under ch1.
    const ScenarioNode* s103 = f.FindNode(f.TopLevel(), 103);
    ASSERT_NE(s103, nullptr);
    EXPECT_EQ(s103->kind, 5u);
    EXPECT_EQ(f.FindNode(ch2, 103)->kind, 9u);  // from ch2: its subtree, then siblings
    EXPECT_EQ(f.FindNode(f.TopLevel(), 555), nullptr);

    const ScenarioNode* s101 = f.FindNode(f.TopLevel(), 101);
    EXPECT_EQ(f.FindSequenceNode(f.TopLevel(), "c"), s103);
    EXPECT_EQ(f.FindSequenceNode(f.TopLevel(), "a"), s101);
    EXPECT_EQ(f.FindChapterSequence("ch2", "a"), f.FindNode(ch2, 201));
    EXPECT_EQ(f.FindChapterSequence("none", "a"), nullptr);
    EXPECT_EQ(f.FindEntryIndex(s101, "b"), 1u);
    EXPECT_EQ(f.FindEntryIndex(s101, "zz"), 0u);

    EXPECT_EQ(f.SumEntryCounts(ch1), 3u);
    EXPECT_EQ(f.SumEntryCounts(ch2), 1u);
    EXPECT_EQ(f.SumEntryCounts(s101), 0u);  // not a chapter
    const ScenarioNode* out[4] = {};
    ASSERT_EQ(f.CollectSequenceNodes(ch1, out, 4), 3u);
    EXPECT_EQ(out[0], s101);
    EXPECT_EQ(out[1], s103);
    EXPECT_EQ(out[2]->position_id, 104u);
    // Sized by the entry counts as the story-type selection sizes it: seq
    // 104 has no entries, so the nodes outnumber the size; it stops there.
    const ScenarioNode* sized[2] = {};
    EXPECT_EQ(f.CollectSequenceNodes(ch1, sized, 2), 2u);

    const ScenarioRecord2* extra = f.FindEntryById(0x4242);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->count, 0u);
    EXPECT_EQ(f.FindEntryById(0x4243), nullptr);
}

TEST_F(Scenario, CommandOperandsAreRebasedByOp) {
    fixtures::scenario_file file = sample();
    file.commands = {
        0x80000001u, 0,     // op 1: offset operand (patched to the header below)
        0x80000006u,        // op 6: one word
        0x8000002Cu,        // op 44: not a command, one word
        5,                  // a plain word
        0x80000020u, 4, 9,  // op 32: offset then a value
        0x80000007u, 1, 2, 3, 0x80000000u, 77,  // op 0: a value
        0x80000010u,                            // op 16 cut by the stream's end
    };
    fixtures::scenario_where where;
    bytes image = fixtures::scenario_write(file, &where);
    vmk::store_be32(&image[where.commands + 4], 8);
    CFileScenario& f = load(image);
    ASSERT_NE(f.header, nullptr);
    const u32* words = be_fixup_target<const u32>(&f.header[9]);
    ASSERT_NE(words, nullptr);
    const auto* base = static_cast<const vmk::u8*>(f.data);
    EXPECT_EQ(be_fixup_target<const vmk::u8>(&words[1]), base + 8);
    EXPECT_EQ(words[3], 0x8000002Cu);
    EXPECT_EQ(words[4], 5u);
    EXPECT_EQ(be_fixup_target<const vmk::u8>(&words[6]), base + 4);
    EXPECT_EQ(words[7], 9u);
    EXPECT_EQ(words[9], 1u);
    EXPECT_EQ(words[11], 3u);
    EXPECT_EQ(words[13], 77u);
    EXPECT_EQ(words[14], 0x80000010u);

    bool offset = true;
    EXPECT_EQ(CFileScenario::CommandLength(0x80000022u, &offset), 4u);  // op 34
    EXPECT_FALSE(offset);
    EXPECT_EQ(CFileScenario::CommandLength(0x80000021u, &offset), 3u);  // op 33
    EXPECT_TRUE(offset);
    EXPECT_EQ(CFileScenario::CommandLength(0x0000002Bu), 1u);  // no top bit
}

TEST_F(Scenario, ContinuationsWalkToTheCallersCapacity) {
    fixtures::scenario_file file;
    scenario_node a = node(1, 10);
    a.continuations = {20};
    scenario_node b = node(1, 20);
    b.continuations = {10};  // a cycle: 10 -> 20 -> 10 ...
    scenario_node lost = node(1, 30);
    lost.continuations = {99};
    file.top = {a, b, lost, node(1, 40)};
    CFileScenario& f = load(fixtures::scenario_write(file));
    ASSERT_NE(f.header, nullptr);
    const ScenarioNode* n10 = f.FindNode(f.TopLevel(), 10);
    const ScenarioNode* n20 = f.FindNode(f.TopLevel(), 20);

    const u32 saved = vmk::rand15_state();
    vmk::rand15_set_state(1234);
    const ScenarioNode* out[5] = {};
    EXPECT_EQ(f.PickContinuations(f.FindNode(f.TopLevel(), 40), out, 5), 0u);
    EXPECT_EQ(vmk::rand15_state(), 1234u);  // no draw without continuations
    ASSERT_EQ(f.PickContinuations(n10, out, 5), 5u);
    EXPECT_EQ(out[0], n20);
    EXPECT_EQ(out[1], n10);
    EXPECT_EQ(out[4], n20);
    EXPECT_NE(vmk::rand15_state(), 1234u);
    out[0] = n10;
    EXPECT_EQ(f.PickContinuations(f.FindNode(f.TopLevel(), 30), out, 5), 1u);
    EXPECT_EQ(out[0], nullptr);  // an unknown id ends the walk
    vmk::rand15_set_state(saved);
}

TEST_F(Scenario, ACycleInTheLinksEndsEveryWalk) {
    fixtures::scenario_where where;
    bytes image = fixtures::scenario_write(sample(), &where);
    // The first chapter becomes its own first child.
    vmk::store_be32(&image[where.nodes + 8], where.nodes);
    CFileScenario& f = load(image);
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.FindNode(f.TopLevel(), 555), nullptr);
    EXPECT_EQ(f.FindSequenceNode(f.TopLevel(), "zz"), nullptr);
    EXPECT_LE(f.SumEntryCounts(f.GetChapter(0)), f.NodeCount());
    const ScenarioNode* out[64] = {};
    EXPECT_LE(f.CollectSequenceNodes(f.GetChapter(0), out, 64), f.NodeCount());
}

TEST_F(Scenario, CorruptFilesLoadAsAbsent) {
    fixtures::scenario_where w;
    const bytes good = fixtures::scenario_write(sample(), &w);
    const u32 node1 = w.nodes + 32;  // seq 101
    const file_testing::be_patch_case cases[] = {
        {"empty", 1, file_testing::k_no_patch, 0},
        {"short header", 79, file_testing::k_no_patch, 0},
        {"truncated in table 7", w.names - 1, file_testing::k_no_patch, 0},
        {"node count past the end", 0, 40, 0x01000000},
        {"node table unaligned", 0, 44, w.nodes + 2},
        {"table 1 missing", 0, 20, 0},
        {"child inside a node", 0, w.nodes + 8, w.nodes + 36},
        {"sibling into table 1", 0, w.nodes + 12, w.table1},
        {"chapter name past the end", 0, w.nodes + 4, static_cast<u32>(good.size() + 4)},
        {"entry table not a table-2 record", 0, node1 + 4, w.table2 + 4},
        {"entry count past table 1", 0, w.table2 + 4, 50},
        {"continuations past the end", 0, node1 + 28, 0x10000000},
        {"continuations missing", 0, node1 + 24, 0},
        {"table-2 record shared with a table", 0, 28, w.table1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::debug_capture output;
        CFileScenario& f = load(file_testing::be_patched(good, c));
        EXPECT_EQ(f.header, nullptr);
        EXPECT_EQ(f.CountChapters(), 0u);
        EXPECT_EQ(f.TopLevel(), nullptr);
        EXPECT_EQ(f.FindEntryById(0x4242), nullptr);
        EXPECT_EQ(output.texts().size(), 1u);
    }
}

TEST_F(Scenario, AnEmptyNodeTableHasNoTopLevel) {
    // No nodes, but the node table's offset points at the header's end.
    fixtures::scenario_file empty;
    empty.table6_count = 0;
    bytes image = fixtures::scenario_write(empty);
    image.resize(88, 0);
    vmk::store_be32(&image[44], 80);
    CFileScenario& f = load(image);
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.TopLevel(), nullptr);
    EXPECT_EQ(f.CountChapters(), 0u);
    EXPECT_EQ(f.FindNode(f.TopLevel(), 0), nullptr);
}

TEST_F(Scenario, AFailedReadAnswersNothing) {
    block b(bytes(4, 0));
    CFileScenario f("data/scenario/scenario2.bin", 2, FILE_MODE_READ, 0);
    feed(f, b, FILE_STATUS_FAILED);
    EXPECT_EQ(f.header, nullptr);
    const ScenarioNode* out[2] = {};
    EXPECT_EQ(f.PickContinuations(nullptr, out, 2), 0u);
    EXPECT_EQ(f.GetChapter(0), nullptr);
}

}  // namespace
