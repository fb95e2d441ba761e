// An allocator over the C run-time heap, for containers whose blocks must
// never come from the engine's heaps: the engine's memory manager replaces the
// global allocation operators and takes its heaps down before the process
// ends, and memory that stands for something outside the engine (a window
// layer's lasting state, a GPU resource's bytes) is not the game's to budget.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace platform {

template <class T>
struct crt_allocator {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned type");
    using value_type = T;

    crt_allocator() = default;
    template <class U>
    crt_allocator(const crt_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        void* p = std::malloc(n * sizeof(T) != 0 ? n * sizeof(T) : 1);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    friend bool operator==(const crt_allocator&, const crt_allocator<U>&) noexcept {
        return true;
    }
};

}  // namespace platform
