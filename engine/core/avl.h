// Intrusive AVL trees with tagged links.
//
// An object that lives in a tree carries a 16-byte avl_hook; the tree itself is
// one root word (avl_hook*, null when empty). Links point at hooks, not at
// objects. There is no parent pointer and no allocation: walks that come back
// up record their path on a path_stack in the caller's frame.
//
//   hook.left:  left child's hook; tag = balance (height left - height right)
//   hook.right: right child's hook; tag = distance in bytes from the hook to
//               the start of its object (0 for a hook at the start, -16 for a
//               second hook 16 bytes in)
//
// One algorithm serves every kind of object: avl_tree<Traits> is instantiated
// with a traits type that names the object, where its hook sits, its key and
// the key comparison:
//
//   struct my_traits {
//       using object_type = my_object;
//       using key_type = u64;                      // passed as const key_type&
//       static constexpr std::ptrdiff_t hook_offset = offsetof(my_object, hook);
//       static key_type key_of(const my_object& o);
//       static int compare(const key_type& a, const key_type& b);  // <0, 0, >0
//   };
//
// The ready-made avl_unsigned_traits (addresses, 64-bit keys, computed keys)
// and avl_string_traits (names compared as signed bytes) cover most uses:
//
//   using page_tree = avl_tree<avl_unsigned_traits<page_record, 0, &page_record::base>>;
//   using cell_rows = avl_tree<avl_unsigned_traits<cell, 16, &cell_row_key>>;
//   using sections = avl_tree<avl_string_traits<ini_section, 0, &ini_section::name>>;
//
// Trees have no lock: their owner guards them. Keys are unique in a tree.
#pragma once

#include <cstddef>
#include <type_traits>

#include "engine/core/tagged_word.h"
#include "engine/core/types.h"

namespace vmk {

struct avl_hook {
    tagged_word left;   // tag: balance
    tagged_word right;  // tag: hook-to-object distance
};

static_assert(sizeof(avl_hook) == 16);

// ---- comparisons ----

inline int avl_compare_unsigned(u64 a, u64 b) { return (a > b) - (a < b); }

// Bytes in order up to and including the first zero byte, each compared as a
// signed 8-bit value: a prefix sorts before a longer string whose next byte is
// below 0x80 and after one whose next byte is 0x80 or above.
int avl_compare_string(const char* a, const char* b);

// ---- the key-independent half of the algorithm ----

namespace avl_detail {

inline avl_hook* left_of(const avl_hook* n) { return n->left.as<avl_hook>(); }
inline avl_hook* right_of(const avl_hook* n) { return n->right.as<avl_hook>(); }

// Links `hook` (already cleared) at the empty link that `path` ends at, or as
// the root of an empty tree, and rebalances up the path.
void link(avl_hook*& root, path_stack& path, avl_hook* hook);

// Unlinks `hook`, whose ancestors `path` holds, and rebalances up the path.
void unlink(avl_hook*& root, path_stack& path, avl_hook* hook);

// Descends to the leftmost (rightmost) node under `n`, pushing each step.
inline avl_hook* leftmost(avl_hook* n, path_stack& path) {
    for (avl_hook* l; n != nullptr && (l = left_of(n)) != nullptr; n = l) {
        path.push(n, path_stack::k_left);
    }
    return n;
}
inline avl_hook* rightmost(avl_hook* n, path_stack& path) {
    for (avl_hook* r; n != nullptr && (r = right_of(n)) != nullptr; n = r) {
        path.push(n, path_stack::k_right);
    }
    return n;
}

// The node after `n` in key order (null after the last); `path` holds the
// ancestors of `n` and is left holding those of the result.
inline avl_hook* successor(avl_hook* n, path_stack& path) {
    if (avl_hook* r = right_of(n)) {
        path.push(n, path_stack::k_right);
        return leftmost(r, path);
    }
    while (!path.empty()) {
        const tagged_word entry = path.pop();
        if (!entry.went_right()) {
            return entry.as<avl_hook>();
        }
    }
    return nullptr;
}

template <typename Object>
inline u64 as_unsigned_key(const Object& value) {
    if constexpr (std::is_pointer_v<Object>) {
        return reinterpret_cast<u64>(value);
    } else {
        return static_cast<u64>(value);
    }
}

// The key of `object` through a data member pointer or a function.
template <auto KeyOf, typename Object>
inline decltype(auto) invoke_key(const Object& object) {
    if constexpr (std::is_member_object_pointer_v<decltype(KeyOf)>) {
        return (object.*KeyOf);
    } else {
        return KeyOf(object);
    }
}

}  // namespace avl_detail

// ---- iterator ----

// The current object (null at the end), the tree's root word and the
// ancestors of the current node with the direction taken from each.
template <typename Traits>
struct avl_iterator {
    using object_type = typename Traits::object_type;

    object_type* current = nullptr;
    avl_hook** root = nullptr;
    path_stack path;

    explicit operator bool() const { return current != nullptr; }
    object_type* operator->() const { return current; }
    object_type& operator*() const { return *current; }
};

// ---- the tree ----

template <typename Traits>
class avl_tree {
public:
    using object_type = typename Traits::object_type;
    using key_type = typename Traits::key_type;
    using iterator = avl_iterator<Traits>;

    // The tag insert writes into a hook's right link.
    static constexpr s16 k_offset_tag = static_cast<s16>(-Traits::hook_offset);
    static_assert(Traits::hook_offset >= 0 && Traits::hook_offset <= 32767,
                  "the hook must sit within the first 32 KiB of its object");

