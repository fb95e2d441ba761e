#include "src/memory/heap_allocator.h"

#include "src/memory/alloc.h"

namespace {

constexpr const char* k_module = "src\\memory\\alloc";

// The log line of each allocation slot: for RESOURCE, and for any other heap.
struct slot_lines {
    vmk::u32 resource;
    vmk::u32 other;
};
constexpr slot_lines k_slot1{302, 316};
constexpr slot_lines k_slot3{352, 374};
constexpr slot_lines k_slot5{418, 429};
constexpr slot_lines k_slot7{459, 474};

vmk::u32 line_for(const CHeapAllocator& self, slot_lines lines) {
    return self.heap_id == k_heap_resource ? lines.resource : lines.other;
}

void* allocate_in(const CHeapAllocator& self, std::size_t size, slot_lines lines) {
    mem_push_heap(self.heap_id, 0, self.flags);
    void* p = mem_alloc(size, k_module, line_for(self, lines));
    mem_pop_heap();
    return p;
}

void* allocate_aligned_in(const CHeapAllocator& self, std::size_t size, std::size_t alignment,
                          slot_lines lines) {
    mem_push_heap(self.heap_id, 0, self.flags);
    void* p = mem_alloc_aligned(size, alignment, k_module, line_for(self, lines));
    mem_pop_heap();
    return p;
}

}  // namespace

constinit CHeapAllocator g_heap_allocator{k_heap_resource, 0};

void* CHeapAllocator::allocate(std::size_t size) { return allocate_in(*this, size, k_slot1); }

void CHeapAllocator::free(void* pointer) { mem_free(pointer); }

void* CHeapAllocator::allocate_aligned(std::size_t size, std::size_t alignment) {
    return allocate_aligned_in(*this, size, alignment, k_slot3);
}

void CHeapAllocator::free_aligned(void* pointer) { mem_free(pointer); }

void* CHeapAllocator::allocate2(std::size_t size) { return allocate_in(*this, size, k_slot5); }

void CHeapAllocator::free2(void* pointer) { mem_free(pointer); }

void* CHeapAllocator::allocate_aligned2(std::size_t size, std::size_t alignment) {
    return allocate_aligned_in(*this, size, alignment, k_slot7);
}

void CHeapAllocator::free_aligned2(void* pointer) { mem_free(pointer); }
