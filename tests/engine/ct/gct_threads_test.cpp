#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_node.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using namespace vmk;
using GctThreads = ct_test::CtNodes;

// Threads register, query and release two shared images at once: one node
// per name at any time, and every node gone at the end.
TEST_F(GctThreads, GctRegistrationQueriesAndReleasesRaceCleanly) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const char* name : {"north", "south"}) {
        fixtures::gctd_plan plan = fixtures::gctd_sample(64, 2);
        plan.name = name;
        images.push_back(fixtures::gctd_file(plan));
    }
    // Prepared before the race: preparation writes the image, queries read it.
    for (auto& image : images) ASSERT_EQ(ct_gct_prepare(image.data(), image.size()), 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                auto& image = images[(t + round) % 2];
                u32 id = 0;
                ct_register_gct(&id, image.data(), static_cast<u32>(image.size()));
                ASSERT_NE(id, 0u);
                ct_node* node = ct_node_from_id(id);
                ASSERT_NE(node, nullptr);
                ct_hit hit;
                ct_ray ray;
                ray.p0 = {float(round % 50), 60, 0, 0};
                ray.axis = {0, -1, 0, 0};
                ray.p1 = {float(round % 50), -60, 0, 120};
                node->nearest_ray(hit, ray, ~0u);
                node->test_sphere(ct_sphere{{0, 0, 0, 20}}, ~0u);
                ct_release_node_id(id);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(ct_gct_registry_root, nullptr);
}

}  // namespace
