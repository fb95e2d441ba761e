// Fixed-size block pools: a lock-free pool (a tagged free-list head changed
// only by compare-and-swap) and a pool with a plain free list and an optional
// spin lock.
//
// A free block holds in its first 8 bytes the address of the next free block
// (0 at the end). Block sizes are rounded up to a multiple of 8; a pool's
// total bytes (block size times count) must fit in 32 bits, and a block size
// of 0 builds no pool. Forms that build blocks over caller memory need at
// least pool_bytes(size, count) bytes there; the lock-free pool also needs it
// 8-byte aligned (its links are read atomically).
//
// Pools made by a create function are freed with the destroy function; pools
// set up in a header the caller holds (init functions) give their memory back
// with the release_memory function only.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/lock.h"
#include "engine/core/tagged_word.h"
#include "engine/core/types.h"

namespace vmk {

// Header allocated with system_alloc, 16-byte aligned.
struct lockfree_pool {
    u32 block_size = 0;  // the requested size rounded up to a multiple of 8
    u32 block_count = 0;
    std::atomic<u64> head{0};  // tagged word: first free block, tag counts updates
    void* first_block = nullptr;
    u64 memory = 0;  // address of the block memory; bit 0 set = the caller's memory
    u32 requested_block_size = 0;
    u32 total_bytes = 0;  // block count times block size
    u32 reserved = 0;

    tagged_word head_word() const { return tagged_word{head.load(std::memory_order_acquire)}; }
};

static_assert(std::atomic<u64>::is_always_lock_free);

// Flag bit of a locked pool: guard the free list with the pool's spin lock.
inline constexpr u32 k_locked_pool_use_lock = 0x40000000u;

// 64-byte header.
struct locked_pool {
    u32 flags = 0;
    u32 block_size = 0;
    u32 block_count = 0;
    u32 in_use = 0;  // +1 per pop, -1 per push
    void* head = nullptr;
    void* first_block = nullptr;
    u32 total_bytes = 0;
    u32 requested_block_size = 0;
    u64 memory = 0;
    lock_word lock{0};  // touched only with k_locked_pool_use_lock
    u32 reserved[3]{};
};

static_assert(sizeof(locked_pool) == 64);

// The memory a pool of that shape needs: ((size + 7) rounded down to 8) × count.
std::size_t pool_bytes(std::size_t size, std::size_t count);

// ---- lock-free pool ----

// Header only, no blocks; null without memory.
lockfree_pool* lockfree_pool_create(u32 block_size);
// Header plus block memory taken with system_alloc at 64-byte alignment.
lockfree_pool* lockfree_pool_create_owning(u32 block_size, u32 count);
// Header over caller memory (the memory word gets bit 0).
lockfree_pool* lockfree_pool_create_over(u32 block_size, u32 count, void* memory);
// The same in a header the caller holds. lockfree_pool_init sets the sizes and
// clears count, memory word and total, leaving head and first block (so it is
// given a zeroed header); the owning form returns k_fail without memory.
result lockfree_pool_init(lockfree_pool* pool, u32 block_size);
result lockfree_pool_init_owning(lockfree_pool* pool, u32 block_size, u32 count);
result lockfree_pool_init_over(lockfree_pool* pool, u32 block_size, u32 count, void* memory);
// A free block, or null when the list is empty or `size` exceeds the block size.
void* lockfree_pool_pop(lockfree_pool* pool, std::size_t size);
// The same with the first `size` bytes cleared.
void* lockfree_pool_pop_zeroed(lockfree_pool* pool, std::size_t size);
// Gives a block back; null is ignored.
void lockfree_pool_push(lockfree_pool* pool, void* block);
// Frees memory the pool owns and leaves the pool empty; caller memory stays.
void lockfree_pool_release_memory(lockfree_pool* pool);
// release_memory, then frees the header; null is ignored.
void lockfree_pool_destroy(lockfree_pool* pool);

// ---- locked pool ----

locked_pool* locked_pool_create_owning(u32 flags, u32 block_size, u32 count);
locked_pool* locked_pool_create_over(u32 flags, u32 block_size, u32 count, void* memory);
result locked_pool_init_owning(locked_pool* pool, u32 flags, u32 block_size, u32 count);
result locked_pool_init_over(locked_pool* pool, u32 flags, u32 block_size, u32 count, void* memory);
void* locked_pool_pop(locked_pool* pool, std::size_t size);
void* locked_pool_pop_zeroed(locked_pool* pool, std::size_t size);
void locked_pool_push(locked_pool* pool, void* block);
void locked_pool_release_memory(locked_pool* pool);
void locked_pool_destroy(locked_pool* pool);

}  // namespace vmk
