// Collision library globals: the allocator it allocates through. Set up once
// on the main thread during core start-up, before any collision call.
#pragma once

#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
class core_allocator;

struct ct_globals {
    isl_allocator* allocator = nullptr;
    bool initialized = false;
};

// The collision library's globals.
ct_globals& ct_get_globals();

// Initialises the collision library with the allocator the globals carry;
// returns 1 when it was initialised already, else 0.
s32 ct_initialize(ct_globals& globals);

// Makes `target` (through one lasting adapter) the allocator of the collision
// library and initialises it.
void ct_set_allocator(core_allocator* target);

}  // namespace vmk
