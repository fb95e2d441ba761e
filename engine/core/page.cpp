#include "engine/core/page.h"

#include <cstddef>
#include <cstring>

#include "engine/core/avl.h"
#include "engine/core/system.h"
#include "platform/heap/heap.h"
#include "platform/vmem/vmem.h"

namespace vmk {
namespace {

// One per committed range, allocated through the context's callbacks.
struct page_record {
    avl_hook hook;
    u64 base;
    u64 size;
};
static_assert(sizeof(page_record) == 32);

using page_tree = avl_address_tree<page_record, 0, &page_record::base>;

constexpr std::size_t k_record_alignment = 16;

u64 address_key(const void* address) { return reinterpret_cast<u64>(address); }

}  // namespace

void* page_alloc(std::size_t size) {
    void* base = platform::vmem::alloc(size);
    if (base == nullptr) {
        return nullptr;
    }
    system_context& ctx = context();
    auto* record =
        static_cast<page_record*>(ctx.callbacks.alloc(sizeof(page_record), k_record_alignment));
    if (record == nullptr) {
        // Without its record the range could never be sized or released.
        platform::vmem::release(base, size);
        return nullptr;
    }
    std::memset(static_cast<void*>(record), 0, sizeof(page_record));
    record->base = address_key(base);
    record->size = size;

    bool inserted;
    {
        spin_guard guard(ctx.pages.lock);
        inserted = page_tree::insert(ctx.pages.root, record);
    }
    if (!inserted) {
        // The system handed out a base the tree still names: the tree is stale.
        VMK_ASSERT(false, "page_alloc: the system returned a base address already recorded");
        ctx.callbacks.free(record);
        platform::vmem::release(base, size);
        return nullptr;
    }
    return base;
}

void* page_alloc(std::size_t size, u32 /*ignored*/) { return page_alloc(size); }

std::size_t page_size(const void* address) {
    if (address == nullptr) {
        return 0;
    }
    system_context& ctx = context();
    spin_guard guard(ctx.pages.lock);
    const page_record* record = page_tree::find(ctx.pages.root, address_key(address));
    return record != nullptr ? static_cast<std::size_t>(record->size) : 0;
}

void page_free(void* address) {
    if (address == nullptr) {
        return;
    }
    system_context& ctx = context();
    page_record* record;
    {
        spin_guard guard(ctx.pages.lock);
        record = page_tree::find(ctx.pages.root, address_key(address));
        if (record != nullptr) {
            page_tree::remove(ctx.pages.root, record);
        }
    }
    if (record != nullptr) {
        platform::vmem::release(address, static_cast<std::size_t>(record->size));
        ctx.callbacks.free(record);
    }
}

result system_block_alloc(std::size_t size) {
    void* base = page_alloc(size);
    if (base == nullptr) {
        return k_fail;
    }
    page_state& pages = context().pages;
    pages.block_base = base;
    pages.block_size = size;
    return k_ok;
}

void system_block_free() {
    page_state& pages = context().pages;
    if (pages.block_base == nullptr) {
        return;
    }
    page_free(pages.block_base);
    pages.block_base = nullptr;
    pages.block_size = 0;
}

// ---- default heap callbacks ----

void* heap_default_alloc(std::size_t size, std::size_t alignment) {
    return platform::heap::alloc(size, alignment);
}

void* heap_default_realloc(void* pointer, std::size_t size, std::size_t alignment) {
    if (pointer == nullptr) {
        return platform::heap::alloc(size, alignment);
    }
    void* moved = platform::heap::alloc(size, alignment);
    if (moved == nullptr) {
        return nullptr;  // the old block stays as it was
    }
    const std::size_t old_size = platform::heap::usable_size(pointer);
    std::memcpy(moved, pointer, old_size < size ? old_size : size);
    platform::heap::free(pointer);
    return moved;
}

void heap_default_free(void* pointer) { platform::heap::free(pointer); }

std::size_t heap_default_size(const void* pointer) { return platform::heap::usable_size(pointer); }

}  // namespace vmk
