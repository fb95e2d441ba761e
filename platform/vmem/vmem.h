// Virtual memory: large page-granular ranges straight from the operating system.
//
// A range is readable and writable at once; pages are backed lazily on first
// touch, so a large reservation costs address space, not memory.
#pragma once

#include <cstddef>

namespace platform::vmem {

// Maps `size` bytes (rounded up to whole pages) read-write. Returns null when the
// system refuses or `size` is 0.
void* alloc(std::size_t size);

// Unmaps a range returned by alloc; `size` is the size that was asked for.
// Null is ignored.
void release(void* base, std::size_t size);

// Page size of the system in bytes.
std::size_t page_size();

// Asks the system to back the whole pages inside [base, base + size) with large
// pages where it can: a hint for big ranges written end to end, whose small
// pages would each cost an address-translation miss. Any range of memory the
// process owns may be given (from alloc or from the C run-time heap); contents
// are kept. Ignored where the system has no such pages or refuses.
void prefer_large_pages(void* base, std::size_t size);

// The functions a backend provides; tests install a fake to make the system
// refuse or to count calls.
struct backend {
    void* (*alloc)(std::size_t size);
    void (*release)(void* base, std::size_t size);
};

// Installs `b` (null restores the operating-system backend). Returns the
// backend that was installed before.
const backend* set_backend(const backend* b);

// The operating-system backend.
const backend& system_backend();

}  // namespace platform::vmem
