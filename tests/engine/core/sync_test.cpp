#include "engine/core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace vmk {
namespace {

using clock_type = std::chrono::steady_clock;

class Sync : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(handle_table_init(64), k_ok); }
    void TearDown() override {
        EXPECT_EQ(handle_free_count(), 64u);  // nothing left registered
        handle_table_release();
    }
};

TEST_F(Sync, SemaphoreRecordAndCounts) {
    handle h = 0;
    EXPECT_EQ(semaphore_create(&h, 3), h);
    ASSERT_NE(h, 0u);
    const auto* record = static_cast<sync_record*>(handle_get(h, k_handle_type_semaphore));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::memcmp(&record->tag, "HSEM", 4), 0);
    EXPECT_EQ(handle_get(h, k_handle_type_event), nullptr);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(semaphore_wait(h, 0), k_wait_object_0);
    }
    EXPECT_EQ(semaphore_wait(h, 0), k_wait_timeout);
    EXPECT_FALSE(semaphore_try_wait(h));
    EXPECT_TRUE(semaphore_release(h, 5));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(semaphore_try_wait(h));
    }
    EXPECT_FALSE(semaphore_try_wait(h));
    EXPECT_FALSE(semaphore_release(h, 0));
    semaphore_destroy(h);
}

TEST_F(Sync, SemaphoreCountStopsAt0x7FFFFFFF) {
    handle h = semaphore_create(nullptr, k_semaphore_max_count - 1);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(semaphore_release(h, 1));
    EXPECT_FALSE(semaphore_release(h, 1));  // would pass the maximum: nothing added
    EXPECT_TRUE(semaphore_try_wait(h));
    EXPECT_FALSE(semaphore_release(h, 2));
    EXPECT_TRUE(semaphore_release(h, 1));
    semaphore_destroy(h);
    // A semaphore cannot start above its maximum.
    handle big = 7;
    EXPECT_EQ(semaphore_create(&big, 0x80000000u), 0u);
    EXPECT_EQ(big, 0u);
}

