// Exit teardown of the program's globals.
//
// Whatever builds a global registers its exit function right after the global
// is constructed; a singleton registers its exit function when it is first
// used. After the entry point has returned (or at std::exit) the exit
// functions run newest first, interleaved with the run time's destructors of
// static objects as if each were such a destructor registered at that moment
// (core::register_exit_routine): a global is torn down before every global
// built earlier, and singletons first used during play before every global of
// start-up. An exception that escapes an exit function ends the process at
// once (std::terminate); no further exit function runs.
//
// The kinds of exit function, each over the global it tears down:
//   exit_object<T>, exit_array<T, N>   storage whose construction registers the
//                                      destruction (class destructor; array of
//                                      objects, destroyed last to first)
//   at_exit_delete_lock                a critical section is deleted
//   at_exit_unlink                     a list link takes itself out
//   at_exit_empty_list                 an intrusive list lets go of its nodes
//   at_exit_clear_length               a count or length drops to 0
//   at_exit_delete_owned,              an owned block is freed and its pointer
//   at_exit_free_block                 cleared
//   at_exit_clear                      a container (an ordered tree, a table)
//                                      releases its contents
// Globals whose destruction has no effect register nothing.
//
// Every registration goes to an exit_target: the process by default, or a
// list of the caller's (core::exit_routine_list) that it runs itself.
#pragma once

#include <concepts>
#include <cstddef>
#include <new>
#include <utility>

#include "engine/core/assert.h"
#include "engine/core/lock.h"
#include "src/core/startup_globals.h"

namespace pc {

// Where exit functions are registered.
class exit_target {
public:
    // The process: the functions run at exit.
    constexpr exit_target() = default;
    // A list the caller runs (core::exit_routine_list::run_all).
    constexpr explicit exit_target(core::exit_routine_list& list) : list_(&list) {}

    // False when the function cannot be registered (null, or the list is full).
    bool add(core::exit_routine routine, void* argument) const {
        return list_ != nullptr ? list_->add(routine, argument)
                                : core::register_exit_routine(routine, argument);
    }

private:
    core::exit_routine_list* list_ = nullptr;
};

// ---- Objects built in static storage ----------------------------------------------

// Static storage for one global of class T: construct() builds it and then
// registers its destruction. Constant-initialised, so it may be defined at
// namespace scope and used before the entry point.
template <class T>
class exit_object {
public:
    constexpr exit_object() = default;
    exit_object(const exit_object&) = delete;
    exit_object& operator=(const exit_object&) = delete;

    // Builds the object (a second call while it lives only returns it) and
    // registers its destruction with `target`.
    template <class... Args>
    T& construct(exit_target target, Args&&... args) {
        if (!alive_) {
            ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
            alive_ = true;
            const bool registered = target.add(&destroy, this);
            VMK_ASSERT(registered, "exit list full: a global will not be torn down");
            (void)registered;
        }
        return *get();
    }
    bool alive() const { return alive_; }
    T* get() { return alive_ ? std::launder(reinterpret_cast<T*>(storage_)) : nullptr; }

private:
    static void destroy(void* self) noexcept {
        auto* o = static_cast<exit_object*>(self);
        if (o->alive_) {
            o->alive_ = false;
            std::launder(reinterpret_cast<T*>(o->storage_))->~T();
        }
    }

    alignas(T) unsigned char storage_[sizeof(T)]{};
    bool alive_ = false;
};

// Static storage for a global array of N objects of class T: construct()
// builds them first to last and then registers their destruction, last to
// first.
template <class T, std::size_t N>
class exit_array {
    static_assert(N > 0);

public:
    constexpr exit_array() = default;
    exit_array(const exit_array&) = delete;
    exit_array& operator=(const exit_array&) = delete;

