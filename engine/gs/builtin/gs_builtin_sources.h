// The GLSL sources (version 4.50 core) of the engine's built-in shaders and
// effects, in their slot order. The build packs them (tools/gen_builtin_shaders)
// into stage containers, effects and SLLZ blocks that the graphics library
// carries (engine/gs/gs_builtin_shaders.h); this table is what the packer and
// the GPU layer's compile tests read.
//
// Interface conventions every source keeps:
// - Vertex attributes: `layout(location = i)`, i the element's place in the
//   shader's vertex format (elements in the format's order: position,
//   weights, blend indices, normal, tangent, binormal, colour 0, colour 1,
//   texture coordinates); the input signature lists them in that order, with
//   register i.
// - Varyings: `layout(location = r)` is signature register r. The built-in
//   vertex shaders all write the same five (0 colour, 1 first texture
//   coordinate, 2 specular colour, 3 second texture coordinate, 4 normal), so
//   any of them pairs with any built-in pixel shader; the position goes
//   through gl_Position (register 5). Effects use 0 colour, 1 texture
//   coordinate.
// - Constant buffers: `layout(std140, binding = b)`, b the constant-buffer
//   slot. The vertex and pixel shaders read the engine's constant registers
//   as the drawing code writes them, register block n at slot n (blocks
//   "vs_block<n>" / "ps_block<n>"; the packer marks the blocks and texture
//   slots each one reads in its container); the effects read 0 sys_camera
//   (view-projection matrix, screen scale) and 1 sys_object (world matrix,
//   material colour).
// - Textures: `layout(binding = t)`, t the texture slot.
// - Constant-buffer and texture bindings are the stage's own slots (below
//   16); the OpenGL backend moves them to the stage's binding range when it
//   links the program (platform/gpu/gl_backend.h).
// - Pixel colour output: `layout(location = 0) out vec4`.
#pragma once

#include <span>

namespace vmk {

// One built-in vertex or pixel shader.
struct gs_builtin_shader_source {
    const char* name;
    const char* vertex_format;  // vertex shaders: the format text; pixel shaders: null
    const char* glsl;
};

// One built-in effect: vertex and pixel shader and an optional geometry
// shader, all named after the effect.
struct gs_builtin_effect_source {
    const char* name;
    const char* vertex_format;
    const char* vertex_glsl;
    const char* pixel_glsl;
    const char* geometry_glsl;  // null: the effect has none
};

// Vertex shaders (slots 1-22), pixel shaders (slots 1-23) and effects
// (built-in programs 0-11), in order.
std::span<const gs_builtin_shader_source> gs_builtin_vertex_sources();
std::span<const gs_builtin_shader_source> gs_builtin_pixel_sources();
std::span<const gs_builtin_effect_source> gs_builtin_effect_sources();

}  // namespace vmk
