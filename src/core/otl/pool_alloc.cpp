#include "src/core/otl/pool_alloc.h"

#include <cstdint>

#include "engine/core/assert.h"
#include "engine/core/lock.h"
#include "src/memory/alloc.h"

namespace otl {
namespace {

struct free_node {
    free_node* next;
};

struct pool_state {
    vmk::lock_word lock{0};
    unsigned char* block = nullptr;
    free_node* head = nullptr;
    vmk::u32 free_count = 0;
};

pool_state g_pool;

}  // namespace

bool pool_create() {
    vmk::spin_guard guard(g_pool.lock);
    if (g_pool.block != nullptr) {
        return true;
    }
    mem_push_heap(k_heap_instance, 0, 0);
    void* block =
        mem_alloc_aligned(k_pool_block_size, k_pool_alignment, k_pool_source, k_pool_source_line);
    mem_pop_heap();
    if (block == nullptr) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    for (vmk::u32 i = 0; i < k_pool_node_count; ++i) {
        auto* node = reinterpret_cast<free_node*>(bytes + i * k_pool_node_size);
        node->next = i + 1 < k_pool_node_count
                         ? reinterpret_cast<free_node*>(bytes + (i + 1) * k_pool_node_size)
                         : nullptr;
    }
    g_pool.block = bytes;
    g_pool.head = reinterpret_cast<free_node*>(bytes);
    g_pool.free_count = k_pool_node_count;
    return true;
}

void pool_release() {
    vmk::spin_guard guard(g_pool.lock);
    if (g_pool.block != nullptr) {
        mem_free(g_pool.block);
    }
    g_pool.block = nullptr;
    g_pool.head = nullptr;
    g_pool.free_count = 0;
}

bool pool_exists() {
    vmk::spin_guard guard(g_pool.lock);
    return g_pool.block != nullptr;
}

void* pool_alloc() {
    vmk::spin_guard guard(g_pool.lock);
    free_node* node = g_pool.head;
    if (node != nullptr) {
        g_pool.head = node->next;
        --g_pool.free_count;
    }
    return node;
}

void pool_free(void* node) {
    if (node == nullptr) {
        return;
    }
    vmk::spin_guard guard(g_pool.lock);
    const auto at = reinterpret_cast<std::uintptr_t>(node);
    const auto base = reinterpret_cast<std::uintptr_t>(g_pool.block);
    const bool inside = g_pool.block != nullptr && at >= base && at < base + k_pool_block_size &&
                        (at - base) % k_pool_node_size == 0;
    VMK_ASSERT(inside, "otl::pool_free: not a node of the pool");
    if (!inside || g_pool.free_count >= k_pool_node_count) {
        return;
    }
    auto* n = static_cast<free_node*>(node);
    n->next = g_pool.head;
    g_pool.head = n;
    ++g_pool.free_count;
}

vmk::u32 pool_free_count() {
    vmk::spin_guard guard(g_pool.lock);
    return g_pool.free_count;
}

const void* pool_block() {
    vmk::spin_guard guard(g_pool.lock);
    return g_pool.block;
}

}  // namespace otl
