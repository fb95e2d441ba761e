#include "engine/core/avl.h"

namespace vmk {

int avl_compare_string(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const s8 x = static_cast<s8>(*a);
        const s8 y = static_cast<s8>(*b);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

namespace avl_detail {
namespace {

int balance(const avl_hook* n) { return n->left.signed_tag(); }
void set_balance(avl_hook* n, int b) { n->left.set_tag(static_cast<u16>(static_cast<s16>(b))); }
void set_left(avl_hook* n, avl_hook* child) { n->left.set_pointer(child); }
void set_right(avl_hook* n, avl_hook* child) { n->right.set_pointer(child); }

// Points the link that path entry depth - 1 names (the root for depth 0) at `child`.
void set_child(avl_hook*& root, const path_stack& path, u32 depth, avl_hook* child) {
    if (depth == 0) {
        root = child;
        return;
    }
    const tagged_word entry = path.entries[depth - 1];
    avl_hook* parent = entry.as<avl_hook>();
    if (entry.went_right()) {
        set_right(parent, child);
    } else {
        set_left(parent, child);
    }
}

// Points the link that the top path entry names (or the root) at `child`.
void replace_in_parent(avl_hook*& root, const path_stack& path, avl_hook* child) {
    set_child(root, path, path.count, child);
}

avl_hook* rotate_right(avl_hook* n) {
    avl_hook* c = left_of(n);
    set_left(n, right_of(c));
    set_right(c, n);
    return c;
}

avl_hook* rotate_left(avl_hook* n) {
    avl_hook* c = right_of(n);
    set_right(n, left_of(c));
    set_left(c, n);
    return c;
}

// n's left child c leans right: g, c's right child, becomes the top.
avl_hook* rotate_left_right(avl_hook* n) {
    avl_hook* c = left_of(n);
    avl_hook* g = right_of(c);
    set_right(c, left_of(g));
    set_left(n, right_of(g));
    set_left(g, c);
    set_right(g, n);
    const int b = balance(g);
    set_balance(n, b > 0 ? -1 : 0);
    set_balance(c, b < 0 ? 1 : 0);
    set_balance(g, 0);
    return g;
}

// n's right child c leans left: g, c's left child, becomes the top.
avl_hook* rotate_right_left(avl_hook* n) {
    avl_hook* c = right_of(n);
    avl_hook* g = left_of(c);
    set_left(c, right_of(g));
    set_right(n, left_of(g));
    set_right(g, c);
    set_left(g, n);
    const int b = balance(g);
    set_balance(n, b < 0 ? 1 : 0);
    set_balance(c, b > 0 ? -1 : 0);
    set_balance(g, 0);
    return g;
}

}  // namespace

void link(avl_hook*& root, path_stack& path, avl_hook* hook) {
    replace_in_parent(root, path, hook);

    // Retrace: the subtree under each popped entry grew by one on the side taken.
    while (!path.empty()) {
        const tagged_word entry = path.pop();
        avl_hook* n = entry.as<avl_hook>();
        const int b = balance(n) + (entry.went_right() ? -1 : 1);
        if (b == 0) {
            set_balance(n, 0);
            return;
        }
        if (b == 1 || b == -1) {
            set_balance(n, b);
            continue;
        }
        avl_hook* top;
        if (b == 2) {
            if (balance(left_of(n)) >= 0) {
                top = rotate_right(n);
                set_balance(n, 0);
                set_balance(top, 0);
            } else {
                top = rotate_left_right(n);
            }
        } else {
            if (balance(right_of(n)) <= 0) {
                top = rotate_left(n);
                set_balance(n, 0);
                set_balance(top, 0);
            } else {
                top = rotate_right_left(n);
            }
        }
        replace_in_parent(root, path, top);
        return;
    }
}

void unlink(avl_hook*& root, path_stack& path, avl_hook* hook) {
    avl_hook* const l = left_of(hook);
    avl_hook* const r = right_of(hook);
    if (l != nullptr && r != nullptr) {
        // The leftmost node s of the right subtree takes the hook's place, its
        // children and its balance; the path entry that named the hook names s.
        const u32 slot = path.count;
        path.push(hook, path_stack::k_right);
        avl_hook* s = leftmost(r, path);
        set_left(s, l);
        if (s != r) {
            set_left(path.top().as<avl_hook>(), right_of(s));
            set_right(s, r);
        }
        set_balance(s, balance(hook));
        set_child(root, path, slot, s);
        path.entries[slot] = tagged_word::compose(s, path_stack::k_right);
    } else {
        set_child(root, path, path.count, l != nullptr ? l : r);
    }
    hook->left = tagged_word{};
    hook->right.set_pointer(nullptr);

    // Retrace: the subtree under each popped entry shrank by one on the side taken.
    while (!path.empty()) {
        const tagged_word entry = path.pop();
        avl_hook* n = entry.as<avl_hook>();
        const int b = balance(n) + (entry.went_right() ? 1 : -1);
        if (b == 1 || b == -1) {
            set_balance(n, b);
            return;
        }
        if (b == 0) {
            set_balance(n, 0);
            continue;
        }
        avl_hook* top;
        if (b == 2) {
            avl_hook* c = left_of(n);
            const int cb = balance(c);
            if (cb < 0) {
                top = rotate_left_right(n);
            } else {
                top = rotate_right(n);
                set_balance(n, cb == 0 ? 1 : 0);
                set_balance(top, cb == 0 ? -1 : 0);
            }
        } else {
            avl_hook* c = right_of(n);
            const int cb = balance(c);
            if (cb > 0) {
                top = rotate_right_left(n);
            } else {
                top = rotate_left(n);
                set_balance(n, cb == 0 ? -1 : 0);
                set_balance(top, cb == 0 ? 1 : 0);
            }
        }
        replace_in_parent(root, path, top);
        if (balance(top) != 0) {
            return;
        }
    }
}

}  // namespace avl_detail
}  // namespace vmk
