#include "src/entity/rb_tree.h"

namespace entity {

namespace {

bool is_red(const rb_node* n) { return n != nullptr && n->colour == k_rb_red; }

void rotate_left(rb_header& tree, rb_node* x) {
    rb_node* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) {
        y->left->parent = x;
    }
    y->parent = x->parent;
    if (x->parent == nullptr) {
        tree.root = y;
    } else if (x == x->parent->left) {
        x->parent->left = y;
    } else {
        x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
}

void rotate_right(rb_header& tree, rb_node* x) {
    rb_node* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) {
        y->right->parent = x;
    }
    y->parent = x->parent;
    if (x->parent == nullptr) {
        tree.root = y;
    } else if (x == x->parent->right) {
        x->parent->right = y;
    } else {
        x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
}

rb_node* minimum(rb_node* n) {
    while (n->left != nullptr) {
        n = n->left;
    }
    return n;
}

rb_node* maximum(rb_node* n) {
    while (n->right != nullptr) {
        n = n->right;
    }
    return n;
}

// Black height of the subtree, or -1 when a rule is broken below it.
int check(const rb_node* n, const rb_node* parent) {
    if (n == nullptr) {
        return 1;
    }
    if (n->parent != parent || (n->colour != k_rb_red && n->colour != k_rb_black)) {
        return -1;
    }
    if (is_red(n) && (is_red(n->left) || is_red(n->right))) {
        return -1;
    }
    const int l = check(n->left, n);
    const int r = check(n->right, n);
    if (l < 0 || r < 0 || l != r) {
        return -1;
    }
    return l + (n->colour == k_rb_black ? 1 : 0);
}

}  // namespace

void rb_insert_at(rb_header& tree, rb_node* parent, bool left, rb_node* node) {
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    node->colour = k_rb_red;
    if (parent == nullptr) {
        tree.root = node;
        tree.leftmost = node;
        tree.rightmost = node;
    } else if (left) {
        parent->left = node;
        if (parent == tree.leftmost) {
            tree.leftmost = node;
        }
    } else {
        parent->right = node;
        if (parent == tree.rightmost) {
            tree.rightmost = node;
        }
    }
    ++tree.count;

    rb_node* x = node;
    while (x != tree.root && is_red(x->parent)) {
        rb_node* p = x->parent;
        rb_node* g = p->parent;  // a red parent is never the root
        if (p == g->left) {
            rb_node* uncle = g->right;
            if (is_red(uncle)) {
                p->colour = k_rb_black;
                uncle->colour = k_rb_black;
                g->colour = k_rb_red;
                x = g;
                continue;
            }
            if (x == p->right) {
                x = p;
                rotate_left(tree, x);
                p = x->parent;
            }
            p->colour = k_rb_black;
            g->colour = k_rb_red;
            rotate_right(tree, g);
        } else {
            rb_node* uncle = g->left;
            if (is_red(uncle)) {
                p->colour = k_rb_black;
                uncle->colour = k_rb_black;
                g->colour = k_rb_red;
                x = g;
                continue;
            }
            if (x == p->left) {
                x = p;
                rotate_right(tree, x);
                p = x->parent;
            }
            p->colour = k_rb_black;
            g->colour = k_rb_red;
            rotate_left(tree, g);
        }
    }
    tree.root->colour = k_rb_black;
}

void rb_erase(rb_header& tree, rb_node* z) {
    if (tree.leftmost == z) {
        tree.leftmost = rb_next(z);
    }
    if (tree.rightmost == z) {
        tree.rightmost = z->left != nullptr ? maximum(z->left) : z->parent;
    }

    // y: the node that leaves its place (z itself, or z's successor that takes
    // z's place); x: the child that moves up into y's place (may be null),
    // x_parent its new parent.
    rb_node* y = z;
    rb_node* x = nullptr;
    rb_node* x_parent = nullptr;
    vmk::u32 removed_colour = y->colour;
    if (z->left == nullptr || z->right == nullptr) {
        x = z->left != nullptr ? z->left : z->right;
        x_parent = z->parent;
        if (x != nullptr) {
            x->parent = z->parent;
        }
        if (z->parent == nullptr) {
            tree.root = x;
        } else if (z == z->parent->left) {
            z->parent->left = x;
        } else {
            z->parent->right = x;
        }
    } else {
        y = minimum(z->right);
        removed_colour = y->colour;
        x = y->right;
        if (y->parent == z) {
            x_parent = y;
        } else {
            x_parent = y->parent;
            if (x != nullptr) {
                x->parent = y->parent;
            }
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        }
        y->left = z->left;
        z->left->parent = y;
        y->parent = z->parent;
        if (z->parent == nullptr) {
            tree.root = y;
        } else if (z == z->parent->left) {
            z->parent->left = y;
        } else {
            z->parent->right = y;
        }
        y->colour = z->colour;
    }

    if (removed_colour == k_rb_black) {
        while (x != tree.root && !is_red(x)) {
            if (x == x_parent->left) {
                rb_node* w = x_parent->right;
                if (is_red(w)) {
                    w->colour = k_rb_black;
                    x_parent->colour = k_rb_red;
                    rotate_left(tree, x_parent);
                    w = x_parent->right;
                }
                if (!is_red(w->left) && !is_red(w->right)) {
                    w->colour = k_rb_red;
                    x = x_parent;
                    x_parent = x->parent;
                } else {
                    if (!is_red(w->right)) {
                        w->left->colour = k_rb_black;
                        w->colour = k_rb_red;
                        rotate_right(tree, w);
                        w = x_parent->right;
                    }
                    w->colour = x_parent->colour;
                    x_parent->colour = k_rb_black;
                    if (w->right != nullptr) {
                        w->right->colour = k_rb_black;
                    }
                    rotate_left(tree, x_parent);
                    x = tree.root;
                    break;
                }
            } else {
                rb_node* w = x_parent->left;
                if (is_red(w)) {
                    w->colour = k_rb_black;
                    x_parent->colour = k_rb_red;
                    rotate_right(tree, x_parent);
                    w = x_parent->left;
                }
                if (!is_red(w->left) && !is_red(w->right)) {
                    w->colour = k_rb_red;
                    x = x_parent;
                    x_parent = x->parent;
                } else {
                    if (!is_red(w->left)) {
                        w->right->colour = k_rb_black;
                        w->colour = k_rb_red;
                        rotate_left(tree, w);
                        w = x_parent->left;
                    }
                    w->colour = x_parent->colour;
                    x_parent->colour = k_rb_black;
                    if (w->left != nullptr) {
                        w->left->colour = k_rb_black;
                    }
                    rotate_right(tree, x_parent);
                    x = tree.root;
                    break;
                }
            }
        }
        if (x != nullptr) {
            x->colour = k_rb_black;
        }
    }
    --tree.count;
    z->parent = nullptr;
    z->left = nullptr;
    z->right = nullptr;
}

void rb_insert_after(rb_header& tree, rb_node* at, rb_node* node) {
    if (at->right == nullptr) {
        rb_insert_at(tree, at, false, node);
    } else {
        rb_insert_at(tree, minimum(at->right), true, node);
    }
}

rb_node* rb_next(const rb_node* node) {
    if (node->right != nullptr) {
        return minimum(node->right);
    }
    const rb_node* at = node;
    rb_node* up = node->parent;
    while (up != nullptr && at == up->right) {
        at = up;
        up = up->parent;
    }
    return up;
}

rb_node* rb_prev(const rb_node* node) {
    if (node->left != nullptr) {
        return maximum(node->left);
    }
    const rb_node* at = node;
    rb_node* up = node->parent;
    while (up != nullptr && at == up->left) {
        at = up;
        up = up->parent;
    }
    return up;
}

void rb_clear(rb_header& tree) {
    // Iterative post-order: descend right first, clear a node once both of
    // its subtrees are gone.
    rb_node* at = tree.root;
    while (at != nullptr) {
        if (at->right != nullptr) {
            at = at->right;
        } else if (at->left != nullptr) {
            at = at->left;
        } else {
            rb_node* up = at->parent;
            if (up != nullptr) {
                (up->right == at ? up->right : up->left) = nullptr;
            }
            at->parent = nullptr;
            at->colour = 0;
            at = up;
        }
    }
    tree = rb_header{};
}

bool rb_valid(const rb_header& tree) {
    if (tree.root == nullptr) {
        return tree.count == 0 && tree.leftmost == nullptr && tree.rightmost == nullptr;
    }
    if (tree.root->colour != k_rb_black || check(tree.root, nullptr) < 0) {
        return false;
    }
    if (tree.leftmost != minimum(tree.root) || tree.rightmost != maximum(tree.root)) {
        return false;
    }
    vmk::u64 n = 0;
    for (const rb_node* at = tree.leftmost; at != nullptr; at = rb_next(at)) {
        ++n;
    }
    return n == tree.count;
}

}  // namespace entity
