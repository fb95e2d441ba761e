#include "engine/gs/gs_model_mesh_draw.h"

#include <cstdint>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_mesh_attribute.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

constexpr u32 k_pixel_texture_base = 16;
constexpr u32 k_material_textures = 8;

enum class setup : u32 { full, program };

u32 clip(u32 first, u32 count, u32 total) {
    if (first >= total) {
        return 0;
    }
    return count < total - first ? count : total - first;
}

void set_program(cgs_draw_state& ds, const cgs_model_instance& inst, const cgs_model_material& m,
                 setup mode) {
    if (m.effect >= inst.effect_count) {
        return;
    }
    const u64 word = inst.program_words[m.effect];
    if (mode == setup::full) {
        ds.program = word;
        ds.vertex_format = nullptr;
        ds.dirty_groups |=
            k_ds_vertex_program | k_ds_pixel_program | k_ds_stage_programs | k_ds_vertex_format;
    } else {
        ds.program = word;
        ds.dirty_groups |= k_ds_vertex_format;
    }
}

void material_setup(cgs_draw_state& ds, const cgs_model_instance& inst, u32 index, setup mode) {
    const cgs_model_material& m = inst.materials[index];
    set_program(ds, inst, m, mode);
    if (mode == setup::full) {
        gs_material_bind_textures(inst, index, ds);
        // The material's constants: its attribute block at slot 7, its
        // texture-coordinate animation (or the identity) at id 5.
        gs_mesh_attribute_bind(m.material_state, ds);
        gs_uv_animation_apply(m.anim_state, ds);
    }
}

void draw_mesh(cgs_draw_state& ds, const cgs_model_instance& inst, u32 index, const vec4* palette) {
    if (index >= inst.mesh_count || inst.index_buffer == nullptr) {
        return;
    }
    const cgs_model_mesh& mesh = inst.meshes[index];
    if (mesh.vertex_buffer >= inst.vertex_buffer_count) {
        return;
    }
    const cgs_buffer* vb = inst.vertex_buffers[mesh.vertex_buffer];
    if (vb == nullptr || ds.context == nullptr || ds.constants == nullptr) {
        return;
    }
    if (palette != nullptr) {
        if (const u16* list = mesh.palette_data()) {
            for (u32 k = 0; k < list[0]; ++k) {
                if (list[1 + k] >= inst.bone_count || list[1 + k] >= inst.node_count) {
                    return;
                }
            }
            ds.set_palette_idx16(palette, list + 1, list[0]);
        } else {
            if (mesh.node >= inst.node_count) {
                return;
            }
            ds.set_world_3x4(palette + 3 * std::size_t{mesh.node});
        }
    }
    const u32 topology = mesh.primitive() == k_model_prim_strip ? 5u : 4u;
    if (ds.applied_topology != topology) {
        ds.context->IASetPrimitiveTopology(static_cast<gpu::D3D11_PRIMITIVE_TOPOLOGY>(topology));
        ds.applied_topology = topology;
    }
    const u64 vb_key = reinterpret_cast<std::uintptr_t>(vb);
    if (ds.vertex_buffers[0] != vb_key || ds.vertex_offsets[0] != 0) {
        gpu::ID3D11Buffer* b = vb->gpu.buffer;
        const gpu::UINT stride = vb->stride;
        const gpu::UINT offset = 0;
        ds.context->IASetVertexBuffers(0, 1, &b, &stride, &offset);
        ds.vertex_buffers[0] = vb_key;
        ds.vertex_offsets[0] = 0;
    }
    const u64 ib_key = reinterpret_cast<std::uintptr_t>(inst.index_buffer);
    if (ds.index_buffer != ib_key || ds.index_offset != 0) {
        ds.context->IASetIndexBuffer(inst.index_buffer->gpu.buffer, gpu::DXGI_FORMAT_R16_UINT, 0);
        ds.index_buffer = ib_key;
        ds.index_offset = 0;
    }
    ds.apply();  // uploads the constants too
    ds.context->DrawIndexed(mesh.index_count(), mesh.first_index,
                            static_cast<gpu::INT>(mesh.base_vertex));
}

void material_meshes(cgs_draw_state& ds, const cgs_model_instance& inst, u32 index, setup mode,
                     const vec4* palette, u32 first, u32 count) {
    if (index >= inst.material_count) {
        return;
    }
    const cgs_model_material& m = inst.materials[index];
    const u32 n = clip(first, count, m.mesh_count);
    if (n == 0) {
        return;
    }
    material_setup(ds, inst, index, mode);
    for (u32 i = 0; i < n; ++i) {
        draw_mesh(ds, inst, u32{m.first_mesh} + first + i, palette);
    }
}

