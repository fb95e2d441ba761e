#include "src/file/file_csv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/debug_capture.h"
#include "tests/src/file/column_table_support.h"
#include "tests/src/file/file_manager_fixture.h"

namespace {

using namespace csvtest;
using fixtures::byte_order;
using vmk::s32;
using vmk::u16;
using vmk::u32;

constexpr u32 k_rows = 6;

// One column of every type, in type order (column i has type i).
std::vector<ct::column> every_type() {
    using ct::condition;
    std::vector<ct::column> c;
    c.push_back(ct::dense({"A", "", "C", "D", "E", "F"}));
    c.push_back(ct::pooled({"x", "y", ""}, {1, 0, 1, 2, 0, 1}));
    c.push_back(ct::sparse({{2, "p"}, {5, ""}}));
    c.push_back(ct::dense({"d0", "d1", "d2", "d3", "d4", "d5"}, ct::dense_text_b));
    c.push_back(ct::pooled({"q", "r"}, {0, 1, 0, 1, 0, 1}, ct::pooled_text_b));
    c.push_back(ct::sparse({{0, "s0"}, {4, "s4"}}, ct::sparse_text_b));
    c.push_back(ct::values(ct::int6, {1, 2, 3, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}));
    c.push_back(ct::condition_lists({{condition(3, 5, true)},
                                     {},
                                     {condition(3, 5, true), ct::k_and, condition(3, 6, false)},
                                     {condition(0x7FFF, 0xFFFF, false)},
                                     {condition(1, 2, true), ct::k_or, condition(1, 3, true)},
                                     {condition(9, 9, false)}}));
    c.push_back(ct::dense({"STID_A", "STID_B", "STID_NONE", "", "STID_A", "STID_C"}, ct::stage));
    c.push_back(ct::values(ct::pair, {ct::pair_cell(1, 2), ct::pair_cell(0xFFFF, 0),
                                      ct::pair_cell(0x1234, 0x5678), 0, 0xFFFFFFFFu, 7}));
    c.push_back(ct::values(ct::int10, {10, 20, 30, 40, 50, 0xDEADBEEFu}));
    c.push_back(ct::values(ct::int11, {0xA1, 0xB2C3, 0xD4E5F6, 0, 0x7FFFFFFF, 11}));
    for (u32 i = 0; i < c.size(); ++i) {
        c[i].label = "column " + std::to_string(i);
    }
    return c;
}

fixtures::bytes built(std::vector<ct::column> columns, u32 rows, byte_order order) {
    ct::options opts;
    opts.order = order;
    return ct::build(columns, rows, opts);
}

// Everything the getters answer for one cell, for comparisons.
struct cell_answers {
    std::string text;  // "(null)" for null
    u32 int10, int6, int11;
    u16 high, low;
    s32 stage;
    u32 eval0, eval1;
    s32 group, bit;
    bool operator==(const cell_answers&) const = default;
};

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

cell_answers answers(const CFileCsv& t, u32 column, u32 row) {
    cell_answers a{};
    a.text = show(t.GetString(column, row));
    a.int10 = t.GetInt(column, row);
    a.int6 = t.GetInt6(column, row);
    a.int11 = t.GetInt11(column, row);
    a.high = 0xAAAA;
    a.low = 0xBBBB;
    t.GetPair(column, row, &a.high, &a.low);
    a.stage = t.GetStageId(column, row);
    a.eval0 = t.EvalCondition(column, row, 0);
    a.eval1 = t.EvalCondition(column, row, 1);
    t.GetFirstCondition(&a.group, &a.bit, column, row);
    return a;
}

class FileCsv : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        flags.stage_names = {{0, "STID_A"}, {1, "STID_B"}, {7, "STID_C"}, {261, "STID_LAST"}};
        flags.Set(3, 5, true);
    }
};

