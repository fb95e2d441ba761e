#include "src/file/file_map_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "be_patch.h"
#include "engine/core/bytes.h"
#include "file_manager_fixture.h"
#include "src/file/be_fixup.h"
#include "tools/fixtures/map_writer.h"

namespace {

using file_testing::FileManagerTest;
using fixtures::bytes;
using vmk::u32;

fixtures::map_info sample() {
    fixtures::map_info info;
    fixtures::map_sheet town;
    town.map_id = 7;
    town.name = "town";
    town.linked_map = 9;
    town.records = 5;
    town.angle = 0x4000;
    town.groups = {{{"area_a", "area_b"}, {"shop"}, {"gate", "pier"}, {"bridge"}}};
    town.scales = {2.0f, 0.5f};
    town.heights = {0.0f, 10.0f, 10.0f, 20.0f};
    town.areas = {11, 12, 13, 14};           // groups 3 (2), 4 (1), 2 (1)
    town.values = {21, 22, 23, 24, 25, 26};  // groups 1 (2), 2 (1), 3 (2), 4 (1)
    town.values3 = {31, 32};
    fixtures::map_sheet twin = town;  // same id: the first one wins
    twin.name = "twin";
    fixtures::map_sheet flat;
    flat.map_id = 8;
    flat.name = "flat";
    flat.groups[3] = {"only4"};
    flat.areas = {41};
    fixtures::map_sheet nameless;
    nameless.map_id = 3;
    info.sheets = {town, twin, flat, nameless};
    info.categories = {{4, 0x10, 0x20, 0x30}, {4, 1, 2, 3}, {9, 0xAA, 0xBB, 0xCC}};
    info.blocks = {{{1, 2, 3}, 0x41424344, 6}};
    info.common_records = 12;
    return info;
}

class MapInfoTest : public FileManagerTest {
protected:
    CFileMapInfo& load(const bytes& b) {
        put("data/map_par_hd/map_cmn.bin", b);
        file_ = std::make_unique<CFileMapInfo>();
        file_->Wait();
        return *file_;
    }
    std::unique_ptr<CFileMapInfo> file_;
};

TEST_F(MapInfoTest, EntriesGroupsAndValues) {
    CFileMapInfo& f = load(fixtures::map_info_write(sample()));
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.IsMissing(7), 0u);
    EXPECT_STREQ(f.GetName(7), "town");
    EXPECT_EQ(f.GetLinkedMap(7), 9u);
    EXPECT_EQ(f.GetSheetAngle(7), 0x4000u);
    EXPECT_EQ(f.GetRecordCount(7), 5u);
    EXPECT_EQ(f.GetGroup1Count(7), 2u);
    EXPECT_EQ(f.GetGroup2Count(7), 1u);
    EXPECT_EQ(f.GetGroup3Count(7), 2u);
    EXPECT_EQ(f.GetGroup4Count(7), 1u);
    const MapInfoEntry* e = f.FindEntry(7);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->ItemName(1, 1), "area_b");
    EXPECT_STREQ(e->ItemName(4, 0), "bridge");
    EXPECT_EQ(e->ItemName(4, 1), nullptr);
    EXPECT_EQ(e->ItemName(5, 0), nullptr);

    const float* pair = f.GetGroup1Pair(7, 1);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair[0], 10.0f);
    EXPECT_EQ(pair[1], 20.0f);
    EXPECT_EQ(f.GetGroup1Pair(7, 2), nullptr);
    EXPECT_EQ(f.GetGroup1Scale(7, 0), 2.0f);
    EXPECT_EQ(f.GetGroup1Scale(7, 2), 1.0f);
    EXPECT_EQ(f.GetGroup1Scale(99, 0), 1.0f);
    EXPECT_EQ(f.GetGroup3Value(7, 1), 32u);
    EXPECT_EQ(f.GetGroup3Value(7, 2), 0u);

    // Area table: groups 3, 4, 2; value table: groups 1, 2, 3, 4.
    const struct {
        u32 kind, index, group_value, item_value;
    } cases[] = {
        {MAP_KIND_GROUP3, 1, 12, 25},      {MAP_KIND_GROUP4, 0, 13, 26},
        {MAP_KIND_GROUP2, 0, 14, 23},      {MAP_KIND_GROUP1, 0, 11, 0},
        {MAP_KIND_GROUP3, 2, MAP_NONE, 0}, {MAP_KIND_GROUP4, 1, MAP_NONE, 0},
        {MAP_KIND_GROUP2, 1, MAP_NONE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
        EXPECT_EQ(f.GetGroupValue(7, c.kind, c.index), c.group_value);
        EXPECT_EQ(f.GetItemValue(7, c.kind, c.index), c.item_value);
    }
    // Kind 252 with no group-3 items answers none even with group-4 items.
    EXPECT_EQ(f.GetGroup4Count(8), 1u);
    EXPECT_EQ(f.GetGroupValue(8, MAP_KIND_GROUP4, 0), MAP_NONE);

    EXPECT_EQ(f.GetCategoryCount(), 3u);
    EXPECT_EQ(f.GetCategoryColor(4), 0xFF302010u);  // the first key 4 wins
    EXPECT_EQ(f.GetCategoryColor(9), 0xFFCCBBAAu);
    EXPECT_EQ(f.GetCategoryColor(5), MAP_NONE);
    EXPECT_EQ(f.GetCommonImbCount(), 12u);

    const u32* rec = f.GetSecondRecord(0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec[1], 3u);
    EXPECT_EQ(std::memcmp(&rec[2], "DCBA", 4), 0);  // kept in file order
    EXPECT_EQ(rec[3], 6u);
    const u32* block = be_fixup_target<const u32>(&rec[0]);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[2], 3u);
    EXPECT_EQ(f.GetSecondRecord(1), nullptr);
}