void materials(cgs_draw_state& ds, const cgs_model_instance& inst, setup mode, const vec4* palette,
               u32 first, u32 count) {
    const u32 n = clip(first, count, inst.material_count);
    for (u32 i = 0; i < n; ++i) {
        material_meshes(ds, inst, first + i, mode, palette, 0, ~0u);
    }
}

void objects(cgs_draw_state& ds, const cgs_model_instance& inst, setup mode, const vec4* palette,
             u32 first, u32 count) {
    const u32 n = clip(first, count, inst.object_count);
    for (u32 o = 0; o < n; ++o) {
        const u16* list = inst.objects[first + o].draw_list_data();
        if (list == nullptr) {
            continue;
        }
        u32 previous = ~0u;
        for (u32 k = 0; k < list[0]; ++k) {
            const u32 material = list[2 + 2 * k];
            if (material >= inst.material_count) {
                continue;
            }
            if (material != previous) {
                material_setup(ds, inst, material, mode);
                previous = material;
            }
            draw_mesh(ds, inst, list[3 + 2 * k], palette);
        }
    }
}

}  // namespace

void gs_material_bind_textures(const cgs_model_instance& inst, u32 index, cgs_draw_state& ds) {
    if (index >= inst.material_count) {
        return;
    }
    const cgs_model_material& m = inst.materials[index];
    const u32 n = m.texture_count < k_material_textures ? m.texture_count : k_material_textures;
    for (u32 i = 0; i < n; ++i) {
        const u16 word = m.texture_indices[i];
        if (word >= k_model_no_texture_index || word >= inst.texture_count) {
            continue;
        }
        const u32 handle = inst.texture_handles[word];
        u32& cached = ds.texture_handles[k_pixel_texture_base + i];
        if (cached == handle) {
            continue;
        }
        cached = handle;
        gs_target_texture t;
        const bool found = handle != 0 && gs_look_up_texture(handle, 0, t);
        if (found) {
            ds.dirty_groups |= u64{1} << (16 + i);
        }
        gpu::ID3D11ShaderResourceView* view = found ? t.view : nullptr;
        if (ds.context != nullptr) {
            ds.context->PSSetShaderResources(i, 1, &view);
        }
    }
}

void gs_draw_materials(cgs_draw_state& ds, const cgs_model_instance& inst, const vec4* palette,
                       u32 first, u32 count) {
    materials(ds, inst, setup::full, palette, first, count);
}
void gs_draw_material_meshes(cgs_draw_state& ds, const cgs_model_instance& inst, u32 material,
                             const vec4* palette, u32 first, u32 count) {
    material_meshes(ds, inst, material, setup::full, palette, first, count);
}
void gs_draw_materials_flat(cgs_draw_state& ds, const cgs_model_instance& inst, u32 first,
                            u32 count) {
    materials(ds, inst, setup::full, nullptr, first, count);
}
void gs_draw_material_meshes_flat(cgs_draw_state& ds, const cgs_model_instance& inst, u32 material,
                                  u32 first, u32 count) {
    material_meshes(ds, inst, material, setup::full, nullptr, first, count);
}
void gs_draw_materials_program(cgs_draw_state& ds, const cgs_model_instance& inst,
                               const vec4* palette, u32 first, u32 count) {
    materials(ds, inst, setup::program, palette, first, count);
}
void gs_draw_material_meshes_program(cgs_draw_state& ds, const cgs_model_instance& inst,
                                     u32 material, const vec4* palette, u32 first, u32 count) {
    material_meshes(ds, inst, material, setup::program, palette, first, count);
}
void gs_draw_materials_program_flat(cgs_draw_state& ds, const cgs_model_instance& inst, u32 first,
                                    u32 count) {
    materials(ds, inst, setup::program, nullptr, first, count);
}
void gs_draw_material_meshes_program_flat(cgs_draw_state& ds, const cgs_model_instance& inst,
                                          u32 material, u32 first, u32 count) {
    material_meshes(ds, inst, material, setup::program, nullptr, first, count);
}
void gs_draw_objects(cgs_draw_state& ds, const cgs_model_instance& inst, const vec4* palette,
                     u32 first, u32 count) {
    objects(ds, inst, setup::full, palette, first, count);
}
void gs_draw_objects_flat(cgs_draw_state& ds, const cgs_model_instance& inst, u32 first,
                          u32 count) {
    objects(ds, inst, setup::full, nullptr, first, count);
}
void gs_draw_objects_program(cgs_draw_state& ds, const cgs_model_instance& inst,
                             const vec4* palette, u32 first, u32 count) {
    objects(ds, inst, setup::program, palette, first, count);
}
void gs_draw_objects_program_flat(cgs_draw_state& ds, const cgs_model_instance& inst, u32 first,
                                  u32 count) {
    objects(ds, inst, setup::program, nullptr, first, count);
}

}  // namespace vmk
