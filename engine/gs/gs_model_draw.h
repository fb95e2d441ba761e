// Model drawing on the calling thread's render context: the materials of a
// model instance put into the context, and one indexed draw per mesh with
// its bone palette or world matrix.
//
// Ranges: the instance's materials (each material once, then all its
// meshes), one material's meshes, or the instance's objects (each over its
// draw list of {material, mesh} pairs, the material applied for the first
// pair and then only when it changes). Every range is (first, count) with
// the count cut to what is left after first.
//
// Material: full (program word of the material's effect, textures with
// their default sampler words, material colour, texture-coordinate
// animation, the two auxiliary matrices), simple (for a one-program model:
// the model's first program word, the input layout of the vertex program of
// the material's effect, channel 0 of the animation into vector 60's first
// half, and the first texture alone into pixel slot 0, none when its index
// is 0x7FFF or more), simple keeping programs (the same without the program
// word) or none (the caller set it).
//
// Parts keep a level (0-100, the material's second-pass byte, which puts
// the part into the second-pass material groups when they are next built)
// and a base alpha of level / 32 (the material's byte-30 value), which the
// second pulse of its animation scales when animation flag 0x100 is set.
// Textures, programs and animation results are compared with the context's
// copies; only changes set dirty bits.
//
// Matrices: k_matrices_4x4 reads transposed 4x4 matrices (the form the skin
// calculation writes; null: the context's scratch palette): a mesh with a
// bone palette loads its bones as they are, any other mesh its node's matrix
// as the transposed world matrix. k_matrices_3x4 reads 48-byte entries the
// same way. k_matrices_none sets no matrix.
//
// The instance is outside data turned into records by the model build; the
// draw still checks every index it follows (material, mesh, node, bone,
// texture, vertex buffer, effect) and skips a mesh or material whose index
// is out of range rather than reading past a table. Without a context
// nothing happens.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/gs_mesh_attribute.h"
#include "engine/gs/gs_model.h"

namespace vmk {

enum class gs_draw_range : u32 { materials, material_meshes, objects };
enum class gs_draw_material : u32 { full, none, simple, simple_textures };
enum class gs_draw_matrices : u32 { m4x4, m3x4, none };

// The draw family in one call: `range` over the instance's materials,
// material `part`'s meshes, or the instance's objects; `matrices` is a
// mat4 array (4x4), a vec4 array of three rows per entry (3x4), or unused.
void gs_model_draw_range(const cgs_model_instance& instance, gs_draw_range range,
                         gs_draw_material material, gs_draw_matrices mode, const void* matrices,
                         u32 part, u32 first, u32 count);

// The members game code calls.
void gs_model_draw_parts(const cgs_model_instance& instance, const mat4* matrices, u32 first,
                         u32 count);
void gs_model_draw_parts_bare(const cgs_model_instance& instance, u32 first, u32 count);
void gs_model_draw_parts_matrices(const cgs_model_instance& instance, const mat4* matrices,
                                  u32 first, u32 count);
void gs_model_draw_parts_material(const cgs_model_instance& instance, u32 first, u32 count);

// A material put into the context (material index checked).
void gs_model_apply_part_material(const cgs_model_instance& instance, u32 material);
void gs_model_apply_simple_part(const cgs_model_instance& instance, u32 material);
void gs_model_apply_simple_part_textures(const cgs_model_instance& instance, u32 material);
// Channel 0 of `key` (null: none) at the shader time into the first half of
// vertex constant 60.
void gs_model_apply_simple_animation(const gs_uv_key* key);
// The part's alpha at the shader time; 0 for a material index out of range.
float gs_model_part_alpha(const cgs_model_instance& instance, u32 material);
// Level min(level & 0xFF, 100) and base alpha level / 32.
void gs_model_part_set_level(cgs_model_instance& instance, u32 material, u32 level);
// The animation of `key` (null: none) at the context's shader time into
// vertex constants 60 and 61 (bit 15 of the vertex dirty mask when they
// change). Results are kept per context for the key and time they were
// computed for.
void gs_model_apply_texture_animation(const gs_uv_key* key);
// Forgets the kept results (the shader clock was changed).
void gs_invalidate_texture_animation();

}  // namespace vmk
