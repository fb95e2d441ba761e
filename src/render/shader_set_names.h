// The member names behind the shader set's fixed indices: five lists compiled
// into the program. Effect programs and the scene shaders fill their index
// ranges without gaps; the particle lists name only the indices that have a
// shader, every other particle index stays empty (handle 0). Read-only data,
// any thread.
#pragma once

#include "engine/core/types.h"

namespace render {

// Table sizes of the shader set.
inline constexpr vmk::u32 k_shader_fx_count = 137;
inline constexpr vmk::u32 k_shader_vs_count = 1704;
inline constexpr vmk::u32 k_shader_ps_count = 300;
// The scene shaders sit after the particle ones.
inline constexpr vmk::u32 k_scene_vs_first = 1600;
inline constexpr vmk::u32 k_scene_ps_first = 108;

struct shader_name {
    vmk::u16 index;
    const char* name;
};

extern const char* const k_fx_names[k_shader_fx_count];
extern const char* const k_scene_vs_names[k_shader_vs_count - k_scene_vs_first];
extern const char* const k_scene_ps_names[k_shader_ps_count - k_scene_ps_first];
extern const shader_name k_particle_vs_names[209];
extern const shader_name k_particle_ps_names[33];

}  // namespace render
