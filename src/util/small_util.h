// Two small helpers other subsystems call.
#pragma once

#include "engine/core/types.h"

// 1 when `text` is null or empty, otherwise 0 (absent or empty names in data
// records are skipped with it).
vmk::s32 is_empty_string(const char* text);

// Gives a block obtained from the graphics system's allocator (the allocator
// of the graphics device object) back to it; a null block is ignored, and so
// is any block while there is no device allocator (none can have come from it).
void gs_free(void* block);
