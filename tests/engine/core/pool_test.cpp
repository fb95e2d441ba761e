#include "engine/core/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/page.h"
#include "engine/core/system.h"

namespace vmk {
namespace {

// Counts the frees that go through the context's heap callbacks.
class counted_frees {
public:
    counted_frees() : saved_(context().callbacks) {
        frees_ = 0;
        context().callbacks.free = [](void* p) {
            ++frees_;
            heap_default_free(p);
        };
    }
    ~counted_frees() { context().callbacks = saved_; }
    int frees() const { return frees_; }

private:
    heap_callbacks saved_;
    static inline int frees_ = 0;
};

u16 head_tag(const lockfree_pool* pool) { return pool->head_word().tag(); }

// Pops until empty; the blocks in pop order.
template <typename Pool, typename Pop>
std::vector<char*> drain(Pool* pool, Pop pop) {
    std::vector<char*> blocks;
    while (char* b = static_cast<char*>(pop(pool, 1))) {
        blocks.push_back(b);
    }
    return blocks;
}

TEST(Pool, ShapeOfThreeBlocksOfTen) {
    EXPECT_EQ(pool_bytes(10, 3), 48u);
    EXPECT_EQ(pool_bytes(16, 3), 48u);
    EXPECT_EQ(pool_bytes(1, 1), 8u);
    alignas(64) char memory[48];
    alignas(64) char locked_memory[48];

    lockfree_pool* owning = lockfree_pool_create_owning(10, 3);
    lockfree_pool* over = lockfree_pool_create_over(10, 3, memory);
    locked_pool* locked_owning = locked_pool_create_owning(0, 10, 3);
    locked_pool* locked_over =
        locked_pool_create_over(k_locked_pool_use_lock, 10, 3, locked_memory);
    ASSERT_TRUE(owning && over && locked_owning && locked_over);

    for (lockfree_pool* pool : {owning, over}) {
        EXPECT_EQ(pool->block_size, 16u);
        EXPECT_EQ(pool->requested_block_size, 10u);
        EXPECT_EQ(pool->total_bytes, 48u);
        EXPECT_EQ(reinterpret_cast<u64>(pool->first_block) % (pool == owning ? 64 : 8), 0u);
        char* first = static_cast<char*>(pool->first_block);
        char* a = static_cast<char*>(lockfree_pool_pop(pool, 10));
        char* b = static_cast<char*>(lockfree_pool_pop(pool, 16));
        char* c = static_cast<char*>(lockfree_pool_pop(pool, 0));
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, first + 16);
        EXPECT_EQ(c, first + 32);
        EXPECT_EQ(lockfree_pool_pop(pool, 1), nullptr);
        for (char* block : {c, b, a}) {
            lockfree_pool_push(pool, block);
        }
    }
    EXPECT_EQ(over->memory, reinterpret_cast<u64>(memory) | 1);
    EXPECT_EQ(owning->memory, reinterpret_cast<u64>(owning->first_block));

    for (locked_pool* pool : {locked_owning, locked_over}) {
        EXPECT_EQ(pool->block_size, 16u);
        EXPECT_EQ(pool->total_bytes, 48u);
        const std::vector<char*> blocks = drain(pool, locked_pool_pop);
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(pool->in_use, 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(blocks[i], static_cast<char*>(pool->first_block) + 16 * i);
        }
        for (char* block : blocks) {
            locked_pool_push(pool, block);
        }
        EXPECT_EQ(pool->in_use, 0u);
    }

