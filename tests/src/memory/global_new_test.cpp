// Routing of the global operator new and delete. The sanitizer builds keep the
// standard operators, so these tests do not apply there.
#include <new>

#include "tests/src/memory/mem_fixture.h"

namespace memtest {
namespace {

#ifdef VMK_SANITIZE
#define SKIP_WITHOUT_ROUTING() GTEST_SKIP() << "the sanitizer builds keep the standard operators"
#else
#define SKIP_WITHOUT_ROUTING() (void)0
#endif

// Keeps the compiler from pairing a new with its delete and dropping both.
template <typename T>
T* escape(T* p) {
    asm volatile("" : : "g"(p) : "memory");
    return p;
}

TEST(MemOperatorNew, BeforeStartupUsesTheRunTimeHeap) {
    SKIP_WITHOUT_ROUTING();
    int* p = escape(new int(5));
    const bool in_range = mem_range_holds(p);
    delete p;
    EXPECT_FALSE(in_range);
}

TEST_F(MemTest, OperatorNewFollowsTheSelection) {
    SKIP_WITHOUT_ROUTING();
    struct alignas(256) wide {
        char bytes[300];
    };
    int* outside = escape(new int(1));  // depth 0 names no area
    int* in_heap = nullptr;
    wide* aligned = nullptr;
    mem_log_entry entry{};
    bool logged = false;
    {
        selection s(k_heap_temp, 0, 0);
        in_heap = escape(new int[10]);
        aligned = escape(new wide);
        logged = mem_log_find(in_heap, entry);
    }
    EXPECT_TRUE(area_holds(k_heap_temp, 0, in_heap));
    EXPECT_TRUE(area_holds(k_heap_temp, 0, aligned));
    EXPECT_EQ(addr(aligned) % 256, 0u);
    EXPECT_FALSE(mem_range_holds(outside));
    EXPECT_TRUE(logged);
    EXPECT_STREQ(entry.file, "");
    EXPECT_NE(entry.tag, 0u);
    delete[] in_heap;  // back to the heap, with no selection needed
    delete aligned;
    delete outside;  // back to the run-time heap
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1);
}

TEST_F(MemTest, FullHeapThrowsAndNothrowReturnsNull) {
    SKIP_WITHOUT_ROUTING();
    ASSERT_EQ(mem_create_area(k_heap_temp, 1, 32 << 10, 128, 0), vmk::k_ok);
    bool threw = false;
    char* nothrow_result = reinterpret_cast<char*>(1);
    char* fits = nullptr;
    {
        selection s(k_heap_temp, 1, 0);
        try {
            delete[] escape(new char[1 << 20]);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        nothrow_result = escape(new (std::nothrow) char[1 << 20]);
        fits = escape(new (std::nothrow) char[1000]);
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(nothrow_result, nullptr);
    EXPECT_TRUE(area_holds(k_heap_temp, 1, fits));
    delete[] fits;
    EXPECT_EQ(mem_check_area(k_heap_temp, 1), 1);
    mem_destroy_area(k_heap_temp, 1);
}

TEST_F(MemTest, DeleteAfterShutdownLeavesFormerHeapBlocksAlone) {
    SKIP_WITHOUT_ROUTING();
    int* p = nullptr;
    {
        selection s(k_heap_temp, 0, 0);
        p = escape(new int(7));
    }
    mem_teardown();
    const bool former = mem_range_holds(p);
    delete p;  // its range is gone: must not reach the run-time heap
    EXPECT_TRUE(former);
    ASSERT_EQ(mem_startup(), vmk::k_ok);
}

}  // namespace
}  // namespace memtest
