// Shared set-up of the memory manager tests: fresh heaps for every test and an
// assertion handler that counts instead of stopping.
//
// While a selection is pushed on the test's thread the global operator new
// allocates in the heaps, so tests take their measurements inside the
// selection and check them after the pop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "engine/core/assert.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace memtest {

inline std::atomic<int> g_asserts{0};

inline void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The alignment gap of a block whose header is at `header`.
inline std::uintptr_t gap_at(const void* header, std::uintptr_t alignment) {
    const std::uintptr_t rest = (addr(header) + k_mem_header_size) % alignment;
    return rest == 0 ? 0 : alignment - rest;
}

inline mem_block_info block_at(const void* header) {
    mem_block_info info{};
    mem_get_block_info(header, info);
    return info;
}

inline mem_block_info block_of(const void* pointer) { return block_at(mem_header_of(pointer)); }

inline mem_area_info area_info(int heap, int area) {
    mem_area_info info{};
    mem_get_area_info(heap, area, info);
    return info;
}

inline bool area_holds(int heap, int area, const void* p) {
    const mem_area_info a = area_info(heap, area);
    return a.start != nullptr && addr(p) >= addr(a.start) && addr(p) < addr(a.end);
}

// Push for the length of a scope.
class selection {
public:
    selection(int heap, int area, vmk::u32 flags) { mem_push_heap(heap, area, flags); }
    ~selection() { mem_pop_heap(); }
    selection(const selection&) = delete;
    selection& operator=(const selection&) = delete;
};

class MemTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts = 0;
        previous_ = vmk::set_assert_handler(count_assert);
        ASSERT_EQ(mem_startup(), vmk::k_ok);
    }
    void TearDown() override {
        mem_teardown();
        vmk::set_assert_handler(previous_);
    }

private:
    vmk::assert_handler previous_ = nullptr;
};

}  // namespace memtest
