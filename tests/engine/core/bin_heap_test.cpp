#include "engine/core/bin_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/bytes.h"

namespace vmk {
namespace {

std::atomic<int> g_asserts{0};
void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

u64 addr(const void* p) { return reinterpret_cast<u64>(p); }
u8* byte_ptr(void* p) { return static_cast<u8*>(p); }

// The two tag letters of the header in front of `data`.
std::string tag_before(void* data) { return std::string(static_cast<char*>(data) - 16, 2); }

// Counts assertions instead of stopping, and destroys the heaps a test made.
class BinHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts = 0;
        previous_ = set_assert_handler(count_assert);
    }
    void TearDown() override {
        for (bin_heap* h : heaps_) {
            bin_heap_destroy(h);
        }
        set_assert_handler(previous_);
    }
    bin_heap* make(u64 size, u32 flags = 0, void* memory = nullptr) {
        bin_heap* h = bin_heap_create(size, flags, memory);
        if (h != nullptr) {
            heaps_.push_back(h);
        }
        return h;
    }
    void destroy(bin_heap* h) {
        heaps_.erase(std::remove(heaps_.begin(), heaps_.end(), h), heaps_.end());
        bin_heap_destroy(h);
    }

    // The blocks between the sentinels as (tag, span, data address).
    struct seen {
        u16 tag;
        u64 span;
        void* data;
    };
    static std::vector<seen> blocks(bin_heap* h) {
        std::vector<seen> out;
        for (bin_heap_block* b = bin_heap_walk_begin(h); b != nullptr;
             b = bin_heap_walk_next(h, b)) {
            out.push_back({bin_heap_block_tag(b), bin_heap_block_span(b), bin_heap_block_data(b)});
        }
        bin_heap_walk_end(h);
        return out;
    }

private:
    assert_handler previous_ = nullptr;
    std::vector<bin_heap*> heaps_;
};

TEST(BinHeapSizeClass, BoundariesArePinned) {
    struct row {
        u64 size;
        u32 bin;
    };
    const row rows[] = {
        {0, 0},         {1, 0},
        {16, 0},        {17, 1},
        {1008, 62},     {1024, 63},
        {1025, 64},     {1040, 64},
        {1088, 64},     {1089, 65},
        {3008, 94},     {3072, 95},
        {3073, 96},     {3088, 96},
        {7168, 111},    {7169, 112},
        {15360, 119},   {15361, 120},
        {31744, 123},   {31745, 124},
        {64512, 125},   {64513, 126},
        {130048, 126},  {130049, 127},
        {130064, 127},  {u64{1} << 32, 127},
        {~u64{0}, 127},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bin_heap_size_class(r.size), r.bin) << "size " << r.size;
    }
}

TEST(BinHeapSizeClass, EveryBinIsReachedInOrder) {
    // Classes never fall as sizes grow, never skip a bin, and the octave bins
    // hold 64, 256, 1,024, 4,096 and 16,384 bytes each.
    u32 previous = bin_heap_size_class(16);
    std::map<u32, u64> widths;
    for (u64 c = 16; c <= 140000; c += 16) {
        const u32 bin = bin_heap_size_class(c);
        ASSERT_TRUE(bin == previous || bin == previous + 1) << "size " << c;
        widths[bin] += 16;
        previous = bin;
    }
    EXPECT_EQ(previous, 127u);
    EXPECT_EQ(widths.size(), 128u);
    EXPECT_EQ(widths[0], 16u);
    EXPECT_EQ(widths[64], 64u);
    EXPECT_EQ(widths[96], 256u);
    EXPECT_EQ(widths[112], 1024u);
    EXPECT_EQ(widths[120], 4096u);
    EXPECT_EQ(widths[124], 16384u);
    EXPECT_EQ(widths[126], 130048u - 64512u);
}

