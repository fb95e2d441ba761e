// What the stage-parts unit holds from load to exit: the table that turns a
// stage part's kind name into its kind number, the global list of live stage
// parts, the shared sound-effect handle and the unit's constant vectors.
//
// Main thread.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

class CStagePart;

namespace stage {

inline constexpr vmk::u32 k_stage_part_kinds = 25;
// The kind number that stands for no kind.
inline constexpr vmk::u32 k_no_stage_part_kind = k_stage_part_kinds;
inline constexpr vmk::u32 k_stage_part_list_capacity = 256;

}  // namespace stage

// The kind names; the position is the kind number.
inline constexpr vmk::HashedName kStagePartKindNames[stage::k_stage_part_kinds] = {
    vmk::HashedName{"AutoDoor"},   vmk::HashedName{"CoinLocker"}, vmk::HashedName{"DartsM"},
    vmk::HashedName{"DartsP"},     vmk::HashedName{"DummyArea"},  vmk::HashedName{"JellyFish"},
    vmk::HashedName{"Movie"},      vmk::HashedName{"Slot"},       vmk::HashedName{"Taxi"},
    vmk::HashedName{"WindowRain"}, vmk::HashedName{"SignalC"},    vmk::HashedName{"SignalH"},
    vmk::HashedName{"GRABO"},      vmk::HashedName{"Monitor"},    vmk::HashedName{"Discoball"},
    vmk::HashedName{"StreetCar"},  vmk::HashedName{"SeaBottom"},  vmk::HashedName{"SeaTop"},
    vmk::HashedName{"Airplane"},   vmk::HashedName{"HeatFloor"},  vmk::HashedName{"ExecOnly"},
    vmk::HashedName{"RigidChr"},   vmk::HashedName{"Car"},        vmk::HashedName{"CarDriver"},
    vmk::HashedName{"CarLight"},
};

class CStageParts {
public:
    // The kind of the first row whose key equals `name` on all 32 bytes, or
    // 25 (no kind).
    static vmk::u32 KindFromName(const vmk::HashedName& name);

    // The global list of live stage parts (at most 256; the factory appends,
    // removal closes the gap). Append refuses a part when the list is full or
    // the part is null.
    static bool Append(CStagePart* part);
    static bool Remove(CStagePart* part);
    static vmk::u64 Count();
    static CStagePart* At(vmk::u64 index);  // null past the count
};

namespace stage {

struct stage_part_list {
    CStagePart** data = storage;
    vmk::u64 count = 0;
    CStagePart* storage[k_stage_part_list_capacity] = {};

    // The exit routine: empties the count (the parts are gone by then).
    void teardown() { count = 0; }
};
extern constinit stage_part_list g_stage_part_list;

// The unit's shared sound-effect handle (0 = none), and the stop a kind that
// plays through it makes when destroyed: stops a playing sound, then 0.
extern constinit vmk::u32 g_stage_part_se_handle;
void stop_shared_sound();

// Vectors the stage-part routines store into and read back at run time.
extern constinit vmk::vec4 g_stage_part_shared[3];

inline constexpr vmk::vec4 kStagePartFactor{0.6f, 0.87f, 0.95f, 0.0f};
// The areas inside which a freely moving part is kept; B when the current
// stage record's value is 100.
inline constexpr vmk::vec4 kStagePartAreaARef{1.9f, 0.94f, 11.68f, 0.0f};
inline constexpr vmk::vec4 kStagePartAreaASize{2.86f, 1.11f, 0.36f, 0.0f};
inline constexpr vmk::vec4 kStagePartAreaBRef{1.75f, 0.94f, 20.955f, 0.0f};
inline constexpr vmk::vec4 kStagePartAreaBSize{9.42f, 2.32f, 1.42f, 0.0f};

// Puts x within ref.x ± size.x / 2 and y within ref.y to ref.y + size.y.
vmk::vec4 keep_in_area(const vmk::vec4& position, bool area_b);

}  // namespace stage
