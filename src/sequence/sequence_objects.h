// Objects of the story-progress units kept from load to exit: constant
// records, the sequence code's ring of 16 entries and the unit's lock.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "src/core/startup_constants.h"

namespace seq {

extern const core::word_pair kSequenceRecords[8];

struct sequence_ring {
    static constexpr vmk::u32 k_entries = 16;
    struct entry {
        vmk::s32 type = 0;
        vmk::s32 value = 0;
    };
    entry entries[k_entries] = {};
    vmk::u32 head = 0;
    vmk::u32 tail = 0;
    vmk::u32 count = 0;

    // Appends at the tail; false when full.
    bool push(const entry& e);
    // Takes from the head; false when empty.
    bool pop(entry* out);
    // Exit: walks head to tail (the entries need no teardown), then empties.
    void teardown();
};

extern constinit sequence_ring g_sequence_ring;
extern constinit vmk::critical_section g_sequence_lock;

}  // namespace seq