TEST_F(BinHeapTest, CreateChecksSizeAndMemory) {
    alignas(16) static u8 memory[512];
    struct row {
        u64 size;
        void* memory;
        bool accepted;
    };
    const row rows[] = {
        {144, memory, false},
        {145, memory, false},  // not a multiple of 16
        {160, memory, true},
        {168, memory, false},      // not a multiple of 16
        {160, memory + 8, false},  // misaligned memory
        {(u64{1} << 33) + 16, nullptr, false},
        {u64{1} << 33, nullptr, true},  // 8 GiB of address space, backed lazily
    };
    for (const row& r : rows) {
        bin_heap* h = bin_heap_create(r.size, 0, r.memory);
        EXPECT_EQ(h != nullptr, r.accepted) << "size " << r.size;
        if (h != nullptr) {
            EXPECT_EQ(bin_heap_check(h), k_ok);
            bin_heap_destroy(h);
        }
    }
}

TEST_F(BinHeapTest, SmallestHeapOffersOneBlockOf112) {
    alignas(16) static u8 memory[160];
    bin_heap* h = make(160, 0, memory);
    ASSERT_NE(h, nullptr);
    const auto all = blocks(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].tag, k_bin_tag_free);
    EXPECT_EQ(all[0].span - 16, 112u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory), 2), "SR");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory) + 144, 2), "SR");

    EXPECT_EQ(bin_heap_alloc(h, 113, 0), nullptr);
    void* p = bin_heap_alloc(h, 112, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, memory + 32);
    EXPECT_EQ(bin_heap_alloc(h, 0, 0), nullptr);
    bin_heap_free(p);
    EXPECT_EQ(bin_heap_check(h), k_ok);
    EXPECT_EQ(g_asserts, 0);
}

TEST_F(BinHeapTest, ZeroBytesTakeSixteen) {
    bin_heap* h = make(4096);
    ASSERT_NE(h, nullptr);
    void* p = bin_heap_alloc(h, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bin_heap_size(p), 16u);
    EXPECT_EQ(tag_before(p), "US");
    EXPECT_EQ(bin_heap_used_units(h), 2u);
    EXPECT_EQ(bin_heap_used_blocks(h), 1u);
}

TEST_F(BinHeapTest, HugeRequestsAreRefusedNotTruncated) {
    bin_heap* big = make(u64{1} << 33);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(bin_heap_alloc(big, u64{1} << 32, 0), nullptr);
    EXPECT_EQ(bin_heap_alloc(big, (u64{1} << 32) + 16, 0), nullptr);
    EXPECT_EQ(bin_heap_alloc(big, ~u64{0}, 0), nullptr);
    void* p = bin_heap_alloc(big, 64, 0);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 64);
    EXPECT_EQ(bin_heap_realloc(big, p, (u64{1} << 32) + 32, 0), nullptr);
    EXPECT_EQ(bin_heap_size(p), 64u);
    EXPECT_EQ(byte_ptr(p)[63], 0x5A);
    // Just under 4 GiB is served: only its header pages are ever touched.
    void* q = bin_heap_alloc(big, (u64{1} << 32) - 16, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(bin_heap_size(q), (u64{1} << 32) - 16);
    EXPECT_EQ(bin_heap_check(big), k_ok);

    // At least the memory size is refused too.
    bin_heap* small = make(4096);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(bin_heap_alloc(small, 4096, 0), nullptr);
    EXPECT_EQ(bin_heap_alloc(small, 4097, 0), nullptr);
    EXPECT_NE(bin_heap_alloc(small, 4096 - 48, 0), nullptr);
}

