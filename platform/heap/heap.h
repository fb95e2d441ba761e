// The C run-time's aligned heap.
#pragma once

#include <cstddef>

namespace platform::heap {

// `size` bytes aligned to `alignment` (a power of two; smaller than 16 counts
// as 16). Null when out of memory or the alignment is not a power of two. A
// size of 0 still gives a distinct block.
void* alloc(std::size_t size, std::size_t alignment);

// Frees a block from alloc; null is ignored.
void free(void* block);

// Usable size of a block from alloc; 0 for null.
std::size_t usable_size(const void* block);

}  // namespace platform::heap
