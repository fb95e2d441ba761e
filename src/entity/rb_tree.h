// Intrusive red-black trees: the nodes live inside the objects, the header
// keeps root, leftmost, rightmost and the node count. Colour 0 is red, 1
// black; leaves are null. Equal keys are allowed: an insertion goes after
// every node with the same key, so equal keys keep their insertion order.
//
// The key-independent half (rebalancing, erase, walk) is shared by every
// tree; the key half is the template below, given a function that reads a
// node's key and a strict "less" on keys.
//
// No allocation, no lock: the owner of a tree guards it.
#pragma once

#include "engine/core/types.h"

namespace entity {

// 32 bytes on a 32-byte boundary: a node and its key share one cache line.
struct alignas(32) rb_node {
    rb_node* parent = nullptr;
    rb_node* left = nullptr;
    rb_node* right = nullptr;
    vmk::u32 colour = 0;
    // The key of trees keyed by a 32-bit word (the id map, the grid); other
    // trees keep their key in the object and leave it 0.
    vmk::u32 key = 0;
};
static_assert(sizeof(rb_node) == 32);

struct rb_header {
    rb_node* root = nullptr;
    rb_node* leftmost = nullptr;
    rb_node* rightmost = nullptr;
    vmk::u32 colour = 0;
    vmk::u64 count = 0;
};

inline constexpr vmk::u32 k_rb_red = 0;
inline constexpr vmk::u32 k_rb_black = 1;

// Links `node` as the left (`left` true) or right child of `parent` (null:
// the tree is empty), then rebalances; leftmost, rightmost and count follow.
void rb_insert_at(rb_header& tree, rb_node* parent, bool left, rb_node* node);
// Links `node` as the in-order successor of `at` (which must be in `tree`):
// the place a keyed insertion descends to when `at` is the last node whose
// key is not above the new node's key.
void rb_insert_after(rb_header& tree, rb_node* at, rb_node* node);
// Unlinks `node` (which must be in `tree`), rebalances and clears its links.
void rb_erase(rb_header& tree, rb_node* node);
// In-order successor, null after the last node.
rb_node* rb_next(const rb_node* node);
// In-order predecessor, null before the first node.
rb_node* rb_prev(const rb_node* node);
// Unlinks every node by clearing its links (right subtree first); the tree is
// empty afterwards. The objects are not touched otherwise.
void rb_clear(rb_header& tree);
// Checks the red-black rules, the parent links, the header and the count
// (for tests).
bool rb_valid(const rb_header& tree);

// The key half. `Key(const rb_node*)` reads a node's key; `Less(a, b)` is the
// strict order of keys.
template <class K, K (*Key)(const rb_node*), bool (*Less)(const K&, const K&)>
struct rb_keyed {
    // Inserts after every node whose key is not above the new node's key.
    static void insert(rb_header& tree, rb_node* node) {
        const K key = Key(node);
        rb_node* parent = nullptr;
        bool left = false;
        for (rb_node* at = tree.root; at != nullptr;) {
            parent = at;
            left = Less(key, Key(at));
            at = left ? at->left : at->right;
        }
        rb_insert_at(tree, parent, left, node);
    }
    // Inserts only when no node has the key; false when one has.
    static bool insert_unique(rb_header& tree, rb_node* node) {
        const K key = Key(node);
        rb_node* found = lower_bound(tree, key);
        if (found != nullptr && !Less(key, Key(found))) {
            return false;
        }
        insert(tree, node);
        return true;
    }
    // The first node whose key is not below `key`, null when none.
    static rb_node* lower_bound(const rb_header& tree, const K& key) {
        rb_node* result = nullptr;
        for (rb_node* at = tree.root; at != nullptr;) {
            if (Less(Key(at), key)) {
                at = at->right;
            } else {
                result = at;
                at = at->left;
            }
        }
        return result;
    }
    // The first node whose key is above `key`, null when none.
    static rb_node* upper_bound(const rb_header& tree, const K& key) {
        rb_node* result = nullptr;
        for (rb_node* at = tree.root; at != nullptr;) {
            if (Less(key, Key(at))) {
                result = at;
                at = at->left;
            } else {
                at = at->right;
            }
        }
        return result;
    }
};

}  // namespace entity
