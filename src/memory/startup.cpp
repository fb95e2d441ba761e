#include "src/memory/startup.h"

#include "src/memory/alloc.h"

vmk::result mem_startup() {
    return mem_init(mem_global_context(), nullptr,
                    mem_heap_sizes_without_debug() + mem_debug_heap_size() + k_mem_startup_extra);
}

void mem_teardown() { mem_shutdown(mem_global_context()); }

int mem_stack_index_hook() { return -1; }
