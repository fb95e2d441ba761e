// Static list heads, links, tracked references and slot pools of the game
// units, and their teardowns.
#include <gtest/gtest.h>

#include "src/core/unit_objects.h"

namespace {

TEST(UnitObjects, ListsStillLinkedAtExitAreEmptied) {
    core::list_head_a a;
    core::list_head_b b;
    core::list_link na[3], nb[3];
    for (int i = 0; i < 3; ++i) {
        a.push_back(na[i]);
        b.push_front(nb[i]);
    }
    a.unlink(na[1]);
    EXPECT_EQ(na[0].next, &na[2]);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(b.first, &nb[2]);
    a.teardown();
    b.teardown();
    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(a.last, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(b.first, nullptr);
    EXPECT_EQ(b.count, 0u);
    for (const core::list_link* n : {&na[0], &na[2], &nb[0], &nb[1], &nb[2]}) {
        EXPECT_EQ(n->prev, nullptr);
        EXPECT_EQ(n->next, nullptr);
    }
}

TEST(UnitObjects, NodesDetachAndJoinTheirNeighbours) {
    core::chain_link head, mid, tail;
    mid.insert_after(head);
    tail.insert_after(mid);
    mid.teardown();
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.prev, &head);
    EXPECT_EQ(mid.prev, nullptr);
    EXPECT_EQ(mid.next, nullptr);

    int values[3];
    core::tracked_ref r[3];
    for (int i = 0; i < 3; ++i) {
        r[i].value = &values[i];
    }
    r[1].insert_after(r[0]);
    r[2].insert_after(r[1]);
    EXPECT_EQ(r[0].target, &values[1]);
    EXPECT_EQ(r[1].target, &values[2]);
    r[1].teardown();
    EXPECT_EQ(r[0].next, &r[2]);
    EXPECT_EQ(r[0].target, &values[2]);
    EXPECT_EQ(r[2].prev, &r[0]);
    EXPECT_EQ(r[1].target, nullptr);
    r[2].teardown();  // the last one: its predecessor no longer points at it
    EXPECT_EQ(r[0].next, nullptr);
    EXPECT_EQ(r[0].target, nullptr);
    core::tracked_ref lone;
    lone.teardown();
    EXPECT_EQ(lone.target, nullptr);
}

TEST(UnitObjects, SlotPoolHandsOutAscendingAndRequeuesAtTheTail) {
    core::slot_pool_u8 pool;
    pool.fill();
    EXPECT_EQ(pool.next.count, 254u);
    EXPECT_EQ(pool.next.data, pool.next.storage);
    for (vmk::s32 i = 0; i < 254; ++i) {
        ASSERT_EQ(pool.take(), i);
    }
    EXPECT_EQ(pool.take(), -1);  // the 255th request
    EXPECT_EQ(pool.in_use, 254u);

    EXPECT_TRUE(pool.give(7));
    EXPECT_FALSE(pool.give(7));  // already free
    EXPECT_TRUE(pool.give(3));
    EXPECT_FALSE(pool.give(254));
    EXPECT_FALSE(pool.give(-1));
    EXPECT_EQ(pool.take(), 7);
    EXPECT_EQ(pool.take(), 3);
    EXPECT_EQ(pool.take(), -1);

    core::inline_array<int, 2> array;
    EXPECT_TRUE(array.push_back(1));
    EXPECT_TRUE(array.push_back(2));
    EXPECT_FALSE(array.push_back(3));
    array.teardown();
    EXPECT_EQ(array.count, 0u);
}

}  // namespace
