#include "src/file/file_small_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "be_patch.h"
#include "engine/core/bytes.h"
#include "file_manager_fixture.h"
#include "tools/fixtures/column_table_writer.h"
#include "tools/fixtures/small_data_writer.h"

namespace {

using file_testing::FileManagerTest;
using fixtures::bytes;
using vmk::u32;

using SmallDataTest = FileManagerTest;

TEST_F(SmallDataTest, MepSwapsTheWordsAfterItsHeader) {
    bytes b = {'M', 'E', 'P', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 0xAA, 0xBB};
    put("data/effect/a.mep", b);
    put("data/effect/empty.mep", bytes(b.begin(), b.begin() + 16));
    put("data/effect/short.mep", bytes(b.begin(), b.begin() + 15));
    CFileMep a("data/effect/a.mep", k_heap_effect, FILE_MODE_READ, 0);
    CFileMep empty("data/effect/empty.mep", k_heap_effect, FILE_MODE_READ, 0);
    CFileMep cut("data/effect/short.mep", k_heap_effect, FILE_MODE_READ, 0);
    a.Wait();
    empty.Wait();
    cut.Wait();
    ASSERT_NE(a.GetWords(), nullptr);
    ASSERT_EQ(a.GetWordCount(), 1u);
    EXPECT_EQ(a.GetWords()[0], 0x0102u);
    EXPECT_EQ(static_cast<const vmk::u8*>(a.data)[1], 'E');    // the header stays
    EXPECT_EQ(static_cast<const vmk::u8*>(a.data)[20], 0xAA);  // a partial word stays
    EXPECT_NE(empty.GetWords(), nullptr);
    EXPECT_EQ(empty.GetWordCount(), 0u);
    EXPECT_EQ(cut.GetWords(), nullptr);
}

TEST_F(SmallDataTest, PlayerPositionsByIndexNameAndGroup) {
    std::vector<float> m(16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m[12] = 7.5f;
    // "\x93\xFA" is the Shift-JIS form of U+65E5.
    put("data/scenario/player_pos.bin",
        fixtures::player_pos_write({{"start", 2, {}}, {"\x93\xFA", 3, m}, {"gate", 2, m}}));
    CFilePlayerPos f("data/scenario/player_pos.bin", k_heap_instance, FILE_MODE_READ, 0);
    f.Wait();
    ASSERT_EQ(f.GetCount(), 3u);
    EXPECT_STREQ(f.GetRecord(0)->Name(), "start");
    EXPECT_EQ(f.GetRecord(3), nullptr);
    EXPECT_EQ(f.FindIndex("gate"), 2u);
    EXPECT_EQ(f.FindIndex("\xE6\x97\xA5"), 1u);  // given in UTF-8
    EXPECT_EQ(f.FindRecord("\xE6\x97\xA5"), f.GetRecord(1));
    EXPECT_EQ(f.FindIndex("none"), 0xFFFFFFFFu);
    EXPECT_EQ(f.FindIndex(std::string(300, 'a').c_str()), 0xFFFFFFFFu);
    EXPECT_FALSE(f.HasMatrix(0));
    ASSERT_TRUE(f.HasMatrix(1));
    EXPECT_EQ(f.GetRecord(1)->Matrix()[12], 7.5f);

    const PlayerPosRecord* with[3] = {};
    u32 count = 0;
    f.CollectWithMatrix(with, 3, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(with[1], f.GetRecord(2));
    u32 group[1] = {};
    count = 0;
    f.CollectGroup(2, group, 1, &count);  // room for one: the first only
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(group[0], 0u);
    count = 0;
    f.CollectGroup(0xFFFFFFFFu, group, 1, &count);
    EXPECT_EQ(count, 0u);
}

// Corrupt position files load with no records; nothing is read outside the
// loaded bytes (the asan preset checks that).
TEST_F(SmallDataTest, CorruptPlayerPositionFilesLoadEmpty) {
    const bytes good = fixtures::player_pos_write({{"a", 1, {}}, {"b", 2, std::vector<float>(16)}});
    const file_testing::be_patch_case cases[] = {
        {"short header", 15, file_testing::k_no_patch, 0},
        {"count past the end", 0, 4, 0x01000000},
        {"records unaligned", 0, 0, 18},
        {"records over the header", 0, 0, 0},
        {"name past the end", 0, 16, 0xFFFF0000},
        {"matrix past the end", 0, 16 + 48 + 40, static_cast<u32>(good.size() - 60)},
        {"matrix over a record", 0, 16 + 48 + 40, 16},
        {"truncated", good.size() - 1, file_testing::k_no_patch, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes b = file_testing::be_patched(good, c);
        put("data/scenario/player_pos.bin", b);
        CFilePlayerPos f("data/scenario/player_pos.bin", k_heap_instance, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(f.header, nullptr);
        EXPECT_EQ(f.GetCount(), 0u);
        EXPECT_EQ(f.FindIndex("a"), 0xFFFFFFFFu);
    }
}

TEST_F(SmallDataTest, PlainTableTextIsNeverNull) {
    namespace ct = fixtures::column_table;
    ct::column names;
    names.type = ct::dense_text;
    names.texts = {"one", ""};
    ct::column numbers;
    numbers.type = 10;
    numbers.values = {5, 6};
    put("data/t.bin", ct::build({names, numbers}, 2));
    std::unique_ptr<CFileCsvPlain> t(
        CFileCsvPlain::Create("data/t.bin", k_heap_instance, FILE_MODE_READ));
    ASSERT_NE(t, nullptr);
    t->Wait();
    EXPECT_STREQ(t->GetText(0, 0), "one");
    EXPECT_STREQ(t->GetText(1, 0), "");  // not a text column
    EXPECT_STREQ(t->GetText(0, 9), "");  // past the rows
    EXPECT_STREQ(t->GetText(7, 0), "");  // past the columns
    file_object_delete(t.release());
    file_object_delete(nullptr);

    CFileCsvPlain missing("data/none.bin", k_heap_instance, FILE_MODE_READ);
    missing.Wait();
    EXPECT_STREQ(missing.GetText(0, 0), "");
}

}  // namespace
