// Model meshes drawn straight on a device draw state (the replay side of
// model drawing): material setup, the per-mesh palette or world matrix, the
// input assembly and one DrawIndexed per mesh.
//
// Walks: a range of the instance's materials (each over its meshes), a range
// of one material's meshes, or a range of objects (each over its draw list;
// the material is set up only when it differs from the previous entry's).
// Counts are cut to what is left after first.
//
// Material setup: full (the effect's program word with no vertex format,
// the material's textures, its mesh attribute block bound to slot 7 and its
// texture-coordinate animation applied, engine/gs/gs_mesh_attribute.h) or
// program only (the program word; textures and constants stay). Texture index words of 0x7FFF or
// more bind nothing; a changed handle is looked up, its sampler marked and its view (or none) bound
// to the pixel slot.
//
// Per mesh, with a palette (one 3x4 entry, three vec4, per node): a mesh
// with a bone palette loads its bones' entries by index; any other mesh the
// entry of its node as the world matrix. The flat forms set no matrix. The
// topology, vertex buffer (slot 0, offset 0) and index buffer (16-bit) are
// compared with what the draw state has bound and set only when they
// differ; then the pending state is applied and the mesh drawn.
//
// Every index the walk follows is checked against its table; a mesh or
// material that points outside one is skipped. The palette must hold an
// entry for every node (and bone) the instance has.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/render_core.h"

namespace vmk {

void gs_material_bind_textures(const cgs_model_instance& instance, u32 material,
                               cgs_draw_state& ds);

void gs_draw_materials(cgs_draw_state& ds, const cgs_model_instance& instance, const vec4* palette,
                       u32 first, u32 count);
void gs_draw_material_meshes(cgs_draw_state& ds, const cgs_model_instance& instance, u32 material,
                             const vec4* palette, u32 first, u32 count);
void gs_draw_materials_flat(cgs_draw_state& ds, const cgs_model_instance& instance, u32 first,
                            u32 count);
void gs_draw_material_meshes_flat(cgs_draw_state& ds, const cgs_model_instance& instance,
                                  u32 material, u32 first, u32 count);
void gs_draw_materials_program(cgs_draw_state& ds, const cgs_model_instance& instance,
                               const vec4* palette, u32 first, u32 count);
void gs_draw_material_meshes_program(cgs_draw_state& ds, const cgs_model_instance& instance,
                                     u32 material, const vec4* palette, u32 first, u32 count);
void gs_draw_materials_program_flat(cgs_draw_state& ds, const cgs_model_instance& instance,
                                    u32 first, u32 count);
void gs_draw_material_meshes_program_flat(cgs_draw_state& ds, const cgs_model_instance& instance,
                                          u32 material, u32 first, u32 count);
void gs_draw_objects(cgs_draw_state& ds, const cgs_model_instance& instance, const vec4* palette,
                     u32 first, u32 count);
void gs_draw_objects_flat(cgs_draw_state& ds, const cgs_model_instance& instance, u32 first,
                          u32 count);
void gs_draw_objects_program(cgs_draw_state& ds, const cgs_model_instance& instance,
                             const vec4* palette, u32 first, u32 count);
void gs_draw_objects_program_flat(cgs_draw_state& ds, const cgs_model_instance& instance, u32 first,
                                  u32 count);

}  // namespace vmk
