// The pixel program word a 2D quad draws with (CRenderer2D::ShaderWord),
// inline for the paths that build a quad per sprite: entry `index` of the
// game's pixel shader table when it holds a program, else the render core's
// default 2D program for the texture state. Main thread (the thread that
// records the 2D layer); the tables are read as they are at the call.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_system_shaders.h"
#include "src/render/shader_set.h"

namespace ui {

inline vmk::u32 shader_word_2d(vmk::s32 index, bool textured) {
    if (index >= 0 && static_cast<vmk::u32>(index) < render::k_shader_ps_count &&
        render::g_shader_set != nullptr && render::g_shader_set->ps[index] != 0) {
        return render::g_shader_set->ps[index];
    }
    // The render core's default 2D program modulates a texture; without one
    // the vertex colours alone are drawn.
    const vmk::gs_system_programs& p = vmk::gs_system_program_words();
    return textured ? p.pixel[0] : p.pixel[1];
}

}  // namespace ui
