#include "engine/core/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/avl.h"
#include "engine/core/system.h"
#include "platform/vmem/vmem.h"

namespace vmk {
namespace {

std::size_t count_nodes(const avl_hook* n) {
    return n == nullptr
               ? 0
               : 1 + count_nodes(n->left.as<avl_hook>()) + count_nodes(n->right.as<avl_hook>());
}

std::size_t page_records() { return count_nodes(context().pages.root); }

// A virtual-memory backend that counts calls and can refuse.
struct fake_vmem {
    static inline std::atomic<int> allocs{0};
    static inline std::atomic<int> releases{0};
    static inline std::atomic<bool> refuse{false};

    static void* alloc(std::size_t size) {
        if (refuse) {
            return nullptr;
        }
        ++allocs;
        return platform::vmem::system_backend().alloc(size);
    }
    static void release(void* base, std::size_t size) {
        ++releases;
        platform::vmem::system_backend().release(base, size);
    }
    static constexpr platform::vmem::backend k_backend{alloc, release};

    fake_vmem() {
        allocs = 0;
        releases = 0;
        refuse = false;
        previous_ = platform::vmem::set_backend(&k_backend);
    }
    ~fake_vmem() { platform::vmem::set_backend(previous_); }

private:
    const platform::vmem::backend* previous_;
};

TEST(PageAlloc, RangesAreSizedAndReleasedByTheirBase) {
    fake_vmem vm;
    const std::size_t records_before = page_records();
    std::mt19937 rng(7);
    std::vector<std::pair<char*, std::size_t>> ranges;
    for (int i = 0; i < 300; ++i) {
        const std::size_t size = 1 + rng() % (256 * 1024);
        auto* base = static_cast<char*>(page_alloc(size, 0x1234));
        ASSERT_NE(base, nullptr);
        base[0] = 1;
        base[size - 1] = 2;  // the whole range is ours, read-write
        ranges.emplace_back(base, size);
    }
    EXPECT_EQ(page_records(), records_before + ranges.size());
    for (const auto& [base, size] : ranges) {
        EXPECT_EQ(page_size(base), size);
    }

    // Interior and unknown addresses start no range.
    char* first = ranges[0].first;
    EXPECT_EQ(page_size(first + 1), 0u);
    EXPECT_EQ(page_size(nullptr), 0u);
    page_free(first + 4096);
    page_free(nullptr);
    int local = 0;
    page_free(&local);
    EXPECT_EQ(vm.releases.load(), 0);
    EXPECT_EQ(page_size(first), ranges[0].second);

    std::shuffle(ranges.begin(), ranges.end(), rng);
    for (const auto& [base, size] : ranges) {
        page_free(base);
        EXPECT_EQ(page_size(base), 0u);
    }
    EXPECT_EQ(vm.releases.load(), 300);
    EXPECT_EQ(page_records(), records_before);

    // A freed base is forgotten: freeing it again does nothing.
    page_free(first);
    EXPECT_EQ(vm.releases.load(), 300);
}

TEST(PageAlloc, RefusalsReturnNullAndKeepNothing) {
    fake_vmem vm;
    const std::size_t records_before = page_records();

    vm.refuse = true;
    EXPECT_EQ(page_alloc(65536), nullptr);
    EXPECT_EQ(page_alloc(0), nullptr);
    vm.refuse = false;

    // Pages obtained but no record for them: the pages go back, the result is null.
    const heap_callbacks saved = context().callbacks;
    context().callbacks.alloc = [](std::size_t, std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(page_alloc(65536), nullptr);
    context().callbacks = saved;
    EXPECT_EQ(vm.allocs.load(), 1);
    EXPECT_EQ(vm.releases.load(), 1);
    EXPECT_EQ(page_records(), records_before);
}

TEST(PageAlloc, CommittedBlock) {
    fake_vmem vm;
    page_state& pages = context().pages;
    void* const saved_base = pages.block_base;
    const u64 saved_size = pages.block_size;
    pages.block_base = nullptr;
    pages.block_size = 0;

    vm.refuse = true;
    EXPECT_EQ(system_block_alloc(524288), k_fail);
    EXPECT_EQ(pages.block_base, nullptr);
    vm.refuse = false;

    ASSERT_EQ(system_block_alloc(524288), k_ok);
    ASSERT_NE(pages.block_base, nullptr);
    EXPECT_EQ(pages.block_size, 524288u);
    EXPECT_EQ(page_size(pages.block_base), 524288u);
    std::memset(pages.block_base, 0xCD, 524288);

    void* const base = pages.block_base;
    system_block_free();
    EXPECT_EQ(pages.block_base, nullptr);
    EXPECT_EQ(pages.block_size, 0u);
    EXPECT_EQ(page_size(base), 0u);
    EXPECT_EQ(vm.releases.load(), 1);
    system_block_free();  // nothing recorded: nothing happens
    EXPECT_EQ(vm.releases.load(), 1);

    pages.block_base = saved_base;
    pages.block_size = saved_size;
}

TEST(PageAlloc, ThreadsCommitAndReleaseAtOnce) {
    const std::size_t records_before = page_records();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            std::vector<void*> mine;
            for (int i = 0; i < 200; ++i) {
                const std::size_t size = 4096 * (1 + (i + t) % 5);
                void* p = page_alloc(size);
                if (p == nullptr || page_size(p) != size) {
                    ++wrong;
                    continue;
                }
                mine.push_back(p);
                if (i % 3 == 0) {
                    page_free(mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (void* p : mine) {
                page_free(p);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(page_records(), records_before);
}

TEST(HeapCallbacks, AlignedHeap) {
    EXPECT_EQ(heap_default_size(nullptr), 0u);
    heap_default_free(nullptr);

    for (std::size_t alignment : {1, 8, 16, 64, 4096}) {
        void* p = heap_default_alloc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<u64>(p) % std::max<std::size_t>(alignment, 16), 0u);
        EXPECT_GE(heap_default_size(p), 100u);
        heap_default_free(p);
    }
    EXPECT_EQ(heap_default_alloc(64, 24), nullptr);  // not a power of two

    void* zero = heap_default_alloc(0, 16);
    EXPECT_NE(zero, nullptr);
    heap_default_free(zero);
}

TEST(HeapCallbacks, ReallocKeepsContentAndAlignment) {
    auto* p = static_cast<unsigned char*>(heap_default_realloc(nullptr, 40, 16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i) {
        p[i] = static_cast<unsigned char>(i);
    }
    auto* grown = static_cast<unsigned char*>(heap_default_realloc(p, 10000, 256));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<u64>(grown) % 256, 0u);
    EXPECT_GE(heap_default_size(grown), 10000u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(grown[i], i);
    }
    auto* shrunk = static_cast<unsigned char*>(heap_default_realloc(grown, 8, 16));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(shrunk[i], i);
    }
    // A failed reallocation leaves the old block as it was.
    EXPECT_EQ(heap_default_realloc(shrunk, 64, 48), nullptr);
    EXPECT_EQ(shrunk[7], 7);
    heap_default_free(shrunk);
}

}  // namespace
}  // namespace vmk
