#include "platform/heap/heap.h"

#include <malloc.h>
#include <cstdlib>

namespace platform::heap {

void* alloc(std::size_t size, std::size_t alignment) {
    if (alignment < 16) {
        alignment = 16;
    }
    if ((alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    void* block = nullptr;
    if (::posix_memalign(&block, alignment, size != 0 ? size : 1) != 0) {
        return nullptr;
    }
    return block;
}

void free(void* block) { std::free(block); }

std::size_t usable_size(const void* block) {
    return block != nullptr ? ::malloc_usable_size(const_cast<void*>(block)) : 0;
}

}  // namespace platform::heap
