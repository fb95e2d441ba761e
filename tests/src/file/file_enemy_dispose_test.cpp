#include "src/file/file_enemy_dispose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "character_fake.h"
#include "engine/core/rand15.h"
#include "file_manager_fixture.h"
#include "tools/fixtures/enemy_writer.h"

namespace {

using file_testing::character_fake;
using file_testing::FileManagerTest;
using fixtures::bytes;
using vmk::u32;

class EnemyFileTest : public FileManagerTest {
protected:
    void patch(bytes& b, std::size_t at, u32 value) { vmk::store_be32(&b[at], value); }
    character_fake characters_;
};

TEST_F(EnemyFileTest, PlacementGivesPositionYawNamesAndPool) {
    put("data/enemy_dispose/a.bin",
        fixtures::enemy_placement_write({1.5f, -2.0f, 3.25f, 90.0f, {"Kaz", "ryu"}, {7, 8, 9}}));
    CFileEnemyDispose f("data/enemy_dispose/a.bin", k_heap_instance, FILE_MODE_READ, 0);
    EXPECT_EQ(characters_.last_capacity, ENEMY_DISPOSE_REQUESTS);
    f.Wait();
    ASSERT_EQ(f.GetStatus(), FILE_STATUS_OK);
    EXPECT_EQ(f.position[0], 1.5f);
    EXPECT_EQ(f.position[1], -2.0f);
    EXPECT_EQ(f.position[2], 3.25f);
    EXPECT_EQ(f.position[3], 0.0f);
    EXPECT_EQ(f.yaw, 16384);
    ASSERT_EQ(f.name_count, 2u);
    EXPECT_STREQ(f.names[0], "Kaz");
    EXPECT_STREQ(f.names[1], "ryu");
    ASSERT_EQ(f.pool_size, 3u);
    EXPECT_EQ(f.pool[2], 9);
    EXPECT_EQ(f.names_pending, 1u);

    f.RequestCharacters();
    f.RequestCharacters();  // once only
    EXPECT_EQ(characters_.requested, (std::vector<std::string>{"kaz", "ryu"}));
    EXPECT_EQ(characters_.battle_requests, 0);
    EXPECT_FALSE(f.IsReady());
    characters_.loaded = true;
    EXPECT_TRUE(f.IsReady());

    const char* more[] = {"Goro", nullptr};
    const std::uint8_t extra[] = {1, 2};
    ASSERT_TRUE(f.AppendNames(2, extra, more, 2));
    ASSERT_EQ(f.pool_size, 5u);
    EXPECT_EQ(f.pool[0], 7);
    EXPECT_EQ(f.pool[4], 2);
    EXPECT_EQ(characters_.requested.back(), "goro");
}

TEST_F(EnemyFileTest, NoNamesFallsBackToTheBattleArchives) {
    put("data/e.bin", fixtures::enemy_placement_write({0, 0, 0, 0, {}, {}}));
    {
        CFileEnemyDispose f("data/e.bin", k_heap_instance, FILE_MODE_READ, 0);
        f.Wait();
        f.RequestCharacters();
        EXPECT_EQ(f.no_names, 1u);
        EXPECT_EQ(characters_.battle_requests, 1);
        EXPECT_FALSE(f.IsReady());
        characters_.battle_ready = true;
        EXPECT_TRUE(f.IsReady());
    }
    EXPECT_EQ(characters_.battle_releases, 1);
    EXPECT_EQ(characters_.sets_destroyed, 1);
}

TEST(EnemyYaw, FacingToAngleUnits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float degrees;
        vmk::s32 yaw;
    } cases[] = {{90.0f, 16384}, {-90.0f, -16384}, {360.0f, 65536}, {0.5f, 91},
                 {nan, 0},       {inf, 0},         {-inf, 0},       {1.0e8f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(enemy_dispose_yaw(c.degrees), c.yaw) << c.degrees;
    }
}

// Corrupt placement files load with no names and no pool, and nothing is read
// outside the loaded bytes (the asan preset checks that).
TEST_F(EnemyFileTest, CorruptPlacementFilesLoadWithoutNames) {
    const bytes good = fixtures::enemy_placement_write({1, 2, 3, 90, {"abc", "de"}, {1, 2, 3, 4}});
    const struct {
        const char* what;
        std::size_t keep;  // bytes kept (0: all)
        std::size_t at;    // word patched (0: none)
        u32 value;
    } cases[] = {
        {"empty", 1, 0, 0},
        {"truncated header", 39, 0, 0},
        {"names cut", 45, 0, 0},
        {"count over the file", 0, fixtures::k_enemy_name_count, 0x7FFFFFFF},
        {"count one too many", 0, fixtures::k_enemy_name_count, 3},
        {"names offset past the end", 0, fixtures::k_enemy_names_offset, 0xFFFFFFF0},
        {"pool past the end", 0, fixtures::k_enemy_pool_size, 0xFFFFFFFF},
        {"pool offset past the end", 0, fixtures::k_enemy_pool_offset, 0x100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes b = good;
        if (c.keep != 0) {
            b.resize(c.keep);
        }
        if (c.at != 0) {
            patch(b, c.at, c.value);
        }
        put("data/bad.bin", b);
        CFileEnemyDispose f("data/bad.bin", k_heap_instance, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(f.name_count, 0u);
        EXPECT_EQ(f.names, nullptr);
        EXPECT_EQ(f.pool_size, 0u);
        f.RequestCharacters();
        EXPECT_EQ(f.no_names, 1u);
        // A whole header still places the group.
        EXPECT_EQ(f.yaw, b.size() >= ENEMY_DISPOSE_HEADER ? 16384 : 0);
    }
}

TEST_F(EnemyFileTest, NameListPicksWithTheSharedGenerator) {
    put("data/stay/enemy_name_all.bin", fixtures::enemy_name_list_write({"A", "B"}));
    CFileEnemyNameList list("data/stay/enemy_name_all.bin", k_heap_instance, FILE_MODE_READ, 0);
    list.Wait();
    ASSERT_EQ(list.name_count, 2u);
    EXPECT_STREQ(list.names[0], "A");
    EXPECT_STREQ(list.names[1], "B");
    const u32 saved = vmk::rand15_state();
    vmk::rand15_set_state(0);
    EXPECT_STREQ(list.PickRandom(), "B");
    EXPECT_EQ(vmk::rand15_state(), 127u);
    vmk::rand15_set_state(saved);
}

TEST_F(EnemyFileTest, EmptyOrCorruptNameListsPickNothing) {
    bytes cut = fixtures::enemy_name_list_write({"Alpha", "Beta"});
    cut.resize(cut.size() - 1);  // the last extra byte is missing
    bytes over = fixtures::enemy_name_list_write({"A"});
    vmk::store_be32(over.data(), 0x40000000);
    bytes unterminated = fixtures::enemy_name_list_write({"Alpha"});
    unterminated.resize(7);
    const struct {
        const char* what;
        bytes file;
    } cases[] = {{"count 0", fixtures::enemy_name_list_write({})},
                 {"short", bytes{0, 0}},
                 {"cut extra byte", cut},
                 {"count over the file", over},
                 {"no terminator", unterminated}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("data/names.bin", c.file);
        CFileEnemyNameList list("data/names.bin", k_heap_instance, FILE_MODE_READ, 0);
        list.Wait();
        EXPECT_EQ(list.name_count, 0u);
        const u32 before = vmk::rand15_state();
        EXPECT_EQ(list.PickRandom(), nullptr);
        EXPECT_EQ(vmk::rand15_state(), before);
    }
}

}  // namespace
