#include "src/core/unit_objects.h"

namespace core {

void list_head_b::push_front(list_link& node) {
    node.prev = nullptr;
    node.next = first;
    if (first != nullptr) {
        first->prev = &node;
    }
    first = &node;
    ++count;
}

void list_head_b::unlink(list_link& node) {
    if (node.prev != nullptr) {
        node.prev->next = node.next;
    } else if (first == &node) {
        first = node.next;
    }
    if (node.next != nullptr) {
        node.next->prev = node.prev;
    }
    node.prev = nullptr;
    node.next = nullptr;
    if (count != 0) {
        --count;
    }
}

void list_head_b::teardown() {
    while (first != nullptr) {
        unlink(*first);
    }
    count = 0;
}

void chain_link::insert_after(chain_link& at) {
    prev = &at;
    next = at.next;
    if (at.next != nullptr) {
        at.next->prev = this;
    }
    at.next = this;
}

void chain_link::teardown() {
    if (prev != nullptr) {
        prev->next = next;
    }
    if (next != nullptr) {
        next->prev = prev;
    }
    prev = nullptr;
    next = nullptr;
}

void tracked_ref::insert_after(tracked_ref& at) {
    prev = &at;
    next = at.next;
    if (at.next != nullptr) {
        at.next->prev = this;
        target = at.next->value;
    } else {
        target = nullptr;
    }
    at.next = this;
    at.target = value;
}

void tracked_ref::teardown() {
    if (prev != nullptr) {
        prev->next = next;
        prev->target = next != nullptr ? next->value : nullptr;
    }
    if (next != nullptr) {
        next->prev = prev;
    }
    target = nullptr;
    prev = nullptr;
    next = nullptr;
}

vmk::s32 slot_pool_u8::take() {
    if (head == k_end || head >= next.count) {
        return -1;
    }
    const vmk::u8 slot = head;
    head = next.data[slot];
    next.data[slot] = k_end;  // marks it taken (and ends nothing: it is off the list)
    if (head == k_end) {
        tail = k_end;
    }
    ++in_use;
    return slot;
}

bool slot_pool_u8::give(vmk::s32 slot) {
    if (slot < 0 || slot >= static_cast<vmk::s32>(k_slots) ||
        static_cast<vmk::u64>(slot) >= next.count || in_use == 0) {
        return false;
    }
    const vmk::u8 s = static_cast<vmk::u8>(slot);
    // A free slot is on the list: it is the tail or some entry leads on from it.
    if (s == tail || next.data[s] != k_end) {
        return false;
    }
    next.data[s] = k_end;
    if (head == k_end) {
        head = s;
    } else {
        next.data[tail] = s;
    }
    tail = s;
    --in_use;
    return true;
}

bool register_lock(vmk::critical_section& lock) {
    vmk::critical_section_init(lock);
    return register_exit_routine(
        [](void* p) { vmk::critical_section_delete(*static_cast<vmk::critical_section*>(p)); },
        &lock);
}

}  // namespace core