    static avl_hook* hook_of(object_type* object) {
        return object == nullptr ? nullptr
                                 : reinterpret_cast<avl_hook*>(reinterpret_cast<char*>(object) +
                                                               Traits::hook_offset);
    }
    static object_type* object_of(avl_hook* hook) {
        return hook == nullptr ? nullptr
                               : reinterpret_cast<object_type*>(reinterpret_cast<char*>(hook) -
                                                                Traits::hook_offset);
    }

    // The object with an equal key, or null.
    static object_type* find(avl_hook* root, const key_type& key) {
        avl_hook* n = root;
        while (n != nullptr) {
            const int c = Traits::compare(key, key_at(n));
            if (c == 0) {
                return object_of(n);
            }
            n = c < 0 ? avl_detail::left_of(n) : avl_detail::right_of(n);
        }
        return nullptr;
    }

    // Links `object` by its key; false (and no change) when an equal key is
    // already in the tree.
    static bool insert(avl_hook*& root, object_type* object) {
        if (object == nullptr) {
            return false;
        }
        const key_type& key = Traits::key_of(*object);
        path_stack path;
        avl_hook* n = root;
        while (n != nullptr) {
            const int c = Traits::compare(key, key_at(n));
            if (c == 0) {
                return false;
            }
            if (c < 0) {
                path.push(n, path_stack::k_left);
                n = avl_detail::left_of(n);
            } else {
                path.push(n, path_stack::k_right);
                n = avl_detail::right_of(n);
            }
        }
        avl_hook* hook = hook_of(object);
        hook->left = tagged_word{};
        hook->right = tagged_word::compose(nullptr, static_cast<u16>(k_offset_tag));
        avl_detail::link(root, path, hook);
        return true;
    }

    // Unlinks `object`; false when it is not in the tree (another object with
    // the same key does not count).
    static bool remove(avl_hook*& root, object_type* object) {
        if (object == nullptr) {
            return false;
        }
        avl_hook* const hook = hook_of(object);
        const key_type& key = Traits::key_of(*object);
        path_stack path;
        avl_hook* n = root;
        while (n != nullptr) {
            const int c = Traits::compare(key, key_at(n));
            if (c == 0) {
                if (n != hook) {
                    return false;
                }
                avl_detail::unlink(root, path, hook);
                return true;
            }
            if (c < 0) {
                path.push(n, path_stack::k_left);
                n = avl_detail::left_of(n);
            } else {
                path.push(n, path_stack::k_right);
                n = avl_detail::right_of(n);
            }
        }
        return false;
    }

    // Iterators at the smallest and the largest key (at the end when empty).
    static iterator first(avl_hook*& root) {
        iterator it;
        it.root = &root;
        it.current = object_of(avl_detail::leftmost(root, it.path));
        return it;
    }
    static iterator last(avl_hook*& root) {
        iterator it;
        it.root = &root;
        it.current = object_of(avl_detail::rightmost(root, it.path));
        return it;
    }

    // The first object whose key is equal to or greater than `key`.
    static iterator lower_bound(avl_hook*& root, const key_type& key) {
        return bound(root, key, false);
    }
    // The first object whose key is greater than `key`.
    static iterator upper_bound(avl_hook*& root, const key_type& key) {
        return bound(root, key, true);
    }

    // Moves to the next object in key order; current becomes null after the last.
    static void next(iterator& it) {
        if (it.current != nullptr) {
            it.current = object_of(avl_detail::successor(hook_of(it.current), it.path));
        }
    }

private:
    static decltype(auto) key_at(avl_hook* n) { return Traits::key_of(*object_of(n)); }

    static iterator bound(avl_hook*& root, const key_type& key, bool after_equal) {
        iterator it;
        it.root = &root;
        avl_hook* found = nullptr;
        u32 found_depth = 0;
        avl_hook* n = root;
        while (n != nullptr) {
            const int c = Traits::compare(key, key_at(n));
            if (c == 0 && !after_equal) {
                found = n;
                found_depth = it.path.count;
                break;
            }
            if (c < 0) {
                found = n;
                found_depth = it.path.count;
                it.path.push(n, path_stack::k_left);
                n = avl_detail::left_of(n);
            } else {
                it.path.push(n, path_stack::k_right);
                n = avl_detail::right_of(n);
            }
        }
        it.path.count = found != nullptr ? found_depth : 0;
        it.current = object_of(found);
        return it;
    }
};

template <typename Traits>
inline void avl_next(avl_iterator<Traits>& it) {
    avl_tree<Traits>::next(it);
}

// ---- ready-made traits ----

// Keys compared as unsigned 64-bit numbers: addresses (pointer or integer
// members), 64-bit values, or a key computed by a function `u64 f(const Object&)`.
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
struct avl_unsigned_traits {
    using object_type = Object;
    using key_type = u64;
    static constexpr std::ptrdiff_t hook_offset = HookOffset;
    static u64 key_of(const Object& object) {
        return avl_detail::as_unsigned_key(avl_detail::invoke_key<KeyOf>(object));
    }
    static int compare(u64 a, u64 b) { return avl_compare_unsigned(a, b); }
};

// A tree keyed by an unsigned address (page records, allocator blocks).
template <typename Object, std::ptrdiff_t HookOffset, auto AddressOf>
using avl_address_tree = avl_tree<avl_unsigned_traits<Object, HookOffset, AddressOf>>;

// Zero-terminated names compared as signed bytes (avl_compare_string); the
// name is a char array or pointer member, or a function returning one.
template <typename Object, std::ptrdiff_t HookOffset, auto NameOf>
struct avl_string_traits {
    using object_type = Object;
    using key_type = const char*;
    static constexpr std::ptrdiff_t hook_offset = HookOffset;
    static const char* key_of(const Object& object) {
        return avl_detail::invoke_key<NameOf>(object);
    }
    static int compare(const char* a, const char* b) { return avl_compare_string(a, b); }
};

}  // namespace vmk