    // Builds every element from the same arguments (a second call while they
    // live does nothing) and registers their destruction with `target`.
    template <class... Args>
    void construct(exit_target target, const Args&... args) {
        if (alive_) {
            return;
        }
        for (std::size_t i = 0; i < N; ++i) {
            ::new (static_cast<void*>(storage_ + i * sizeof(T))) T(args...);
        }
        alive_ = true;
        const bool registered = target.add(&destroy, this);
        VMK_ASSERT(registered, "exit list full: a global will not be torn down");
        (void)registered;
    }
    bool alive() const { return alive_; }
    static constexpr std::size_t size() { return N; }
    // Element i (i < N) while the array lives; null otherwise.
    T* at(std::size_t i) {
        return alive_ && i < N ? std::launder(reinterpret_cast<T*>(storage_ + i * sizeof(T)))
                               : nullptr;
    }

private:
    static void destroy(void* self) noexcept {
        auto* a = static_cast<exit_array*>(self);
        if (!a->alive_) {
            return;
        }
        a->alive_ = false;
        for (std::size_t i = N; i-- > 0;) {
            std::launder(reinterpret_cast<T*>(a->storage_ + i * sizeof(T)))->~T();
        }
    }

    alignas(T) unsigned char storage_[sizeof(T) * N]{};
    bool alive_ = false;
};

// ---- Locks ----------------------------------------------------------------------------

bool at_exit_delete_lock(vmk::critical_section& lock, exit_target target = {});

// ---- Intrusive lists ------------------------------------------------------------------

// A node or link of an intrusive doubly linked list: `prev` and `next`
// pointers to its own kind.
template <class L>
concept list_link = requires(L& l) {
    { l.prev } -> std::convertible_to<L*>;
    { l.next } -> std::convertible_to<L*>;
};

// A list head: `first` node and a `count`; `last` when the list keeps one.
template <class H>
concept list_head = requires(H& h) {
    requires list_link<std::remove_pointer_t<decltype(h.first)>>;
    h.count = 0;
};

// The link takes itself out: its neighbours are joined to each other and its
// own pointers are cleared.
template <list_link L>
void unlink_self(L& link) {
    if (link.prev != nullptr) {
        link.prev->next = link.next;
    }
    if (link.next != nullptr) {
        link.next->prev = link.prev;
    }
    link.prev = nullptr;
    link.next = nullptr;
}

// Takes the nodes from the front until the list is empty, clearing each
// node's links and lowering the count by one; the nodes are not freed. Stops
// after `count` nodes even when the links say otherwise, so a damaged list
// cannot keep it going; the list is empty afterwards either way.
template <list_head H>
void empty_intrusive_list(H& list) {
    auto n = list.count;
    while (list.first != nullptr && n != 0) {
        auto* node = list.first;
        list.first = node->next;
        if (list.first != nullptr) {
            list.first->prev = nullptr;
        }
        node->prev = nullptr;
        node->next = nullptr;
        --n;
        list.count = n;
    }
    list.first = nullptr;
    if constexpr (requires { list.last; }) {
        list.last = nullptr;
    }
    list.count = 0;
}

template <list_link L>
bool at_exit_unlink(L& link, exit_target target = {}) {
    return target.add([](void* p) noexcept { unlink_self(*static_cast<L*>(p)); }, &link);
}

template <list_head H>
bool at_exit_empty_list(H& list, exit_target target = {}) {
    return target.add([](void* p) noexcept { empty_intrusive_list(*static_cast<H*>(p)); }, &list);
}

// ---- Counts, owned blocks, containers --------------------------------------------------

template <class N>
requires std::integral<N>
bool at_exit_clear_length(N& length, exit_target target = {}) {
    return target.add([](void* p) noexcept { *static_cast<N*>(p) = 0; }, &length);
}

// Takes the pointer, clears it and deletes the object (nothing when null).
template <class T>
bool at_exit_delete_owned(T*& owner, exit_target target = {}) {
    return target.add(
        [](void* p) noexcept {
            T*& slot = *static_cast<T**>(p);
            T* object = slot;
            slot = nullptr;
            delete object;
        },
        &owner);
}

// Takes the pointer, clears it and hands the block to `Free` (nothing when
// null), e.g. the engine's system allocator.
template <void (*Free)(void*)>
bool at_exit_free_block(void*& owner, exit_target target = {}) {
    return target.add(
        [](void* p) noexcept {
            void*& slot = *static_cast<void**>(p);
            void* block = slot;
            slot = nullptr;
            if (block != nullptr) {
                Free(block);
            }
        },
        &owner);
}

// The container releases its contents (clear()).
template <class C>
requires requires(C& c) { c.clear(); }
bool at_exit_clear(C& container, exit_target target = {}) {
    return target.add([](void* p) noexcept { static_cast<C*>(p)->clear(); }, &container);
}

}  // namespace pc
