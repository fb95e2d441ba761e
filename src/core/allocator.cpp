#include "src/core/allocator.h"

#include <new>

#include "engine/core/allocator.h"

namespace core {

void* new_allocator::allocate(std::size_t size) { return ::operator new(size, std::nothrow); }

void new_allocator::free(void* pointer) { ::operator delete(pointer); }

void* new_allocator::allocate_aligned(std::size_t size, std::size_t alignment) {
    return vmk::system_alloc(size, alignment);
}

void new_allocator::free_aligned(void* pointer) { vmk::system_free(pointer); }

void* new_allocator::allocate2(std::size_t size) { return vmk::system_alloc(size, 16); }

void new_allocator::free2(void* pointer) { vmk::system_free(pointer); }

void* new_allocator::allocate_aligned2(std::size_t size, std::size_t alignment) {
    return vmk::system_alloc(size, alignment);
}

void new_allocator::free_aligned2(void* pointer) { vmk::system_free(pointer); }

}  // namespace core
