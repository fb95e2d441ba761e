// Small objects that game units keep in static storage from load to exit:
// intrusive list heads, list links, tracked references, fixed-capacity arrays
// with inline storage, slot-number free lists and owned pointers. Each is in
// its starting state at load (constant-initialised) and has a teardown that
// its unit registers as an exit routine (register_teardown below); no
// teardown frees the nodes of a list, which belong to their owners.
//
// Main thread for start-up and exit; at run time the owning unit guards them.
#pragma once

#include <new>
#include <type_traits>

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "src/core/startup_globals.h"

namespace core {

// The links a node of an intrusive list carries.
struct list_link {
    list_link* prev = nullptr;
    list_link* next = nullptr;
};

// First node, last node and a count, over nodes that carry `prev` and `next`.
template <class Node, class Count>
struct intrusive_list {
    Node* first = nullptr;
    Node* last = nullptr;
    Count count = 0;

    void push_back(Node& node) {
        node.prev = last;
        node.next = nullptr;
        if (last != nullptr) {
            last->next = &node;
        } else {
            first = &node;
        }
        last = &node;
        ++count;
    }
    // Unlinks a node of this list; its links end null.
    void unlink(Node& node) {
        if (node.prev != nullptr) {
            node.prev->next = node.next;
        } else if (first == &node) {
            first = node.next;
        }
        if (node.next != nullptr) {
            node.next->prev = node.prev;
        } else if (last == &node) {
            last = node.prev;
        }
        node.prev = nullptr;
        node.next = nullptr;
        if (count != 0) {
            --count;
        }
    }
    // Unlinks every node from the front on; the nodes are not freed.
    void teardown() {
        while (first != nullptr) {
            unlink(*first);
        }
        last = nullptr;
        count = 0;
    }
};

// First node, last node and a 64-bit count.
struct list_head_a : intrusive_list<list_link, vmk::u64> {};

// First node and a 32-bit count.
struct list_head_b {
    list_link* first = nullptr;
    vmk::u32 count = 0;

    void push_front(list_link& node);
    void unlink(list_link& node);
    void teardown();
};

// A link of a chain: joins its neighbours to each other and clears its own
// links when it detaches (either neighbour may be absent).
struct chain_link {
    chain_link* prev = nullptr;
    chain_link* next = nullptr;

    void insert_after(chain_link& at);
    void teardown();
};

// A tracked reference: a node led by its value word, whose target holds the
// value word of the node that follows it in the chain.
struct tracked_ref {
    void* value = nullptr;
    void* target = nullptr;
    tracked_ref* prev = nullptr;
    tracked_ref* next = nullptr;

    void insert_after(tracked_ref& at);
    // Clears target and links and joins the neighbours; the previous node's
    // target becomes the next node's value word (null when there is no next:
    // it must not keep pointing at this node's).
    void teardown();
};

// A fixed-capacity array with inline storage: a data pointer fixed at its own
// storage, a 64-bit count, then the storage. Appending past the capacity is
// refused; teardown sets the count to 0 (the elements need no destruction).
template <class T, vmk::u32 Capacity>
struct inline_array {
    static constexpr vmk::u32 k_capacity = Capacity;

    T* data = storage;
    vmk::u64 count = 0;
    T storage[Capacity] = {};

    constexpr inline_array() = default;
    inline_array(const inline_array&) = delete;
    inline_array& operator=(const inline_array&) = delete;

    constexpr bool push_back(const T& value) {
        if (count >= Capacity) {
            return false;
        }
        data[count++] = value;
        return true;
    }
    constexpr void teardown() { count = 0; }
};

// A pointer the unit owns: null at load, freed at exit.
template <class T>
struct owned_pointer {
    T* pointer = nullptr;

    void teardown() {
        T* const p = pointer;
        pointer = nullptr;
        if constexpr (std::is_void_v<T>) {
            ::operator delete(p);
        } else {
            delete p;
        }
    }
};

// A free list of 8-bit slot numbers 0-253 threaded through a byte array;
// 254 ends the list. Full (all free, ascending) after fill().
struct slot_pool_u8 {
    static constexpr vmk::u8 k_end = 254;
    static constexpr vmk::u32 k_slots = 254;

    inline_array<vmk::u8, 256> next;
    vmk::u8 head = 0;
    vmk::u8 tail = k_slots - 1;
    vmk::u64 in_use = 0;

    constexpr slot_pool_u8() = default;
    // A pool already full, for constant initialisation.
    struct full_t {};
    explicit constexpr slot_pool_u8(full_t) { fill(); }

    // Entry i = i + 1 for every slot: 0 -> 1 -> ... -> 253 -> end.
    constexpr void fill() {
        next.count = 0;
        for (vmk::u32 i = 1; i <= k_slots; ++i) {
            next.push_back(static_cast<vmk::u8>(i));
        }
        head = 0;
        tail = k_slots - 1;
        in_use = 0;
    }
    // The head slot, or -1 when the pool is empty.
    vmk::s32 take();
    // Gives a taken slot back at the tail; false for a number outside 0-253
    // or a slot that is not taken.
    bool give(vmk::s32 slot);
};

// Registers `object.teardown()` as an exit routine.
template <class T>
bool register_teardown(T& object) {
    return register_exit_routine([](void* p) { static_cast<T*>(p)->teardown(); }, &object);
}

// Initialises a unit's lock and registers its deletion.
bool register_lock(vmk::critical_section& lock);

// Registers teardown of every element of an array, from the last to the first.
template <class T, vmk::u32 N>
bool register_teardown(T (&objects)[N]) {
    return register_exit_routine(
        [](void* p) {
            T* const a = static_cast<T*>(p);
            for (vmk::u32 i = N; i-- > 0;) {
                a[i].teardown();
            }
        },
        objects);
}

}  // namespace core
