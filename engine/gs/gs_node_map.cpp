#include "engine/gs/gs_node_map.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

gs_key_pair key_of(const cgs_node_map& m) { return {m.nodes_id, m.clip_id}; }

using map_tree = gs_pair_tree<cgs_node_map, offsetof(cgs_node_map, hook), &key_of>;

// The cache: its tree and its reader/writer lock word.
struct node_map_cache {
    lock_word lock{0};
    avl_hook* root = nullptr;
};
node_map_cache g_cache;

isl_allocator* allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : gs_builtin_context().gs_allocator;
}

gs_key_pair pair_key(const gs_name_table* nodes, const gs_name_table* groups) {
    return {reinterpret_cast<u64>(nodes), reinterpret_cast<u64>(groups)};
}

cgs_node_map* build(gs_name_table* nodes, gs_name_table* groups) {
    isl_allocator* a = allocator();
    void* memory = a != nullptr ? a->allocate(gs_node_map_size(nodes->count), 16) : nullptr;
    if (memory == nullptr) {
        return nullptr;
    }
    auto* m = new (memory) cgs_node_map;
    m->nodes_id = reinterpret_cast<u64>(nodes);
    m->clip_id = reinterpret_cast<u64>(groups);
    m->nodes = nodes;
    m->groups = groups;
    gs_name_table_add_ref(nodes);
    gs_name_table_add_ref(groups);
    m->node_count = static_cast<u16>(nodes->count);
    s16* map = m->map();
    for (u32 i = 0; i < m->node_count; ++i) {
        map[i] = k_node_map_none;
    }
    // Row indices above 0x7FFE would read as none (or wrap): they map nothing.
    const u32 rows = groups->count < 0x7FFFu ? groups->count : 0x7FFFu;
    for (u32 i = 0; i < rows; ++i) {
        const s32 node = gs_name_table_find(nodes, groups->records[i]);
        if (node >= 0) {
            map[node] = static_cast<s16>(i);  // a later row of the same name wins
        }
    }
    map_tree::insert(g_cache.root, m);
    return m;
}

}  // namespace

u64 gs_node_map_size(u32 node_count) {
    return sizeof(cgs_node_map) + u64{node_count} * sizeof(s16);
}

cgs_node_map* gs_node_map_get(gs_name_table* nodes, gs_name_table* groups) {
    if (nodes == nullptr || groups == nullptr || nodes->count > 0xFFFFu) {
        return nullptr;
    }
    const gs_key_pair key = pair_key(nodes, groups);
    rw_lock_shared(g_cache.lock);
    if (cgs_node_map* hit = map_tree::find(g_cache.root, key)) {
        hit->references.fetch_add(1, std::memory_order_relaxed);
        rw_unlock_shared(g_cache.lock);
        return hit;
    }
    rw_unlock_shared(g_cache.lock);
    rw_lock_exclusive(g_cache.lock);
    cgs_node_map* m = map_tree::find(g_cache.root, key);
    if (m != nullptr) {
        m->references.fetch_add(1, std::memory_order_relaxed);
    } else {
        m = build(nodes, groups);
    }
    rw_unlock_exclusive(g_cache.lock);
    return m;
}

u32 gs_node_map_add_ref(cgs_node_map* map) {
    rw_lock_shared(g_cache.lock);
    const u32 count = map->references.fetch_add(1, std::memory_order_relaxed) + 1;
    rw_unlock_shared(g_cache.lock);
    return count;
}

u32 gs_node_map_release(cgs_node_map* map) {
    if (map == nullptr) {
        return 0;
    }
    rw_lock_exclusive(g_cache.lock);
    const u32 left = map->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        map_tree::remove(g_cache.root, map);
    }
    rw_unlock_exclusive(g_cache.lock);
    if (left == 0) {
        gs_name_table_release(map->nodes);
        gs_name_table_release(map->groups);
        map->~cgs_node_map();
        allocator()->free(map);
    }
    return left;
}

}  // namespace vmk
