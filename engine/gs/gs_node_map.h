// Node maps: for every node of a model's name table, the index of the motion
// row (track group) of the same name, or -1 when the motion drives no node of
// that name.
//
// Both sides are interned name tables (engine/gs/gs_name_table.h): the node
// names of a model instance and the row names of a motion. Equal lists share
// one table, so one node map serves every user of the same model and motion;
// the maps sit in an AVL tree ordered by the two tables' ids (their
// addresses, unsigned), under their own reader/writer lock. A map holds one
// reference to each table while it lives, so neither id can be reused while
// its map is in the tree.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/types.h"

namespace vmk {

struct gs_name_table;

inline constexpr s16 k_node_map_none = -1;

struct cgs_node_map {
    std::atomic<u32> references{1};
    u64 nodes_id = 0;
    u64 clip_id = 0;
    avl_hook hook{};
    gs_name_table* nodes = nullptr;
    gs_name_table* groups = nullptr;
    u16 node_count = 0;
    // `node_count` entries follow the record: the row index of each node,
    // or -1.

    const s16* map() const { return reinterpret_cast<const s16*>(this + 1); }
    s16* map() { return reinterpret_cast<s16*>(this + 1); }
    s16 group_of(u32 node) const { return map()[node]; }
};

// The node map of (node names, row names) with one more reference: found in
// the cache or built and entered. Null when either table is null, the node
// table holds more than 65,535 names or memory fails.
cgs_node_map* gs_node_map_get(gs_name_table* nodes, gs_name_table* groups);
// The bytes a record for `node_count` nodes takes.
u64 gs_node_map_size(u32 node_count);
// The new reference count.
u32 gs_node_map_add_ref(cgs_node_map* map);
// The remaining count; at 0 the map leaves the cache, releases both tables
// and is freed. Null answers 0.
u32 gs_node_map_release(cgs_node_map* map);

}  // namespace vmk
