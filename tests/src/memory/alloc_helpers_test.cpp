// The field helpers: blocks from the selected heap, fields cleared by every
// release so a second release does nothing, and self-relative offsets.
#include "src/memory/alloc_helpers.h"

#include <gtest/gtest.h>

#include "tests/src/memory/mem_fixture.h"

namespace {

using namespace memtest;

struct counted {
    static inline int destroyed = 0;
    virtual ~counted() { ++destroyed; }
};

bool inside(const void* p, int heap) {
    const mem_area_info a = area_info(heap, 0);
    return addr(p) >= addr(a.start) && addr(p) < addr(a.end);
}

TEST_F(MemTest, HelpersAllocateFromTheSelectionAndClearTheirFields) {
    mem_push_heap(k_heap_stage, 0, 0);
    vmk::u8* zeroed = nullptr;
    mem_alloc_into(zeroed, 64);
    std::memset(zeroed, 0xAB, 64);
    mem_free(zeroed);
    EXPECT_EQ(mem_alloc_zeroed_into(zeroed, 64), zeroed);
    counted* object = new counted;
    void* raw = ::operator new(32);
    mem_pop_heap();

    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(inside(zeroed, k_heap_stage));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(zeroed[i], 0) << i;
    }
    const mem_block_info before = block_of(zeroed);
    EXPECT_TRUE(before.in_use);

    // Each release clears its field; the second call finds nothing to do.
    counted::destroyed = 0;
    for (int round = 0; round < 2; ++round) {
        mem_free_and_clear(zeroed);
        mem_release_object(object);
        mem_delete_object(raw);
        EXPECT_EQ(zeroed, nullptr);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(counted::destroyed, 1);
    }
    EXPECT_EQ(g_asserts, 0);
}

TEST_F(MemTest, AnOffsetFieldNamesItsBlockRelativeToItself) {
    mem_heap_scope selection(k_heap_temp);
    struct record {
        vmk::s32 offset = 0;
    };
    auto* r = static_cast<record*>(mem_alloc(sizeof(record), "test", 1));
    ASSERT_NE(r, nullptr);
    r->offset = 0;
    mem_free_offset_and_clear(r->offset);  // 0 is none, even at a valid address
    EXPECT_TRUE(block_of(r).in_use);

    void* block = mem_alloc(48, "test", 2);
    ASSERT_NE(block, nullptr);
    r->offset = static_cast<vmk::s32>(reinterpret_cast<vmk::u8*>(block) -
                                      reinterpret_cast<vmk::u8*>(&r->offset));
    mem_free_offset_and_clear(r->offset);
    EXPECT_EQ(r->offset, 0);
    EXPECT_FALSE(block_of(block).in_use);
    mem_free_if_set(nullptr);
    mem_free_if_set(r);
    EXPECT_EQ(g_asserts, 0);
}

}  // namespace
