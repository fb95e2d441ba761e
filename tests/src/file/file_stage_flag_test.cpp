// The town-wide stage files: the stage flag records and the street names by
// stage and key, fed blocks of exactly their size.
#include "src/file/file_stage_flag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "be_patch.h"
#include "engine/core/bytes.h"
#include "reloc_support.h"
#include "src/sequence/sequence_service.h"
#include "src/stage/stage_service.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/stage_data_writer.h"

namespace {

using file_testing::block;
using file_testing::feed;
using fixtures::bytes;
using vmk::u32;
using vmk::u8;

class StageFlag : public file_testing::heap_test {};

TEST_F(StageFlag, FirstHundredTwentyEightBytesOfEachRecordAreSwapped) {
    std::vector<u32> first(34);
    for (u32 i = 0; i < first.size(); ++i) {
        first[i] = 0x01000000u * (i + 1) + i;
    }
    block b(fixtures::stage_flag_write(0xCAFE, 136, {first, {7, 8}}));
    CFileStageFlag f(FILE_STAGE_FLAG_PATH, 5, FILE_MODE_READ_HIGH);
    feed(f, b);
    EXPECT_EQ(f.header_word, 0xCAFEu);
    ASSERT_EQ(f.record_count, 2);
    EXPECT_EQ(f.record_size, 136);
    const u8* r0 = f.GetRecord(0);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(vmk::load_le32(r0 + 4 * 31), first[31]);
    EXPECT_EQ(vmk::load_be32(r0 + 4 * 32), first[32]);  // past 128 bytes: as stored
    EXPECT_EQ(vmk::load_le32(f.GetRecord(1) + 4), 8u);
    EXPECT_EQ(f.GetRecord(2), nullptr);
}

TEST_F(StageFlag, BadRecordLayoutsKeepCountZero) {
    const bytes good = fixtures::stage_flag_write(1, 128, {{1}, {2}});
    const file_testing::be_patch_case cases[] = {
        {"short header", 11, file_testing::k_no_patch, 0},
        {"records under 128 bytes", 0, 4, 124},
        {"records not whole words", 0, 4, 130},
        {"negative count", 0, 8, 0xFFFFFFFFu},
        {"count past the end", 0, 8, 3},
        {"truncated", good.size() - 1, file_testing::k_no_patch, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        block b(file_testing::be_patched(good, c));
        testing_support::debug_capture output;
        CFileStageFlag f(FILE_STAGE_FLAG_PATH, 5, FILE_MODE_READ_HIGH);
        feed(f, b);
        EXPECT_EQ(f.record_count, 0);
        EXPECT_EQ(f.records, nullptr);
        EXPECT_EQ(f.GetRecord(0), nullptr);
        EXPECT_EQ(output.texts().size(), 1u);
    }
}

class fake_story final : public seq::service {
public:
    const char* GetStageName(u32 id) override {
        const auto it = names.find(id);
        return it == names.end() ? nullptr : it->second.c_str();
    }
    std::map<u32, std::string> names;
};

class fake_stage final : public stage::service {
public:
    vmk::s32 current_stage_index() override { return current; }
    vmk::s32 current = -1;
};

class StreetName : public file_testing::heap_test {
protected:
    void SetUp() override {
        heap_test::SetUp();
        story_.names = {{0, "STID_A"}, {5, "STID_B"}, {261, "STID_LAST"}};
        previous_story_ = seq::install_seam(&story_);
        previous_stage_ = stage::install_seam(&stage_);
    }
    void TearDown() override {
        stage::install_seam(previous_stage_);
        seq::install_seam(previous_story_);
        heap_test::TearDown();
    }

    static std::vector<fixtures::street_stage> sample() {
        return {
            {"STID_A", {{1, "first street"}, {2, "second"}}},
            {"STID_UNKNOWN", {{1, "nowhere"}}},
            {"STID_B", {}},
            {"STID_LAST", {{0, ""}, {7, "old"}}},
            {"STID_LAST", {{7, "new"}, {0xFE, "edge"}}},
        };
    }

    fake_story story_;
    fake_stage stage_;
    seq::service* previous_story_ = nullptr;
    stage::service* previous_stage_ = nullptr;
};

TEST_F(StreetName, ListsByStageAndKey) {
    block b(fixtures::street_name_write(sample()));
    CFileStreetName f(FILE_STREET_NAME_PATH, 5, FILE_MODE_READ_HIGH, 0);
    feed(f, b);
    const struct {
        vmk::s32 stage;
        u8 key;
        const char* text;
    } cases[] = {
        {0, 1, "first street"}, {0, 2, "second"},    {0, 3, nullptr},
        {5, 1, nullptr},  // a list that starts with 0xFF is empty
        {261, 7, "new"},  // the later record replaces the earlier
        {261, 0, nullptr},      {261, 0xFE, "edge"}, {261, 0xFF, nullptr},
        {1, 1, nullptr},        {262, 1, nullptr},   {-1, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stage << " key " << int{c.key});
        const char* text = f.Find(c.stage, c.key);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_STREQ(text, c.text);
        }
    }
    EXPECT_EQ(f.FindCurrent(1), nullptr);  // no stage
    stage_.current = 0;
    EXPECT_STREQ(f.FindCurrent(2), "second");
}

TEST_F(StreetName, BadRecordsRefuseTheWholeFile) {
    std::vector<u32> at;
    const bytes good = fixtures::street_name_write(sample(), &at);
    auto next_offset = [](std::size_t record, u32 value) {
        return [=](bytes& b) { vmk::store_le16(&b[record], static_cast<std::uint16_t>(value)); };
    };
    auto set_byte = [](std::size_t at_byte, u8 value) {
        return [=](bytes& b) { b[at_byte] = value; };
    };
    auto cut = [](std::size_t keep) { return [=](bytes& b) { b.resize(keep); }; };
    const std::size_t text_end = at[0] + 2 + 7 + 2 + 12;  // NUL of "first street"
    const struct {
        const char* what;
        std::function<void(bytes&)> corrupt;
    } cases[] = {
        {"next offset back to the start", next_offset(at[1], 0)},
        {"next offset to itself", next_offset(at[2], at[2])},
        {"street text not terminated", set_byte(text_end, 'x')},
        {"text length past the end", set_byte(at[4] + 13, 0xF0)},
        {"list cut before its 0xFF", cut(good.size() - 1)},
        {"name cut", cut(at[4] + 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = good;
        c.corrupt(image);
        block b(image);
        testing_support::debug_capture output;
        CFileStreetName f(FILE_STREET_NAME_PATH, 5, FILE_MODE_READ_HIGH, 0);
        feed(f, b);
        for (vmk::s32 stage : {0, 5, 261}) {
            EXPECT_EQ(f.Find(stage, 1), nullptr);
            EXPECT_EQ(f.Find(stage, 7), nullptr);
        }
        EXPECT_EQ(output.texts().size(), 1u);
    }
}

}  // namespace
