#include "engine/core/system.h"

#include <immintrin.h>
#include <new>

#include "engine/core/pool.h"
#include "engine/core/thread_record.h"
#include "engine/file/file_service.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

constinit system_context g_builtin;

bool carries_identity(const system_context& c) {
    return c.magic == k_context_magic && c.version == k_context_version &&
           c.size_tag == k_context_size_tag;
}

// Builds the 128-byte block pool and the pooled allocator over `base`.
result create_block_pool(system_context& c, isl_allocator* base, u32 count) {
    const std::size_t bytes = pool_bytes(k_pool_block_bytes, count);
    void* memory = base->allocate(bytes, 128);
    if (memory == nullptr) {
        return k_fail;
    }
    lockfree_pool* pool = lockfree_pool_create_over(k_pool_block_bytes, count, memory);
    if (pool == nullptr) {
        base->free(memory);
        return k_fail;
    }
    c.block_pool = pool;
    c.block_pool_memory = memory;
    c.pooled_allocator.~csl_allocator_with_pool();
    new (&c.pooled_allocator) csl_allocator_with_pool(base, pool);
    c.default_allocator = &c.pooled_allocator;
    return k_ok;
}

void release_block_pool(system_context& c) {
    if (c.block_pool == nullptr) {
        return;
    }
    lockfree_pool* pool = c.block_pool;
    void* memory = c.block_pool_memory;
    isl_allocator* owner =
        c.pooled_allocator.parent() != nullptr ? c.pooled_allocator.parent() : c.base_allocator;
    c.block_pool = nullptr;
    c.block_pool_memory = nullptr;
    c.pooled_allocator.~csl_allocator_with_pool();
    new (&c.pooled_allocator) csl_allocator_with_pool();
    lockfree_pool_destroy(pool);  // memory over the caller's block: only the header goes
    if (memory != nullptr && owner != nullptr) {
        owner->free(memory);
    }
}

}  // namespace

constinit system_context* g_context = &g_builtin;

void apply_engine_fp_mode() {
    // MXCSR: flush-to-zero (bit 15), denormals-are-zero (bit 6), rounding control (bits 13-14).
    constexpr u32 k_ftz = 0x8000u;
    constexpr u32 k_daz = 0x0040u;
    constexpr u32 k_rounding = 0x6000u;
    _mm_setcsr((_mm_getcsr() & ~k_rounding) | k_ftz | k_daz);
}

system_context& builtin_context() { return g_builtin; }

result system_init(const system_init_params* params) {
    // 1. The built-in context and its descriptor.
    g_context = &g_builtin;
    system_context& c = g_builtin;
    c.descriptor.size = sizeof(system_descriptor);
    c.descriptor.context = &c;

    // 2. Parameters.
    const system_init_params defaults{};
    const system_init_params& p = params != nullptr ? *params : defaults;
    c.default_stack_size = p.default_stack_size;

    // 3. The calling thread's engine thread number.
    thread_register();
    c.main_thread_index = this_thread().engine_thread_number != 0
                              ? this_thread().engine_thread_number
                              : thread_number();

    // 4. Allocators and the block pool.
    isl_allocator* base = p.base_allocator != nullptr ? p.base_allocator : &c.builtin_allocator;
    c.base_allocator = base;
    c.default_allocator = base;
    if (p.pool_block_count != 0) {
        const result r = create_block_pool(c, base, p.pool_block_count);
        if (failed(r)) {
            return r;
        }
    }

    // 5. The handle table.
    if (const result r = handle_table_init(p.handle_capacity); failed(r)) {
        return r;
    }

    // 6. The main thread.
    c.main_thread_id = platform::threads::current_id();

    // 7. Rounding to nearest, flush-to-zero and denormals-are-zero on this thread.
    apply_engine_fp_mode();

    // 8. Processors.
    c.processor_count = platform::threads::processor_count();
    c.affinity_mask = platform::threads::affinity_mask() & 0xFFFFFFFFu;
    c.debug_output_switch = 1;

    // 9. The committed block.
    result r = system_block_alloc(p.committed_block_size);
    if (failed(r)) {
        return r;
    }

    // 10. The timer.
    r = timer_start();
    if (failed(r)) {
        return r;
    }

    // 11. The file layer (nothing while the program has not installed it).
    r = file_layer_seam().start(p.file_table_capacity, p.file_access);
    if (failed(r)) {
        return r;
    }

    // 12. Identity last.
    c.magic = k_context_magic;
    c.version = k_context_version;
    c.size_tag = k_context_size_tag;
    return r;
}

void system_shutdown() {
    system_context& c = context();
    if (!carries_identity(c)) {
        return;
    }
    file_layer_seam().stop();
    timer_stop();
    system_block_free();
    handle_table_release();
    release_block_pool(c);
    c.base_allocator = &c.builtin_allocator;
    c.default_allocator = &c.builtin_allocator;
    if (this_thread().engine_thread_number != 0) {
        thread_unregister();
    }
    c.main_thread_index = 0;
}

system_descriptor* system_get_context() { return &context().descriptor; }

result system_attach(system_descriptor* descriptor) {
    if (descriptor == nullptr || descriptor->size != sizeof(system_descriptor) ||
        descriptor->context == nullptr || descriptor->context->size_tag != k_context_size_tag) {
        return k_fail;
    }
    g_context = descriptor->context;
    return k_ok;
}

result system_detach() {
    if (g_context == nullptr) {
        return k_fail;
    }
    g_context = &g_builtin;
    return k_ok;
}

}  // namespace vmk
