// Threads querying one node while others add and drop references.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

using namespace vmk;
using ct_test::CtNodes;
using ct_test::v;

TEST_F(CtNodes, QueriesRunBesideReferenceTraffic) {
    u32 id = 0;
    ct_create_primitive_sphere(&id, ct_test::sphere(v(0, 0, 0), 1), 0, 1);
    ASSERT_NE(id, 0u);
    const ct_ray along = {ct_test::capsule(v(-5, 0, 0), v(5, 0, 0))};
    std::vector<std::thread> threads;
    std::atomic<int> hits{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            ct_node* node = ct_node_from_id(id);
            node->add_ref();
            ct_hit hit;
            for (int i = 0; i < 2000; ++i) hits += node->nearest_ray(hit, along, 1);
            node->release();
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ct_add_node_ref_id(id);
                ct_release_node_id(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(hits.load(), 4000);
    EXPECT_EQ(ct_node_from_id(id)->ref_count(), 1);
    EXPECT_EQ(ct_release_node_id(id), 0u);
}
