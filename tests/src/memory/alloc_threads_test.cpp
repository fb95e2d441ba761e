// The memory manager across threads: thread slots, the main thread's selection
// as every slotless engine thread's, foreign threads outside the heaps, and
// concurrent allocation.
#include <atomic>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "platform/threads/threads.h"
#include "tests/src/memory/mem_fixture.h"

namespace memtest {
namespace {

// Runs `body` on a thread the engine's thread layer makes, and waits for it.
template <typename Body>
void run_on_engine_thread(Body body) {
    namespace pt = platform::threads;
    pt::thread* t = pt::thread_create(
        [](void* argument) -> vmk::u32 {
            (*static_cast<Body*>(argument))();
            return 0;
        },
        &body, 0);
    ASSERT_NE(t, nullptr);
    pt::thread_join(t);
}

// An engine thread that never pushed allocates in the main thread's selection;
// a foreign one (std::thread) has none and gets nothing from the heaps.
TEST_F(MemTest, ThreadThatNeverPushedAllocatesInTheMainSelectionOnlyWhenTheEngineStartedIt) {
    struct row {
        const char* name;
        bool engine_thread;
        int heap_seen;
        bool in_stage_heap;
    };
    const row rows[] = {
        {"engine thread", true, k_heap_stage, true},
        {"foreign thread", false, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        g_asserts = 0;
        int thread_heap = -1;
        void* p = nullptr;
        vmk::u32 slots = 0;
        int main_heap = -1;
        vmk::u32 main_depth = 0;
        {
            selection s(k_heap_stage, 0, 0);
            auto body = [&] {
                thread_heap = mem_current_heap();
                p = mem_alloc(48, "thread", 1);
                mem_pop_heap();  // unbalanced: must not drop the main thread's selection
            };
            if (r.engine_thread) {
                run_on_engine_thread(body);
            } else {
                std::thread(body).join();
            }
            slots = mem_thread_slots_in_use();
            main_heap = mem_current_heap();
            main_depth = mem_stack_depth();
        }
        EXPECT_EQ(thread_heap, r.heap_seen);
        EXPECT_EQ(area_holds(k_heap_stage, 0, p), r.in_stage_heap);
        EXPECT_EQ(p != nullptr, r.in_stage_heap);
        EXPECT_EQ(slots, 1u);  // allocating takes no slot
        EXPECT_EQ(g_asserts.load(), 1);
        EXPECT_EQ(main_heap, k_heap_stage);
        EXPECT_EQ(main_depth, 1u);
        mem_free(p);
        EXPECT_EQ(mem_check_area(k_heap_stage, 0), 1);
    }
}

// A driver's thread allocates while the heaps are up and uses and frees the
// block after they are gone: its block never came from them.
TEST(MemForeignThread, BlocksOutliveTheHeaps) {
    ASSERT_EQ(mem_startup(), vmk::k_ok);
    std::latch selected(1);
    std::latch allocated(1);
    std::latch heaps_gone(1);
    bool outside_heaps = false;
    long sum = 0;
    // Started before the main thread selects a heap: the thread's own state
    // must not come from the heaps either.
    std::thread driver([&] {
        selected.wait();
        auto* block = new std::vector<int>(4096, 7);
        outside_heaps = !mem_range_holds(block) && !mem_range_holds(block->data());
        allocated.count_down();
        heaps_gone.wait();
        (*block)[4095] = 8;
        for (int v : *block) {
            sum += v;
        }
        delete block;
        std::vector<int> later(64, 1);  // and allocates again afterwards
        sum += later[63];
    });
    mem_push_heap(k_heap_stage, 0, 0);
    selected.count_down();
    allocated.wait();
    mem_pop_heap();
    mem_teardown();
    heaps_gone.count_down();
    driver.join();
    EXPECT_TRUE(outside_heaps);
    EXPECT_EQ(sum, 4095 * 7 + 8 + 1);
}

TEST_F(MemTest, ThreadWithoutAFreeSlotIsRefusedWithoutTouchingOthers) {
    constexpr int holders = k_mem_thread_slots - 1;  // slot 0 is the main thread's
    std::latch pushed(holders);
    std::latch release(1);
    std::atomic<int> holders_kept{0};
    std::vector<std::thread> threads;
    threads.reserve(holders);
    for (int i = 0; i < holders; ++i) {
        threads.emplace_back([&] {
            mem_push_heap(k_heap_temp, 0, 0);
            pushed.count_down();
            release.wait();
            if (mem_current_heap() == k_heap_temp) {
                holders_kept.fetch_add(1);
            }
            mem_pop_heap();
        });
    }
    pushed.wait();
    const vmk::u32 slots_full = mem_thread_slots_in_use();

    mem_push_heap(k_heap_stage, 0, 0);
    int outsider_heap = -1;
    void* outsider_block = reinterpret_cast<void*>(1);
    std::thread outsider([&] {
        mem_push_heap(k_heap_msg, 0, 0);
        outsider_heap = mem_current_heap();
        outsider_block = mem_alloc(16, "outsider", 1);
        mem_pop_heap();
    });
    outsider.join();
    const int main_heap = mem_current_heap();
    const vmk::u32 main_depth = mem_stack_depth();
    const int asserts_after_outsider = g_asserts.load();

    release.count_down();
    for (std::thread& t : threads) {
        t.join();
    }

    // Their stacks are empty now: a newcomer takes a slot over.
    int newcomer_heap = -1;
    void* newcomer_block = nullptr;
    std::thread newcomer([&] {
        mem_push_heap(k_heap_msg, 0, 0);
        newcomer_heap = mem_current_heap();
        newcomer_block = mem_alloc(16, "newcomer", 1);
        mem_pop_heap();
    });
    newcomer.join();
    mem_pop_heap();

    EXPECT_EQ(slots_full, 16u);
    EXPECT_EQ(asserts_after_outsider, 1);
    EXPECT_EQ(outsider_heap, 0);
    EXPECT_EQ(outsider_block, nullptr);
    EXPECT_EQ(main_heap, k_heap_stage);
    EXPECT_EQ(main_depth, 1u);
    EXPECT_EQ(holders_kept.load(), holders);
    EXPECT_EQ(newcomer_heap, k_heap_msg);
    EXPECT_TRUE(area_holds(k_heap_msg, 0, newcomer_block));
    EXPECT_EQ(mem_thread_slots_in_use(), 16u);
    EXPECT_EQ(g_asserts.load(), 1);
    mem_free(newcomer_block);
}

// Eight threads allocate and free at random in two heaps, each under its own
// selection, and check that no block was written by anyone else. Afterwards
// each heap is one free block below its sentinel again.
TEST_F(MemTest, ConcurrentAllocationLeavesConsistentHeaps) {
    constexpr int thread_count = 8;
#ifdef VMK_TSAN
    constexpr int operations = 5000;  // every spin on the lock is instrumented there
#else
    constexpr int operations = 20000;
#endif
    constexpr std::size_t max_live = 200;
    std::atomic<int> failures{0};
    std::atomic<int> corrupted{0};

    auto worker = [&](int index) {
        struct live_block {
            unsigned char* data;
            std::size_t size;
            unsigned char fill;
            bool from_new;
        };
        std::vector<live_block> live;
        live.reserve(max_live);
        std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 1u);
        const int heap = (index % 2) != 0 ? k_heap_temp : k_heap_tool;
        const vmk::u32 flags = (index % 4) >= 2 ? 1u : 0u;

        auto release = [&](const live_block& b) {
            for (std::size_t i = 0; i < b.size; ++i) {
                if (b.data[i] != b.fill) {
                    corrupted.fetch_add(1);
                    break;
                }
            }
            if (b.from_new) {
                delete[] b.data;
            } else {
                mem_free(b.data);
            }
        };

        mem_push_heap(heap, 0, flags);
        for (int op = 0; op < operations; ++op) {
            const bool allocate = live.empty() || (live.size() < max_live && rng() % 3 != 0);
            if (allocate) {
                const std::size_t size = rng() % 4096;
                const unsigned kind = rng() % 8;
                live_block b{nullptr, size, static_cast<unsigned char>(rng()), kind == 0};
                if (kind == 0) {
                    b.data = new unsigned char[size];
                } else if (kind == 1) {
                    b.data = static_cast<unsigned char*>(mem_alloc_aligned(size, 256, "stress", 2));
                } else if (kind == 2) {
                    b.data = static_cast<unsigned char*>(mem_alloc_high(size, "stress", 3));
                } else {
                    b.data = static_cast<unsigned char*>(mem_alloc(size, "stress", 1));
                }
                if (b.data == nullptr) {
                    failures.fetch_add(1);
                    continue;
                }
                std::memset(b.data, b.fill, size);
                live.push_back(b);
            } else {
                const std::size_t i = rng() % live.size();
                release(live[i]);
                live[i] = live.back();
                live.pop_back();
            }
        }
        for (const live_block& b : live) {
            release(b);
        }
        mem_pop_heap();
    };

    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back(worker, i);
    }
    for (std::thread& t : threads) {
        t.join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(g_asserts.load(), 0);
    for (int heap : {k_heap_temp, k_heap_tool}) {
        SCOPED_TRACE(heap);
        const mem_area_info a = area_info(heap, 0);
        EXPECT_EQ(mem_check_area(heap, 0), 1);
        EXPECT_EQ(a.lowest_free, a.start);
        EXPECT_EQ(a.highest_free, a.start);
        EXPECT_EQ(block_at(a.start).next, mem_header_of(a.sentinel));
    }
}

}  // namespace
}  // namespace memtest
