// The vehicle-collision object list and its teardown.
#include <gtest/gtest.h>

#include "src/vehicle_collision/vehicle_collision_list.h"

namespace {

TEST(VehicleCollisionList, FreeAllEmptiesAListStillHoldingNodes) {
    VehicleCollisionList list;
    int objects[3] = {};
    VehicleCollisionNode* nodes[3];
    for (int i = 0; i < 3; ++i) {
        nodes[i] = list.Add(&objects[i]);
        ASSERT_NE(nodes[i], nullptr);
    }
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list.head, nodes[0]);
    EXPECT_EQ(list.tail, nodes[2]);
    EXPECT_EQ(nodes[1]->prev, nodes[0]);
    EXPECT_EQ(nodes[1]->object, &objects[1]);

    EXPECT_TRUE(list.Remove(nodes[2]));
    EXPECT_EQ(list.tail, nodes[1]);
    VehicleCollisionNode stranger;
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_EQ(list.count, 2u);

    list.FreeAll();  // (asan: both nodes freed once)
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0u);
    list.FreeAll();
    EXPECT_EQ(list.count, 0u);
}

}  // namespace
