// The free list of the 2D unit's 512 slots, and the unit's list of kind B.
// Slots are taken at the head and given back at the tail; next[i] is the
// slot after i, 512 ends the list and 0xFFFF marks a slot in use. Every slot
// is free, in index order, from start-up on. Guarded by its own lock.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "src/core/unit_objects.h"

namespace surfboard {

struct slot_free_list {
    static constexpr vmk::u32 k_slots = 512;
    static constexpr vmk::u16 k_end = 512;
    static constexpr vmk::u16 k_in_use = 0xffff;

    vmk::critical_section lock;
    vmk::u16 head = 0;
    vmk::u16 tail = k_slots - 1;
    vmk::u16 next[k_slots] = {};
    vmk::u32 fill = 0;
    vmk::u64 handed_out = 0;

    // Start-up: every slot free, 0 -> 1 -> ... -> 511 -> end.
    void start();
    // The head slot, or -1 when none is free.
    vmk::s32 take();
    // Appends a slot in use at the tail; false for a free or unknown slot.
    bool give(vmk::s32 slot);
    // Exit: enters and leaves the lock, empties the fill count, deletes the lock.
    void teardown();
};

extern constinit slot_free_list g_slot_free_list;
extern constinit core::list_head_b g_2d_list;

}  // namespace surfboard
