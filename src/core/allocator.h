// The core's allocator interface: destroy, then four pairs of (allocate, free).
#pragma once

#include <cstddef>

namespace core {

class allocator {
public:
    virtual ~allocator() = default;
    virtual void* allocate(std::size_t size) = 0;                                  // 1
    virtual void free(void* pointer) = 0;                                          // 2
    virtual void* allocate_aligned(std::size_t size, std::size_t alignment) = 0;   // 3
    virtual void free_aligned(void* pointer) = 0;                                  // 4
    virtual void* allocate2(std::size_t size) = 0;                                 // 5
    virtual void free2(void* pointer) = 0;                                         // 6
    virtual void* allocate_aligned2(std::size_t size, std::size_t alignment) = 0;  // 7
    virtual void free_aligned2(void* pointer) = 0;                                 // 8
};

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
