// The memory manager on one thread: start-up layout, block arithmetic,
// selections, sub-areas, alignment, the log and bad input.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/page.h"
#include "platform/vmem/vmem.h"
#include "src/memory/heap_allocator.h"
#include "tests/src/memory/mem_fixture.h"

namespace memtest {
namespace {

constexpr vmk::u32 k_sizes[k_mem_heap_count] = {
    768,      8396800,  100663296, 100663296, 983040,    16777216, 94371840,  9306112,   58720256,
    20512768, 12582912, 16777216,  8388608,   142606336, 37748736, 134217728, 268435456,
};

void restart() {
    mem_teardown();
    ASSERT_EQ(mem_startup(), vmk::k_ok);
}

TEST_F(MemTest, StartupCarvesEveryHeapInIdOrder) {
    EXPECT_EQ(mem_heap_sizes_without_debug() + mem_debug_heap_size(), 1031152384u);
    EXPECT_EQ(mem_debug_heap_size(), 134217728u);

    const std::uintptr_t base = addr(area_info(0, 0).start);
    std::uintptr_t expected = base;
    for (int heap = 0; heap < k_mem_heap_count; ++heap) {
        SCOPED_TRACE(heap);
        const mem_area_info a = area_info(heap, 0);
        const std::uintptr_t g = (heap == k_heap_physics || heap == k_heap_resource) ? 64 : 128;
        EXPECT_EQ(addr(a.start), expected);
        EXPECT_EQ(addr(a.end), expected + k_sizes[heap]);
        EXPECT_EQ(a.alignment, g);
        EXPECT_EQ(a.mask, ~vmk::u64{g - 1});
        EXPECT_EQ(a.extra, 4u);
        EXPECT_EQ(a.backing, a.start);
        EXPECT_EQ(mem_get_area_align(heap, 0), g);

        // One free block from the start up to the sentinel, which was carved
        // from the top of the first free block and ends where that block ended.
        EXPECT_EQ(a.lowest_free, a.start);
        EXPECT_EQ(a.highest_free, a.start);
        EXPECT_EQ(mem_check_area(heap, 0), 1);
        const mem_block_info sentinel = block_of(a.sentinel);
        EXPECT_TRUE(sentinel.in_use);
        EXPECT_EQ(sentinel.size, 1 + 4 + (g - 56) + g);  // need + gap at the start + alignment
        EXPECT_EQ(addr(sentinel.header) + 56 + sentinel.size,
                  addr(a.start) + 56 + k_sizes[heap] - g);
        const mem_block_info first = block_at(a.start);
        EXPECT_FALSE(first.in_use);
        EXPECT_EQ(first.next, sentinel.header);
        EXPECT_EQ(first.size + 56 + sentinel.size, k_sizes[heap] - g);
        expected += k_sizes[heap] + 512;
    }
    // 1,536 bytes of the start-up range stay free after the last heap.
    EXPECT_EQ(expected + 1536, base + 1031162624u);
    for (int area = 1; area < k_mem_area_count; ++area) {
        EXPECT_EQ(area_info(k_heap_temp, area).start, nullptr);
        EXPECT_EQ(mem_get_area_align(k_heap_temp, area), 32u);
    }
}

// A free block F of known size sits between two blocks in use; a request is
// sized so that F is `delta` bytes larger than gap + need.
enum class outcome { whole, skipped, split };
struct fit_case {
    bool top_down;
    vmk::u32 delta;
    outcome expect;
};
constexpr std::uintptr_t k_fit_align = 64;
constexpr fit_case k_fit_cases[] = {
    {false, 0, outcome::whole},
    {false, 1, outcome::skipped},
    {false, 56, outcome::skipped},
    {false, 57, outcome::split},
    {true, 0, outcome::whole},
    {true, 1, outcome::skipped},
    {true, 56 + k_fit_align, outcome::skipped},
    {true, 57 + k_fit_align, outcome::split},
};

TEST_F(MemTest, FreeBlockIsTakenWholeSkippedOrSplit) {
    for (const fit_case& c : k_fit_cases) {
        SCOPED_TRACE(::testing::Message() << "top_down " << c.top_down << " delta " << c.delta);
        restart();
        auto* alloc = c.top_down ? &mem_alloc_high_aligned : &mem_alloc_aligned;
        const void* fh = nullptr;
        mem_block_info before{};
        mem_block_info after{};
        std::uintptr_t gap = 0;
        std::size_t request = 0;
        void* result = nullptr;
        const void* lowest = nullptr;
        {
            selection s(k_heap_temp, 0, 0);
            void* f = alloc(1000, k_fit_align, "fit", 1);
            ASSERT_NE(alloc(16, k_fit_align, "fit", 2), nullptr);  // F's neighbour stays in use
            fh = mem_header_of(f);
            mem_free(f);
            before = block_at(fh);
            gap = gap_at(fh, k_fit_align);
            request = before.size - gap - c.delta - 4;
            result = alloc(request, k_fit_align, "fit", 3);
            after = block_at(fh);
            lowest = area_info(k_heap_temp, 0).lowest_free;
        }
        ASSERT_FALSE(before.in_use);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(mem_check_area(k_heap_temp, 0), c.expect == outcome::whole ? 1 : 2);
        const std::uintptr_t f_end = addr(fh) + 56 + before.size;
        switch (c.expect) {
            case outcome::whole:
                EXPECT_EQ(addr(result), addr(fh) + 56 + gap);
                EXPECT_TRUE(after.in_use);
                EXPECT_EQ(after.size, before.size);
                EXPECT_EQ(after.gap, gap);
                break;
            case outcome::skipped:
                EXPECT_TRUE(addr(result) < addr(fh) || addr(result) >= f_end);
                EXPECT_FALSE(after.in_use);
                EXPECT_EQ(after.size, before.size);
                break;
            case outcome::split:
                if (!c.top_down) {
                    // F keeps its header; the rest becomes a free block after it.
                    EXPECT_EQ(addr(result), addr(fh) + 56 + gap);
                    EXPECT_TRUE(after.in_use);
                    EXPECT_EQ(after.size, gap + request + 4);
                    const mem_block_info rest = block_at(after.next);
                    EXPECT_EQ(addr(rest.header), addr(fh) + 56 + after.size);
                    EXPECT_FALSE(rest.in_use);
                    EXPECT_EQ(rest.size, c.delta - 56);
                    EXPECT_EQ(lowest, rest.header);
                } else {
                    // Carved from F's top: F stays free and the new block ends
                    // where F ended.
                    EXPECT_FALSE(after.in_use);
                    EXPECT_EQ(after.size, c.delta - k_fit_align - 56);
                    const mem_block_info carved = block_at(after.next);
                    EXPECT_EQ(addr(carved.header), addr(fh) + 56 + after.size);
                    EXPECT_TRUE(carved.in_use);
                    EXPECT_EQ(carved.size, request + 4 + gap + k_fit_align);
                    EXPECT_EQ(addr(carved.header) + 56 + carved.size, f_end);
                    EXPECT_EQ(carved.gap, gap_at(carved.header, k_fit_align));
                    EXPECT_EQ(addr(result), addr(carved.header) + 56 + carved.gap);
                }
                break;
        }
    }
}

TEST_F(MemTest, FreedNeighboursMergeIntoOneBlock) {
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
        restart();
        void* p[3] = {};
        vmk::u32 sizes[3] = {};
        void* d = nullptr;
        {
            selection s(k_heap_temp, 0, 0);
            p[0] = mem_alloc(100, "merge", 1);
            p[1] = mem_alloc(200, "merge", 2);
            p[2] = mem_alloc(300, "merge", 3);
            d = mem_alloc(16, "merge", 4);
        }
        for (int i = 0; i < 3; ++i) {
            sizes[i] = block_of(p[i]).size;
        }
        const void* h0 = mem_header_of(p[0]);
        const void* hd = mem_header_of(d);
        for (int i : order) {
            mem_free(p[i]);
            EXPECT_GE(mem_check_area(k_heap_temp, 0), 2);
        }
        const mem_block_info merged = block_at(h0);
        EXPECT_FALSE(merged.in_use);
        EXPECT_EQ(merged.size, sizes[0] + sizes[1] + sizes[2] + 112);
        EXPECT_EQ(merged.next, hd);
        EXPECT_EQ(block_at(hd).prev, h0);
        EXPECT_EQ(area_info(k_heap_temp, 0).lowest_free, h0);
        EXPECT_EQ(mem_check_area(k_heap_temp, 0), 2);
    }
}

TEST_F(MemTest, DoubleAndForeignFreesAreIgnored) {
    void* p = nullptr;
    void* q = nullptr;
    void* r = nullptr;
    {
        selection s(k_heap_temp, 0, 0);
        p = mem_alloc(100, "free", 1);
        q = mem_alloc(100, "free", 2);
        r = mem_alloc(100, "free", 3);
    }
    std::memset(r, 0, 100);
    mem_free(p);
    mem_free(q);  // absorbed into p's free block
    const mem_block_info merged = block_of(p);
    const mem_area_info area = area_info(k_heap_temp, 0);

    int local = 0;
    void* crt = std::malloc(64);
    const std::uintptr_t slack = addr(area_info(k_heap_temp, 0).end) + 100;
    void* const foreign[] = {
        p,                               // second free
        q,                               // freed and absorbed
        nullptr,                         //
        &local,                          // outside every heap
        crt,                             //
        reinterpret_cast<void*>(slack),  // in the range, between two heaps
        static_cast<char*>(r) + 64,      // inside a block
    };
    for (void* f : foreign) {
        mem_free(f);
    }
    std::free(crt);
    const mem_block_info again = block_of(p);
    EXPECT_EQ(again.size, merged.size);
    EXPECT_FALSE(again.in_use);
    EXPECT_TRUE(block_of(r).in_use);
    EXPECT_EQ(area_info(k_heap_temp, 0).lowest_free, area.lowest_free);
    EXPECT_EQ(area_info(k_heap_temp, 0).highest_free, area.highest_free);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 2);
    EXPECT_EQ(g_asserts.load(), 0);
}

