// The pedestrian routines by name and number, the two slot-number pools of
// the path network, and the pedestrian code's static working arrays.
//
// The registry is a constant table sorted by name (C-string order, bytes
// unsigned): complete at load, never changed, nothing to unlink at exit. The
// pools are full at load. The working arrays are empty at load and emptied
// again at exit. Main thread.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/unit_objects.h"

namespace wanderer {

inline constexpr vmk::u32 k_routines = 27;
inline constexpr vmk::s32 k_no_routine = -1;

// Entry n of the routine name table; null for a number outside 0-26.
const char* routine_name(vmk::s32 n);

// The number of the routine of exactly this name (case counts). A name that
// is not registered gives k_no_routine and one line on the debug output.
vmk::s32 find_routine(const char* name);

// The path network's two pools of slot numbers 0-253.
extern constinit core::slot_pool_u8 g_slot_pools[2];

// Working arrays, filled and emptied within a frame by their owners.
inline constexpr vmk::u32 k_path_edge_pointers = 48;

struct edge_entry {
    vmk::u64 words[2];
};
struct path_entry_8 {
    vmk::u64 word;
};
struct path_entry_32 {
    vmk::u64 words[4];
};

struct working_arrays {
    // The path-edge manager's.
    core::inline_array<void*, k_path_edge_pointers> edge_pointers;
    core::inline_array<void*, k_path_edge_pointers> edge_pending;  // cleared before emptied
    core::inline_array<edge_entry, 64> edges;
    // The behaviours' and tasks'.
    core::inline_array<void*, 128> behaviours[3];
    // The path network's.
    core::inline_array<path_entry_8, 256> nodes;
    core::inline_array<path_entry_32, 128> links;
    core::inline_array<void*, 64> network[2];

    void teardown();
};
extern constinit working_arrays g_working_arrays;

inline constexpr vmk::vec4 kZeroVector{0, 0, 0, 0};

}  // namespace wanderer
