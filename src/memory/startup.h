// The memory manager's start-up and shutdown, as the program's core start-up
// and shutdown call them: mem_startup first of all, mem_teardown last.
#pragma once

#include "engine/core/types.h"

// Sets the heaps up over a range of all heap sizes + 10,240 bytes taken from
// the page allocator. k_fail when the range cannot be had (no heaps then).
vmk::result mem_startup();

// Takes the heaps down again.
void mem_teardown();

// The dedicated selection stack (0-7) of the calling thread, or -1 for none;
// no thread has one.
int mem_stack_index_hook();
