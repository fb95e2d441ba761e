// The engine system context: the one record of engine-wide state, and the
// engine's start-up and shutdown.
#pragma once

#include "engine/core/allocator.h"
#include "engine/core/file_layer_state.h"
#include "engine/core/handle.h"
#include "engine/core/page.h"
#include "engine/core/thread_number.h"
#include "engine/core/timer.h"
#include "engine/core/types.h"

namespace vmk {

struct system_context;

// What a module library receives to share its host's context.
struct system_descriptor {
    u64 size = 0;  // 16
    system_context* context = nullptr;
};

inline constexpr u32 k_context_magic = 0x6C73424Cu;  // "LBsl" in memory order
inline constexpr u32 k_context_version = 0x40601u;
inline constexpr u32 k_context_size_tag = 60544u;

struct system_context {
    // Constant-initialised, so the context is usable before any start-up code
    // runs: it carries its magic, version and size tag, the built-in allocator
    // as base and default allocator, and the default heap callbacks.
    constexpr system_context()
        : magic(k_context_magic),
          version(k_context_version),
          size_tag(k_context_size_tag),
          base_allocator(&builtin_allocator),
          default_allocator(&builtin_allocator),
          callbacks{heap_default_alloc, heap_default_realloc, heap_default_free, heap_default_size},
          debug_output_switch(1) {}
    system_context(const system_context&) = delete;
    system_context& operator=(const system_context&) = delete;

    u32 magic = 0;
    u32 version = 0;
    u32 size_tag = 0;
    system_descriptor descriptor;
    u32 processor_count = 1;
    u64 main_thread_id = 0;
    u64 affinity_mask = 0;
    u32 default_stack_size = 0;

    csl_allocator builtin_allocator;
    csl_allocator_with_pool pooled_allocator;
    lockfree_pool* block_pool = nullptr;
    void* block_pool_memory = nullptr;  // taken from the base allocator at start-up
    isl_allocator* base_allocator = nullptr;
    isl_allocator* default_allocator = nullptr;
    u32 main_thread_index = 0;

    heap_callbacks callbacks{};
    u32 debug_output_switch = 0;

    handle_table_state handles;
    thread_number_state thread_numbers;
    page_state pages;
    timer_state timer;
    file_layer_state files;
};

// Start-up parameters.
struct system_init_params {
    u32 handle_capacity = 65536;
    u32 committed_block_size = 524288;
    u32 file_table_capacity = 128;
    u32 pool_block_count = 4096;
    isl_allocator* base_allocator = nullptr;
    void* file_access = nullptr;
    u32 default_stack_size = 262144;
    u8 flags[3]{};
    u64 reserved = 0;
};

inline constexpr u32 k_pool_block_bytes = 128;

// The context the engine currently uses (the built-in one unless a module
// attached to its host's).
extern system_context* g_context;
inline system_context& context() { return *g_context; }

// The built-in context of this program.
system_context& builtin_context();

// Starts the engine's base services; null means the defaults. 0 or positive on
// success, else the negative code of the step that failed.
result system_init(const system_init_params* params);

// Sets the calling thread's floating-point mode as every engine thread runs:
// rounding to nearest, flush-to-zero and denormals-are-zero.
void apply_engine_fp_mode();

// Takes them down again; safe without a start-up and after a failed one.
void system_shutdown();

// The address of the context's descriptor.
system_descriptor* system_get_context();

// Shares a host's context: k_fail (and no change) unless the descriptor's size
// is 16 and its context carries the size tag.
result system_attach(system_descriptor* descriptor);

// Points the engine back at its built-in context; k_fail when none is set.
result system_detach();

}  // namespace vmk