TEST_F(BinHeapTest, RequestTriesBlocksOfItsBinInOrder) {
    bin_heap* h = make(1 << 20);
    ASSERT_NE(h, nullptr);
    // Two holes in bin 64: 1,040 bytes (lower) and 1,088 bytes.
    void* a = bin_heap_alloc(h, 1040, 0);
    void* g1 = bin_heap_alloc(h, 16, 0);
    void* b = bin_heap_alloc(h, 1088, 0);
    void* g2 = bin_heap_alloc(h, 16, 0);
    ASSERT_TRUE(a && g1 && b && g2);
    bin_heap_free(a);
    bin_heap_free(b);
    // 1,088 bytes do not fit the first hole of the bin; the second is taken.
    EXPECT_EQ(bin_heap_alloc(h, 1088, 0), b);
    EXPECT_EQ(bin_heap_alloc(h, 1040, 0), a);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, FreeMergesBothNeighbours) {
    bin_heap* h = make(1 << 16);
    ASSERT_NE(h, nullptr);
    void* a = bin_heap_alloc(h, 100, 0);
    void* b = bin_heap_alloc(h, 200, 0);
    void* c = bin_heap_alloc(h, 300, 0);
    void* guard = bin_heap_alloc(h, 16, 0);
    ASSERT_TRUE(a && b && c && guard);
    bin_heap_free(a);
    bin_heap_free(c);
    EXPECT_EQ(blocks(h).size(), 5u);
    bin_heap_free(b);
    EXPECT_EQ(tag_before(a), "FR");
    EXPECT_EQ(tag_before(b), "VO");
    EXPECT_EQ(tag_before(c), "VO");
    const auto all = blocks(h);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].data, a);
    EXPECT_EQ(all[0].span, 128u + 224u + 320u);
    EXPECT_EQ(bin_heap_block_bin(bin_heap_walk_begin(h)),
              static_cast<int>(bin_heap_size_class(128 + 224 + 320 - 16)));
    bin_heap_walk_end(h);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, AlignedLowPlacementLeavesTheGapFree) {
    bin_heap* h = make(1 << 16);  // page-aligned memory
    ASSERT_NE(h, nullptr);
    void* p = bin_heap_alloc(h, 100, 256);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 256, 0u);
    EXPECT_EQ(byte_ptr(p), byte_ptr(bin_heap_memory_start(h)) + 256);
    const auto all = blocks(h);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].tag, k_bin_tag_free);
    EXPECT_EQ(all[0].span, 256u - 32u);
    EXPECT_EQ(bin_heap_block_bin(bin_heap_walk_begin(h)),
              static_cast<int>(bin_heap_size_class(224 - 16)));
    bin_heap_walk_end(h);
    EXPECT_EQ(all[1].tag, k_bin_tag_used);
    EXPECT_EQ(all[2].tag, k_bin_tag_free);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, HighPlacementAndOddAlignments) {
    bin_heap* h = make(1 << 16);
    ASSERT_NE(h, nullptr);
    u8* high_sentinel = byte_ptr(bin_heap_memory_start(h)) + (1 << 16) - 16;
    void* top = bin_heap_alloc(h, 100, k_bin_high);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(byte_ptr(top) + 112, high_sentinel);
    void* aligned_top = bin_heap_alloc(h, 100, k_bin_high | 4096);
    ASSERT_NE(aligned_top, nullptr);
    EXPECT_EQ(addr(aligned_top) % 4096, 0u);
    EXPECT_LT(addr(aligned_top), addr(top));
    // Alignments that are no multiple of 16 still give 16-byte aligned headers.
    for (u32 a : {24u, 40u, 100u, 1000u}) {
        void* p = bin_heap_alloc(h, 50, a);
        ASSERT_NE(p, nullptr) << a;
        EXPECT_EQ(addr(p) % a, 0u) << a;
        EXPECT_EQ(addr(p) % 16, 0u) << a;
        void* q = bin_heap_alloc(h, 50, a | k_bin_high);
        ASSERT_NE(q, nullptr) << a;
        EXPECT_EQ(addr(q) % a, 0u) << a;
        EXPECT_EQ(addr(q) % 16, 0u) << a;
    }
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, ReallocResizesInPlaceWhenItCan) {
    bin_heap* h = make(1 << 16);
    ASSERT_NE(h, nullptr);
    void* a = bin_heap_alloc(h, 512, 0);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x11, 512);
    const u32 units = bin_heap_used_units(h);

    // Smaller: same address, the top joins the free block above.
    EXPECT_EQ(bin_heap_realloc(h, a, 100, 0), a);
    EXPECT_EQ(bin_heap_size(a), 112u);
    EXPECT_EQ(bin_heap_used_units(h), units - (512 - 112) / 16);
    EXPECT_EQ(blocks(h).size(), 2u);
    // Larger into the free block above: same address, contents kept.
    EXPECT_EQ(bin_heap_realloc(h, a, 2000, 0), a);
    EXPECT_EQ(bin_heap_size(a), 2000u);
    EXPECT_EQ(byte_ptr(a)[111], 0x11);
    EXPECT_EQ(bin_heap_check(h), k_ok);

    // Blocked above: the block moves and keeps its contents.
    void* guard = bin_heap_alloc(h, 16, 0);
    ASSERT_NE(guard, nullptr);
    std::memset(a, 0x22, 2000);
    void* moved = bin_heap_realloc(h, a, 3000, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(byte_ptr(moved)[0], 0x22);
    EXPECT_EQ(byte_ptr(moved)[1999], 0x22);
    EXPECT_EQ(tag_before(a), "FR");
    // Nothing fits: null, and the block stays valid.
    EXPECT_EQ(bin_heap_realloc(h, moved, 64000, 0), nullptr);
    EXPECT_EQ(bin_heap_size(moved), 3008u);
    // A new alignment the address does not meet moves the block.
    void* realigned = bin_heap_realloc(h, moved, 100, 8192);
    ASSERT_NE(realigned, nullptr);
    EXPECT_EQ(addr(realigned) % 8192, 0u);
    EXPECT_EQ(byte_ptr(realigned)[99], 0x22);
    // Null allocates.
    EXPECT_NE(bin_heap_realloc(h, nullptr, 64, 0), nullptr);
    EXPECT_EQ(bin_heap_check(h), k_ok);
    EXPECT_EQ(g_asserts, 0);
}