TEST_F(MemTest, HeapZeroPushKeepsTheSelectionAndTakesNewFlags) {
    void* low = nullptr;
    void* high = nullptr;
    void* again = nullptr;
    void* nothing = nullptr;
    int inner = -1;
    int outer = -1;
    {
        selection s(k_heap_temp, 0, 0);
        low = mem_alloc(64, "flags", 1);
        {
            selection t(0, 3, 1);  // the area is ignored as well
            inner = mem_current_heap();
            high = mem_alloc(64, "flags", 2);
        }
        outer = mem_current_heap();
        again = mem_alloc(64, "flags", 3);
    }
    {
        selection t(0, 0, 1);  // at depth 0 there is nothing to keep
        nothing = mem_alloc(64, "flags", 4);
    }
    const mem_area_info a = area_info(k_heap_temp, 0);
    EXPECT_EQ(inner, k_heap_temp);
    EXPECT_EQ(outer, k_heap_temp);
    EXPECT_EQ(mem_header_of(low), a.start);
    EXPECT_EQ(block_of(high).next, mem_header_of(a.sentinel));  // right below the sentinel
    EXPECT_EQ(addr(mem_header_of(again)), addr(a.start) + 56 + block_of(low).size);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(mem_stack_depth(), 0u);
}

TEST_F(MemTest, SelectionStackHolds255AndRefusesBeyond) {
    for (int i = 0; i < 255; ++i) {
        mem_push_heap(k_heap_temp, 0, 0);
    }
    const int asserts_at_255 = g_asserts.load();
    mem_push_heap(k_heap_stage, 0, 0);  // the 256th
    const int asserts_at_256 = g_asserts.load();
    const vmk::u32 depth_at_256 = mem_stack_depth();
    const int heap_at_256 = mem_current_heap();
    void* refused = mem_alloc(16, "deep", 1);
    mem_pop_heap();  // pops the refused push
    const int heap_after_pop = mem_current_heap();
    const vmk::u32 depth_after_pop = mem_stack_depth();
    for (int i = 0; i < 255; ++i) {
        mem_pop_heap();
    }
    const int asserts_balanced = g_asserts.load();
    mem_pop_heap();  // below depth 0
    EXPECT_EQ(asserts_at_255, 0);
    EXPECT_EQ(asserts_at_256, 1);
    EXPECT_EQ(depth_at_256, 255u);
    EXPECT_EQ(heap_at_256, 0);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(heap_after_pop, k_heap_temp);
    EXPECT_EQ(depth_after_pop, 255u);
    EXPECT_EQ(asserts_balanced, 1);
    EXPECT_EQ(g_asserts.load(), 2);
    EXPECT_EQ(mem_stack_depth(), 0u);
}

