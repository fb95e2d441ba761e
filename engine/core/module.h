// Module libraries: loaded, started through their export "module_start" and
// stopped through "module_stop", named by handles of type 9.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_module_tag = 0x4C444D48u;  // "HMDL" in memory order

// The exports a module library offers.
using module_start_fn = s32 (*)(u32 value, void* context);
using module_stop_fn = s32 (*)(u32 value, void* context);

// The record a module handle names (16 bytes).
struct alignas(16) module_object {
    u32 tag;
    u32 reserved;
    void* instance;  // the platform library
};

// Loads the library `file_name` and calls its module_start(value, context);
// a result of 0 or more means started. Writes the handle to `out` (0 on any
// failure, after which the library is unloaded again) and returns it.
handle module_load(handle* out, const char* file_name, u32 value, void* context);

// The address of export `name` of a loaded module, or null.
void* module_symbol(handle h, const char* name);

// Calls module_stop(value, context) when the library has it, unloads the
// library and frees the handle. A handle that names no module is ignored.
void module_unload(handle h, u32 value, void* context);

}  // namespace vmk
