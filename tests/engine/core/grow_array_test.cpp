#include "engine/core/grow_array.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vmk::u32;

// Counts the allocator's blocks, and can refuse them.
class counting_allocator final : public vmk::isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (refuse) {
            return nullptr;
        }
        ++live;
        sizes.push_back(size);
        return vmk::context().default_allocator->allocate(size, alignment);
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* p) override {
        --live;
        vmk::context().default_allocator->free(p);
    }
    int live = 0;
    bool refuse = false;
    std::vector<std::size_t> sizes;
};

TEST(GrowArray, GrowsByHalfRoundedToSixteen) {
    counting_allocator allocator;
    vmk::grow_array<u32> a(&allocator);
    std::vector<u32> capacities;
    for (u32 i = 0; i < 80; ++i) {
        ASSERT_EQ(a.push_back(i * 3), i);
        if (capacities.empty() || capacities.back() != a.capacity()) {
            capacities.push_back(a.capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<u32>{16, 32, 48, 80}));
    EXPECT_EQ(a.count(), 80u);
    EXPECT_EQ(a[79], 237u);
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(allocator.live, 1);  // every old block was freed
    EXPECT_EQ(allocator.sizes.back(), 80 * sizeof(u32));

    a.reset();
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(allocator.live, 0);
}

TEST(GrowArray, ARefusedGrowthKeepsTheArray) {
    counting_allocator allocator;
    vmk::grow_array<u32> a(&allocator);
    for (u32 i = 0; i < 16; ++i) {
        a.push_back(i);
    }
    allocator.refuse = true;
    EXPECT_EQ(a.push_back(99), vmk::k_grow_array_full);
    EXPECT_EQ(a.count(), 16u);
    EXPECT_EQ(a[15], 15u);
}

}  // namespace
