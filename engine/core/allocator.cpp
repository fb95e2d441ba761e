#include "engine/core/allocator.h"

#include <atomic>
#include <cstring>

#include "engine/core/pool.h"
#include "engine/core/system.h"
#include "platform/debug_output/debug_output.h"

namespace vmk {
namespace {

constexpr std::size_t k_min_alignment = 16;
constexpr std::size_t k_limit_32 = 0xFFFFFFFFu;

std::atomic<u32> g_breakpoints{0};

std::size_t effective_alignment(std::size_t alignment) {
    return alignment < k_min_alignment ? k_min_alignment : alignment;
}

// Sizes and alignments go on as 32-bit values: anything wider is refused
// rather than cut.
bool fits_32(std::size_t size, std::size_t alignment) {
    return size <= k_limit_32 && alignment <= k_limit_32;
}

}  // namespace

// ---- the interface's own bodies ----

void allocator_breakpoint() {
    g_breakpoints.fetch_add(1, std::memory_order_relaxed);
    platform::debug_output::write("vmk: allocator operation without a body was called\n");
}

u32 allocator_breakpoint_count() { return g_breakpoints.load(std::memory_order_relaxed); }

std::size_t isl_allocator::block_size(const void*) {
    allocator_breakpoint();
    return 0;
}

// ---- system allocation functions ----

void* system_alloc(std::size_t size, std::size_t alignment) {
    return context().callbacks.alloc(size, effective_alignment(alignment));
}

void* system_alloc_zeroed(std::size_t size, std::size_t alignment) {
    void* p = system_alloc(size, alignment);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

void* system_realloc(void* pointer, std::size_t size, std::size_t alignment) {
    return context().callbacks.realloc(pointer, size, effective_alignment(alignment));
}

void system_free(void* pointer) { context().callbacks.free(pointer); }

std::size_t system_block_size(const void* pointer) { return context().callbacks.size(pointer); }

// ---- csl_allocator ----

void* csl_allocator::allocate(std::size_t size, std::size_t alignment) {
    return fits_32(size, alignment) ? system_alloc(size, alignment) : nullptr;
}

void* csl_allocator::reallocate(void* pointer, std::size_t size, std::size_t alignment) {
    return fits_32(size, alignment) ? system_realloc(pointer, size, alignment) : nullptr;
}

void csl_allocator::free(void* pointer) { system_free(pointer); }

std::size_t csl_allocator::block_size(const void* pointer) { return system_block_size(pointer); }

// ---- csl_allocator_with_pool ----

csl_allocator_with_pool::csl_allocator_with_pool(isl_allocator* parent, lockfree_pool* pool)
    : parent_(parent), pool_(pool), pool_block_size_(pool != nullptr ? pool->block_size : 0) {}

bool csl_allocator_with_pool::owns(const void* pointer) const {
    if (pool_ == nullptr || pool_->first_block == nullptr) {
        return false;
    }
    const auto p = reinterpret_cast<std::uintptr_t>(pointer);
    const auto first = reinterpret_cast<std::uintptr_t>(pool_->first_block);
    return p >= first && p < first + pool_->total_bytes;
}

void* csl_allocator_with_pool::allocate(std::size_t size, std::size_t alignment) {
    if (size <= pool_block_size_) {
        if (void* block = lockfree_pool_pop(pool_, size); block != nullptr) {
            return block;
        }
    }
    return parent_ != nullptr ? parent_->allocate(size, alignment) : nullptr;
}

void csl_allocator_with_pool::free(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    if (owns(pointer)) {
        lockfree_pool_push(pool_, pointer);
    } else if (parent_ != nullptr) {
        parent_->free(pointer);
    }
}

std::size_t csl_allocator_with_pool::block_size(const void* pointer) {
    if (pointer == nullptr) {
        return 0;
    }
    if (owns(pointer)) {
        return pool_block_size_;
    }
    return parent_ != nullptr ? parent_->block_size(pointer) : 0;
}

void* csl_allocator_with_pool::reallocate(void* pointer, std::size_t size, std::size_t alignment) {
    if (owns(pointer)) {
        if (size <= pool_block_size_) {
            return pointer;
        }
        // Out of the pool: when the parent cannot take it the block stays as it was.
        void* grown = parent_ != nullptr ? parent_->allocate(size, alignment) : nullptr;
        if (grown == nullptr) {
            return nullptr;
        }
        std::memcpy(grown, pointer, pool_block_size_);
        lockfree_pool_push(pool_, pointer);
        return grown;
    }
    if (parent_ == nullptr) {
        return nullptr;
    }
    if (pointer != nullptr && size <= pool_block_size_) {
        const std::size_t old_size = parent_->block_size(pointer);
        if (void* block = lockfree_pool_pop(pool_, size); block != nullptr) {
            std::memcpy(block, pointer, old_size < size ? old_size : size);
            parent_->free(pointer);
            return block;
        }
    }
    return parent_->reallocate(pointer, size, alignment);
}

// ---- csl_allocator_adapter ----

void* csl_allocator_adapter::allocate(std::size_t size, std::size_t alignment) {
    return target_ != nullptr ? target_->allocate_aligned(size, alignment) : nullptr;
}

void* csl_allocator_adapter::reallocate(void*, std::size_t, std::size_t) {
    allocator_breakpoint();
    return nullptr;
}

void csl_allocator_adapter::free(void* pointer) {
    if (target_ != nullptr) {
        target_->free_aligned(pointer);
    }
}

std::size_t csl_allocator_adapter::block_size(const void*) {
    allocator_breakpoint();
    return 0;
}

}  // namespace vmk