TEST_F(MemTest, BadSelectionsAssertAndSelectNothingUntilTheirPop) {
    struct bad {
        int heap;
        int area;
    };
    const bad cases[] = {{17, 0}, {-1, 0}, {INT_MIN, 0}, {k_heap_temp, 5}, {k_heap_temp, -1}};
    for (const bad& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.heap << "," << c.area);
        g_asserts = 0;
        int during = -1;
        int after = -1;
        void* p = nullptr;
        {
            selection s(k_heap_stage, 0, 0);
            {
                selection t(c.heap, c.area, 0);
                during = mem_current_heap();
                p = mem_alloc(16, "bad", 1);
            }
            after = mem_current_heap();
        }
        EXPECT_EQ(g_asserts.load(), 1);
        EXPECT_EQ(during, 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(after, k_heap_stage);
        EXPECT_EQ(mem_stack_depth(), 0u);
    }
    g_asserts = 0;
    EXPECT_EQ(mem_create_area(17, 1, 4096, 128, 0), vmk::k_fail);
    EXPECT_EQ(mem_create_area(k_heap_temp, 5, 4096, 128, 0), vmk::k_fail);
    mem_destroy_area(-1, 1);
    EXPECT_EQ(mem_get_area_align(k_heap_temp, 7), 0u);
    mem_set_area_align(64, 99, 0);
    EXPECT_EQ(g_asserts.load(), 5);
}

