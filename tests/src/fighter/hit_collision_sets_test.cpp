// The hit-collision set table: release of the sets and the exit routine.
#include <gtest/gtest.h>

#include "src/fighter/hit_collision_sets.h"

namespace {

int g_destroyed = 0;

class counted_set final : public CHitCollisionSet {
public:
    ~counted_set() override { ++g_destroyed; }
};

TEST(HitCollisionSets, ReleaseAllDestroysEverySetAndFreesTheStorage) {
    HitCollisionSets table;
    g_destroyed = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(table.Add(new counted_set));
    }
    EXPECT_FALSE(table.Add(nullptr));
    EXPECT_EQ(table.count, 20u);
    EXPECT_GE(table.capacity, 20u);
    table.ReleaseAll();
    EXPECT_EQ(g_destroyed, 20);
    EXPECT_EQ(table.data, nullptr);
    EXPECT_EQ(table.capacity, 0u);
    EXPECT_EQ(table.count, 0u);

    // The exit routine frees the storage only; it leaves a consistent table.
    auto* kept = new counted_set;
    ASSERT_TRUE(table.Add(kept));
    table.FreeStorage();
    EXPECT_EQ(table.data, nullptr);
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(g_destroyed, 20);
    delete kept;
}

}  // namespace
