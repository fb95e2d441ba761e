// What the data-file classes use of the story state: the scenario flags and
// the stage-name table.
//
// Column tables test and set scenario flags (flag = group x 256 + bit of the
// active flag bank) and look stage names up by id. They reach both through
// the installed scenario_flags object; until the story state installs its own,
// a built-in object answers "every flag clear", ignores flag changes and knows
// no stage names. Tests install a fake.
//
// Installing is meant for start-up and test set-up: the pointer is swapped
// atomically, but an object must stay alive while it is installed.
#pragma once

#include "engine/core/types.h"

// Number of entries of the stage-name table (stage ids 0 to 261).
inline constexpr vmk::u32 k_stage_name_count = 262;

class scenario_flags {
public:
    virtual ~scenario_flags() = default;

    // 1 when flag (group, bit) currently has the wanted state (bit 0 of
    // `wanted`: 1 set, 0 clear), else 0.
    virtual vmk::u32 IsFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 wanted) = 0;
    // Sets (state non-zero) or clears (state 0) flag (group, bit).
    virtual void SetFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 state) = 0;
    // Identifier text of stage `id` (0 to k_stage_name_count - 1), or null.
    virtual const char* GetStageName(vmk::u32 id) = 0;
};

// The installed object (the built-in one when none is installed).
scenario_flags& scenario_flags_current();

// Installs `flags` (null restores the built-in object); returns the object
// installed before, or null when that was the built-in one.
scenario_flags* scenario_flags_install(scenario_flags* flags);