TEST_F(MemTest, AreaAlignmentIsAPowerOfTwoOfAtLeast56) {
    struct align_case {
        vmk::u32 value;
        vmk::u32 expected;
    };
    const align_case cases[] = {{16, 64}, {100, 128}, {0, 64}, {56, 64}, {64, 64}, {129, 256}};
    for (const align_case& c : cases) {
        SCOPED_TRACE(c.value);
        mem_set_area_align(c.value, k_heap_stage, 0);
        EXPECT_EQ(mem_get_area_align(k_heap_stage, 0), c.expected);
        EXPECT_EQ(area_info(k_heap_stage, 0).mask, ~vmk::u64{127});  // untouched
    }
    void* big = nullptr;
    void* small = nullptr;
    {
        selection s(k_heap_stage, 0, 0);
        big = mem_alloc(16, "align", 1);    // 16 bytes and more: the area's alignment
        small = mem_alloc(15, "align", 2);  // below 16: alignment 16
    }
    EXPECT_EQ(addr(big) % 256, 0u);
    EXPECT_EQ(addr(small) % 16, 0u);
    EXPECT_LT(block_of(small).gap, 16u);
}

TEST_F(MemTest, HeapNames) {
    struct name_case {
        int heap;
        const char* name;
    };
    const name_case cases[] = {{0, "NULL"},     {1, "READBUF"},   {9, "PHYSICS"},
                               {11, "2D"},      {14, "RESOURCE"}, {16, "TOOL"},
                               {17, "UNKNOWN"}, {-1, "UNKNOWN"},  {INT_MIN, "UNKNOWN"}};
    for (const name_case& c : cases) {
        EXPECT_STREQ(mem_heap_name(c.heap), c.name) << c.heap;
    }
}

