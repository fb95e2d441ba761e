// The deferred-release ring and its thread.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/thread_number.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;

// What a release operation did: the objects it freed and on which thread.
struct freed_log {
    std::mutex m;
    std::map<const void*, u32> count;
    std::vector<std::thread::id> threads;

    void add(const void* object) {
        std::lock_guard<std::mutex> lock(m);
        ++count[object];
        threads.push_back(std::this_thread::get_id());
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m);
        count.clear();
        threads.clear();
    }
};
freed_log g_freed;

// A release operation as its owner writes it: queue, else free at once.
void release_buffer(void* object) {
    if (!gs_queue_release(k_ring_buffer, object)) {
        g_freed.add(object);
    }
}

class release_fixture : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        ASSERT_EQ(handle_table_init(64), k_ok);  // the thread and its semaphore
        g_freed.clear();
        gs_set_ring_release(k_ring_buffer, release_buffer);
    }
    void TearDown() override {
        gs_stop_release_thread();
        gs_set_ring_release(k_ring_buffer, nullptr);
        handle_table_release();
        context_fixture::TearDown();
    }
    // Distinct fake object addresses.
    static void* object(u64 i) { return reinterpret_cast<void*>(0x10000 + 16 * i); }
};

TEST_F(release_fixture, without_queuing_releases_free_at_once) {
    release_buffer(object(1));
    ASSERT_EQ(gs_start_release_thread(false), k_ok);
    release_buffer(object(2));
    EXPECT_EQ(g_freed.count.size(), 2u);
    EXPECT_EQ(system->release.write_counter.load(), 0u);
    EXPECT_FALSE(gs_queue_release(k_ring_buffer, nullptr));
}

TEST_F(release_fixture, queued_releases_are_freed_by_the_release_thread_after_a_hand_over) {
    ASSERT_EQ(gs_start_release_thread(true), k_ok);
    ASSERT_NE(system->release.thread_index, 0u);
    EXPECT_NE(system->release.thread_index, thread_number());

    release_buffer(object(1));
    release_buffer(object(2));
    EXPECT_TRUE(g_freed.count.empty()) << "queued, not freed";
    EXPECT_EQ(gs_release_flush(), 2u);
    {
        std::lock_guard<std::mutex> lock(g_freed.m);
        EXPECT_EQ(g_freed.count.size(), 2u);
        for (auto id : g_freed.threads) {
            EXPECT_NE(id, std::this_thread::get_id());
        }
    }
    // A hand-over with nothing written wakes nobody: the thread still runs
    // and frees what comes later.
    gs_release_hand_over();
    EXPECT_EQ(system->release_ranges.count, 0u);
    release_buffer(object(3));
    EXPECT_EQ(gs_release_flush(), 3u);
    EXPECT_EQ(g_freed.count.count(object(3)), 1u);

    // Queuing off: at once on this thread; on again: queued.
    gs_enable_release_queue(false);
    release_buffer(object(4));
    EXPECT_EQ(g_freed.count.count(object(4)), 1u);
    gs_enable_release_queue(true);
    release_buffer(object(5));
    EXPECT_EQ(g_freed.count.count(object(5)), 0u);

    // Stopping frees what was queued and ends the thread; later releases
    // free at once.
    gs_stop_release_thread();
    EXPECT_EQ(g_freed.count.count(object(5)), 1u);
    EXPECT_EQ(system->release.thread, 0u);
    release_buffer(object(6));
    EXPECT_EQ(g_freed.count.count(object(6)), 1u);
}

TEST_F(release_fixture, a_range_as_long_as_the_ring_is_freed_whole) {
    ASSERT_EQ(gs_start_release_thread(true), k_ok);
    for (u64 i = 0; i < k_gs_release_ring_entries; ++i) {
        release_buffer(object(i));
    }
    EXPECT_EQ(gs_release_flush(), k_gs_release_ring_entries);
    std::lock_guard<std::mutex> lock(g_freed.m);
    EXPECT_EQ(g_freed.count.size(), k_gs_release_ring_entries);
}

TEST_F(release_fixture, releases_from_four_workers_are_freed_only_on_the_release_thread) {
    ASSERT_EQ(gs_start_release_thread(true), k_ok);
    constexpr u32 k_workers = 4;
    constexpr u32 k_each = 20000;
    std::atomic<bool> done[k_workers] = {};
    std::vector<std::thread> workers;
    for (u32 w = 0; w < k_workers; ++w) {
        workers.emplace_back([w, &done] {
            for (u32 i = 0; i < k_each; ++i) {
                release_buffer(object(u64{w} * k_each + i));
            }
            done[w].store(true);
        });
    }
    // The present path hands over meanwhile.
    auto all_done = [&] {
        for (auto& d : done) {
            if (!d.load()) {
                return false;
            }
        }
        return true;
    };
    while (!all_done()) {
        gs_release_hand_over();
        std::this_thread::yield();
    }
    for (auto& t : workers) {
        t.join();
    }
    gs_release_flush();
    std::lock_guard<std::mutex> lock(g_freed.m);
    ASSERT_EQ(g_freed.count.size(), k_workers * k_each);
    for (const auto& [object, n] : g_freed.count) {
        ASSERT_EQ(n, 1u) << object;
    }
    std::thread::id release_thread = g_freed.threads.front();
    for (auto id : g_freed.threads) {
        ASSERT_EQ(id, release_thread);
    }
}

}  // namespace

namespace {

TEST(context_start, makes_the_builtin_context_current_and_stop_undoes_it) {
    ASSERT_EQ(vmk::handle_table_init(64), vmk::k_ok);
    g_freed.clear();
    gs_set_ring_release(k_ring_buffer, release_buffer);
    gs_context_params bad;
    bad.capacities[1] = 0x10000;
    EXPECT_EQ(gs_context_start(bad), k_fail);
    EXPECT_EQ(gs_context(), nullptr);

    ASSERT_EQ(gs_context_start({}), k_ok);
    cgs_system& s = gs_builtin_context();
    EXPECT_EQ(gs_context(), &s);
    EXPECT_EQ(s.slot_tables[k_slots_textures].capacity, 16384u);
    EXPECT_EQ(s.slot_tables[k_slots_compute_shaders].capacity, 1024u);
    EXPECT_EQ(s.resource_allocator, &s.default_allocator);
    EXPECT_NE(s.release.thread, 0u);

    std::thread worker([] { release_buffer(reinterpret_cast<void*>(0x7000)); });
    worker.join();
    EXPECT_TRUE(g_freed.count.empty());
    gs_context_stop();
    EXPECT_EQ(g_freed.count.size(), 1u) << "stop frees what was queued";
    EXPECT_EQ(gs_context(), nullptr);
    EXPECT_EQ(s.release.thread, 0u);
    EXPECT_EQ(s.slot_tables[k_slots_textures].capacity, 0u);
    gs_set_ring_release(k_ring_buffer, nullptr);
    vmk::handle_table_release();
}

}  // namespace