TEST_F(BinHeapTest, SpanSixteenFreeBlockWaitsUntilANeighbourIsFreed) {
    bin_heap* h = make(1 << 16);
    ASSERT_NE(h, nullptr);
    void* a = bin_heap_alloc(h, 32, 0);
    void* guard = bin_heap_alloc(h, 16, 0);
    ASSERT_TRUE(a && guard);
    ASSERT_EQ(bin_heap_realloc(h, a, 16, 0), a);  // cuts off 16 bytes
    auto all = blocks(h);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].tag, k_bin_tag_free);
    EXPECT_EQ(all[1].span, 16u);
    bin_heap_block* small = bin_heap_walk_next(h, bin_heap_walk_begin(h));
    EXPECT_EQ(bin_heap_block_bin(small), -1);
    bin_heap_walk_end(h);
    EXPECT_EQ(bin_heap_check(h), k_ok);

    bin_heap_free(a);
    all = blocks(h);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].tag, k_bin_tag_free);
    EXPECT_EQ(all[0].span, 48u);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, ForeignPointersAreRefusedAndLeaveTheHeapIntact) {
    bin_heap* h = make(1 << 16, k_bin_heap_locked);
    ASSERT_NE(h, nullptr);
    void* a = bin_heap_alloc(h, 64, 0);
    void* b = bin_heap_alloc(h, 64, 0);
    ASSERT_TRUE(a && b);
    std::memset(b, 0, 64);
    bin_heap_free(a);
    void* from_malloc = std::malloc(64);
    int on_stack = 0;
    bin_heap* other = make(4096);
    void* of_other = bin_heap_alloc(other, 32, 0);
    destroy(other);  // its memory is gone: of_other is stale

    bin_heap_stats_record before{};
    ASSERT_EQ(bin_heap_stats(h, &before), k_ok);
    void* const cases[] = {
        a,                                                    // freed already
        byte_ptr(b) + 16,                                     // inside a block
        byte_ptr(b) + 8,                                      // misaligned
        bin_heap_memory_start(h),                             // the low sentinel
        byte_ptr(bin_heap_memory_start(h)) + (1 << 16) - 16,  // the high sentinel
        from_malloc,
        &on_stack,
        of_other,
    };
    int expected = 0;
    for (void* p : cases) {
        bin_heap_free(p);
        EXPECT_EQ(g_asserts, ++expected);
        EXPECT_EQ(bin_heap_size(p), 0u);
        EXPECT_EQ(bin_heap_check(h), k_ok);
    }
    for (void* p : std::initializer_list<void*>{a, byte_ptr(b) + 16, from_malloc}) {
        EXPECT_EQ(bin_heap_realloc(h, p, 10, 0), nullptr);
        EXPECT_EQ(bin_heap_move(h, p, 0), p);
    }
    bin_heap_stats_record after{};
    ASSERT_EQ(bin_heap_stats(h, &after), k_ok);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(bin_heap_used_blocks(h), 1u);
    std::free(from_malloc);
}