TEST_F(MemTest, SubAreaTakesTwiceItsSizeAndGivesItBack) {
    const mem_area_info whole = area_info(k_heap_temp, 0);
    const vmk::u32 first_size = block_at(whole.start).size;
    ASSERT_EQ(mem_create_area(k_heap_temp, 1, 1 << 20, 128, 0), vmk::k_ok);

    // 2 MiB from the low end of area 0.
    const mem_area_info sub = area_info(k_heap_temp, 1);
    EXPECT_EQ(addr(sub.backing), addr(whole.start) + 128);
    EXPECT_EQ(sub.start, sub.backing);
    EXPECT_EQ(addr(sub.end), addr(sub.start) + (2u << 20));
    EXPECT_EQ(sub.alignment, 128u);
    EXPECT_EQ(sub.extra, 4u);
    EXPECT_EQ(sub.heap, k_heap_temp);
    EXPECT_EQ(sub.area, 1);
    EXPECT_EQ(block_at(whole.start).size, 72 + (2u << 20) + 4);
    EXPECT_EQ(mem_check_area(k_heap_temp, 1), 1);

    // Creating it again, or area 0, changes nothing.
    EXPECT_EQ(mem_create_area(k_heap_temp, 1, 4096, 128, 0), vmk::k_fail);
    EXPECT_EQ(mem_create_area(k_heap_temp, 0, 4096, 128, 0), vmk::k_fail);
    EXPECT_EQ(g_asserts.load(), 1);
    EXPECT_EQ(area_info(k_heap_temp, 1).backing, sub.backing);

    void* in_sub = nullptr;
    int can_big = -1;
    int can_fit = -1;
    {
        selection s(k_heap_temp, 1, 0);
        in_sub = mem_alloc(1000, "sub", 1);
        can_big = mem_can_alloc(3u << 20);
        can_fit = mem_can_alloc(1u << 20);
    }
    EXPECT_TRUE(area_holds(k_heap_temp, 1, in_sub));
    EXPECT_EQ(can_big, 0);
    EXPECT_EQ(can_fit, 1);
    mem_free(in_sub);  // found in the sub-area, not area 0
    EXPECT_EQ(mem_check_area(k_heap_temp, 1), 1);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);

    mem_destroy_area(k_heap_temp, 1);
    const mem_area_info gone = area_info(k_heap_temp, 1);
    EXPECT_EQ(gone.start, nullptr);
    EXPECT_EQ(gone.end, nullptr);
    EXPECT_EQ(gone.backing, nullptr);
    EXPECT_EQ(gone.lowest_free, nullptr);
    EXPECT_EQ(gone.alignment, 32u);
    EXPECT_EQ(gone.mask, ~vmk::u64{31});
    EXPECT_EQ(block_at(whole.start).size, first_size);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);

    // Destroying again, area 0 or a sub-area never made does nothing.
    mem_destroy_area(k_heap_temp, 1);
    mem_destroy_area(k_heap_temp, 0);
    mem_destroy_area(k_heap_temp, 2);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);

    // Top-down: from the high end; a block that cannot be had leaves no area.
    ASSERT_EQ(mem_create_area(k_heap_temp, 2, 1 << 16, 64, 1), vmk::k_ok);
    EXPECT_EQ(block_of(area_info(k_heap_temp, 2).backing).next, mem_header_of(whole.sentinel));
    EXPECT_EQ(mem_create_area(k_heap_temp, 3, 200u << 20, 64, 0), vmk::k_fail);
    EXPECT_EQ(area_info(k_heap_temp, 3).start, nullptr);
    EXPECT_EQ(area_info(k_heap_temp, 3).backing, nullptr);
    void* none = nullptr;
    {
        selection s(k_heap_temp, 3, 0);
        none = mem_alloc(16, "sub", 2);
    }
    EXPECT_EQ(none, nullptr);
    mem_destroy_area(k_heap_temp, 2);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);
}

