// The collision world: the container the game places its collision nodes in
// so that rays and volumes are tested against all of them at once.
//
// A world keeps its nodes as leaves of a flat table (one reference held per
// leaf) and indexes them with a bounding-box tree of 8-byte nodes of 16-bit
// indices. Every leaf and tree node carries a 32-bit category mask; every
// query takes one, tests only leaves sharing a bit with it, and skips a tree
// node (with its subtree) whose mask shares none. A query walks the tree with
// box tests and asks each surviving leaf's own virtual test; it combines the
// answers (nearest, first, gathered list) and decides when to stop.
//
// Capacity: 1 to 32,768 leaves, fixed at allocate; other values are refused.
// The one block, from the collision allocator, 64-byte aligned and zeroed,
// holds the leaf table, the tree (2 x capacity nodes and bounds: a build
// makes at most 2 x leaves - 1 nodes) and the build's scratch, sort keys and
// work stack, so a build needs no call stack beyond its frame (a 4 KiB
// histogram).
//
// The build sorts the leaves by a 30-bit interleaved grid key of their
// centres (10 bits per axis over the root box's longest side) and splits
// each run at its highest differing key bit; node boxes are the union of
// their leaves' boxes. Runs of 8 or more leaves sharing one key, and builds
// over a leaf whose centre is not finite, fall back to midpoint splits of the
// node box on its longest axis (a leaf not fitting either side stays in the
// node's own run).
//
// Threads: `lock` is a reader/writer word. Every query is a reader for its
// whole run (calls into leaves included), released on every way out, an
// exception from a leaf too; any number of queries run at once. Update
// brackets (begin_update ... end_update) and update_tree are writers. The
// world never locks a leaf: nodes must be safe to test from several readers.
// Queries allocate nothing: the walk stack (stack_depth 16-bit slots, which
// the build sizes for its push order: the active leaves + 2 at the very
// most, a few dozen for any tree of spread-out leaves) is on the call stack. A hit record or a list
// belongs to one query at a time.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_node.h"
#include "engine/ct/ct_shape.h"

namespace vmk {

// A tree node: leaves first .. first + count - 1 of the leaf list, and its
// children (0: none; node 0 is the root and nobody's child).
struct ct_tree_node {
    u16 count;
    u16 first;
    u16 left;
    u16 right;
};
static_assert(sizeof(ct_tree_node) == 8);

// A bounds record: an aabox (centre with the bounding radius in w; half
// extents) whose half-extent w word holds the category mask. Kernels taking
// an aabox read it directly and ignore that word.
struct alignas(16) ct_bounds : ct_aabox {
    u32 category_mask() const { return ct_lane_bits(half.w); }
    void set_category_mask(u32 mask) { half.w = ct_bits_lane(mask); }
};
static_assert(sizeof(ct_bounds) == 32);

// A list of node pointers over caller-owned storage, filled by the
// collect_nodes queries; its box rows as in ct_contact_list.
struct alignas(16) ct_node_list {
    ct_node** nodes = nullptr;
    u32 capacity = 0;
    u32 count = 0;
    u32 category_union = 0;
    s32 result = 0;
    vec4 box_lo;
    vec4 box_hi;

    ct_node_list() { reset(); }
    ct_node_list(ct_node** storage, u32 slots) : nodes(storage), capacity(slots) { reset(); }

    void reset();
    void finish();
    // Appends `node`: 0, or k_fail (nothing changes) when full.
    s32 push(ct_node* node);
};

// True when a and b have equal x and equal z (floating-point equality).
bool ct_same_vertical(const vec4& a, const vec4& b);

// The sweep of a capsule: a sphere of its radius moving from its start to its
// end (the capsule's rows, then the motion end - start).
ct_sweep ct_sweep_of(const ct_capsule& capsule);

inline constexpr u32 k_ct_world_max_capacity = 32768;
inline constexpr u32 k_ct_world_split_below = 8;  // runs shorter than this stay one leaf run

class ct_world {
public:
    // {stack_depth 2, every other field 0}; no block yet.
    ct_world();
    // Releases every leaf and the block.
    ~ct_world();
    ct_world(const ct_world&) = delete;
    ct_world& operator=(const ct_world&) = delete;

    // A new allocated world, or null (capacity outside 1..32,768, or no memory).
    static ct_world* create(u32 capacity);
    // Lays out the block of a constructed world that has none: 0, or k_fail
    // (no block) for a capacity outside 1..32,768 or a refused allocation.
    result allocate(u32 capacity);

    // ---- membership (update brackets) ----

    // Takes the writer hold; update_open = 1, dirty = 0.
    void begin_update();
    // 0 added, 1 already a leaf (its count raised); k_fail outside a bracket,
    // on a full world, or for a stale identifier.
    result add_node(u32 id);
    // Drops one count of the node's leaf; the last one empties the slot and
    // releases the world's reference. Nothing outside a bracket, for a stale
    // identifier or a node that is no leaf.
    void remove_node(u32 id);
    // Atomically raises the leaf's count: the new count, or 0 (stale, no
    // leaf). Takes the reader hold (brackets compact the table it searches),
    // so it needs no bracket and must not be called inside one.
    s32 add_node_ref(u32 id);
    // Compacts after a removal, rebuilds when anything changed, releases.
    void end_update();
    // Removes the empty slots, keeping the order of the rest; returns the
    // number of slots examined. The caller holds the writer hold.
    u32 compact();
    // True when a moving node (flag bit 18) sharing a category bit with
    // `mask` touches `box`, judged on the node's current box.
    bool overlap_moving_any(const ct_aabox& box, u32 mask) const;

