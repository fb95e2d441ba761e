// The placement registry as the owning actions walk it: the records of the
// current area, each in one state list per state range (A: states 0-65,
// B: 66-75, C: 76-133), and the four lists of entries the actions walk (the
// record list sorted by category with a per-category index, the placement,
// live and release lists).
//
// The message action owns the registry and keeps its lists (how records
// enter it and the per-frame preparation are its own); here are the record,
// the lists, and the state changes the actions make: set state, mark active,
// mark inactive.
//
// Main thread only.
#pragma once

#include <vector>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/entity.h"

struct CPlacementRecord {
    static constexpr vmk::u32 k_no_state = 0xFFFFFF;
    static constexpr vmk::u8 k_conditional = 0x80;

    struct StateLink {
        CPlacementRecord* next = nullptr;
        CPlacementRecord* prev = nullptr;
        vmk::u32 state = k_no_state;  // 24 bits
        vmk::u8 range = 0;
    };

    // The record is the objects' spawn record: its data block starts with the id.
    CSpawnRecord spawn{&id};
    vmk::u32 id = 0;
    vmk::u8 flags = 0;   // bits 5-6 kind, bit 7 conditional
    vmk::u8 flags2 = 0;  // bit 5 cleared on deactivation
    StateLink link[3];
    vmk::vec4 position{};
    vmk::s16 angle = 0;
    bool (*condition)(const CPlacementRecord&) = nullptr;  // the conditional test

    vmk::u32 category() const { return id >> 24; }
    vmk::u32 kind() const { return (flags >> 5) & 3u; }
    vmk::u32 state(vmk::u32 range) const { return link[range].state; }
};

class CPlacementRegistry {
public:
    static constexpr vmk::u32 k_states = 134;

    struct StateList {
        CPlacementRecord* first = nullptr;
        CPlacementRecord* last = nullptr;
        vmk::u64 count = 0;
    };

    // Adds a record to the record list; Index sorts it by category (stable)
    // and builds the per-category index.
    void AddRecord(CPlacementRecord* r) { records_.push_back(r); }
    void Index();

    // The preparation the activation asks for (the owner's own work).
    void Prepare(vmk::s32 /*argument*/) {}

    // The range of a state: 0 below 66, 1 for 66-75, 2 for 76-133.
    static vmk::u8 RangeOf(vmk::u32 state) { return state < 66 ? 0 : state < 76 ? 1 : 2; }
    // Moves the record's link of that range into the new state's list (a
    // state outside 0-133 is refused: false).
    bool SetState(CPlacementRecord* r, vmk::u32 state);
    void MarkActive(CPlacementRecord* r);
    void MarkInactive(CPlacementRecord* r);

    const StateList& list(vmk::u32 state) const { return lists_[state]; }
    // The record-list position of a category's first record (end when none).
    vmk::u32 CategoryFirst(vmk::u32 category) const { return category_first_[category & 0xFF]; }
    const std::vector<CPlacementRecord*>& records() const { return records_; }

    std::vector<CPlacementRecord*> placement;
    std::vector<CPlacementRecord*> live;
    std::vector<CPlacementRecord*> release;
    bool enabled = true;
    bool ready = true;
    bool dirty = false;

private:
    std::vector<CPlacementRecord*> records_;
    vmk::u32 category_first_[256] = {};
    StateList lists_[k_states];
};
