#include "engine/core/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/thread_number.h"

namespace vmk {
namespace {

TEST(OwnerLock, RecursiveHoldsReleaseToZero) {
    lock_word word{0};
    owner_lock(word);
    owner_lock(word);
    EXPECT_EQ(word.load() >> 16, thread_number());
    EXPECT_EQ(word.load() & 0xFFFFu, 2u);
    owner_unlock(word);
    EXPECT_EQ(word.load() & 0xFFFFu, 1u);
    owner_unlock(word);
    EXPECT_EQ(word.load(), 0u);
}

TEST(OwnerLock, SharedHolderBlocksExclusiveButNotPlainLock) {
    lock_word word{0};
    owner_lock_shared(word);
    EXPECT_EQ(word.load(), 1u);
    EXPECT_FALSE(owner_try_lock_exclusive(word));
    EXPECT_TRUE(owner_try_lock(word));
    EXPECT_EQ(word.load(), (thread_number() << 16) | 2u);
    // The shared holder leaves first; the owner's last release then frees the word.
    rw_unlock_shared(word);
    EXPECT_EQ(word.load(), (thread_number() << 16) | 1u);
    owner_unlock(word);
    EXPECT_EQ(word.load(), 0u);
}

TEST(OwnerLock, SharedWaitsForOwnersLastRelease) {
    lock_word word{0};
    std::atomic<int> stage{0};
    std::atomic<bool> got_shared{false};
    std::thread owner([&] {
        owner_lock(word);
        owner_lock(word);
        stage = 1;
        while (stage.load() != 2) {
            std::this_thread::yield();
        }
        owner_unlock(word);
        // Still owned once: the reader must not get in yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(got_shared.load());
        owner_unlock(word);
    });
    while (stage.load() != 1) {
        std::this_thread::yield();
    }
    std::thread reader([&] {
        owner_lock_shared(word);
        got_shared = true;
        rw_unlock_shared(word);
    });
    EXPECT_FALSE(owner_try_lock_shared(word));
    stage = 2;
    owner.join();
    reader.join();
    EXPECT_TRUE(got_shared.load());
    EXPECT_EQ(word.load(), 0u);
}

// A shared hold may be released with owner_unlock as well as rw_unlock_shared:
// either is one atomic decrement, so readers entering and leaving together
// leave the word free. With readers only, the word never reads as owned; a
// lost count would show as an owner field once it wraps below zero.
TEST(OwnerLock, SharedHoldsReleasedByEitherCallBalance) {
    constexpr int k_threads = 4;
    constexpr int k_rounds = 50000;
    lock_word word{0};
    std::atomic<bool> corrupted{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_rounds && !corrupted.load(std::memory_order_relaxed); ++i) {
                if (!owner_try_lock_shared(word)) {
                    corrupted = true;
                    break;
                }
                if (i % 2 == 0) {
                    owner_unlock(word);
                } else {
                    rw_unlock_shared(word);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(corrupted.load());
    EXPECT_EQ(word.load(), 0u);
}

// Writers that take the word exclusively (and re-enter it) never overlap a
// shared reader, and readers never see a writer inside.
TEST(OwnerLock, ExclusiveWritersAndSharedReadersExclude) {
    constexpr int k_rounds = 20000;
    lock_word word{0};
    std::atomic<int> readers_in{0};
    std::atomic<int> writers_in{0};
    std::atomic<int> overlaps{0};
    auto reader = [&] {
        for (int i = 0; i < k_rounds; ++i) {
            owner_lock_shared(word);
            readers_in.fetch_add(1);
            if (writers_in.load() != 0) {
                overlaps.fetch_add(1);
            }
            readers_in.fetch_sub(1);
            rw_unlock_shared(word);
        }
    };
    auto writer = [&] {
        for (int i = 0; i < k_rounds; ++i) {
            owner_lock_exclusive(word);
            owner_lock_exclusive(word);
            writers_in.fetch_add(1);
            if (readers_in.load() != 0 || writers_in.load() != 1) {
                overlaps.fetch_add(1);
            }
            writers_in.fetch_sub(1);
            owner_unlock_exclusive(word);
            owner_unlock_exclusive(word);
        }
    };
    std::thread threads[] = {std::thread(reader), std::thread(reader), std::thread(writer),
                             std::thread(writer)};
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(word.load(), 0u);
}

TEST(ReaderWriter, ReadersAndWritersExclude) {
    lock_word word{0};
    rw_lock_shared(word);
    EXPECT_FALSE(rw_try_lock_exclusive(word));
    EXPECT_TRUE(rw_try_lock_shared(word));
    EXPECT_EQ(word.load(), 2u);
    rw_unlock_shared(word);
    rw_unlock_shared(word);
    EXPECT_TRUE(rw_try_lock_exclusive(word));
    EXPECT_EQ(word.load(), k_rw_writer);
    EXPECT_FALSE(rw_try_lock_shared(word));

    std::atomic<bool> reader_in{false};
    std::thread reader([&] {
        rw_lock_shared(word);
        reader_in = true;
        rw_unlock_shared(word);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(reader_in.load());
    rw_unlock_exclusive(word);
    reader.join();
    EXPECT_TRUE(reader_in.load());
    EXPECT_EQ(word.load(), 0u);
}

TEST(SpinWaiter, YieldsOncePer65537FailedChecks) {
    spin_waiter waiter;
    for (u32 i = 0; i < 65536; ++i) {
        waiter.spin();
    }
    EXPECT_EQ(waiter.count(), 65536u);
    waiter.spin();  // the 65,537th failed check yields and starts again
    EXPECT_EQ(waiter.count(), 0u);
}

TEST(WaitValue, EveryComparison) {
    struct row {
        wait_compare compare;
        u32 value;
    };
    lock_word word{5};
    const row rows[] = {{wait_compare::equal, 5},   {wait_compare::at_least, 5},
                        {wait_compare::greater, 4}, {wait_compare::at_most, 5},
                        {wait_compare::less, 6},    {wait_compare::not_equal, 0}};
    for (const row& r : rows) {
        EXPECT_EQ(wait_value(word, r.compare, r.value), 5u);
    }
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        word.store(9);
    });
    EXPECT_EQ(wait_value(word, wait_compare::greater, 8), 9u);
    setter.join();
}

// Every lock kind keeps a plain counter exact under contention.
TEST(Locks, MutualExclusionUnderContention) {
    constexpr int k_threads = 4;
    constexpr int k_rounds = 20000;
    lock_word spin{0};
    lock_word owner{0};
    lock_word rw{0};
    long counters[3] = {0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_rounds; ++i) {
                spin_lock(spin);
                ++counters[0];
                spin_unlock(spin);
                owner_lock(owner);
                owner_lock(owner);
                ++counters[1];
                owner_unlock(owner);
                owner_unlock(owner);
                rw_lock_exclusive(rw);
                ++counters[2];
                rw_unlock_exclusive(rw);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (long c : counters) {
        EXPECT_EQ(c, k_threads * k_rounds);
    }
}

TEST(CriticalSection, IsRecursive) {
    critical_section cs;
    critical_section_init(cs);
    critical_section_enter(cs);
    EXPECT_TRUE(critical_section_try_enter(cs));
    critical_section_leave(cs);
    critical_section_leave(cs);
    critical_section_delete(cs);
}

}  // namespace
}  // namespace vmk
