// Queries on several threads while others rebuild the tree, open brackets
// and register GCT images into the world.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_node.h"
#include "tests/engine/ct/world_fixture.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using namespace vmk;
using ct_test::CtWorld;
using ct_test::v;

TEST_F(CtWorld, QueriesRunBesideRebuildsBracketsAndRegistrations) {
    make(64);
    u32 fixed[16];
    world->begin_update();
    for (int i = 0; i < 16; ++i) {
        ct_create_primitive_aabox(
            &fixed[i], ct_test::aabox(v(float(i % 4) * 3, 0, float(i / 4) * 3), v(1, 1, 1)), i, 1);
        ASSERT_EQ(world->add_node(fixed[i]), 0);
        ct_release_node_id(fixed[i]);
    }
    world->end_update();

    fixtures::gctd_plan plan = fixtures::gctd_sample(48, 2);
    plan.name = "yard";
    std::vector<std::uint8_t> image = fixtures::gctd_file(plan);

    std::atomic<bool> stop{false};
    std::atomic<int> hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            ct_shape storage[8];
            ct_contact_list list(storage, 8);
            ct_node* found[8];
            ct_node_list nodes(found, 8);
            for (int round = 0; !stop.load(std::memory_order_relaxed) || round < 200; ++round) {
                const float x = float((round + t) % 10);
                ct_hit hit;
                ct_ray down = {ct_test::capsule(v(x, 10, 0), v(x, -10, 0))};
                ct_ray across = {ct_test::capsule(v(-5, 0, x), v(15, 0.5f, x))};
                hits += world->raycast(hit, down, ~0u);
                hits += world->raycast(hit, across, ~0u);
                world->collect(list, ct_test::sphere(v(x, 0, x), 2), ~0u);
                world->collect_nodes(nodes, ct_test::aabox(v(x, 0, 0), v(2, 2, 2)), ~0u);
                world->capsule_any(ct_test::capsule(v(0, -2, x), v(9, 2, x), 0.5f), ~0u);
                world->add_node_ref(fixed[round % 16]);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) world->update_tree();
    });
    threads.emplace_back([&] {
        u32 id = 0;
        ct_create_primitive_sphere(&id, ct_test::sphere(v(5, 0, 5), 1), 99, 1);
        for (int i = 0; i < 300; ++i) {
            world->begin_update();
            if (i % 2 == 0) {
                world->add_node(id);
            } else {
                world->remove_node(id);
            }
            world->end_update();
        }
        ct_release_node_id(id);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            u32 id = 0;
            ct_register_gct(&id, image.data(), static_cast<u32>(image.size()));
            ASSERT_NE(id, 0u);
            world->begin_update();
            world->add_node(id);
            world->end_update();
            world->begin_update();
            world->remove_node(id);
            world->end_update();
            ct_release_node_id(id);
        }
    });
    for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
    stop = true;
    for (int i = 0; i < 3; ++i) threads[i].join();
    EXPECT_GT(hits.load(), 0);
    EXPECT_EQ(world->leaf_count, 16u);
    EXPECT_EQ(world->lock.load(), 0u);
    world.reset();
    EXPECT_EQ(ct_gct_registry_root, nullptr);
}

}  // namespace