TEST_F(BinHeapTest, CallerMemoryAndNestedHeaps) {
    bin_heap* outer = make(1 << 20);
    ASSERT_NE(outer, nullptr);
    void* area = bin_heap_alloc(outer, 8192, 0);
    ASSERT_NE(area, nullptr);
    bin_heap* inner = make(8192, 0, area);
    ASSERT_NE(inner, nullptr);
    void* p = bin_heap_alloc(inner, 100, 0);
    void* q = bin_heap_alloc(outer, 100, 0);
    ASSERT_TRUE(p && q);
    // Each pointer goes back to the heap that holds it.
    bin_heap_free(p);
    bin_heap_free(q);
    EXPECT_EQ(bin_heap_used_blocks(inner), 0u);
    EXPECT_EQ(bin_heap_used_blocks(outer), 1u);
    destroy(inner);  // leaves the caller's memory alone
    EXPECT_EQ(tag_before(area), "US");
    bin_heap_free(area);
    EXPECT_EQ(bin_heap_used_blocks(outer), 0u);
    EXPECT_EQ(bin_heap_check(outer), k_ok);
    EXPECT_EQ(g_asserts, 0);
}

TEST_F(BinHeapTest, MoveSlidesIntoTheNeighbouringFreeBlock) {
    bin_heap* h = make(1 << 16);
    ASSERT_NE(h, nullptr);
    void* a = bin_heap_alloc(h, 1000, 0);
    void* b = bin_heap_alloc(h, 200, 0);
    void* c = bin_heap_alloc(h, 300, 0);
    void* guard = bin_heap_alloc(h, 16, 0);
    ASSERT_TRUE(a && b && c && guard);
    for (int i = 0; i < 208; ++i) {
        byte_ptr(b)[i] = static_cast<u8>(i);
    }
    // Nothing free on either side yet.
    EXPECT_EQ(bin_heap_move(h, b, 0), b);
    EXPECT_EQ(bin_heap_move(h, b, k_bin_high), b);

    // Down into the freed block below: to its lowest position.
    bin_heap_free(a);
    void* down = bin_heap_move(h, b, 0);
    EXPECT_EQ(down, a);
    EXPECT_EQ(bin_heap_size(down), 208u);
    EXPECT_EQ(byte_ptr(down)[207], 207);
    EXPECT_EQ(bin_heap_check(h), k_ok);
    // The space left above is one free block below c.
    auto all = blocks(h);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1].tag, k_bin_tag_free);
    EXPECT_EQ(all[1].span, 1008u + 16u);
    EXPECT_EQ(all[2].data, c);

    // Up into the free block above, aligned to 256: the highest such position.
    void* up = bin_heap_move(h, down, k_bin_high | 256);
    ASSERT_NE(up, down);
    EXPECT_EQ(addr(up) % 256, 0u);
    EXPECT_LE(byte_ptr(up) + 208, byte_ptr(c) - 16);
    EXPECT_GT(byte_ptr(up) + 256 + 208, byte_ptr(c) - 16);
    EXPECT_EQ(byte_ptr(up)[0], 0);
    EXPECT_EQ(byte_ptr(up)[207], 207);
    EXPECT_EQ(bin_heap_check(h), k_ok);
    EXPECT_EQ(bin_heap_used_blocks(h), 3u);

    // No higher aligned position left: stays.
    EXPECT_EQ(bin_heap_move(h, up, k_bin_high | 256), up);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, SortOrdersTheLargeBinOfAnUnorderedHeap) {
    bin_heap* h = make(4 << 20, k_bin_heap_unordered);
    ASSERT_NE(h, nullptr);
    constexpr u64 k_big = 200000;
    void* a = bin_heap_alloc(h, k_big, 0);
    void* g1 = bin_heap_alloc(h, 16, 0);
    void* b = bin_heap_alloc(h, k_big, 0);
    void* g2 = bin_heap_alloc(h, 16, 0);
    void* c = bin_heap_alloc(h, k_big, 0);
    void* g3 = bin_heap_alloc(h, 16, 0);
    ASSERT_TRUE(a && g1 && b && g2 && c && g3);
    bin_heap_free(b);
    bin_heap_free(a);
    bin_heap_free(c);  // bin 127 now: c, a, b, the rest of the heap
    EXPECT_EQ(bin_heap_check(h), k_ok);
    EXPECT_TRUE(bin_heap_sort(h));
    EXPECT_EQ(bin_heap_check(h), k_ok);
    EXPECT_EQ(bin_heap_alloc(h, k_big, 0), a);
    EXPECT_EQ(bin_heap_alloc(h, k_big, 0), b);
    EXPECT_EQ(bin_heap_alloc(h, k_big, 0), c);

    bin_heap* ordered = make(1 << 20);
    ASSERT_NE(ordered, nullptr);
    EXPECT_FALSE(bin_heap_sort(ordered));
    bin_heap* empty = make(4096, k_bin_heap_unordered);  // its one block is small
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(bin_heap_sort(empty));
}

