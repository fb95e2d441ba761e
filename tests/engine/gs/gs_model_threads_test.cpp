#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/gs/gs_model.h"
#include "tests/engine/gs/gs_model_fixture.h"

namespace vmk {
namespace {

class ModelThreads : public gs_test::model_fixture {};

// A worker's release is queued: it answers 1 and the instance stays found
// until the release thread runs it as the owner.
TEST_F(ModelThreads, WorkersReleaseIsQueuedForTheOwner) {
    ASSERT_EQ(gs_start_release_thread(true), k_ok);
    std::vector<u8> block = gs_test::prepared_block(gs_test::triangle_plan("queued"));
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    u32 answer = 0;
    std::thread worker([&] { answer = gs_model_release(m); });
    worker.join();
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(m->references.load(), 1u);
    cgs_model_instance* found = gs_model_find(HashedName("queued"), 0);
    EXPECT_EQ(found, m);
    gs_stop_release_thread();  // frees the queued release at once
    EXPECT_EQ(m->references.load(), 1u) << "the find's reference is left";
    EXPECT_EQ(gs_model_release(m), 0u);
    EXPECT_EQ(gs_model_find(HashedName("queued"), 0), nullptr);
}

// Finds and creations of one name from several threads share one instance.
TEST_F(ModelThreads, ConcurrentCreatesShareOneInstance) {
    std::vector<u8> block = gs_test::prepared_block(gs_test::triangle_plan("raced"));
    cgs_model_instance* first = create(block);
    ASSERT_NE(first, nullptr);
    constexpr int k_threads = 4;
    constexpr int k_rounds = 50;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(k_threads, 0);
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_rounds; ++i) {
                cgs_model_instance* m = (i & 1) != 0
                                            ? gs_model_find(HashedName("raced"), 0)
                                            : gs_model_create(block.data(), block.size(), "", 0);
                mismatches[t] += m != first;
                if (m != nullptr) {
                    gs_model_release(m);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int n : mismatches) {
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(gs_model_release(first), 0u);
}

}  // namespace
}  // namespace vmk