TEST_F(FileCsv, BigAndLittleEndianTwinsAnswerIdentically) {
    const auto columns = every_type();
    ct::options le;
    ct::options be;
    be.order = byte_order::big;
    le.offsets = be.offsets = ct::stored_offsets::garbage;
    block little(ct::build(columns, k_rows, le));
    block big(ct::build(columns, k_rows, be));
    const vmk::u8 le_magic[4] = {0x19, 0x03, 0x07, 0x20};
    const vmk::u8 be_magic[4] = {0x20, 0x07, 0x03, 0x19};
    ASSERT_EQ(std::memcmp(little.get(), le_magic, 4), 0);
    ASSERT_EQ(std::memcmp(big.get(), be_magic, 4), 0);

    probe_table a;
    probe_table b;
    feed(a, little);
    feed(b, big);
    ASSERT_EQ(a.loaded, 1);
    ASSERT_EQ(b.loaded, 1);
    ASSERT_NE(a.table, nullptr);
    ASSERT_NE(b.table, nullptr);
    for (const CFileCsv* t : {static_cast<const CFileCsv*>(&a), static_cast<const CFileCsv*>(&b)}) {
        EXPECT_EQ(t->table->magic, k_csv_magic);
        EXPECT_EQ(t->table->columns_offset, 4);
        EXPECT_EQ(t->table->column_count, 12u);
        EXPECT_EQ(t->table->row_count, k_rows);
    }
    // Brought into native order, both blocks hold the same bytes.
    ASSERT_EQ(little.size, big.size);
    EXPECT_EQ(std::memcmp(little.get(), big.get(), little.size), 0);
    for (u32 column = 0; column <= 12; ++column) {
        for (u32 row = 0; row <= k_rows; ++row) {
            EXPECT_EQ(answers(a, column, row), answers(b, column, row))
                << "column " << column << " row " << row;
        }
    }
}

TEST_F(FileCsv, CellsOfEveryTypeInBothOrders) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        for (ct::stored_offsets offsets :
             {ct::stored_offsets::correct, ct::stored_offsets::zero, ct::stored_offsets::garbage}) {
            SCOPED_TRACE(testing::Message()
                         << "order " << int(order) << " offsets " << int(offsets));
            ct::options opts;
            opts.order = order;
            opts.offsets = offsets;
            block image(ct::build(every_type(), k_rows, opts));
            probe_table t;
            feed(t, image);
            ASSERT_NE(t.table, nullptr);

            const std::vector<std::vector<std::string>> text = {
                {"A", "(null)", "C", "D", "E", "F"},
                {"y", "x", "y", "(null)", "x", "y"},
                {"(null)", "(null)", "p", "(null)", "(null)", "(null)"},
                {"d0", "d1", "d2", "d3", "d4", "d5"},
                {"q", "r", "q", "r", "q", "r"},
                {"s0", "(null)", "(null)", "(null)", "s4", "(null)"},
            };
            for (u32 column = 0; column < text.size(); ++column) {
                for (u32 row = 0; row < k_rows; ++row) {
                    EXPECT_EQ(show(t.GetString(column, row)), text[column][row])
                        << column << "/" << row;
                }
            }
            EXPECT_EQ(show(t.GetString(8, 2)), "STID_NONE");
            EXPECT_EQ(t.GetInt6(6, 3), 0x80000000u);
            EXPECT_EQ(t.GetInt6(6, 5), 0x12345678u);
            EXPECT_EQ(t.GetInt(10, 5), 0xDEADBEEFu);
            EXPECT_EQ(t.GetInt(10, 0), 10u);
            EXPECT_EQ(t.GetInt11(11, 2), 0xD4E5F6u);
            u16 high = 0;
            u16 low = 0;
            t.GetPair(9, 2, &high, &low);
            EXPECT_EQ(high, 0x1234);
            EXPECT_EQ(low, 0x5678);
            t.GetPair(9, 1, &high, &low);
            EXPECT_EQ(high, 0xFFFF);
            EXPECT_EQ(low, 0);
            EXPECT_EQ(t.GetStageId(8, 0), 0);
            EXPECT_EQ(t.GetStageId(8, 1), 1);
            EXPECT_EQ(t.GetStageId(8, 5), 7);
            EXPECT_EQ(t.GetStageId(8, 2), -1);  // no such stage
            EXPECT_EQ(t.GetStageId(8, 3), -1);  // empty cell
            EXPECT_EQ(t.EvalCondition(7, 0, 0), 1u);
            EXPECT_EQ(t.EvalCondition(7, 1, 7), 7u);  // empty list
            EXPECT_EQ(t.EvalCondition(7, 2, 0), 1u);
            s32 group = 0;
            s32 bit = 0;
            t.GetFirstCondition(&group, &bit, 7, 3);
            EXPECT_EQ(group, 0x7FFF);
            EXPECT_EQ(bit, 0xFFFF);
        }
    }
}

