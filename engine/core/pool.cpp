#include "engine/core/pool.h"

#include <immintrin.h>

#include <cstring>
#include <new>

#include "engine/core/allocator.h"

namespace vmk {
namespace {

constexpr std::size_t k_header_alignment = 16;
constexpr std::size_t k_block_alignment = 64;
constexpr u64 k_caller_memory = 1;

// Block size and total bytes of a pool shape; false when the block size is 0
// or does not fit, or the total does not fit in 32 bits.
bool block_shape(u32 requested, u32 count, u32& block_size, u32& total) {
    const u64 rounded = (u64{requested} + 7) & ~u64{7};
    const u64 bytes = rounded * count;
    if (rounded == 0 || rounded > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu) {
        return false;
    }
    block_size = static_cast<u32>(rounded);
    total = static_cast<u32>(bytes);
    return true;
}

// Chains `count` blocks of `block_size` bytes from `memory`: each block's
// first 8 bytes name the block after it, the last one's are 0. Returns the
// first block (null without blocks).
void* chain_blocks(void* memory, u32 block_size, u32 count) {
    if (memory == nullptr || count == 0) {
        return nullptr;
    }
    auto* const base = static_cast<unsigned char*>(memory);
    for (u32 i = 0; i < count; ++i) {
        const u64 next = i + 1 < count ? reinterpret_cast<u64>(base + u64{i + 1} * block_size) : 0;
        std::memcpy(base + u64{i} * block_size, &next, sizeof(next));
    }
    return memory;
}

u64 memory_word(void* memory, bool callers) {
    return memory == nullptr ? 0 : reinterpret_cast<u64>(memory) | (callers ? k_caller_memory : 0);
}

bool owns_memory(u64 word) { return word != 0 && (word & k_caller_memory) == 0; }

void* memory_of(u64 word) { return reinterpret_cast<void*>(word & ~k_caller_memory); }

// Takes the block memory of an owning pool; null also when there are no blocks.
void* take_block_memory(u32 total) {
    return total != 0 ? system_alloc(total, k_block_alignment) : nullptr;
}

// ---- lock-free pool ----

void lockfree_setup(lockfree_pool* pool, u32 requested, u32 block_size, u32 count, u32 total,
                    void* memory, bool callers) {
    pool->block_size = block_size;
    pool->block_count = count;
    pool->first_block = memory;
    pool->memory = memory_word(memory, callers);
    pool->requested_block_size = requested;
    pool->total_bytes = total;
    pool->reserved = 0;
    void* first = chain_blocks(memory, block_size, count);
    pool->head.store(tagged_word::compose(first, 0).bits, std::memory_order_release);
}

bool lockfree_memory_fits(const void* memory, u32 count) {
    // The links are read atomically, so the blocks must be 8-byte aligned.
    return count == 0 || (memory != nullptr && (reinterpret_cast<u64>(memory) & 7) == 0);
}

lockfree_pool* new_lockfree_header() {
    void* header = system_alloc(sizeof(lockfree_pool), k_header_alignment);
    return header != nullptr ? new (header) lockfree_pool{} : nullptr;
}

std::atomic_ref<u64> link_of(void* block) {
    return std::atomic_ref<u64>(*static_cast<u64*>(block));
}

// ---- locked pool ----

void locked_setup(locked_pool* pool, u32 flags, u32 requested, u32 block_size, u32 count, u32 total,
                  void* memory, bool callers) {
    pool->flags = flags;
    pool->block_size = block_size;
    pool->block_count = count;
    pool->in_use = 0;
    pool->head = chain_blocks(memory, block_size, count);
    pool->first_block = memory;
    pool->total_bytes = total;
    pool->requested_block_size = requested;
    pool->memory = memory_word(memory, callers);
    // A pool without the lock flag never touches its lock word.
    if ((flags & k_locked_pool_use_lock) != 0) {
        pool->lock.store(0, std::memory_order_relaxed);
    }
}

locked_pool* new_locked_header() {
    void* header = system_alloc(sizeof(locked_pool), k_header_alignment);
    return header != nullptr ? new (header) locked_pool{} : nullptr;
}

class locked_pool_guard {
public:
    explicit locked_pool_guard(locked_pool* pool)
        : lock_((pool->flags & k_locked_pool_use_lock) != 0 ? &pool->lock : nullptr) {
        if (lock_ != nullptr) {
            spin_lock(*lock_);
        }
    }
    ~locked_pool_guard() {
        if (lock_ != nullptr) {
            spin_unlock(*lock_);
        }
    }
    locked_pool_guard(const locked_pool_guard&) = delete;
    locked_pool_guard& operator=(const locked_pool_guard&) = delete;

private:
    lock_word* lock_;
};

}  // namespace

std::size_t pool_bytes(std::size_t size, std::size_t count) {
    return ((size + 7) & ~std::size_t{7}) * count;
}

// ---- lock-free pool ----

lockfree_pool* lockfree_pool_create(u32 block_size) {
    lockfree_pool* pool = new_lockfree_header();
    if (pool != nullptr && failed(lockfree_pool_init(pool, block_size))) {
        system_free(pool);
        return nullptr;
    }
    return pool;
}

lockfree_pool* lockfree_pool_create_owning(u32 block_size, u32 count) {
    u32 size = 0;
    u32 total = 0;
    if (!block_shape(block_size, count, size, total)) {
        return nullptr;
    }
    lockfree_pool* pool = new_lockfree_header();
    if (pool == nullptr) {
        return nullptr;
    }
    void* memory = take_block_memory(total);
    if (memory == nullptr && total != 0) {
        system_free(pool);
        return nullptr;
    }
    lockfree_setup(pool, block_size, size, count, total, memory, false);
    return pool;
}

lockfree_pool* lockfree_pool_create_over(u32 block_size, u32 count, void* memory) {
    u32 size = 0;
    u32 total = 0;
    if (!block_shape(block_size, count, size, total) || !lockfree_memory_fits(memory, count)) {
        return nullptr;
    }
    lockfree_pool* pool = new_lockfree_header();
    if (pool != nullptr) {
        lockfree_setup(pool, block_size, size, count, total, memory, true);
    }
    return pool;
}

result lockfree_pool_init(lockfree_pool* pool, u32 block_size) {
    const u64 rounded = (u64{block_size} + 7) & ~u64{7};
    if (pool == nullptr || rounded > 0xFFFFFFFFu) {
        return k_fail;
    }
    pool->block_size = static_cast<u32>(rounded);
    pool->requested_block_size = block_size;
    pool->block_count = 0;
    pool->memory = 0;
    pool->total_bytes = 0;
    pool->reserved = 0;
    return k_ok;
}

result lockfree_pool_init_owning(lockfree_pool* pool, u32 block_size, u32 count) {
    u32 size = 0;
    u32 total = 0;
    if (pool == nullptr || !block_shape(block_size, count, size, total)) {
        return k_fail;
    }
    void* memory = take_block_memory(total);
    if (memory == nullptr && total != 0) {
        return k_fail;
    }
    lockfree_setup(pool, block_size, size, count, total, memory, false);
    return k_ok;
}

result lockfree_pool_init_over(lockfree_pool* pool, u32 block_size, u32 count, void* memory) {
    u32 size = 0;
    u32 total = 0;
    if (pool == nullptr || !block_shape(block_size, count, size, total) ||
        !lockfree_memory_fits(memory, count)) {
        return k_fail;
    }
    lockfree_setup(pool, block_size, size, count, total, memory, true);
    return k_ok;
}

void* lockfree_pool_pop(lockfree_pool* pool, std::size_t size) {
    if (pool == nullptr || size > pool->block_size) {
        return nullptr;
    }
    u64 seen = pool->head.load(std::memory_order_acquire);
    for (;;) {
        const tagged_word head{seen};
        void* block = head.pointer();
        if (block == nullptr) {
            return nullptr;
        }
        // Another thread may pop this block (and its new owner write it) before
        // our swap; the link read is then stale, and the swap fails on the tag.
        const u64 next = link_of(block).load(std::memory_order_relaxed);
        const tagged_word replacement = tagged_word::compose(reinterpret_cast<const void*>(next),
                                                             static_cast<u16>(head.tag() + 1));
        if (pool->head.compare_exchange_weak(seen, replacement.bits, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            return block;
        }
        _mm_pause();
    }
}

void* lockfree_pool_pop_zeroed(lockfree_pool* pool, std::size_t size) {
    void* block = lockfree_pool_pop(pool, size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void lockfree_pool_push(lockfree_pool* pool, void* block) {
    if (pool == nullptr || block == nullptr) {
        return;
    }
    const std::atomic_ref<u64> link = link_of(block);
    u64 seen = pool->head.load(std::memory_order_relaxed);
    for (;;) {
        const tagged_word head{seen};
        link.store(reinterpret_cast<u64>(head.pointer()), std::memory_order_relaxed);
        const tagged_word replacement =
            tagged_word::compose(block, static_cast<u16>(head.tag() + 1));
        if (pool->head.compare_exchange_weak(seen, replacement.bits, std::memory_order_release,
                                             std::memory_order_relaxed)) {
            return;
        }
        _mm_pause();
    }
}

void lockfree_pool_release_memory(lockfree_pool* pool) {
    if (pool == nullptr || !owns_memory(pool->memory)) {
        return;
    }
    system_free(memory_of(pool->memory));
    // The blocks are gone: leave an empty pool, not a list into freed memory.
    pool->memory = 0;
    pool->first_block = nullptr;
    pool->block_count = 0;
    pool->total_bytes = 0;
    const u16 tag = pool->head_word().tag();
    pool->head.store(tagged_word::compose(nullptr, static_cast<u16>(tag + 1)).bits,
                     std::memory_order_release);
}

void lockfree_pool_destroy(lockfree_pool* pool) {
    if (pool == nullptr) {
        return;
    }
    lockfree_pool_release_memory(pool);
    pool->~lockfree_pool();
    system_free(pool);
}

// ---- locked pool ----

locked_pool* locked_pool_create_owning(u32 flags, u32 block_size, u32 count) {
    u32 size = 0;
    u32 total = 0;
    if (!block_shape(block_size, count, size, total)) {
        return nullptr;
    }
    locked_pool* pool = new_locked_header();
    if (pool == nullptr) {
        return nullptr;
    }
    void* memory = take_block_memory(total);
    if (memory == nullptr && total != 0) {
        system_free(pool);
        return nullptr;
    }
    locked_setup(pool, flags, block_size, size, count, total, memory, false);
    return pool;
}

locked_pool* locked_pool_create_over(u32 flags, u32 block_size, u32 count, void* memory) {
    u32 size = 0;
    u32 total = 0;
    if (!block_shape(block_size, count, size, total) || (memory == nullptr && count != 0)) {
        return nullptr;
    }
    locked_pool* pool = new_locked_header();
    if (pool != nullptr) {
        locked_setup(pool, flags, block_size, size, count, total, memory, true);
    }
    return pool;
}

result locked_pool_init_owning(locked_pool* pool, u32 flags, u32 block_size, u32 count) {
    u32 size = 0;
    u32 total = 0;
    if (pool == nullptr || !block_shape(block_size, count, size, total)) {
        return k_fail;
    }
    void* memory = take_block_memory(total);
    if (memory == nullptr && total != 0) {
        return k_fail;
    }
    locked_setup(pool, flags, block_size, size, count, total, memory, false);
    return k_ok;
}

result locked_pool_init_over(locked_pool* pool, u32 flags, u32 block_size, u32 count,
                             void* memory) {
    u32 size = 0;
    u32 total = 0;
    if (pool == nullptr || !block_shape(block_size, count, size, total) ||
        (memory == nullptr && count != 0)) {
        return k_fail;
    }
    locked_setup(pool, flags, block_size, size, count, total, memory, true);
    return k_ok;
}

void* locked_pool_pop(locked_pool* pool, std::size_t size) {
    if (pool == nullptr || size > pool->block_size) {
        return nullptr;
    }
    locked_pool_guard guard(pool);
    void* block = pool->head;
    if (block != nullptr) {
        u64 next = 0;
        std::memcpy(&next, block, sizeof(next));
        pool->head = reinterpret_cast<void*>(next);
        ++pool->in_use;
    }
    return block;
}

void* locked_pool_pop_zeroed(locked_pool* pool, std::size_t size) {
    void* block = locked_pool_pop(pool, size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void locked_pool_push(locked_pool* pool, void* block) {
    if (pool == nullptr || block == nullptr) {
        return;
    }
    locked_pool_guard guard(pool);
    const u64 next = reinterpret_cast<u64>(pool->head);
    std::memcpy(block, &next, sizeof(next));
    pool->head = block;
    --pool->in_use;
}

void locked_pool_release_memory(locked_pool* pool) {
    if (pool == nullptr || !owns_memory(pool->memory)) {
        return;
    }
    system_free(memory_of(pool->memory));
    pool->memory = 0;
    pool->head = nullptr;
    pool->first_block = nullptr;
    pool->block_count = 0;
    pool->total_bytes = 0;
    pool->in_use = 0;
}

void locked_pool_destroy(locked_pool* pool) {
    if (pool == nullptr) {
        return;
    }
    locked_pool_release_memory(pool);
    pool->~locked_pool();
    system_free(pool);
}

}  // namespace vmk
