// The core's allocator interface (destroy, then four pairs of (allocate,
// free); defined by the engine, which presents such an allocator to the
// collision library) and the core's operator-new allocator.
#pragma once

#include <cstddef>

#include "engine/core/allocator.h"

namespace core {

using allocator = vmk::core_allocator;

// The core's operator-new allocator: 1 operator new, 2 operator delete,
// 3 and 7 the system allocation at the given alignment, 5 at alignment 16,
// 4, 6 and 8 the system free.
class new_allocator final : public allocator {
public:
    void* allocate(std::size_t size) override;
    void free(void* pointer) override;
    void* allocate_aligned(std::size_t size, std::size_t alignment) override;
    void free_aligned(void* pointer) override;
    void* allocate2(std::size_t size) override;
    void free2(void* pointer) override;
    void* allocate_aligned2(std::size_t size, std::size_t alignment) override;
    void free_aligned2(void* pointer) override;
};

}  // namespace core