TEST_F(BinHeapTest, StatsAndCheckCatchCorruption) {
    bin_heap* h = make(1 << 16);
    ASSERT_NE(h, nullptr);
    void* a = bin_heap_alloc(h, 100, 0);
    void* b = bin_heap_alloc(h, 1000, 0);
    void* c = bin_heap_alloc(h, 50, 0);
    ASSERT_TRUE(a && b && c);
    bin_heap_free(b);
    bin_heap_stats_record s{};
    ASSERT_EQ(bin_heap_stats(h, &s), k_ok);
    EXPECT_EQ(s.blocks, 4u);
    EXPECT_EQ(s.used_blocks, 2u);
    EXPECT_EQ(s.free_blocks, 2u);
    EXPECT_EQ(s.used_bytes, 128u + 80u);
    EXPECT_EQ(s.free_bytes + s.used_bytes, (1u << 16) - 32u);
    EXPECT_EQ(s.largest_used, 128u);
    EXPECT_EQ(s.largest_free, (1u << 16) - 32u - 128u - 1024u - 80u);
    EXPECT_EQ(s.memory_start, bin_heap_memory_start(h));

    // A wrong tag: stats fail with a zeroed record, check fails.
    u8* header = byte_ptr(c) - 16;
    const u8 saved = header[0];
    header[0] = 'X';
    EXPECT_EQ(bin_heap_stats(h, &s), k_fail);
    EXPECT_EQ(s.blocks, 0u);
    EXPECT_EQ(s.memory_start, nullptr);
    EXPECT_EQ(bin_heap_check(h), k_fail);
    header[0] = saved;
    EXPECT_EQ(bin_heap_check(h), k_ok);

    // A broken link, a wrong bin, a lost in-use count.
    const s32 link = load_unaligned<s32>(header + 8);
    store_unaligned(header + 8, link - 1);
    EXPECT_EQ(bin_heap_check(h), k_fail);
    store_unaligned(header + 8, link);
    u8* free_header = byte_ptr(b) - 16;
    const s16 bin = load_unaligned<s16>(free_header + 22);
    store_unaligned(free_header + 22, static_cast<s16>(bin + 1));
    EXPECT_EQ(bin_heap_check(h), k_fail);
    store_unaligned(free_header + 22, bin);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

TEST_F(BinHeapTest, WalkOfALockedHeapHoldsItsLock) {
    bin_heap* h = make(1 << 16, k_bin_heap_locked);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(bin_heap_walk_begin(h), nullptr);
    std::atomic<bool> done{false};
    std::thread other([&] {
        void* p = bin_heap_alloc(h, 64, 0);
        bin_heap_free(p);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    bin_heap_walk_end(h);
    other.join();
    EXPECT_TRUE(done.load());
}

// A randomized run of alloc, realloc, move and free against a model of the
// live blocks: after every step the heap's own check passes, and at intervals
// a walk must show exactly the model's blocks, each holding its fill pattern.
class BinHeapRandomRun : public BinHeapTest, public ::testing::WithParamInterface<u32> {
protected:
    struct live {
        u64 size;
        u64 align;
        u8 fill;
    };

    static bool pattern_intact(void* p, const live& l) {
        const u8* b = byte_ptr(p);
        return l.size == 0 ||
               (b[0] == l.fill && b[l.size - 1] == l.fill && b[l.size / 2] == l.fill);
    }

    static void fill(void* p, live& l, u8 value) {
        l.fill = value;
        std::memset(p, value, static_cast<std::size_t>(l.size));
    }

    void verify(bin_heap* h, const std::map<void*, live>& model) {
        u64 used = 0;
        u64 total = 0;
        bool previous_free = false;
        for (const seen& s : blocks(h)) {
            total += s.span;
            ASSERT_TRUE(s.tag == k_bin_tag_free || s.tag == k_bin_tag_used);
            ASSERT_FALSE(previous_free && s.tag == k_bin_tag_free) << "free blocks touch";
            previous_free = s.tag == k_bin_tag_free;
            if (s.tag == k_bin_tag_used) {
                ++used;
                const auto it = model.find(s.data);
                ASSERT_NE(it, model.end()) << "a block the model does not know";
                ASSERT_GE(s.span - 16, it->second.size);
                ASSERT_EQ(addr(s.data) % it->second.align, 0u);
                ASSERT_TRUE(pattern_intact(s.data, it->second));
            }
        }
        ASSERT_EQ(used, model.size());
        ASSERT_EQ(total, bin_heap_memory_size(h) - 32);
    }
};

TEST_P(BinHeapRandomRun, StaysConsistent) {
    const u32 flags = GetParam();
    constexpr u64 k_size = 1 << 20;
    bin_heap* h = make(k_size, flags);
    ASSERT_NE(h, nullptr);
    std::mt19937 rng(12345 + flags);
    std::map<void*, live> model;
    auto pick_size = [&] {
        const u32 r = rng() % 100;
        if (r < 60) return u64{rng() % 256};
        if (r < 90) return u64{rng() % 4096};
        if (r < 98) return u64{rng() % 40000};
        return u64{130000 + rng() % 100000};
    };
    auto pick_flags = [&](u64& align) {
        static const u32 aligns[] = {0, 0, 0, 0, 16, 32, 64, 256, 4096, 24, 48, 1000};
        const u32 a = aligns[rng() % std::size(aligns)];
        align = a <= 16 ? 16 : a;
        return a | ((rng() & 1) != 0 ? k_bin_high : 0);
    };
    auto pick_live = [&]() {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        return it;
    };
    u8 next_fill = 1;

    for (int step = 0; step < 20000; ++step) {
        const u32 op = rng() % 100;
        if (op < 45 || model.empty()) {
            live l{pick_size(), 16, 0};
            const u32 f = pick_flags(l.align);
            void* p = bin_heap_alloc(h, l.size, f);
            if (p != nullptr) {
                ASSERT_EQ(model.count(p), 0u);
                fill(p, l, next_fill++);
                model[p] = l;
            }
        } else if (op < 80) {
            auto it = pick_live();
            ASSERT_TRUE(pattern_intact(it->first, it->second));
            bin_heap_free(it->first);
            model.erase(it);
        } else if (op < 95) {
            auto it = pick_live();
            live l = it->second;
            const u64 new_size = pick_size();
            const u32 f = pick_flags(l.align);
            void* p = bin_heap_realloc(h, it->first, new_size, f);
            if (p != nullptr) {
                live kept = it->second;
                kept.size = std::min(kept.size, new_size);
                ASSERT_TRUE(pattern_intact(p, kept));
                model.erase(it);
                l.size = new_size;
                fill(p, l, next_fill++);
                model[p] = l;
            } else {
                ASSERT_TRUE(pattern_intact(it->first, it->second));
            }
        } else if (op < 99) {
            auto it = pick_live();
            live l = it->second;
            const u32 f =
                static_cast<u32>(l.align == 16 ? 0 : l.align) | ((rng() & 1) != 0 ? k_bin_high : 0);
            void* p = bin_heap_move(h, it->first, f);
            ASSERT_TRUE(pattern_intact(p, l));
            model.erase(it);
            model[p] = l;
        } else {
            bin_heap_sort(h);
        }
        ASSERT_EQ(bin_heap_check(h), k_ok) << "step " << step;
        if (step % 500 == 0) {
            verify(h, model);
        }
    }
    verify(h, model);
    for (const auto& [p, l] : model) {
        bin_heap_free(p);
    }
    EXPECT_EQ(bin_heap_used_blocks(h), 0u);
    EXPECT_EQ(bin_heap_used_units(h), 0u);
    const auto all = blocks(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].span, k_size - 32);
    EXPECT_EQ(g_asserts, 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, BinHeapRandomRun,
                         ::testing::Values(0u, k_bin_heap_unordered,
                                           k_bin_heap_locked | k_bin_heap_unordered));

TEST_F(BinHeapTest, LockedHeapServesSeveralThreads) {
    bin_heap* h = make(4 << 20, k_bin_heap_locked | k_bin_heap_unordered);
    ASSERT_NE(h, nullptr);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            std::vector<std::pair<u8*, u32>> mine;
            for (int i = 0; i < 5000; ++i) {
                if (mine.size() < 64 && (rng() & 1) != 0) {
                    const u32 size = 1 + rng() % 2000;
                    auto* p = static_cast<u8*>(bin_heap_alloc(h, size, 0));
                    if (p != nullptr) {
                        std::memset(p, t + 1, size);
                        mine.emplace_back(p, size);
                    }
                } else if (!mine.empty()) {
                    const std::size_t k = rng() % mine.size();
                    auto [p, size] = mine[k];
                    if (p[0] != t + 1 || p[size - 1] != t + 1) {
                        ++bad;
                    }
                    if ((rng() & 3) == 0) {
                        p = static_cast<u8*>(bin_heap_realloc(h, p, size * 2, 0));
                        if (p != nullptr) {
                            std::memset(p, t + 1, size * 2);
                            mine[k] = {p, size * 2};
                        }
                    } else {
                        bin_heap_free(p);
                        mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                }
            }
            for (auto [p, size] : mine) {
                bin_heap_free(p);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(bin_heap_used_blocks(h), 0u);
    EXPECT_EQ(bin_heap_check(h), k_ok);
}

}  // namespace
}  // namespace vmk