TEST_F(MapInfoTest, MissingEntriesAndNamelessOnesAnswerNone) {
    CFileMapInfo& f = load(fixtures::map_info_write(sample()));
    for (u32 id : {3u, 99u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(f.IsMissing(id), 1u);
        EXPECT_EQ(f.FindEntry(id), nullptr);
        EXPECT_EQ(f.GetName(id), nullptr);
        EXPECT_EQ(f.GetLinkedMap(id), MAP_NONE);
        EXPECT_EQ(f.GetGroup1Count(id), 0u);
        EXPECT_EQ(f.GetGroupValue(id, MAP_KIND_GROUP2, 0), MAP_NONE);
        EXPECT_EQ(f.GetItemValue(id, MAP_KIND_GROUP2, 0), 0u);
    }
}

// Corrupt files load as absent, touch nothing outside the loaded bytes (the
// asan preset checks that) and answer every query as missing.
TEST_F(MapInfoTest, CorruptFilesLoadAsAbsent) {
    fixtures::map_info_layout where;
    const bytes good = fixtures::map_info_write(sample(), &where);
    const u32 entry = where.entry_table;
    const file_testing::be_patch_case cases[] = {
        {"empty", 1, file_testing::k_no_patch, 0},
        {"short header", 31, file_testing::k_no_patch, 0},
        {"truncated", good.size() - 3, file_testing::k_no_patch, 0},
        {"entry count past the end", 0, 4, 0x10000},
        {"entry count wraps", 0, 4, 0xFFFFFFFF},
        {"entry table unaligned", 0, 0, entry + 2},
        {"entry table missing", 0, 0, 0},
        {"category count past the end", 0, 24, 0x7FFFFFFF},
        {"second-table block count", 0, where.second_table + 4, 0x40000000},
        {"sheet name past the end", 0, entry, 0xFFFFFF00},
        {"group-1 count past the end", 0, entry + 8, 0x3FFFFFFF},
        {"group-3 count without a list", 0, entry + 20, 0},
        {"name list over the header", 0, entry + 4, 16},
        {"name list shared by two entries", 0, entry + 80 + 4, vmk::load_be32(&good[entry + 4])},
        {"value table past the end", 0, entry + 64, static_cast<u32>(good.size() - 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes b = file_testing::be_patched(good, c);
        CFileMapInfo& f = load(b);
        EXPECT_EQ(f.GetStatus(), FILE_STATUS_OK);
        EXPECT_EQ(f.header, nullptr);
        EXPECT_EQ(f.IsMissing(7), 1u);
        EXPECT_EQ(f.GetCategoryCount(), 1u);
        EXPECT_EQ(f.GetCategoryColor(4), MAP_NONE);
        EXPECT_EQ(f.GetCommonImbCount(), 0u);
    }
}

TEST_F(MapInfoTest, AFileThatDoesNotOpenLoadsAsAbsent) {
    CFileMapInfo f("data/map_par_hd/none.bin");
    f.Wait();
    EXPECT_EQ(f.header, nullptr);
    EXPECT_EQ(f.IsMissing(7), 1u);
    EXPECT_EQ(f.GetGroup1Scale(7, 0), 1.0f);
}

}  // namespace
