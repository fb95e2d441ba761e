// An allocator object bound to one heap: every allocation selects (heap, area
// 0, flags) for its own length and logs itself under the memory manager's name.
#pragma once

#include <cstddef>

#include "engine/core/allocator.h"
#include "engine/core/types.h"

class CHeapAllocator final : public vmk::core_allocator {
public:
    constexpr CHeapAllocator(vmk::s32 heap, vmk::u32 flags) : heap_id(heap), flags(flags) {}

    void* allocate(std::size_t size) override;                                  // 1
    void free(void* pointer) override;                                          // 2
    void* allocate_aligned(std::size_t size, std::size_t alignment) override;   // 3
    void free_aligned(void* pointer) override;                                  // 4
    void* allocate2(std::size_t size) override;                                 // 5
    void free2(void* pointer) override;                                         // 6
    void* allocate_aligned2(std::size_t size, std::size_t alignment) override;  // 7
    void free_aligned2(void* pointer) override;                                 // 8

    // Callers may change these for the length of a call and restore them after.
    vmk::s32 heap_id;
    vmk::u32 flags;
};

// The static instance: heap 14 (RESOURCE), flags 0; usable before any start-up
// code runs.
extern CHeapAllocator g_heap_allocator;