TEST_F(Sync, SemaphoreAtZeroBlocksItsFirstWaiterUntilReleased) {
    const handle h = semaphore_create(nullptr, 0);
    std::atomic<int> passed{0};
    std::atomic<u32> result{1};
    std::thread waiter([&] {
        result = semaphore_wait(h, k_infinite);
        passed = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passed.load(), 0);
    EXPECT_TRUE(semaphore_release(h));
    waiter.join();
    EXPECT_EQ(result.load(), k_wait_object_0);
    EXPECT_FALSE(semaphore_try_wait(h));  // the one count went to the waiter
    semaphore_destroy(h);
}

TEST_F(Sync, WaitsTimeOut) {
    const handle sem = semaphore_create(nullptr, 0);
    const handle evt = event_create(nullptr, 0);
    for (const bool is_event : {false, true}) {
        const auto begin = clock_type::now();
        const u32 r = is_event ? event_wait(evt, 60) : semaphore_wait(sem, 60);
        const auto waited = clock_type::now() - begin;
        EXPECT_EQ(r, k_wait_timeout);
        EXPECT_GE(waited, std::chrono::milliseconds(59));
    }
    semaphore_destroy(sem);
    event_destroy(evt);
}

TEST_F(Sync, TimedWaitEndsEarlyWhenSignalled) {
    const handle h = semaphore_create(nullptr, 0);
    std::atomic<u32> result{1};
    std::thread waiter([&] { result = semaphore_wait(h, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    semaphore_release(h);
    waiter.join();
    EXPECT_EQ(result.load(), k_wait_object_0);
    semaphore_destroy(h);
}

TEST_F(Sync, EventIsManualReset) {
    handle h = 0;
    event_create(&h, 1);
    ASSERT_NE(h, 0u);
    const auto* record = static_cast<sync_record*>(handle_get(h, k_handle_type_event));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::memcmp(&record->tag, "HEVT", 4), 0);
    // Signalled from the start, and it stays so for every waiter.
    EXPECT_EQ(event_wait(h, 0), k_wait_object_0);
    EXPECT_EQ(event_wait(h, k_infinite), k_wait_object_0);
    EXPECT_TRUE(event_reset(h));
    EXPECT_EQ(event_wait(h, 0), k_wait_timeout);
    EXPECT_TRUE(event_set(h));
    EXPECT_TRUE(event_set(h));
    EXPECT_EQ(event_wait(h, 0), k_wait_object_0);
    event_destroy(h);

    // Only the low byte of the flag counts.
    const handle off = event_create(nullptr, 0x100);
    EXPECT_EQ(event_wait(off, 0), k_wait_timeout);
    event_destroy(off);
}

TEST_F(Sync, SettingAnEventReleasesEveryWaiter) {
    const handle h = event_create(nullptr, 0);
    constexpr int k_waiters = 4;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < k_waiters; ++i) {
        waiters.emplace_back([&] {
            if (event_wait(h, k_infinite) == k_wait_object_0) {
                ++released;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), 0);
    event_set(h);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(released.load(), k_waiters);
    event_destroy(h);
}

TEST_F(Sync, StaleAndForeignHandlesFailAtOnce) {
    const handle sem = semaphore_create(nullptr, 1);
    const handle evt = event_create(nullptr, 1);
    // A handle of the other kind is refused, and destroying through it
    // leaves the object alone.
    EXPECT_EQ(event_wait(sem, k_infinite), k_wait_failed);
    EXPECT_FALSE(event_set(sem));
    EXPECT_FALSE(event_reset(sem));
    EXPECT_EQ(semaphore_wait(evt, k_infinite), k_wait_failed);
    EXPECT_FALSE(semaphore_release(evt, 1));
    event_destroy(sem);
    semaphore_destroy(evt);
    EXPECT_EQ(semaphore_wait(sem, 0), k_wait_object_0);
    EXPECT_EQ(event_wait(evt, 0), k_wait_object_0);

    semaphore_destroy(sem);
    event_destroy(evt);
    // Gone: even waits without limit return at once.
    EXPECT_EQ(semaphore_wait(sem, k_infinite), k_wait_failed);
    EXPECT_FALSE(semaphore_release(sem, 1));
    EXPECT_EQ(event_wait(evt, k_infinite), k_wait_failed);
    EXPECT_FALSE(event_set(evt));
    semaphore_destroy(sem);  // a second destroy closes nothing
    event_destroy(evt);
    semaphore_destroy(0);
    event_destroy(0);

    // Even when the slots are handed out again.
    const handle sem2 = semaphore_create(nullptr, 1);
    const handle evt2 = event_create(nullptr, 1);
    EXPECT_EQ(semaphore_wait(sem, k_infinite), k_wait_failed);
    EXPECT_EQ(event_wait(evt, k_infinite), k_wait_failed);
    semaphore_destroy(sem2);
    event_destroy(evt2);
}

TEST_F(Sync, FullHandleTableYieldsZeroAndLeavesNothingBehind) {
    ASSERT_EQ(handle_table_init(1), k_ok);
    handle first = semaphore_create(nullptr, 0);
    ASSERT_NE(first, 0u);
    handle sem = 1;
    handle evt = 1;
    EXPECT_EQ(semaphore_create(&sem, 0), 0u);
    EXPECT_EQ(event_create(&evt, 0), 0u);
    EXPECT_EQ(sem, 0u);
    EXPECT_EQ(evt, 0u);
    semaphore_destroy(first);
    ASSERT_EQ(handle_table_init(64), k_ok);  // what the fixture checks at the end
}

TEST_F(Sync, ProducersAndConsumers) {
    constexpr int k_pairs = 4;
    constexpr int k_items = 2000;
    const handle h = semaphore_create(nullptr, 0);
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < k_pairs; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < k_items; ++n) {
                ASSERT_TRUE(semaphore_release(h, 1));
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < k_items; ++n) {
                ASSERT_EQ(semaphore_wait(h, k_infinite), k_wait_object_0);
                ++consumed;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(consumed.load(), k_pairs * k_items);
    EXPECT_FALSE(semaphore_try_wait(h));
    semaphore_destroy(h);
}

TEST_F(Sync, EventHandsOverBetweenThreads) {
    // Ping-pong through two events: each side resets its own before it signals the other.
    const handle ping = event_create(nullptr, 0);
    const handle pong = event_create(nullptr, 0);
    constexpr int k_rounds = 500;
    int shared = 0;  // written on alternate sides, ordered by the events
    std::thread other([&] {
        for (int i = 0; i < k_rounds; ++i) {
            ASSERT_EQ(event_wait(ping, k_infinite), k_wait_object_0);
            event_reset(ping);
            ++shared;
            event_set(pong);
        }
    });
    for (int i = 0; i < k_rounds; ++i) {
        ++shared;
        event_set(ping);
        ASSERT_EQ(event_wait(pong, k_infinite), k_wait_object_0);
        event_reset(pong);
    }
    other.join();
    EXPECT_EQ(shared, 2 * k_rounds);
    event_destroy(ping);
    event_destroy(pong);
}

}  // namespace
}  // namespace vmk
