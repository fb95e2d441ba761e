// Pedestrian routine names and numbers, the slot pools and working arrays.
#include <gtest/gtest.h>

#include <string>

#include "src/wanderer/routines.h"

namespace {

TEST(WandererRoutines, EveryNameFindsItsNumberExactly) {
    for (vmk::s32 n = 0; n < 27; ++n) {
        ASSERT_NE(wanderer::routine_name(n), nullptr);
        EXPECT_EQ(wanderer::find_routine(wanderer::routine_name(n)), n) << n;
    }
    EXPECT_STREQ(wanderer::routine_name(0), "Idle");
    EXPECT_STREQ(wanderer::routine_name(26), "MelisuSpecial");
    EXPECT_EQ(wanderer::routine_name(27), nullptr);
    EXPECT_EQ(wanderer::routine_name(-1), nullptr);
    for (const char* other : {"idle", "IDLE", "Idl", "Idle ", "", "Zzz", "\xff"}) {
        EXPECT_EQ(wanderer::find_routine(other), wanderer::k_no_routine) << other;
    }
    EXPECT_EQ(wanderer::find_routine(nullptr), wanderer::k_no_routine);
}

TEST(WandererRoutines, PoolsStartFullAndArraysEmptyAtExit) {
    // The pools are full from load on (each test process starts afresh).
    for (core::slot_pool_u8& pool : wanderer::g_slot_pools) {
        EXPECT_EQ(pool.next.count, 254u);
        EXPECT_EQ(pool.next.data, pool.next.storage);
        EXPECT_EQ(pool.head, 0);
        EXPECT_EQ(pool.tail, 253);
        EXPECT_EQ(pool.next.storage[253], 254);
    }
    wanderer::working_arrays& a = wanderer::g_working_arrays;
    int x = 0;
    for (int i = 0; i < 48; ++i) {
        ASSERT_TRUE(a.edge_pointers.push_back(&x));
    }
    EXPECT_FALSE(a.edge_pointers.push_back(&x));
    EXPECT_EQ(a.edge_pointers.count, 48u);
    a.behaviours[2].push_back(&x);
    a.links.push_back({});
    a.teardown();
    EXPECT_EQ(a.edge_pointers.count, 0u);
    EXPECT_EQ(a.behaviours[2].count, 0u);
    EXPECT_EQ(a.links.count, 0u);
}

}  // namespace
