// The GLSL sources (version 4.50 core) of the system programs the render
// core's own passes run with: the sharpening and anti-aliasing compute
// programs, the ambient-occlusion passes, the pixel anti-aliasing pass and its quad's vertex
// program, the end-of-frame copy's pixel program and the debug-text effect. The build packs them
// (tools/gen_builtin_shaders) next to the built-in shaders; the system shader set finds them by
// name.
//
// Bindings are the stage's own slots (engine/gs/builtin/gs_builtin_sources.h
// has the conventions); unordered-access views of textures are image unit n,
// the storage block of a buffer view n ends its name in "_view<n>" (the
// OpenGL backend's rule, platform/gpu/gl_backend.h).
//
// Compute programs:
// - "sys_frame_resolve": 16 × 16 pixels per group; resource 0 the picture,
//   view 0 the final image, each texel the nearest of the picture.
// - "sys_cas_shader" (upscale) and "sys_cas_shader_sharpen_only": 16 × 16
//   pixels per group; constant buffer 0 holds const0 and const1, resource 0
//   the source, view 0 the output image.
// - "sys_cmaa2_edgescolor2x2", "sys_cmaa2_computedispatchargs",
//   "sys_cmaa2_processcandidates", "sys_cmaa2_deferredcolorapply2x2": the
//   edge pass works a 28 × 28 tile per group (a 32 × 32 block with a
//   two-pixel border); resource 0 the source; views 0 the output copy, 1 the
//   edge texture, 2 the candidate list, 3 the blend items, 4 the item
//   colours, 5 the heads, 6 the control words (indirect arguments in words
//   0-2, candidate count in word 8, item count in word 9).
//
// The still picture's blur, "sys_still_blur": one pass of a separable
// 11-tap blur of resource 0 at the first texture coordinate; pixel registers
// 16 (the step between taps, in texture coordinates), 17 (weights 0-3) and
// 18.xy (weights 4-5).
//
// Ambient-occlusion pixel programs (drawn as full-screen quads with
// "sys_wivtx0"; pixel constant buffer 4 holds the host's constants):
// - "sys_assao_psgenerateq1" / "q2" / "q3": 6, 12 or 20 samples; resource 0
//   the full-size scene depth, resource 1 the prepared normals (read when
//   the constants' normals_ready is 1, else rebuilt from depth); writes the
//   half-size visibility (red, 1 open).
// - "sys_assao_pssmartblur" / "sys_assao_pssmartblurwide": resource 0 the
//   visibility, resource 1 the depth; 3 × 3 taps one or two pixels apart.
// - "sys_assao_psapply": resource 0 the picture, resource 1 the visibility;
//   writes the picture times the visibility.
// - "sys_assao_pdan": resource 0 the full-size scene depth; with the
//   constants' prepare_normals 0 it writes the view z of the four texels of
//   each 2 x 2 block into four half-size targets (outputs 0-3), with 1 the
//   view-space normal (0.5 + 0.5 n) into one full-size target.
// - "sys_assao_pdm1": resources 0-3 one level of the four half-size depth
//   textures; writes the next level of each (outputs 0-3).
#pragma once

#include <span>

#include "engine/gs/builtin/gs_builtin_sources.h"

namespace vmk {

// One system program of a single stage.
struct gs_post_program_source {
    const char* name;
    const char* stage;          // "GSVS", "GSPS" or "GSCS"
    const char* vertex_format;  // vertex programs: the format text; else null
    const char* glsl;
    unsigned group[3];  // compute programs: the group size
};

std::span<const gs_post_program_source> gs_post_program_sources();

// The debug-text effect: each point carries four character codes and grows
// into up to four glyph quads.
const gs_builtin_effect_source& gs_debug_text_effect_source();

}  // namespace vmk