    lockfree_pool_destroy(owning);
    lockfree_pool_destroy(over);
    locked_pool_destroy(locked_owning);
    locked_pool_destroy(locked_over);
}

TEST(Pool, OversizePopLeavesThePoolUnchanged) {
    lockfree_pool* pool = lockfree_pool_create_owning(24, 4);
    locked_pool* locked = locked_pool_create_owning(0, 24, 4);
    ASSERT_TRUE(pool && locked);
    const tagged_word head = pool->head_word();
    EXPECT_EQ(lockfree_pool_pop(pool, 25), nullptr);
    EXPECT_EQ(lockfree_pool_pop_zeroed(pool, 4096), nullptr);
    EXPECT_EQ(pool->head_word(), head);

    void* locked_head = locked->head;
    EXPECT_EQ(locked_pool_pop(locked, 25), nullptr);
    EXPECT_EQ(locked->head, locked_head);
    EXPECT_EQ(locked->in_use, 0u);
    lockfree_pool_destroy(pool);
    locked_pool_destroy(locked);
}

TEST(Pool, EverySuccessfulUpdateAdvancesTheHeadTag) {
    lockfree_pool* pool = lockfree_pool_create_owning(8, 2);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(head_tag(pool), 0);
    void* block = lockfree_pool_pop(pool, 8);
    lockfree_pool_push(pool, block);
    EXPECT_EQ(head_tag(pool), 2);
    EXPECT_EQ(pool->head_word().pointer(), block);

    // Failed pops change nothing; the tag wraps from 0xFFFF to 0.
    lockfree_pool_pop(pool, 9);
    EXPECT_EQ(head_tag(pool), 2);
    pool->head.store(tagged_word::compose(block, 0xFFFF).bits);
    EXPECT_EQ(lockfree_pool_pop(pool, 8), block);
    EXPECT_EQ(head_tag(pool), 0);
    lockfree_pool_push(pool, block);
    lockfree_pool_destroy(pool);
}

TEST(Pool, PopZeroedClearsTheAskedBytes) {
    lockfree_pool* pool = lockfree_pool_create_owning(32, 1);
    locked_pool* locked = locked_pool_create_owning(0, 32, 1);
    ASSERT_TRUE(pool && locked);
    std::memset(pool->first_block, 0xAB, 32);
    std::memset(locked->first_block, 0xAB, 32);
    auto* a = static_cast<unsigned char*>(lockfree_pool_pop_zeroed(pool, 20));
    auto* b = static_cast<unsigned char*>(locked_pool_pop_zeroed(locked, 20));
    ASSERT_TRUE(a && b);
    for (unsigned char* block : {a, b}) {
        EXPECT_TRUE(std::all_of(block, block + 20, [](unsigned char x) { return x == 0; }));
        EXPECT_EQ(block[20], 0xAB);
    }
    lockfree_pool_destroy(pool);
    locked_pool_destroy(locked);
}

TEST(Pool, OneBlockEndsTheListAndEmptyPoolsGiveNothing) {
    alignas(8) u64 memory[2] = {~u64{0}, ~u64{0}};
    lockfree_pool* one = lockfree_pool_create_over(16, 1, memory);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(memory[0], 0u);  // the only block's link is 0
    EXPECT_EQ(lockfree_pool_pop(one, 16), memory);
    EXPECT_EQ(lockfree_pool_pop(one, 16), nullptr);
    lockfree_pool_destroy(one);

    lockfree_pool* header_only = lockfree_pool_create(100);
    ASSERT_NE(header_only, nullptr);
    EXPECT_EQ(header_only->block_size, 104u);
    EXPECT_EQ(header_only->block_count, 0u);
    EXPECT_EQ(lockfree_pool_pop(header_only, 1), nullptr);
    lockfree_pool_destroy(header_only);

    lockfree_pool_push(nullptr, memory);
    lockfree_pool_destroy(nullptr);
    EXPECT_EQ(lockfree_pool_pop(nullptr, 0), nullptr);
}

TEST(Pool, ShapesThatCannotBeBuiltAreRefused) {
    alignas(8) char memory[64];
    lockfree_pool header{};
    locked_pool locked_header{};
    // Block size 0 (no room for a link), totals past 32 bits, missing or
    // misaligned memory for the lock-free links.
    EXPECT_EQ(lockfree_pool_create_owning(0, 4), nullptr);
    EXPECT_EQ(lockfree_pool_create_over(0, 4, memory), nullptr);
    EXPECT_EQ(lockfree_pool_create_over(128, 0x02000000, memory), nullptr);
    EXPECT_EQ(lockfree_pool_create_over(8, 2, memory + 4), nullptr);
    EXPECT_EQ(lockfree_pool_create_over(8, 2, nullptr), nullptr);
    EXPECT_EQ(lockfree_pool_init_over(&header, 0xFFFFFFFF, 1, memory), k_fail);
    EXPECT_EQ(lockfree_pool_init_owning(&header, 0, 1), k_fail);
    EXPECT_EQ(lockfree_pool_init(&header, 0xFFFFFFFF), k_fail);
    EXPECT_EQ(locked_pool_create_owning(0, 0, 4), nullptr);
    EXPECT_EQ(locked_pool_create_over(0, 16, 0x10000000, memory), nullptr);
    EXPECT_EQ(locked_pool_init_over(&locked_header, 0, 8, 2, nullptr), k_fail);
    // Caller memory that is merely unaligned is fine for the locked pool.
    EXPECT_EQ(locked_pool_init_over(&locked_header, 0, 8, 2, memory + 4), k_ok);
    EXPECT_EQ(locked_pool_pop(&locked_header, 8), memory + 4);
    EXPECT_EQ(locked_pool_pop(&locked_header, 8), memory + 12);
    EXPECT_EQ(locked_pool_pop(&locked_header, 8), nullptr);
}

TEST(Pool, InitInCallerHeaders) {
    lockfree_pool header{};
    ASSERT_EQ(lockfree_pool_init(&header, 12), k_ok);
    EXPECT_EQ(header.block_size, 16u);
    EXPECT_EQ(lockfree_pool_pop(&header, 1), nullptr);

    ASSERT_EQ(lockfree_pool_init_owning(&header, 12, 5), k_ok);
    EXPECT_EQ(drain(&header, lockfree_pool_pop).size(), 5u);
    lockfree_pool_release_memory(&header);
    // The memory is gone and so is every block of it.
    EXPECT_EQ(header.memory, 0u);
    EXPECT_EQ(header.first_block, nullptr);
    EXPECT_EQ(lockfree_pool_pop(&header, 1), nullptr);

    locked_pool locked{};
    ASSERT_EQ(locked_pool_init_owning(&locked, 0, 40, 3), k_ok);
    EXPECT_EQ(locked.block_size, 40u);
    EXPECT_EQ(drain(&locked, locked_pool_pop).size(), 3u);
    locked_pool_release_memory(&locked);
    EXPECT_EQ(locked_pool_pop(&locked, 1), nullptr);
}

TEST(Pool, DestroyFreesOnlyWhatThePoolOwns) {
    alignas(64) char memory[256];
    {
        counted_frees frees;
        lockfree_pool* over = lockfree_pool_create_over(32, 8, memory);
        ASSERT_NE(over, nullptr);
        lockfree_pool_release_memory(over);  // caller memory: nothing to free
        EXPECT_EQ(frees.frees(), 0);
        EXPECT_NE(lockfree_pool_pop(over, 32), nullptr);
        lockfree_pool_destroy(over);
        EXPECT_EQ(frees.frees(), 1);  // the header
    }
    std::memset(memory, 0x5A, sizeof(memory));  // still ours (ASan would see a freed block)
    {
        counted_frees frees;
        locked_pool_destroy(locked_pool_create_over(0, 32, 8, memory));
        EXPECT_EQ(frees.frees(), 1);
        lockfree_pool_destroy(lockfree_pool_create_owning(32, 8));
        locked_pool_destroy(locked_pool_create_owning(0, 32, 8));
        EXPECT_EQ(frees.frees(), 5);  // header and blocks of each owning pool
    }
}

TEST(Pool, LockedPoolWithoutTheLockFlagNeverTouchesItsLockWord) {
    alignas(8) char memory[64];
    locked_pool pool{};
    pool.lock.store(0xA5A5A5A5u);  // a held lock that nobody would ever release
    ASSERT_EQ(locked_pool_init_over(&pool, 0, 16, 4, memory), k_ok);
    void* a = locked_pool_pop(&pool, 16);
    void* b = locked_pool_pop_zeroed(&pool, 16);
    locked_pool_push(&pool, a);
    locked_pool_push(&pool, b);
    EXPECT_EQ(pool.lock.load(), 0xA5A5A5A5u);

    locked_pool guarded{};
    guarded.lock.store(1);
    ASSERT_EQ(locked_pool_init_over(&guarded, k_locked_pool_use_lock, 16, 4, memory), k_ok);
    locked_pool_push(&guarded, locked_pool_pop(&guarded, 16));
    EXPECT_EQ(guarded.lock.load(), 0u);
}

TEST(Pool, LockedPoolWithTheLockFlagIsSharedByThreads) {
    constexpr u32 k_blocks = 64;
    constexpr int k_threads = 4;
    constexpr int k_rounds = 20000;
    locked_pool* pool = locked_pool_create_owning(k_locked_pool_use_lock, 24, k_blocks);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_rounds; ++i) {
                auto* block = static_cast<u64*>(locked_pool_pop(pool, 24));
                if (block == nullptr) {
                    continue;
                }
                block[1] = static_cast<u64>(t) << 32 | static_cast<u32>(i);
                if (block[1] != (static_cast<u64>(t) << 32 | static_cast<u32>(i))) {
                    ++clashes;
                }
                locked_pool_push(pool, block);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(pool->in_use, 0u);
    EXPECT_EQ(drain(pool, locked_pool_pop).size(), k_blocks);
    locked_pool_destroy(pool);
}

TEST(Pool, LockFreePoolSurvivesConcurrentPopAndPush) {
    constexpr u32 k_blocks = 16;  // fewer blocks than hands: the head is fought over
    constexpr int k_threads = 8;
    constexpr int k_rounds = 40000;
    lockfree_pool* pool = lockfree_pool_create_owning(16, k_blocks);
    ASSERT_NE(pool, nullptr);
    std::atomic<u64> updates{0};
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<u64*> held;
            u64 mine = 0;
            for (int i = 0; i < k_rounds; ++i) {
                // Hold up to three blocks at a time, marking each in its second
                // word; a block handed out twice shows up as a changed mark.
                if (held.size() < 3 && (i % 4) != 3) {
                    if (auto* block = static_cast<u64*>(lockfree_pool_pop(pool, 16))) {
                        ++mine;
                        block[1] = static_cast<u64>(t + 1) << 32 | static_cast<u32>(i);
                        held.push_back(block);
                    }
                } else if (!held.empty()) {
                    u64* block = held.back();
                    held.pop_back();
                    if ((block[1] >> 32) != static_cast<u64>(t + 1)) {
                        ++clashes;
                    }
                    lockfree_pool_push(pool, block);
                    ++mine;
                }
            }
            for (u64* block : held) {
                lockfree_pool_push(pool, block);
                ++mine;
            }
            updates += mine;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(head_tag(pool), static_cast<u16>(updates.load()));

    std::vector<char*> blocks = drain(pool, lockfree_pool_pop);
    ASSERT_EQ(blocks.size(), k_blocks);
    std::sort(blocks.begin(), blocks.end());
    for (u32 i = 0; i < k_blocks; ++i) {
        EXPECT_EQ(blocks[i], static_cast<char*>(pool->first_block) + 16 * i);
    }
    lockfree_pool_destroy(pool);
}

}  // namespace
}  // namespace vmk
