#include "engine/core/allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/pool.h"
#include "engine/core/system.h"

namespace vmk {
namespace {

TEST(SystemAlloc, AlignmentBelow16AsksFor16) {
    static std::size_t seen_alignment = 0;
    heap_callbacks saved = context().callbacks;
    context().callbacks.alloc = [](std::size_t size, std::size_t alignment) {
        seen_alignment = alignment;
        return heap_default_alloc(size, alignment);
    };
    void* p = system_alloc(24, 4);
    context().callbacks = saved;
    EXPECT_EQ(seen_alignment, 16u);
    system_free(p);

    void* z = system_alloc_zeroed(64, 64);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(z) % 64, 0u);
    const std::vector<unsigned char> zeros(64, 0);
    EXPECT_EQ(std::memcmp(z, zeros.data(), 64), 0);
    system_free(z);
}

TEST(SystemAlloc, SizesBeyond32BitsAreRefused) {
    csl_allocator a;
    EXPECT_EQ(a.allocate(std::size_t{1} << 32, 16), nullptr);
    EXPECT_EQ(a.reallocate(nullptr, std::size_t{1} << 33, 16), nullptr);
}

// A parent that records what reaches it.
class recording_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        ++allocations;
        if (fail) {
            return nullptr;
        }
        void* p = system_alloc(size, alignment);
        sizes.push_back({p, size});
        return p;
    }
    void* reallocate(void* pointer, std::size_t size, std::size_t alignment) override {
        ++reallocations;
        return system_realloc(pointer, size, alignment);
    }
    void free(void* pointer) override {
        ++frees;
        system_free(pointer);
    }
    std::size_t block_size(const void* pointer) override {
        for (auto& [p, s] : sizes) {
            if (p == pointer) {
                return s;
            }
        }
        return 0;
    }
    int allocations = 0;
    int reallocations = 0;
    int frees = 0;
    bool fail = false;
    std::vector<std::pair<void*, std::size_t>> sizes;
};

class PooledAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = lockfree_pool_create_owning(128, 2);
        ASSERT_NE(pool_, nullptr);
        allocator_ = csl_allocator_with_pool(&parent_, pool_);
    }
    void TearDown() override { lockfree_pool_destroy(pool_); }

    recording_allocator parent_;
    lockfree_pool* pool_ = nullptr;
    csl_allocator_with_pool allocator_;
};

TEST_F(PooledAllocator, SmallFromPoolLargeAndOverflowFromParent) {
    void* a = allocator_.allocate(100, 16);
    void* b = allocator_.allocate(200, 16);
    EXPECT_TRUE(allocator_.owns(a));
    EXPECT_FALSE(allocator_.owns(b));
    EXPECT_EQ(parent_.allocations, 1);
    EXPECT_EQ(allocator_.block_size(a), 128u);
    EXPECT_EQ(allocator_.block_size(nullptr), 0u);

    void* c = allocator_.allocate(100, 16);  // last pool block
    void* d = allocator_.allocate(100, 16);  // pool empty: parent
    EXPECT_TRUE(allocator_.owns(c));
    EXPECT_FALSE(allocator_.owns(d));
    EXPECT_EQ(parent_.allocations, 2);

    for (void* p : {a, b, c, d}) {
        allocator_.free(p);
    }
    EXPECT_EQ(parent_.frees, 2);
}

TEST_F(PooledAllocator, ReallocateMovesBetweenPoolAndParent) {
    void* block = allocator_.allocate(100, 16);
    ASSERT_TRUE(allocator_.owns(block));
    std::memset(block, 0x5A, 128);
    EXPECT_EQ(allocator_.reallocate(block, 64, 16), block);

    void* grown = allocator_.reallocate(block, 512, 16);
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(allocator_.owns(grown));
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(static_cast<unsigned char*>(grown)[i], 0x5A);
    }
    // The pool block went back: both blocks are available again.
    void* x = allocator_.allocate(8, 16);
    void* y = allocator_.allocate(8, 16);
    EXPECT_TRUE(allocator_.owns(x));
    EXPECT_TRUE(allocator_.owns(y));
    allocator_.free(x);
    allocator_.free(y);

    void* big = allocator_.allocate(300, 16);
    std::memset(big, 0x33, 300);
    void* shrunk = allocator_.reallocate(big, 100, 16);
    EXPECT_TRUE(allocator_.owns(shrunk));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(static_cast<unsigned char*>(shrunk)[i], 0x33);
    }
    allocator_.free(shrunk);
    allocator_.free(grown);
}

TEST_F(PooledAllocator, FailedGrowKeepsThePoolBlock) {
    void* block = allocator_.allocate(16, 16);
    std::memset(block, 0x11, 16);
    parent_.fail = true;
    EXPECT_EQ(allocator_.reallocate(block, 4096, 16), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0x11);
    allocator_.free(block);
}

// A core allocator that records the slots the adapter reaches.
class recording_core final : public core_allocator {
public:
    void* allocate(std::size_t) override { return nullptr; }
    void free(void*) override {}
    void* allocate_aligned(std::size_t size, std::size_t alignment) override {
        last_alignment = alignment;
        return system_alloc(size, alignment);
    }
    void free_aligned(void* p) override {
        ++aligned_frees;
        system_free(p);
    }
    void* allocate2(std::size_t) override { return nullptr; }
    void free2(void*) override {}
    void* allocate_aligned2(std::size_t, std::size_t) override { return nullptr; }
    void free_aligned2(void*) override {}
    std::size_t last_alignment = 0;
    int aligned_frees = 0;
};

TEST(AllocatorAdapter, ForwardsToAlignedSlotsAndStopsOnTheRest) {
    recording_core target;
    csl_allocator_adapter adapter(&target);
    void* p = adapter.allocate(48, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(target.last_alignment, 32u);
    const u32 before = allocator_breakpoint_count();
    EXPECT_EQ(adapter.block_size(p), 0u);
    EXPECT_EQ(adapter.reallocate(p, 96, 16), nullptr);
    EXPECT_EQ(allocator_breakpoint_count(), before + 2);
    adapter.free(p);
    EXPECT_EQ(target.aligned_frees, 1);
}

}  // namespace
}  // namespace vmk