// The backing block is taken through a selection of the heap's area 0 and
// logged like any allocation, failures included; the caller's selection is
// back afterwards.
TEST_F(MemTest, SubAreaBlockIsLoggedUnderItsHeapsSelection) {
    struct create_case {
        int area;
        std::size_t size;
        int top_down;
        bool made;
    };
    const create_case cases[] = {
        {1, 64 << 10, 0, true}, {2, 64 << 10, 1, true}, {3, 200u << 20, 0, false}};
    for (const create_case& c : cases) {
        SCOPED_TRACE(c.area);
        const vmk::u32 position = mem_log_position();
        vmk::result made = vmk::k_fail;
        int heap_after = -1;
        vmk::u32 depth_after = 0;
        {
            selection own(k_heap_msg, 0, 1);
            made = mem_create_area(k_heap_temp, c.area, c.size, 128, c.top_down);
            heap_after = mem_current_heap();
            depth_after = mem_stack_depth();
        }
        EXPECT_EQ(made == vmk::k_ok, c.made);
        EXPECT_EQ(heap_after, k_heap_msg);
        EXPECT_EQ(depth_after, 1u);
        EXPECT_EQ(mem_log_position(), (position + 1) % k_mem_log_entries);
        mem_log_entry e{};
        ASSERT_TRUE(mem_log_read(position, e));
        EXPECT_EQ(e.pointer, addr(area_info(k_heap_temp, c.area).backing));
        EXPECT_NE(std::strstr(e.file, "alloc"), nullptr);
        EXPECT_NE(e.line, 0u);
    }
    // Heap 0 cannot be selected, so it lends no block.
    EXPECT_EQ(mem_create_area(k_heap_null, 1, 64, 128, 0), vmk::k_fail);
    EXPECT_EQ(area_info(k_heap_null, 1).start, nullptr);
    mem_destroy_area(k_heap_temp, 1);
    mem_destroy_area(k_heap_temp, 2);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);
}

TEST_F(MemTest, OversizeAndOddRequestsFailCleanly) {
    void* results[8] = {};
    int can[3] = {};
    const void* zero_header = nullptr;
    {
        selection s(k_heap_temp, 0, 0);
        results[0] = mem_alloc(std::size_t{1} << 32, "big", 1);
        results[1] = mem_alloc((std::size_t{1} << 32) + 16, "big", 2);  // not cut to 16
        results[2] = mem_alloc(0xFFFFFFFFu, "big", 3);
        results[3] = mem_alloc_high(std::size_t{1} << 40, "big", 4);
        results[4] = mem_alloc_aligned(16, 48, "big", 5);  // not a power of two
        results[5] = mem_alloc_aligned(16, std::size_t{1} << 40, "big", 6);
        results[6] = mem_alloc(0, "zero", 7);
        results[7] = mem_alloc_aligned(10, 0, "zero", 8);
        can[0] = mem_can_alloc((std::size_t{1} << 32) + 16);
        can[1] = mem_can_alloc(16);
        can[2] = mem_can_alloc_aligned(16, 48);
        zero_header = mem_header_of(results[6]);
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(results[i], nullptr) << i;
    }
    EXPECT_EQ(g_asserts.load(), 1);
    // A request of 0 bytes succeeds: need 4 at alignment 16.
    ASSERT_NE(results[6], nullptr);
    EXPECT_EQ(addr(results[6]) % 16, 0u);
    EXPECT_EQ(block_at(zero_header).size, gap_at(zero_header, 16) + 4);
    EXPECT_NE(results[7], nullptr);
    EXPECT_EQ(can[0], 0);
    EXPECT_EQ(can[1], 1);
    EXPECT_EQ(can[2], 0);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);
}