TEST_F(FileCsv, WrongTypeRequestsGiveTheNoValueAnswer) {
    block image(ct::build(every_type(), k_rows));
    probe_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    for (u32 column = 0; column < 12; ++column) {
        SCOPED_TRACE(column);
        const cell_answers a = answers(t, column, 2);
        const bool text = column <= 5 || column == 8;
        if (!text) {
            EXPECT_EQ(a.text, "(null)");
            EXPECT_EQ(t.ReadStringCell(column, 2), nullptr);
        }
        if (column != 10) {
            EXPECT_EQ(a.int10, 0xFFFFFFFFu);
        }
        if (column != 6) {
            EXPECT_EQ(a.int6, 0xFFFFFFFFu);
        }
        if (column != 11) {
            EXPECT_EQ(a.int11, 0u);
        }
        if (column != 9) {
            EXPECT_EQ(a.high, 0xAAAA);  // untouched
            EXPECT_EQ(a.low, 0xBBBB);
        }
        if (column != 8) {
            EXPECT_EQ(a.stage, -1);
        }
        if (column != 7) {
            EXPECT_EQ(a.eval0, 0u);
            EXPECT_EQ(a.eval1, 0u);
            EXPECT_EQ(a.group, -1);
            EXPECT_EQ(a.bit, -1);
            t.ApplyConditions(column, 2, nullptr);
        }
    }
    EXPECT_TRUE(flags.sets.empty());
}

