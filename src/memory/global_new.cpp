// The global allocation operators. Once the heaps are up, a thread whose
// selection names an area allocates there (a full area makes the throwing forms
// throw std::bad_alloc and the nothrow forms return null); otherwise the C
// run-time heap serves, as it does before start-up. Deletes go to the memory
// manager for pointers in the managed range (ignored once it is shut down) and
// to the C run-time heap for every other one.
//
// Sanitizer builds keep the standard operators so the sanitizers see every
// block.
#ifndef VMK_SANITIZE

#include <cstdint>
#include <cstdlib>
#include <new>

#include "src/memory/alloc.h"

namespace {

vmk::u32 caller_tag(void* return_address) {
    return static_cast<vmk::u32>(reinterpret_cast<std::uintptr_t>(return_address));
}

void* crt_alloc(std::size_t size, std::size_t alignment) {
    if (size == 0) {
        size = 1;
    }
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    const std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    if (rounded < size) {
        return nullptr;
    }
    return std::aligned_alloc(alignment, rounded);
}

// The nothrow path: null when the selected heap is full or nothing could be had.
void* try_alloc(std::size_t size, std::size_t alignment, vmk::u32 tag) {
    bool selected = false;
    void* p = mem_alloc_for_operator(size, alignment, tag, selected);
    if (selected) {
        return p;
    }
    return crt_alloc(size, alignment);
}

void* alloc_or_throw(std::size_t size, std::size_t alignment, vmk::u32 tag) {
    for (;;) {
        bool selected = false;
        void* p = mem_alloc_for_operator(size, alignment, tag, selected);
        if (p != nullptr) {
            return p;
        }
        if (selected) {
            throw std::bad_alloc();  // the selected heap is full
        }
        p = crt_alloc(size, alignment);
        if (p != nullptr) {
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    if (mem_range_holds(pointer)) {
        mem_free(pointer);  // ignored once the heaps are down
    } else {
        std::free(pointer);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return alloc_or_throw(size, 0, caller_tag(__builtin_return_address(0)));
}
void* operator new[](std::size_t size) {
    return alloc_or_throw(size, 0, caller_tag(__builtin_return_address(0)));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return try_alloc(size, 0, caller_tag(__builtin_return_address(0)));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return try_alloc(size, 0, caller_tag(__builtin_return_address(0)));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return alloc_or_throw(size, static_cast<std::size_t>(alignment),
                          caller_tag(__builtin_return_address(0)));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return alloc_or_throw(size, static_cast<std::size_t>(alignment),
                          caller_tag(__builtin_return_address(0)));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return try_alloc(size, static_cast<std::size_t>(alignment),
                     caller_tag(__builtin_return_address(0)));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return try_alloc(size, static_cast<std::size_t>(alignment),
                     caller_tag(__builtin_return_address(0)));
}

void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }

#endif  // VMK_SANITIZE
