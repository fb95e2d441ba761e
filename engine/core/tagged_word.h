// A 64-bit word of a 48-bit pointer and a 16-bit tag, read and replaced together.
//
// The pointer comes back canonical (bit 47 repeated upwards). The tag's meaning
// is the user's: an AVL balance or hook offset, a path direction, the update
// counter of a free-list head, a job group.
#pragma once

#include "engine/core/assert.h"
#include "engine/core/types.h"

namespace vmk {

struct tagged_word {
    u64 bits = 0;

    static constexpr u64 k_pointer_mask = (u64{1} << 48) - 1;

    static tagged_word compose(const void* pointer, u16 tag) {
        return tagged_word{(reinterpret_cast<u64>(pointer) & k_pointer_mask) | (u64{tag} << 48)};
    }

    void* pointer() const {
        return reinterpret_cast<void*>(static_cast<u64>(static_cast<s64>(bits << 16) >> 16));
    }
    template <typename T>
    T* as() const {
        return static_cast<T*>(pointer());
    }
    u16 tag() const { return static_cast<u16>(bits >> 48); }
    s16 signed_tag() const { return static_cast<s16>(bits >> 48); }

    void set_pointer(const void* p) {
        bits = (bits & ~k_pointer_mask) | (reinterpret_cast<u64>(p) & k_pointer_mask);
    }
    void set_tag(u16 tag) { bits = (bits & k_pointer_mask) | (u64{tag} << 48); }

    // Path-stack entries: an entry of 2^48 or more went to the right.
    bool went_right() const { return bits >= (u64{1} << 48); }

    friend bool operator==(tagged_word a, tagged_word b) { return a.bits == b.bits; }
};

static_assert(sizeof(tagged_word) == 8);

// The stack of a tree walk that has to come back up: entries whose pointer is
// a node's hook and whose tag is the direction taken from it (0 left, 1 right).
//
// The room is sized for the deepest AVL tree that can exist at all. A tree of
// height h holds at least F(h + 2) - 1 nodes (F the Fibonacci numbers, F(1) =
// F(2) = 1), and every node is a distinct 16-byte hook in the 48-bit address
// space, so a tree has at most 2^48 / 16 = 2^44 = 17,592,186,044,416 nodes.
// F(65) - 1 = 17,167,680,177,564 fits under that and F(66) - 1 =
// 27,777,890,035,287 does not: no tree is taller than 63 levels. No walk
// pushes more entries than the tree is high (an insert pushes the ancestors
// of the empty link it fills, at most the old height), so 64 entries always
// suffice. A push past the room can only come from a corrupt tree (a cycle in
// its links) and stops the program.
struct path_stack {
    static constexpr u32 k_room = 64;
    static constexpr u16 k_left = 0;
    static constexpr u16 k_right = 1;

    // Left uninitialised: only the entries below the count are ever read.
    union room_type {
        room_type() {}
        tagged_word slot[k_room];
    };

    tagged_word* entries = room.slot;
    u32 capacity = k_room;
    u32 count = 0;
    room_type room;

    path_stack() = default;
    path_stack(const path_stack& other) { *this = other; }
    path_stack& operator=(const path_stack& other) {
        if (this != &other) {
            entries = room.slot;
            capacity = k_room;
            count = other.count;
            for (u32 i = 0; i < count; ++i) {
                room.slot[i] = other.entries[i];
            }
        }
        return *this;
    }

    void push(const void* node, u16 direction) {
        if (count >= capacity) [[unlikely]] {
            VMK_FATAL("tree walk deeper than any valid tree: the tree's links are corrupt");
        }
        entries[count++] = tagged_word::compose(node, direction);
    }
    tagged_word pop() { return entries[--count]; }
    tagged_word& top() { return entries[count - 1]; }
    bool empty() const { return count == 0; }
    void clear() { count = 0; }
};

}  // namespace vmk