TEST_F(FileCsv, CellsOutsideTheStoredDataGiveTheNoValueAnswer) {
    std::vector<ct::column> c;
    c.push_back(ct::dense({"a", "b"}));              // 2 of 4 rows stored
    c.push_back(ct::pooled({"x", "y"}, {0, 1, 5}));  // index 5 is outside the pool
    c.push_back(ct::values(ct::int10, {1, 2}));      // 2 of 4 values
    c.push_back(ct::condition_lists({{ct::condition(3, 5, true)}}));
    ct::column unterminated = ct::dense({"ab", "cd"});
    unterminated.size = 5;  // the last string loses its terminator
    c.push_back(unterminated);
    block image(ct::build(c, 4));
    probe_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    EXPECT_EQ(show(t.GetString(0, 1)), "b");
    EXPECT_EQ(t.GetString(0, 2), nullptr);
    EXPECT_EQ(t.GetString(0, 4), nullptr);  // row past the table
    EXPECT_EQ(t.GetString(1, 2), nullptr);
    EXPECT_EQ(t.GetString(1, 3), nullptr);  // no index byte
    EXPECT_EQ(show(t.GetString(4, 0)), "ab");
    EXPECT_EQ(t.GetString(4, 1), nullptr);
    EXPECT_EQ(t.GetString(5, 0), nullptr);  // column past the table
    EXPECT_EQ(t.GetInt(2, 1), 2u);
    EXPECT_EQ(t.GetInt(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(t.GetInt(99, 0), 0xFFFFFFFFu);
    EXPECT_EQ(t.EvalCondition(3, 1, 5), 5u);  // a list the column does not hold is empty
    t.BuildCellCache();
    ASSERT_EQ(t.cache_ready, 1);
    for (u32 column = 0; column < 6; ++column) {
        for (u32 row = 0; row < 5; ++row) {
            EXPECT_EQ(t.GetString(column, row), t.ReadStringCell(column, row));
        }
    }
}

struct condition_case {
    const char* name;
    std::vector<u32> list;
    std::vector<std::pair<u32, u32>> set;  // flags set beforehand (group, bit)
    u32 expected;
};

TEST_F(FileCsv, ConditionListsEvaluateLeftToRight) {
    using ct::condition;
    const u32 a = condition(3, 5, true);
    const u32 b = condition(3, 6, false);
    std::vector<u32> long_true{condition(1, 1, true)};
    for (int i = 0; i < 100; ++i) {
        long_true.push_back(ct::k_and);
        long_true.push_back(condition(1, 1, true));
    }
    std::vector<u32> hundred_and_one = long_true;
    hundred_and_one.push_back(ct::k_and);  // the 101st pair is not looked at
    hundred_and_one.push_back(condition(1, 2, true));
    std::vector<u32> hundredth_false = long_true;
    hundredth_false[hundredth_false.size() - 1] = condition(1, 2, true);

    const std::vector<condition_case> cases = {
        {"and, both hold", {a, ct::k_and, b}, {{3, 5}}, 1},
        {"and, first fails", {a, ct::k_and, b}, {}, 0},
        {"and, second fails", {a, ct::k_and, b}, {{3, 5}, {3, 6}}, 0},
        {"or, second holds", {a, ct::k_or, b}, {}, 1},
        {"or, first holds", {a, ct::k_or, b}, {{3, 5}, {3, 6}}, 1},
        {"or, neither", {a, ct::k_or, b}, {{3, 6}}, 0},
        {"operator 0 skips", {a, 0, b}, {{3, 5}, {3, 6}}, 1},
        {"operator 0 skips a holding one", {a, 0, b}, {}, 0},
        {"no precedence", {a, ct::k_or, b, ct::k_and, condition(4, 4, true)}, {}, 0},
        {"left to right or", {a, ct::k_and, b, ct::k_or, condition(4, 4, true)}, {{4, 4}}, 1},
        {"wanted clear", {condition(7, 7, false)}, {}, 1},
        {"100 pairs", long_true, {{1, 1}}, 1},
        {"101st pair ignored", hundred_and_one, {{1, 1}}, 1},
        {"100th pair counts", hundredth_false, {{1, 1}}, 0},
        {"operator without condition", {a, ct::k_and}, {{3, 5}}, 1},
    };
    std::vector<std::vector<u32>> lists;
    for (const condition_case& c : cases) {
        lists.push_back(c.list);
    }
    for (byte_order order : {byte_order::little, byte_order::big}) {
        ct::options opts;
        opts.order = order;
        block image(ct::build({ct::condition_lists(lists)}, static_cast<u32>(lists.size()), opts));
        probe_table t;
        feed(t, image);
        ASSERT_NE(t.table, nullptr);
        for (u32 row = 0; row < cases.size(); ++row) {
            flags.flags.clear();
            for (const auto& [group, bit] : cases[row].set) {
                flags.Set(group, bit, true);
            }
            EXPECT_EQ(t.EvalCondition(0, row, 9), cases[row].expected) << cases[row].name;
        }
    }
}

TEST_F(FileCsv, FirstListAndEmptyLists) {
    using ct::condition;
    ct::column lists = ct::condition_lists({{condition(2, 3, true)}, {}, {condition(4, 5, false)}});
    lists.count = 2;  // the third list is not counted
    block image(ct::build({lists}, 3));
    probe_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    flags.Set(2, 3, true);
    EXPECT_EQ(t.EvalCondition(0, 0, 0), 1u);
    EXPECT_EQ(t.EvalCondition(0, 1, 0), 0u);
    EXPECT_EQ(t.EvalCondition(0, 1, 1), 1u);
    EXPECT_EQ(t.EvalCondition(0, 2, 4), 4u);  // past the counted lists
    s32 group = 0;
    s32 bit = 0;
    t.GetFirstCondition(&group, &bit, 0, 0);
    EXPECT_EQ(group, 2);
    EXPECT_EQ(bit, 3);
    t.GetFirstCondition(&group, &bit, 0, 1);
    EXPECT_EQ(group, -1);
    EXPECT_EQ(bit, -1);
    t.ApplyConditions(0, 1, nullptr);
    EXPECT_TRUE(flags.sets.empty());
}

std::vector<fake_flags::set_call> g_changes;
void record_change(s32 group, s32 bit, s32 wanted) {
    g_changes.push_back({static_cast<u32>(group), static_cast<u32>(bit), static_cast<u32>(wanted)});
}

TEST_F(FileCsv, ApplyConditionsMakesEveryConditionTrue) {
    using ct::condition;
    const std::vector<u32> list = {
        condition(1, 1, true),  ct::k_and, condition(1, 2, true), ct::k_or,
        condition(1, 3, false), 0,         condition(1, 4, true)};
    block image(built({ct::condition_lists({{}, list})}, 2, byte_order::big));
    probe_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    flags.Set(1, 1, true);  // already as wanted
    flags.Set(1, 3, true);
    g_changes.clear();
    t.ApplyConditions(0, 1, record_change);
    const std::vector<fake_flags::set_call> changed = {{1, 2, 1}, {1, 3, 0}, {1, 4, 1}};
    EXPECT_EQ(g_changes, changed);
    const std::vector<fake_flags::set_call> sets = {{1, 1, 1}, {1, 2, 1}, {1, 3, 0}, {1, 4, 1}};
    EXPECT_EQ(flags.sets, sets);
    EXPECT_TRUE(flags.Get(1, 1) && flags.Get(1, 2) && !flags.Get(1, 3) && flags.Get(1, 4));
    EXPECT_EQ(t.EvalCondition(0, 1, 0), 1u);
    t.ApplyConditions(0, 1, nullptr);  // no callback: the flags are set all the same
    EXPECT_EQ(flags.sets.size(), 8u);
}

TEST_F(FileCsv, DefaultFlagsAreAllClear) {
    seq::service* const fake = seq::install_seam(nullptr);
    EXPECT_EQ(fake, &flags);
    using ct::condition;
    block image(ct::build({ct::condition_lists({{condition(5, 1, false)}, {condition(5, 1, true)}}),
                           ct::dense({"STID_A", "STID_A"}, ct::stage)},
                          2));
    probe_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    EXPECT_EQ(t.EvalCondition(0, 0, 0), 1u);
    EXPECT_EQ(t.EvalCondition(0, 1, 0), 0u);
    t.ApplyConditions(0, 1, nullptr);  // changes are not kept
    EXPECT_EQ(t.EvalCondition(0, 1, 0), 0u);
    EXPECT_EQ(t.GetStageId(1, 0), -1);
    EXPECT_EQ(seq::install_seam(fake), nullptr);
}

TEST_F(FileCsv, CacheIsBuiltBeforeTheParseHookAndCanBeRebuilt) {
    block image(built(every_type(), k_rows, byte_order::big));
    probe_table t(1);
    feed(t, image);
    ASSERT_EQ(t.loaded, 1);
    EXPECT_TRUE(t.cache_at_parse);
    EXPECT_EQ(t.cache_columns, 12u);
    const auto cache = t.cache;
    t.BuildCellCache();  // built already: nothing happens
    EXPECT_EQ(t.cache, cache);
    for (u32 column = 0; column < 12; ++column) {
        for (u32 row = 0; row < k_rows; ++row) {
            EXPECT_EQ(t.GetString(column, row), t.ReadStringCell(column, row));
        }
    }
    EXPECT_EQ(t.GetStageId(8, 5), 7);
    t.ReleaseCellCache();
    EXPECT_EQ(t.cache, nullptr);
    EXPECT_EQ(t.cache_ready, 0);
    EXPECT_EQ(show(t.GetString(1, 0)), "y");  // uncached
    EXPECT_EQ(show(t.GetString(5, 4)), "s4");
    t.BuildCellCache();
    EXPECT_EQ(t.cache_ready, 1);
    EXPECT_EQ(show(t.GetString(5, 4)), "s4");
    EXPECT_EQ(t.GetString(5, 3), nullptr);
}

TEST_F(FileCsv, CacheThatCannotBeAllocatedLeavesReadsUncached) {
    // Ten columns of 20,000 rows need 1.6 MB of cache; the table's heap (4)
    // holds less than 1 MB, so the build fails part of the way.
    constexpr u32 rows = 20000;
    std::vector<std::string> texts(rows);
    texts[1] = "b";
    std::vector<ct::column> columns = {ct::dense(texts), ct::sparse({{1, "z"}})};
    for (int i = 0; i < 8; ++i) {
        columns.push_back(ct::values(ct::int10, {}));
    }
    block image(ct::build(columns, rows));
    class mission_table : public probe_table {
    public:
        mission_table() {
            heap = 4;
            cache_ready = 1;
        }
    } t;
    feed(t, image);
    ASSERT_EQ(t.loaded, 1);
    EXPECT_FALSE(t.cache_at_parse);
    EXPECT_EQ(t.cache, nullptr);
    EXPECT_EQ(t.cache_ready, 0);
    EXPECT_EQ(show(t.GetString(0, 1)), "b");
    EXPECT_EQ(show(t.GetString(1, 1)), "z");
    EXPECT_EQ(t.GetString(1, 2), nullptr);
}

TEST_F(FileCsv, FailedLoadLeavesNoTableAndNoCache) {
    block image(ct::build(every_type(), k_rows));
    for (int empty_file = 0; empty_file < 2; ++empty_file) {
        probe_table t(1);
        testing_support::debug_capture output;
        if (empty_file != 0) {
            t.flags.fetch_or(FILE_FOREIGN_BUFFER);
            t.OnLoaded(0, FILE_STATUS_OK, 0);  // an empty file: no block
        } else {
            feed(t, image, FILE_STATUS_FAILED);
        }
        // An empty file is refused with a line; a failed read is no refusal.
        const std::vector<std::string> lines = output.texts();
        if (empty_file != 0) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind("csv: table refused: the file is empty (byte 0 of 0, ", 0), 0u)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(t.loaded, 0);
        EXPECT_EQ(t.failed, 1);
        EXPECT_FALSE(t.table_at_failure);
        EXPECT_EQ(t.table, nullptr);
        EXPECT_EQ(t.cache, nullptr);
        EXPECT_EQ(t.cache_ready, 0);
        EXPECT_NE(t.load_error, nullptr);
        EXPECT_EQ(t.GetString(0, 0), nullptr);
        EXPECT_EQ(t.EvalCondition(7, 0, 1), 0u);
        s32 group = 0;
        s32 bit = 0;
        t.GetFirstCondition(&group, &bit, 7, 0);
        EXPECT_EQ(group, -1);
        EXPECT_EQ(bit, -1);
        t.ApplyConditions(7, 0, nullptr);
        EXPECT_EQ(t.GetInt(10, 0), 0xFFFFFFFFu);
        EXPECT_EQ(t.GetStageId(8, 0), -1);
        t.BuildCellCache();
        EXPECT_EQ(t.cache, nullptr);
    }
    EXPECT_TRUE(flags.sets.empty());
}

// ---- Corrupt tables ----------------------------------------------------------

struct corrupt_case {
    const char* name;
    const char* check;  // the reason given and named in the refusal line
    std::function<fixtures::bytes(byte_order)> image;
};

constexpr const char* k_descriptors_past = "the column descriptors run past the end of the table";
constexpr const char* k_column_past = "column data run past the end of the table";
constexpr const char* k_values_past = "a value column counts more values than its size holds";
constexpr const char* k_lists_past =
    "a big-endian condition column counts more lists than it holds";

TEST_F(FileCsv, CorruptTablesFailTheirLoad) {
    using ct::condition;
    const std::vector<corrupt_case> cases = {
        {"wrong magic", k_descriptors_past,
         [](byte_order o) {
             ct::options opts;
             opts.order = o;
             opts.magic = 0x12345678u;
             opts.column_count = 0x00000100u;  // far too many columns in either order
             return ct::build(every_type(), k_rows, opts);
         }},
        {"shorter than the header", "the table is shorter than its header",
         [](byte_order) {
             return fixtures::bytes{0x19, 3, 7};
         }},
        {"more rows than bytes", "the row count exceeds what the table can hold",
         [](byte_order o) {
             return built({ct::values(ct::int10, {1, 2})}, 1000, o);
         }},
        {"descriptors past the end", k_column_past,
         [](byte_order o) {
             ct::options opts;
             opts.order = o;
             opts.column_count = 13;
             return ct::build(every_type(), k_rows, opts);
         }},
        {"column count overflows", k_descriptors_past,
         [](byte_order o) {
             ct::options opts;
             opts.order = o;
             opts.column_count = 0xFFFFFFFFu;
             return ct::build(every_type(), k_rows, opts);
         }},
        {"column past the end", k_column_past,
         [](byte_order o) {
             auto c = every_type();
             c[11].size = 25;
             return built(c, k_rows, o);
         }},
        {"sizes wrap 32 bits", k_column_past,
         [](byte_order o) {
             auto c = every_type();
             c[0].size = 0x80000000u;
             c[1].size = 0x80000000u;
             return built(c, k_rows, o);
         }},
        {"more values than the column holds", k_values_past,
         [](byte_order o) {
             auto c = every_type();
             c[10].count = 7;
             return built(c, k_rows, o);
         }},
        {"value count overflows", k_values_past,
         [](byte_order o) {
             auto c = every_type();
             c[6].count = 0x40000001u;
             return built(c, k_rows, o);
         }},
        {"more sparse records than stored",
         "a sparse text column counts more records than it holds",
         [](byte_order o) {
             auto c = every_type();
             c[2].count = 3;
             return built(c, k_rows, o);
         }},
        {"sparse text runs past its column", "a sparse text record runs past its column",
         [](byte_order o) {
             std::vector<ct::column> c = {ct::sparse({{1, "abc"}}), ct::dense({"zz"})};
             c[0].size = 5;  // cuts the terminator
             return built(c, 2, o);
         }},
        {"pool larger than its column", "a text pool counts more strings than its column holds",
         [](byte_order o) {
             auto c = every_type();
             c[1].count = 200;
             return built(c, k_rows, o);
         }},
    };
    for (byte_order order : {byte_order::little, byte_order::big}) {
        for (const corrupt_case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " order " << int(order));
            block image(c.image(order));
            probe_table t(1);
            testing_support::debug_capture output;
            feed(t, image);
            EXPECT_STREQ(t.load_error, c.check);
            // One line, naming the check and the file.
            const std::vector<std::string> lines = output.texts();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(std::string("csv: table refused: ") + c.check + " (byte ", 0),
                      0u)
                << lines[0];
            EXPECT_NE(lines[0].find("data/test/probe.bin)\n"), std::string::npos) << lines[0];
            EXPECT_EQ(t.loaded, 0);
            EXPECT_EQ(t.failed, 1);
            EXPECT_EQ(t.failed_status, FILE_STATUS_OK);
            EXPECT_EQ(t.table, nullptr);
            EXPECT_EQ(t.cache, nullptr);
            EXPECT_NE(t.load_error, nullptr);
            EXPECT_EQ(t.GetString(0, 0), nullptr);
            EXPECT_EQ(t.EvalCondition(7, 0, 1), 0u);
        }
    }
}