TEST_F(MemTest, LogRecordsFileAndLineOrTagAndWraps) {
    const vmk::u32 start = mem_log_position();
    void* tagged = nullptr;
    void* refused = nullptr;
    const std::string long_name(300, 'x');
    void* named = nullptr;
    {
        selection s(k_heap_temp, 0, 0);
        tagged = mem_alloc(32, nullptr, 0xABCD1234u);
        refused = mem_alloc(std::size_t{1} << 33, "src\\file\\file_csv", 77);
        named = mem_alloc(32, long_name.c_str(), 5);
    }
    mem_log_entry e{};
    ASSERT_TRUE(mem_log_read(start, e));
    EXPECT_EQ(e.pointer, addr(tagged));
    EXPECT_EQ(e.tag, 0xABCD1234u);
    EXPECT_EQ(e.line, 0u);
    EXPECT_STREQ(e.file, "");
    ASSERT_TRUE(mem_log_read(start + 1, e));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(e.pointer, 0u);  // null results are logged too
    EXPECT_EQ(e.line, 77u);
    EXPECT_EQ(e.tag, 0u);
    EXPECT_STREQ(e.file, "src\\file\\file_csv");
    ASSERT_TRUE(mem_log_find(named, e));
    EXPECT_EQ(std::strlen(e.file), 255u);
    EXPECT_EQ(e.line, 5u);
    EXPECT_EQ(mem_log_position(), start + 3);

    // The newest entry of a pointer wins; after 65,536 allocations the write
    // position is back where it was, and a short name written over the long one
    // leaves the rest of the name field zero.
    mem_free(tagged);
    mem_free(named);
    const vmk::u32 before = mem_log_position();
    {
        selection s(k_heap_temp, 0, 0);
        for (vmk::u32 i = 0; i < k_mem_log_entries; ++i) {
            mem_free(mem_alloc(64, "wrap", i));
        }
    }
    EXPECT_EQ(mem_log_position(), before);
    ASSERT_TRUE(mem_log_read(start + 2, e));
    EXPECT_STREQ(e.file, "wrap");
    for (std::size_t i = std::strlen("wrap"); i < sizeof(e.file); ++i) {
        ASSERT_EQ(e.file[i], '\0') << i;
    }
    ASSERT_TRUE(mem_log_read(start, e));
    EXPECT_EQ(e.tag, 0u);  // the tagged entry now names a file
    EXPECT_STREQ(e.file, "wrap");
    ASSERT_TRUE(mem_log_read((before + k_mem_log_entries - 1) % k_mem_log_entries, e));
    EXPECT_EQ(e.line, k_mem_log_entries - 1);
    ASSERT_TRUE(mem_log_find(reinterpret_cast<void*>(e.pointer), e));
    EXPECT_EQ(e.line, k_mem_log_entries - 1);
    EXPECT_STREQ(e.file, "wrap");
    EXPECT_FALSE(mem_log_read(k_mem_log_entries, e));
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);
}

TEST_F(MemTest, HeapAllocatorSelectsItsHeapAndLogsItsLine) {
    struct slot_case {
        int heap;
        int slot;
        vmk::u32 line;
    };
    const slot_case cases[] = {
        {k_heap_resource, 1, 302}, {k_heap_resource, 3, 352}, {k_heap_resource, 5, 418},
        {k_heap_resource, 7, 459}, {k_heap_temp, 1, 316},     {k_heap_temp, 3, 374},
        {k_heap_temp, 5, 429},     {k_heap_temp, 7, 474},
    };
    EXPECT_EQ(g_heap_allocator.heap_id, k_heap_resource);
    EXPECT_EQ(g_heap_allocator.flags, 0u);
    vmk::core_allocator& a = g_heap_allocator;
    for (const slot_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.heap << " slot " << c.slot);
        g_heap_allocator.heap_id = c.heap;
        void* p = nullptr;
        switch (c.slot) {
            case 1:
                p = a.allocate(100);
                break;
            case 3:
                p = a.allocate_aligned(100, 512);
                break;
            case 5:
                p = a.allocate2(100);
                break;
            default:
                p = a.allocate_aligned2(100, 512);
                break;
        }
        g_heap_allocator.heap_id = k_heap_resource;
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(area_holds(c.heap, 0, p));
        if (c.slot == 3 || c.slot == 7) {
            EXPECT_EQ(addr(p) % 512, 0u);
        }
        mem_log_entry e{};
        ASSERT_TRUE(mem_log_find(p, e));
        EXPECT_STREQ(e.file, "src\\memory\\alloc");
        EXPECT_EQ(e.line, c.line);
        a.free(p);
        EXPECT_EQ(mem_check_area(c.heap, 0), 1);
    }
    // Top-down by the object's flags; the thread's own selection is untouched.
    g_heap_allocator.flags = 1;
    void* high = a.allocate(64);
    g_heap_allocator.flags = 0;
    EXPECT_EQ(block_of(high).next, mem_header_of(area_info(k_heap_resource, 0).sentinel));
    a.free_aligned2(high);
    EXPECT_EQ(mem_stack_depth(), 0u);
}

