// The tagged free lists from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/gs/gs_system.h"

namespace {

using namespace vmk;

// A member shaped as a geometry ring: the link in its seventh word.
struct member {
    u64 words[8] = {};
};

TEST(free_list_threads, every_member_comes_back_once) {
    constexpr u32 k_members = 16;
    constexpr u32 k_threads = 4;
    constexpr u32 k_rounds = 20000;
    std::vector<member> members(k_members);
    cgs_tagged_head head;
    for (auto& m : members) {
        gs_free_list_push(head, &m, k_geometry_ring_link);
    }
    // Each thread takes two members, writes into them and gives them back:
    // a member popped and pushed again between another thread's read of the
    // head and its swap must not be handed out twice.
    std::atomic<u32> in_use[k_members] = {};
    std::atomic<bool> twice{false};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (u32 r = 0; r < k_rounds; ++r) {
                auto* a = static_cast<member*>(gs_free_list_pop(head, k_geometry_ring_link));
                auto* b = static_cast<member*>(gs_free_list_pop(head, k_geometry_ring_link));
                for (member* m : {a, b}) {
                    if (m != nullptr) {
                        if (in_use[m - members.data()].fetch_add(1) != 0) {
                            twice.store(true);
                        }
                        m->words[0] = r;
                    }
                }
                for (member* m : {b, a}) {
                    if (m != nullptr) {
                        in_use[m - members.data()].fetch_sub(1);
                        gs_free_list_push(head, m, k_geometry_ring_link);
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(twice.load());
    std::set<void*> back;
    while (void* m = gs_free_list_pop(head, k_geometry_ring_link)) {
        EXPECT_TRUE(back.insert(m).second);
    }
    EXPECT_EQ(back.size(), k_members);
}

}  // namespace