// A condition column that counts more lists than it stores: a native table
// loads and the rows past the stored lists (a list cut before its end word
// included) have no conditions; a big-endian table cannot be swapped up to its
// counted last list and fails its load.
TEST_F(FileCsv, ConditionColumnCountingMoreListsThanItHolds) {
    using ct::condition;
    struct shape {
        const char* name;
        std::function<fixtures::bytes(byte_order)> image;
        u32 column;
        u32 stored_row;   // a stored list: (3, 5) set, so it holds
        u32 missing_row;  // a counted list that is not stored
    };
    const shape shapes[] = {
        {"one list more than stored",
         [](byte_order o) {
             auto c = every_type();
             c[7].count = 7;
             return built(c, k_rows, o);
         },
         7, 0, 6},
        {"last list cut before its end word",
         [](byte_order o) {
             std::vector<ct::column> c = {
                 ct::condition_lists({{condition(3, 5, true)},
                                      {condition(1, 1, true), ct::k_and, condition(1, 2, true)}})};
             c[0].size = 20;  // six words stored; the last end word is cut off
             return built(c, 2, o);
         },
         0, 0, 1},
    };
    for (const shape& sh : shapes) {
        for (byte_order order : {byte_order::little, byte_order::big}) {
            SCOPED_TRACE(testing::Message() << sh.name << " order " << int(order));
            flags.sets.clear();
            block image(sh.image(order));
            probe_table t;
            testing_support::debug_capture output;
            feed(t, image);
            if (order == byte_order::big) {
                EXPECT_EQ(t.table, nullptr);
                EXPECT_EQ(t.failed, 1);
                EXPECT_STREQ(t.load_error, k_lists_past);
                const std::vector<std::string> lines = output.texts();
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(k_lists_past), std::string::npos) << lines[0];
                continue;
            }
            EXPECT_TRUE(output.texts().empty());
            ASSERT_NE(t.table, nullptr);
            EXPECT_EQ(t.EvalCondition(sh.column, sh.stored_row, 0), 1u);
            EXPECT_EQ(t.EvalCondition(sh.column, sh.missing_row, 4), 4u);
            s32 group = 0;
            s32 bit = 0;
            t.GetFirstCondition(&group, &bit, sh.column, sh.missing_row);
            EXPECT_EQ(group, -1);
            EXPECT_EQ(bit, -1);
            t.ApplyConditions(sh.column, sh.missing_row, nullptr);
            EXPECT_TRUE(flags.sets.empty());
        }
    }
}

