// A minigame module for the tests, registered in the in-process module
// registry under the bridge's module name. Its start records what it was given,
// calls a few host entries and fills its half of the host table; its entries
// log their calls.
#pragma once

#include "engine/core/types.h"
#include "pc/module_bridge.h"
#include "pc/module_calls.h"
#include "tests/src/core/call_log.h"

namespace fake_mg {

inline constexpr vmk::s32 k_game_kind = 7;
inline constexpr vmk::s32 k_state_code = 13;
inline constexpr vmk::s32 k_companion_adjustment = 16;    // entry 1227's this-adjustment
inline constexpr vmk::s32 k_member_adjustment_back = -8;  // entry 1197's

struct state {
    // Set before a start.
    vmk::s32 start_result = 0;  // negative: the module refuses to start
    bool fill = true;           // fill the module words

    // What the starts and stops saw.
    int starts = 0;
    int stops = 0;
    vmk::u32 start_size = 0;
    mgdll::ModuleStartArgs args{};
    vmk::u32 stop_value = 0xFFFFFFFFu;
    void* stop_context = reinterpret_cast<void*>(1);
    // Host entries called from inside the start.
    int heap_at_start = -1;              // word 10
    void* allocator_at_start = nullptr;  // word 46
    vmk::u64 placeholder_answer = 1;     // word 48 (a placeholder)
    bool host_alloc_worked = false;      // words 1 and 5

    // Entry arguments.
    const vmk::vec4* vector_addresses[3] = {};
    vmk::vec4 vectors[3] = {};
    vmk::u32 ints[4] = {};
    bool input_answer = true;
};

state& get();
testlog::call_log& log();

// Registers the module (a clean state) / removes it.
void install();
void uninstall();

}  // namespace fake_mg
