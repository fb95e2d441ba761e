#include "src/file/file_tec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/debug_capture.h"
#include "tests/src/file/column_table_support.h"
#include "tools/fixtures/tec_writer.h"

namespace {

namespace tec = fixtures::tec;
using csvtest::block;
using csvtest::feed;
using fixtures::byte_order;
using vmk::u32;

constexpr u32 k_type = tec::key("TYPE");
constexpr u32 k_spe0 = tec::key("SPE0");
constexpr u32 k_caus = tec::key("CAUS");

// Pitch types: a name, a speed and a cause text per row; the second "TYPE"
// column must never answer.
tec::table pitches() {
    tec::table t;
    t.keys = {k_type, k_spe0, k_caus, k_type};
    t.rows = {
        {tec::text("fast"), tec::real(140.5f), tec::text("arm"), tec::text("x")},
        {tec::text("curve"), tec::real(-3.0f), tec::word(tec::k_empty_string), tec::text("y")},
        {tec::text(""), tec::word(0xFFFFFFF6u), tec::word(0x7FFFFFFFu), tec::text("z")}};
    return t;
}

TEST(TecTable, ReadsCellsByColumnAndKey) {
    block image(tec::build(pitches()));
    CFileTec f("data/minigame/batting/pitch.tec", 2, FILE_MODE_READ);
    feed(f, image);
    const TecView& v = f.view;
    ASSERT_EQ(v.column_count, 4u);
    ASSERT_EQ(v.row_count, 3u);
    EXPECT_STREQ(v.GetString(0, 1), "curve");
    EXPECT_FLOAT_EQ(v.GetFloat(1, 0), 140.5f);
    EXPECT_FLOAT_EQ(v.GetFloatByKey(k_spe0, 1), -3.0f);
    EXPECT_EQ(v.GetIntByKey(k_spe0, 2), -10);
    EXPECT_EQ(v.GetUInt(1, 2), 0xFFFFFFF6u);
    EXPECT_EQ(v.FindColumn(k_type), 0u) << "the first of two equal keys";
    EXPECT_STREQ(v.GetStringByKey(k_caus, 0), "arm");
    EXPECT_EQ(v.FindRowByKeyString(k_type, "curve"), 1u);
    EXPECT_EQ(v.FindRowByString(0, ""), 2u);
    EXPECT_EQ(v.FindRowByString(0, "slider"), TEC_NOT_FOUND);
    EXPECT_EQ(v.FindRowByString(0, nullptr), TEC_NOT_FOUND);
}

TEST(TecTable, ReadsOutsideTheTableAnswerDefaults) {
    block image(tec::build(pitches()));
    CFileTec f("data/minigame/batting/pitch.tec", 2, FILE_MODE_READ);
    feed(f, image);
    const TecView& v = f.view;
    // 0xFF is no key of the table; empty string cells and string offsets
    // outside the file read "" and never null.
    const u32 absent = 0xFFu;
    EXPECT_EQ(v.FindColumn(absent), TEC_NOT_FOUND);
    EXPECT_EQ(v.FindRowByKeyString(absent, "fast"), TEC_NOT_FOUND);
    EXPECT_EQ(v.GetIntByKey(absent, 0), 0);
    EXPECT_EQ(v.GetFloatByKey(absent, 0), 0.0f);
    EXPECT_STREQ(v.GetStringByKey(absent, 0), "");
    EXPECT_STREQ(v.GetString(2, 1), "") << "0xFFFFFFFF";
    EXPECT_STREQ(v.GetString(2, 2), "") << "an offset past the file";
    EXPECT_STREQ(v.GetString(1, 0), "") << "float bits read as an offset past the file";
    EXPECT_EQ(v.GetUInt(4, 0), 0u);
    EXPECT_EQ(v.GetUInt(0, 3), 0u);
    EXPECT_EQ(v.GetFloat(9, 9), 0.0f);
    EXPECT_STREQ(v.GetString(0, 3), "");
}

TEST(TecTable, StringWithoutTerminatorReadsEmpty) {
    tec::table t;
    t.keys = {k_type};
    t.rows = {{tec::text("last")}};
    fixtures::bytes image = tec::build(t);
    image.pop_back();  // the pool's last NUL
    block b(image);
    CFileTec f("data/lm.tec", 2, FILE_MODE_READ);
    feed(f, b);
    ASSERT_EQ(f.view.row_count, 1u);
    EXPECT_STREQ(f.view.GetString(0, 0), "");
}

TEST(TecTable, CorruptFilesKeepAZeroView) {
    tec::table too_many_rows = pitches();
    too_many_rows.row_count = 9;
    tec::table huge_columns = pitches();
    huge_columns.column_count = 0x40000000u;
    const fixtures::bytes good = tec::build(pitches());
    struct {
        const char* name;
        fixtures::bytes image;
        const char* check;
    } cases[] = {
        {"empty", {}, nullptr},
        {"prefix only", fixtures::bytes(good.begin(), good.begin() + 16),
         "shorter than the header"},
        {"cut header", fixtures::bytes(good.begin(), good.begin() + 35), "shorter than the header"},
        {"cut cells", fixtures::bytes(good.begin(), good.begin() + 80), "cells past the end"},
        {"rows past the end", tec::build(too_many_rows), "cells past the end"},
        {"columns wrapping", tec::build(huge_columns), "cells past the end"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        block b(c.image);
        CFileTec f("data/lm.tec", 2, FILE_MODE_READ);
        testing_support::debug_capture output;
        feed(f, b);
        EXPECT_EQ(f.view.column_count, 0u);
        EXPECT_EQ(f.view.row_count, 0u);
        EXPECT_EQ(f.view.FindRowByKeyString(k_type, "fast"), TEC_NOT_FOUND);
        EXPECT_STREQ(f.view.GetString(0, 0), "");
        const std::vector<std::string> lines = output.texts();
        if (c.check == nullptr) {
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("tec: parameter table refused: ") + c.check),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find("data/lm.tec"), std::string::npos) << lines[0];
    }
    CFileTec failed("data/lm.tec", 2, FILE_MODE_READ);
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.view.FindColumn(k_type), TEC_NOT_FOUND);
}

TEST(TecTable, SwapsABigEndianTableInPlace) {
    const fixtures::bytes little = tec::build(pitches(), byte_order::little);
    fixtures::bytes big = tec::build(pitches(), byte_order::big);
    ASSERT_TRUE(TecView::SwapTable(big.data() + 16, static_cast<u32>(big.size() - 16)));
    EXPECT_EQ(big, little);
    // Counts that do not fit change nothing.
    tec::table wrong = pitches();
    wrong.row_count = 9;
    fixtures::bytes bad = tec::build(wrong, byte_order::big);
    const fixtures::bytes before = bad;
    EXPECT_FALSE(TecView::SwapTable(bad.data() + 16, static_cast<u32>(bad.size() - 16)));
    EXPECT_EQ(bad, before);
    TecView v;
    EXPECT_TRUE(v.Init(little.data() + 16, static_cast<u32>(little.size() - 16)));
    EXPECT_STREQ(v.GetString(0, 0), "fast");
}

}  // namespace