    // ---- tree ----

    void reset_tree();
    // Builds the tree from the leaves; the caller holds the writer hold.
    void rebuild_tree();
    // The splitting pass over `count` leaf indices at `list` (inside the
    // block's scratch); returns the walk's stack depth.
    u32 split_tree(ct_tree_node* root, u16* list, u32 count);
    // rebuild_tree under the writer hold.
    void update_tree();
    ct_tree_node* append_node(const vec4& centre, const vec4& half, u32 mask);
    void fill_leaf_node(ct_tree_node* node, const u16* list, u32 count);

    // ---- rays ----

    // Nearest hit along the ray; the hit is cleared first.
    bool raycast(ct_hit& hit, const ct_ray& ray, u32 mask) const;
    // True at the first leaf that reports a hit.
    bool raycast_any(const ct_ray& ray, u32 mask) const;
    bool raycast_general(ct_hit& hit, const ct_ray& ray, u32 mask) const;
    bool raycast_vertical(ct_hit& hit, const ct_ray& ray, u32 mask) const;
    bool raycast_any_general(const ct_ray& ray, u32 mask) const;
    bool raycast_any_vertical(const ct_ray& ray, u32 mask) const;

    // ---- volumes ----

    bool sphere_nearest(ct_hit& hit, const ct_sphere& sphere, u32 mask) const;
    bool sweep_nearest(ct_hit& hit, const ct_sweep& sweep, u32 mask) const;
    bool sphere_any(const ct_sphere& sphere, u32 mask) const;
    bool capsule_any(const ct_capsule& capsule, u32 mask) const;

    // Gathering, one overload per query shape. collect* return the list's
    // count; a full list stops the query with its result = k_fail and keeps
    // what was written.
#define VMK_CT_WORLD_GATHER(k)                                                                \
    u32 collect(ct_contact_list& list, const ct_##k& v, u32 mask) const;                      \
    u32 collect_filtered(ct_contact_list& list, ct_filter& filter, const ct_##k& v, u32 mask) \
        const;                                                                                \
    u32 collect_nodes(ct_node_list& list, const ct_##k& v, u32 mask) const;                   \
    bool overlap_any(const ct_##k& v, u32 mask) const;                                        \
    u32 collect_bounds(ct_contact_list& list, const ct_##k& v, u32 mask) const;               \
    u32 collect_filtered_bounds(ct_contact_list& list, ct_filter& filter, const ct_##k& v,    \
                                u32 mask) const;                                              \
    u32 collect_nodes_bounds(ct_node_list& list, const ct_##k& v, u32 mask) const;            \
    bool overlap_any_bounds(const ct_##k& v, u32 mask) const;
    VMK_CT_WORLD_GATHER(aabox)
    VMK_CT_WORLD_GATHER(capsule)
    VMK_CT_WORLD_GATHER(orbox)
    VMK_CT_WORLD_GATHER(quadrangle)
    VMK_CT_WORLD_GATHER(ray)
    VMK_CT_WORLD_GATHER(sphere)
#undef VMK_CT_WORLD_GATHER

    // The bounds of leaf i and of tree node n.
    const ct_bounds& leaf_bounds(u32 i) const { return bounds[i]; }
    const ct_bounds& node_bounds(u32 n) const { return bounds[capacity + n]; }

    // ---- fields ----

    u32 update_open = 0;
    u32 dirty = 0;  // bit 0 a leaf added, bit 1 a leaf removed
    u32 stack_depth = 2;
    u32 capacity = 0;
    u32 leaf_count = 0;
    u32 leaf_list_length = 0;
    u32 node_count = 0;
    mutable lock_word lock{0};
    void* block = nullptr;
    ct_tree_node* nodes = nullptr;  // 2 x capacity
    u16* leaf_list = nullptr;       // capacity
    ct_node** leaves = nullptr;     // capacity
    s32* leaf_refs = nullptr;       // capacity
    ct_bounds* bounds = nullptr;    // capacity leaves, then 2 x capacity tree nodes

private:
    struct work_entry {
        u32 node;
        u32 run;  // offset of the run in the scratch
        u16 count;
        u16 retries;
        u32 tried;  // bit 0 x, 1 y, 2 z
    };

    template <class Prune, class Visit>
    bool walk(u32 mask, Prune prune, Visit visit) const;
    template <class V, class Leaf>
    bool walk_leaves(const V& v, u32 mask, Leaf leaf) const;
    template <class V, class Test>
    bool any_of(const V& v, u32 mask, Test test) const;
    template <class V, class List, class Take>
    u32 gather(List& list, const V& v, u32 mask, Take take) const;
    s32 find_leaf(const ct_node* node) const;

    // The grid-key build over list[0 .. count): false (nothing changed) when
    // some centre is not finite or the root box has no usable extent; else
    // true with the deepest walk-stack position in `deepest`.
    bool split_sorted(ct_tree_node* root, u16* list, u32 count, u32& deepest);
    // The midpoint splitting of work_[base] and everything it pushes; returns
    // the deepest work-stack position used.
    u32 split_runs(u32 base);

    u16* scratch_ = nullptr;      // 4 x capacity
    u32* keys_ = nullptr;         // 2 x capacity
    work_entry* work_ = nullptr;  // capacity + 2
};

}  // namespace vmk
