#include "src/file/file_stage_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "column_table_support.h"
#include "file_manager_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/stage_text_writer.h"

namespace {

using csvtest::block;
using csvtest::feed;
using fixtures::stage_text_form;

fixtures::bytes as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct expected_entry {
    const char* name;
    vmk::u8 kind, time_of_day, group, number, detail, number_form;
};

class StageProfile : public ::testing::Test {
protected:
    void SetUp() override { mem_startup(); }
    void TearDown() override {
        block_.reset();  // engine memory: freed before the heaps go
        mem_teardown();
    }

    // Parses `text` from a block of exactly its size.
    void load(CFileStageProfile& f, const std::string& text) {
        block_ = std::make_unique<block>(as_bytes(text));
        feed(f, *block_);
    }

    std::unique_ptr<block> block_;
};

TEST_F(StageProfile, SectionsPrefixesAndNamesInEveryLineForm) {
    const std::vector<fixtures::stage_profile_section> sections = {
        {"", {"# a comment", "top_block"}},
        {"MDLNRM", {"[D]{H}(B)<S300>town_a", "", "[N]", "{Z}(Z)[Z]<XXXX>plain"}},
        {"ARINFO ", {"ignored_kind"}},
        {"ISRDAT", {"<SO012>range_a", "<SX007>range_b", "<SS005>range_c", "(U)[S]{L}area"}},
        {"MEMARC", {"[E]last"}},
    };
    const expected_entry want[] = {
        {"top_block", 0, 15, 15, 255, 3, 1},
        {"town_a", 2, 2, 2, 44, 2, 1},  // 300 kept in 8 bits
        {"", 2, 1, 15, 255, 3, 1},
        {"plain", 2, 15, 15, 255, 3, 1},
        {"ignored_kind", k_stage_profile_unknown_kind, 15, 15, 255, 3, 1},
        {"range_a", 39, 15, 15, 12, 3, 1},
        {"range_b", 39, 15, 15, 7, 3, 0},
        {"range_c", 39, 15, 15, 5, 3, 0},
        {"area", 39, 8, 4, 255, 1, 1},
        {"last", 44, 4, 15, 255, 3, 1},
    };
    for (bool crlf : {true, false}) {
        for (bool end_last : {true, false}) {
            SCOPED_TRACE(std::string(crlf ? "CR LF" : "LF") + (end_last ? "" : ", last line open"));
            CFileStageProfile f("data/stage/profile/t.txt", k_heap_stage, FILE_MODE_READ, 1);
            load(f, fixtures::stage_profile_write(sections, {crlf, end_last}));
            ASSERT_EQ(f.entry_count, std::size(want));
            EXPECT_EQ(f.no_variant, 0);
            for (std::size_t i = 0; i < std::size(want); ++i) {
                const StageProfileEntry& e = f.entries[i];
                SCOPED_TRACE(want[i].name);
                EXPECT_STREQ(e.name, want[i].name);
                EXPECT_EQ(e.kind, want[i].kind);
                EXPECT_EQ(e.time_of_day, want[i].time_of_day);
                EXPECT_EQ(e.group, want[i].group);
                EXPECT_EQ(e.number, want[i].number);
                EXPECT_EQ(e.detail, want[i].detail);
                EXPECT_EQ(e.number_form, want[i].number_form);
            }
        }
    }
}

TEST_F(StageProfile, ADashAfterAnyTimeOfDaySetsTheNoVariantFlag) {
    CFileStageProfile f("t.txt", k_heap_stage, FILE_MODE_READ, 1);
    load(f, fixtures::stage_profile_write({{"MDLNRM", {"[D]a", "[N-b", "c"}}}));
    ASSERT_EQ(f.entry_count, 3);
    EXPECT_EQ(f.no_variant, 1);
    EXPECT_EQ(f.entries[1].time_of_day, 1);
    EXPECT_STREQ(f.entries[1].name, "b");
}

TEST_F(StageProfile, EmptyMissingAndOverlongLines) {
    {
        CFileStageProfile f("t.txt", k_heap_stage, FILE_MODE_READ, 1);
        load(f, "");
        EXPECT_EQ(f.entry_count, 0);
        EXPECT_EQ(f.entries, nullptr);
        EXPECT_EQ(f.no_variant, 1);
    }
    {
        CFileStageProfile f("t.txt", k_heap_stage, FILE_MODE_READ, 1);
        block b(as_bytes("x"));
        feed(f, b, FILE_STATUS_FAILED);
        EXPECT_EQ(f.entry_count, 0);
        EXPECT_EQ(f.no_variant, 0);
    }
    // A line of 260 characters is skipped with one log line; 259 are kept.
    const std::string long_name(259, 'n');
    CFileStageProfile f("long.txt", k_heap_stage, FILE_MODE_READ, 1);
    testing_support::debug_capture output;
    load(f, fixtures::stage_text_join(
                {"*MDLNRM", "x" + long_name, "y" + long_name.substr(1), "x" + long_name, "after"}));
    ASSERT_EQ(f.entry_count, 2);
    EXPECT_EQ(std::string(f.entries[0].name), "y" + long_name.substr(1));
    EXPECT_STREQ(f.entries[1].name, "after");
    const std::vector<std::string> lines = output.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("stage: profile list refused: line of 260 or more characters skipped"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("long.txt"), std::string::npos);
}

TEST_F(StageProfile, NextLineStepsOverLineEndsAndBlankLines) {
    CFileStageProfile f("t.txt", k_heap_stage, FILE_MODE_READ, 1);
    EXPECT_EQ(f.NextLine("x"), nullptr);  // no text yet
    load(f, "a\r\n\r\n\nbb\nc");
    ASSERT_EQ(f.entry_count, 3);
    const char* p = f.entries[0].name;
    p = f.NextLine(p);
    EXPECT_EQ(p, f.entries[1].name);
    p = f.NextLine(p);
    EXPECT_EQ(p, f.entries[2].name);
    p = f.NextLine(p);
    EXPECT_EQ(p, f.entries[2].name + 1);  // the end of the text
    EXPECT_EQ(f.NextLine(p), p);
}

// Every prefix of a file ending inside a token, each from a block of exactly
// its size: nothing is read past it (AddressSanitizer watches).
TEST_F(StageProfile, TokensCutAtTheEndOfTheTextStayInside) {
    const std::string text = "*MDLNRM\n[D-]{H}(A)<SO123>a\n<S9";
    for (std::size_t n = 0; n <= text.size(); ++n) {
        CFileStageProfile f("t.txt", k_heap_stage, FILE_MODE_READ, 1);
        load(f, text.substr(0, n));
        for (vmk::u16 i = 0; i < f.entry_count; ++i) {
            EXPECT_LE(std::string(f.entries[i].name).size(), n);
        }
    }
    for (const char* cut : {"<S", "<SO", "<SX1", "[", "[D", "{", "(", "<"}) {
        CFileStageProfile f("t.txt", k_heap_stage, FILE_MODE_READ, 1);
        load(f, cut);
        ASSERT_EQ(f.entry_count, 1) << cut;
        EXPECT_STREQ(f.entries[0].name, "") << cut;
    }
}

class StageProfileFromDisk : public file_testing::FileManagerTest {};

TEST_F(StageProfileFromDisk, ABlockingLoadHasItsEntriesAfterWait) {
    put("data/stage/profile/st_town/st_town.txt",
        fixtures::stage_profile_write({{"PFNAME", {"(B)<S002>blk_a", "blk_b"}}}, {false, false}));
    CFileStageProfile f("data/stage/PROFILE/ST_TOWN/st_town.txt", k_heap_stage, FILE_MODE_READ, 1);
    f.Wait();
    ASSERT_EQ(f.entry_count, 2);
    EXPECT_STREQ(f.entries[0].name, "blk_a");
    EXPECT_EQ(f.entries[0].group, 2);
    EXPECT_EQ(f.entries[0].number, 2);
    EXPECT_STREQ(f.entries[1].name, "blk_b");
}

}  // namespace
