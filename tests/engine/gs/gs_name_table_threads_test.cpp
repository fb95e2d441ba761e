// Name tables and node maps shared between threads: every thread acquiring
// the same lists gets the same table and map, finds stay right while others
// acquire and release, and the last release of all frees everything.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_node_map.h"

namespace {

using namespace vmk;

TEST(NameTableThreads, AcquireFindAndReleaseRace) {
    std::vector<HashedName> nodes;
    std::vector<HashedName> rows;
    for (int i = 0; i < 40; ++i) {
        nodes.emplace_back(("node" + std::to_string(i)).c_str());
        if (i % 3 == 0) {
            rows.emplace_back(("node" + std::to_string(i)).c_str());
        }
    }
    // One table held throughout: every thread must meet it.
    gs_name_table* held = gs_name_table_acquire(nodes.data(), static_cast<u32>(nodes.size()));
    ASSERT_NE(held, nullptr);
    constexpr int k_threads = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                gs_name_table* n =
                    gs_name_table_acquire(nodes.data(), static_cast<u32>(nodes.size()));
                // The row table comes and goes with each round.
                gs_name_table* r =
                    gs_name_table_acquire(rows.data(), static_cast<u32>(rows.size()));
                cgs_node_map* map = gs_node_map_get(n, r);
                const int node = (round + t) % 40;
                if (n != held || gs_name_table_find(n, nodes[node]) != node || map == nullptr ||
                    map->group_of(node) != (node % 3 == 0 ? node / 3 : -1)) {
                    wrong.fetch_add(1);
                }
                gs_node_map_release(map);
                gs_name_table_release(r);
                gs_name_table_release(n);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(gs_name_table_release(held), 0u);
}

}  // namespace