TEST_F(MemTest, CallerRangeGetsTheHeapsThatFit) {
    mem_teardown();
    constexpr vmk::u32 size = 64u << 20;
    void* range = vmk::page_alloc(size);
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(mem_init(mem_global_context(), range, size), vmk::k_ok);
    // First fit in id order: the big heaps do not fit and get no area.
    const bool fits[k_mem_heap_count] = {true,  true,  false, false, true,  true,
                                         false, true,  false, true,  false, false,
                                         true,  false, false, false, false};
    for (int heap = 0; heap < k_mem_heap_count; ++heap) {
        EXPECT_EQ(area_info(heap, 0).start != nullptr, fits[heap]) << heap;
    }
    EXPECT_EQ(area_info(0, 0).start, range);
    void* in_fit = nullptr;
    void* in_missing = nullptr;
    {
        selection s(k_heap_msg, 0, 0);
        in_fit = mem_alloc(64, "range", 1);
    }
    {
        selection s(k_heap_instance, 0, 0);
        in_missing = mem_alloc(64, "range", 2);
    }
    EXPECT_TRUE(area_holds(k_heap_msg, 0, in_fit));
    EXPECT_EQ(in_missing, nullptr);
    mem_teardown();
    EXPECT_EQ(vmk::page_size(range), std::size_t{size});  // the caller's range is not given back
    vmk::page_free(range);
    ASSERT_EQ(mem_startup(), vmk::k_ok);
}

void* refuse_alloc(std::size_t) { return nullptr; }
void refuse_release(void*, std::size_t) {}

TEST_F(MemTest, StartupFailsCleanlyAndRunsOnce) {
    EXPECT_EQ(mem_init(mem_global_context(), nullptr, 4096), vmk::k_fail);  // already started
    EXPECT_EQ(g_asserts.load(), 1);
    mem_teardown();
    mem_teardown();  // twice is harmless

    const platform::vmem::backend refusing{refuse_alloc, refuse_release};
    const platform::vmem::backend* previous = platform::vmem::set_backend(&refusing);
    const vmk::result r = mem_startup();
    platform::vmem::set_backend(previous);
    EXPECT_EQ(r, vmk::k_fail);
    mem_push_heap(k_heap_temp, 0, 0);
    void* p = mem_alloc(16, "down", 1);
    mem_pop_heap();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mem_log_position(), 0u);
    EXPECT_EQ(g_asserts.load(), 1);  // a push before start-up selects nothing, quietly
    ASSERT_EQ(mem_startup(), vmk::k_ok);
}

TEST_F(MemTest, ModuleBlockIsReservedOnce) {
    mem_reserve_module_block(mem_global_context());
    void* block = mem_module_block();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(vmk::page_size(block), k_mem_module_block_size);
    mem_reserve_module_block(mem_global_context());
    EXPECT_EQ(mem_module_block(), block);
}

}  // namespace
}  // namespace memtest
