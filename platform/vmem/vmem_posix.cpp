#include "platform/vmem/vmem.h"

#include <sys/mman.h>
#include <unistd.h>
#include <atomic>
#include <cstdint>

namespace platform::vmem {
namespace {

std::size_t round_to_pages(std::size_t size) {
    const std::size_t page = page_size();
    return (size + page - 1) & ~(page - 1);
}

void* os_alloc(std::size_t size) {
    if (size == 0 || size > (std::size_t{1} << 46)) {
        return nullptr;
    }
    void* p = ::mmap(nullptr, round_to_pages(size), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void os_release(void* base, std::size_t size) {
    if (base != nullptr && size != 0) {
        ::munmap(base, round_to_pages(size));
    }
}

constexpr backend k_system{os_alloc, os_release};
std::atomic<const backend*> g_backend{&k_system};

}  // namespace

const backend& system_backend() { return k_system; }

const backend* set_backend(const backend* b) {
    return g_backend.exchange(b != nullptr ? b : &k_system);
}

void* alloc(std::size_t size) { return g_backend.load(std::memory_order_acquire)->alloc(size); }

void release(void* base, std::size_t size) {
    g_backend.load(std::memory_order_acquire)->release(base, size);
}

void prefer_large_pages(void* base, std::size_t size) {
    const std::uintptr_t page = page_size();
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(base) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(base) + size) & ~(page - 1);
    if (base != nullptr && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace platform::vmem