TEST_F(FileCsv, EveryTruncationFailsCleanly) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        const fixtures::bytes whole = built(every_type(), k_rows, order);
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            block image(fixtures::bytes(whole.begin(), whole.begin() + length));
            probe_table t;
            feed(t, image);
            const bool complete = length == whole.size();
            ASSERT_EQ(t.table != nullptr, complete) << "length " << length;
            if (complete) {
                EXPECT_EQ(show(t.GetString(5, 4)), "s4");
            }
        }
    }
}

TEST_F(FileCsv, BytesAfterTheLastColumnAreIgnored) {
    ct::options opts;
    opts.trailing = {1, 2, 3};
    block image(ct::build(every_type(), k_rows, opts));
    probe_table t;
    feed(t, image);
    ASSERT_NE(t.table, nullptr);
    EXPECT_EQ(t.GetInt11(11, 5), 11u);
}

TEST_F(FileCsv, PrepareRefusesMisalignedAndMissingBlocks) {
    const char* reason = nullptr;
    EXPECT_EQ(csv_prepare(nullptr, 100, &reason), vmk::k_fail);
    EXPECT_NE(reason, nullptr);
    fixtures::bytes image = built(every_type(), k_rows, byte_order::little);
    std::vector<vmk::u32> words(image.size() / 4 + 2);
    vmk::u8* const odd = reinterpret_cast<vmk::u8*>(words.data()) + 1;
    std::memcpy(odd, image.data(), image.size());
    testing_support::debug_capture output;
    EXPECT_EQ(csv_prepare(odd, static_cast<u32>(image.size()), &reason), vmk::k_fail);
    // Without a name the refusal line gives the block's address.
    const std::vector<std::string> lines = output.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("csv: table refused: the block is not 4-byte aligned (byte 0 of ", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(", block 0x"), std::string::npos) << lines[0];
}

