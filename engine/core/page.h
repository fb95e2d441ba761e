// Page allocator: large ranges straight from the operating system, each
// remembered by its base address so it can be sized and released by that
// address alone; and the engine's one committed block.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

struct avl_hook;

// Kept in the system context.
struct page_state {
    avl_hook* root = nullptr;  // tree of page records by base address
    lock_word lock{0};
    void* block_base = nullptr;  // the committed block
    u64 block_size = 0;
};

// Commits `size` bytes read-write; null when the system refuses (or the
// record of the range cannot be allocated).
void* page_alloc(std::size_t size);
void* page_alloc(std::size_t size, u32 ignored);

// Size of the range that starts exactly at `address`; 0 for null or an
// address that starts no range.
std::size_t page_size(const void* address);

// Releases the range that starts at `address`; null and addresses that start
// no range (interior addresses included) are ignored.
void page_free(void* address);

// The committed block of the engine context.
result system_block_alloc(std::size_t size);
void system_block_free();

// Default heap callbacks: the C run-time's aligned heap.
void* heap_default_alloc(std::size_t size, std::size_t alignment);
void* heap_default_realloc(void* pointer, std::size_t size, std::size_t alignment);
void heap_default_free(void* pointer);
std::size_t heap_default_size(const void* pointer);

}  // namespace vmk
