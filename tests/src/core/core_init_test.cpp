// The core start-up and shutdown, and the node pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/job.h"
#include "engine/core/parallel_for.h"
#include "engine/ct/ct.h"
#include "engine/file/file_object.h"
#include "src/core/core_init.h"
#include "src/core/frame_tick.h"
#include "src/core/module_service.h"
#include "src/core/otl/pool_alloc.h"
#include "src/core/phase.h"
#include "src/file/fs_default.h"
#include "src/memory/alloc.h"

namespace {

std::atomic<int> g_asserts{0};
void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

// The module bridge as the core shutdown sees it.
struct counting_bridge final : mgdll::service {
    int unloads = 0;
    void unload() override { ++unloads; }
};

TEST(CoreInit, BringsTheCoreUpAndDownAgain) {
    counting_bridge bridge;
    mgdll::install_seam(&bridge);
    vmk::file_layer_install();
    for (int round = 0; round < 2; ++round) {
        bridge.unloads = 0;
        core::object_id_counter.store(0);
        ASSERT_EQ(core::init(), vmk::k_ok);
        EXPECT_TRUE(core::core_up());
        EXPECT_EQ(core::object_id_counter.load(), 0x10000000u);
        EXPECT_TRUE(core::phase_started());
        EXPECT_NE(vmk::csl_job_context().started.load(), 0u);
        EXPECT_EQ(vmk::mt_task_count(), 2u);
        EXPECT_NE(vmk::ct_system_current, nullptr);
        EXPECT_NE(vmk::fs_current(), nullptr);
        EXPECT_TRUE(otl::pool_exists());
        EXPECT_NE(core::engine_action_controller(), nullptr);
        EXPECT_EQ(core::modes().pending, core::k_mode_ogre);
        EXPECT_EQ(core::modes().pending_argument, 0u);
        EXPECT_EQ(mem_current_heap(), k_heap_null);  // the selection was popped

        // The main loop stops the parallel-for pool before the core goes.
        vmk::mt_task_stop();
        core::shutdown();
        EXPECT_FALSE(core::core_up());
        EXPECT_FALSE(core::phase_started());
        EXPECT_FALSE(otl::pool_exists());
        EXPECT_EQ(core::engine_action_controller(), nullptr);
        EXPECT_EQ(vmk::fs_current(), nullptr);
        EXPECT_EQ(vmk::csl_job_context().started.load(), 0u);
        EXPECT_EQ(core::modes().pending, core::k_mode_none);
        EXPECT_EQ(bridge.unloads, 1);
    }
    vmk::file_layer_uninstall();
    mgdll::install_seam(nullptr);
}

TEST(CoreInit, ShutdownWithoutInitDoesNothingHarmful) {
    core::shutdown();
    EXPECT_FALSE(core::core_up());
}

class NodePool : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = vmk::set_assert_handler(count_assert);
        g_asserts = 0;
        ASSERT_EQ(core::init(), vmk::k_ok);
    }
    void TearDown() override {
        vmk::mt_task_stop();
        core::shutdown();
        vmk::set_assert_handler(previous_);
    }
    vmk::assert_handler previous_ = nullptr;
};

TEST_F(NodePool, HandsOutEveryNodeInAddressOrderThenNone) {
    const auto base = reinterpret_cast<std::uintptr_t>(otl::pool_block());
    ASSERT_NE(base, 0u);
    EXPECT_EQ(base % otl::k_pool_alignment, 0u);
    EXPECT_EQ(otl::pool_free_count(), otl::k_pool_node_count);
    std::vector<void*> nodes;
    for (vmk::u32 i = 0; i < otl::k_pool_node_count; ++i) {
        void* node = otl::pool_alloc();
        ASSERT_NE(node, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node), base + i * otl::k_pool_node_size);
        nodes.push_back(node);
    }
    // The pool never grows: the 2,049th take finds nothing.
    EXPECT_EQ(otl::pool_alloc(), nullptr);
    EXPECT_EQ(otl::pool_free_count(), 0u);

    // Given back, a node is the next one taken.
    otl::pool_free(nodes[100]);
    otl::pool_free(nodes[7]);
    EXPECT_EQ(otl::pool_alloc(), nodes[7]);
    EXPECT_EQ(otl::pool_alloc(), nodes[100]);
    for (void* node : nodes) {
        otl::pool_free(node);
    }
    EXPECT_EQ(otl::pool_free_count(), otl::k_pool_node_count);
    EXPECT_EQ(g_asserts.load(), 0);
}

TEST_F(NodePool, RefusesPointersThatAreNotItsNodes) {
    void* node = otl::pool_alloc();
    int local = 0;
    otl::pool_free(&local);
    otl::pool_free(static_cast<char*>(node) + 8);
    otl::pool_free(nullptr);
    EXPECT_EQ(g_asserts.load(), 2);
    EXPECT_EQ(otl::pool_free_count(), otl::k_pool_node_count - 1);
    otl::pool_free(node);
    // A node given back twice when every node is free is refused too.
    otl::pool_free(node);
    EXPECT_EQ(otl::pool_free_count(), otl::k_pool_node_count);
}

TEST_F(NodePool, ThreadsTakeAndGiveBackConcurrently) {
    constexpr int k_threads = 4;
    constexpr int k_rounds = 2000;
    const auto base = reinterpret_cast<std::uintptr_t>(otl::pool_block());
    // Who holds each node: one thread at a time.
    static std::atomic<int> holder[otl::k_pool_node_count];
    for (auto& h : holder) {
        h.store(0);
    }
    auto slot = [base](void* node) -> std::atomic<int>& {
        return holder[(reinterpret_cast<std::uintptr_t>(node) - base) / otl::k_pool_node_size];
    };
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&overlaps, &slot, t] {
            std::vector<void*> held;
            for (int round = 0; round < k_rounds; ++round) {
                void* node = otl::pool_alloc();
                if (node == nullptr) {
                    continue;
                }
                if (slot(node).exchange(t + 1) != 0) {
                    overlaps.fetch_add(1);
                }
                std::memset(node, t, otl::k_pool_node_size);  // the node is ours to write
                held.push_back(node);
                if (held.size() > 8) {
                    void* back = held.front();
                    held.erase(held.begin());
                    slot(back).store(0);
                    otl::pool_free(back);
                }
            }
            for (void* node : held) {
                slot(node).store(0);
                otl::pool_free(node);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(otl::pool_free_count(), otl::k_pool_node_count);
}

}  // namespace
