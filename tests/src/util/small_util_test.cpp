// The empty-string test and the release of graphics-system blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/gs/gs_service.h"
#include "src/util/small_util.h"

namespace {

TEST(SmallUtil, IsEmptyString) {
    struct row {
        const char* text;
        vmk::s32 expected;
    };
    const row rows[] = {{nullptr, 1}, {"", 1}, {"a", 0}, {"name", 0}, {" ", 0}};
    for (const row& r : rows) {
        EXPECT_EQ(is_empty_string(r.text), r.expected) << (r.text ? r.text : "(null)");
    }
}

class counting_allocator : public vmk::isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t) override { return std::malloc(size); }
    void* reallocate(void* p, std::size_t size, std::size_t) override {
        return std::realloc(p, size);
    }
    void free(void* p) override {
        freed.push_back(p);
        std::free(p);
    }
    std::vector<void*> freed;
};

class device_with_allocator : public vmk::gs_service {
public:
    vmk::isl_allocator* allocator() override { return &heap; }
    counting_allocator heap;
};

TEST(SmallUtil, GsFreeGivesBlocksBackToTheDeviceAllocatorAndIgnoresNull) {
    device_with_allocator device;
    vmk::gs_seam_install(&device);
    void* block = device.heap.allocate(32, 16);
    gs_free(nullptr);
    EXPECT_TRUE(device.heap.freed.empty());
    gs_free(block);
    ASSERT_EQ(device.heap.freed.size(), 1u);
    EXPECT_EQ(device.heap.freed[0], block);
    vmk::gs_seam_install(nullptr);

    // Without a device allocator nothing is released.
    int local = 0;
    gs_free(&local);
}

}  // namespace
