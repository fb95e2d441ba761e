// Engine allocator interfaces and the system allocation functions.
//
// Engine objects take an isl_allocator at creation, or use system_alloc and
// friends, which go through the four allocation callbacks of the system
// context (by default the C run-time's aligned heap). Engine-internal memory
// therefore lives outside the game's heaps.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct lockfree_pool;

// Allocation callbacks kept in the system context.
struct heap_callbacks {
    void* (*alloc)(std::size_t size, std::size_t alignment);
    void* (*realloc)(void* pointer, std::size_t size, std::size_t alignment);
    void (*free)(void* pointer);
    std::size_t (*size)(const void* pointer);
};

// The engine allocator interface. Operations in slot order: destroy,
// allocate, reallocate, free, block size, and two that every allocator here
// leaves empty.
class isl_allocator {
public:
    virtual ~isl_allocator() = default;
    virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
    virtual void* reallocate(void* pointer, std::size_t size, std::size_t alignment) = 0;
    virtual void free(void* pointer) = 0;
    // The interface's own body stops in the debugger and answers 0.
    virtual std::size_t block_size(const void* pointer);
    virtual void reserved5() {}
    virtual void reserved6() {}
};

// The built-in system allocator: forwards to the system allocation functions
// with 32-bit size and alignment.
class csl_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override;
    void* reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void free(void* pointer) override;
    std::size_t block_size(const void* pointer) override;
};

// Serves requests up to the pool's block size from a fixed-size block pool and
// passes the rest to a parent allocator.
class csl_allocator_with_pool final : public isl_allocator {
public:
    csl_allocator_with_pool() = default;
    csl_allocator_with_pool(isl_allocator* parent, lockfree_pool* pool);

    void* allocate(std::size_t size, std::size_t alignment) override;
    void* reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void free(void* pointer) override;
    std::size_t block_size(const void* pointer) override;

    isl_allocator* parent() const { return parent_; }
    lockfree_pool* pool() const { return pool_; }
    bool owns(const void* pointer) const;

private:
    isl_allocator* parent_ = nullptr;
    lockfree_pool* pool_ = nullptr;
    u64 pool_block_size_ = 0;
};

// The allocator interface of the game's core: destroy, then four pairs of
// (allocate, free) in slot order. It lives here because the engine presents
// such an allocator as an isl_allocator; the game calls it core::allocator.
class core_allocator {
public:
    virtual ~core_allocator() = default;
    virtual void* allocate(std::size_t size) = 0;                                  // 1
    virtual void free(void* pointer) = 0;                                          // 2
    virtual void* allocate_aligned(std::size_t size, std::size_t alignment) = 0;   // 3
    virtual void free_aligned(void* pointer) = 0;                                  // 4
    virtual void* allocate2(std::size_t size) = 0;                                 // 5
    virtual void free2(void* pointer) = 0;                                         // 6
    virtual void* allocate_aligned2(std::size_t size, std::size_t alignment) = 0;  // 7
    virtual void free_aligned2(void* pointer) = 0;                                 // 8
};

// Presents a core allocator as an isl_allocator: allocate and free go to the
// aligned pair (slots 3 and 4); reallocate and block size stop in the debugger.
class csl_allocator_adapter final : public isl_allocator {
public:
    constexpr explicit csl_allocator_adapter(core_allocator* target = nullptr) : target_(target) {}
    void set_target(core_allocator* target) { target_ = target; }
    core_allocator* target() const { return target_; }

    void* allocate(std::size_t size, std::size_t alignment) override;
    void* reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void free(void* pointer) override;
    std::size_t block_size(const void* pointer) override;

private:
    core_allocator* target_;
};

// Called where the interface's body would stop in the debugger; counts the
// calls so tests can see them.
void allocator_breakpoint();
u32 allocator_breakpoint_count();

// System allocation functions (usable before engine start-up).
void* system_alloc(std::size_t size, std::size_t alignment);
void* system_alloc_zeroed(std::size_t size, std::size_t alignment);
void* system_realloc(void* pointer, std::size_t size, std::size_t alignment);
void system_free(void* pointer);
std::size_t system_block_size(const void* pointer);

}  // namespace vmk
