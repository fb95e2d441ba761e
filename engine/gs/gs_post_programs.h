// The packed system programs of the render core's own passes, the
// debug-text effect and the debug font (made by the build from
// engine/gs/builtin/gs_post_sources.* and tools/gen_builtin_shaders), and the
// system shader source that serves them, with the built-in vertex and pixel
// shaders, by name.
#pragma once

#include "engine/gs/gs_builtin_shaders.h"
#include "engine/gs/gs_system_shaders.h"

namespace vmk {

inline constexpr u32 k_post_program_count = 19;

extern const gs_builtin_block k_gs_post_blocks[k_post_program_count];
extern const gs_builtin_block k_gs_debug_text_blocks[1];
extern const gs_builtin_block k_gs_debug_font_blocks[1];

// Finds `name` among the packed system programs, then the built-in vertex
// and pixel shaders, and unpacks it into one work buffer of this module: the
// container, valid until the next call, or null. Main thread (start-up).
const void* gs_packed_system_shader(const char* name, u64* size);
// The source gs_set_system_shader_source takes: find above, no effect.
gs_system_shader_source gs_packed_system_source();

}  // namespace vmk