// ---- From a file, through the data-file manager ------------------------------

// A table class the way the game writes one: its load is a request of the
// data-file manager, and the swap and its parse hook run on that request.
class file_table final : public CFileCsv {
public:
    explicit file_table(const std::string& path)
        : CFileCsv(path.c_str(), k_heap_temp, FILE_MODE_READ) {}
    ~file_table() override {
        if (!HasFlag(FILE_LOADED)) {
            CancelAndWait();
        }
    }
    void OnTableLoaded() override {
        ++loaded;
        first_at_parse = show(GetString(0, 0));
    }
    void OnTableFailed(u32, vmk::u8, u32) override { ++failed; }

    int loaded = 0;
    int failed = 0;
    std::string first_at_parse;
};

class FileCsvFromFile : public file_testing::FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        flags_.stage_names = {{0, "STID_A"}, {1, "STID_B"}, {7, "STID_C"}};
        flags_.Set(3, 5, true);
        previous_ = seq::install_seam(&flags_);
    }
    void TearDown() override {
        seq::install_seam(previous_);
        FileManagerTest::TearDown();
    }

private:
    fake_flags flags_;
    seq::service* previous_ = nullptr;
};

TEST_F(FileCsvFromFile, BothByteOrdersLoadThroughTheManagerAlike) {
    std::vector<cell_answers> seen[2];
    for (byte_order order : {byte_order::little, byte_order::big}) {
        SCOPED_TRACE(int(order));
        const std::string name =
            order == byte_order::little ? "data/table/little.bin" : "data/table/big.bin";
        const fixtures::bytes image = built(every_type(), k_rows, order);
        put(name, image);
        file_table t(name);
        EXPECT_EQ(manager_->WaitAll(), 1);
        ASSERT_EQ(t.loaded, 1);
        EXPECT_EQ(t.failed, 0);
        ASSERT_TRUE(t.Succeeded());
        ASSERT_NE(t.table, nullptr);
        EXPECT_EQ(t.first_at_parse, "A");  // readable when the parse hook runs
        EXPECT_EQ(t.table->magic, k_csv_magic);
        EXPECT_EQ(t.table->columns_offset, 4);
        EXPECT_EQ(t.GetInt(10, 5), 0xDEADBEEFu);
        EXPECT_EQ(t.GetStageId(8, 5), 7);
        EXPECT_EQ(t.EvalCondition(7, 0, 0), 1u);
        // The swap happens in the loaded block; the file stays as written.
        EXPECT_EQ(contents(name), std::string(image.begin(), image.end()));
        for (u32 column = 0; column < 12; ++column) {
            for (u32 row = 0; row < k_rows; ++row) {
                seen[order == byte_order::big].push_back(answers(t, column, row));
            }
        }
    }
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
