#include "src/file/gfx/mesh_model.h"

#include <cstring>
#include <new>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_model_draw.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/render_core.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"

using vmk::cgs_model_instance;
using vmk::cgs_model_mesh;
using vmk::mat4;
using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

// Draw ids step by 4096 so that every model owns a range of them.
std::atomic<u32> g_next_draw_id{0};
constexpr u32 k_draw_id_step = 4096;
constexpr u32 k_blend_mode_stencil = 14;
constexpr u32 k_no_blend_override = 15;

}  // namespace

// ---------------------------------------------------------------- CMeshModel

CMeshModel::CMeshModel(s32 handle)
    : resource_(vmk::gs_seam().model_from_handle(handle)),
      draw_id_(g_next_draw_id.fetch_add(k_draw_id_step, std::memory_order_relaxed)) {
    if (resource_ == nullptr || resource_->material_count == 0 || resource_->materials == nullptr) {
        return;
    }
    const u32 materials = resource_->material_count;
    material_flags_ = new (std::nothrow) u16[materials]();
    if (material_flags_ == nullptr) {
        return;
    }
    if (resource_->material_groups != nullptr) {
        for (u32 g = 0; g < vmk::k_model_group_lists; ++g) {
            const vmk::cgs_material_group& group = resource_->material_groups[g];
            if (group.count == 0 || group.list == 0) {
                continue;
            }
            const u16* entries = group.entries();
            for (u32 i = 0; i < group.count; ++i) {
                if (entries[i] < materials) {
                    material_flags_[entries[i]] |= static_cast<u16>(1u << g);
                }
            }
        }
    } else {
        for (u32 m = 0; m < materials; ++m) {
            material_flags_[m] = static_cast<u16>(1u << (resource_->materials[m].layer & 15u));
        }
    }
    for (u32 m = 0; m < materials; ++m) {
        pass_mask_ |= material_flags_[m];
    }
}

CMeshModel::~CMeshModel() {
    delete[] material_flags_;
    material_flags_ = nullptr;
    vmk::gs_seam().model_release(resource_);
    resource_ = nullptr;
}

u16 CMeshModel::MaterialFlags(u32 material) const {
    return material_flags_ != nullptr && material < resource_->material_count
               ? material_flags_[material]
               : u16{0};
}

u32 CMeshModel::PartCount() const {
    return material_flags_ != nullptr ? resource_->material_count : 0u;
}

void CMeshModel::ApplyMeshMaterial(const cgs_model_mesh* mesh) {
    if (mesh != nullptr) {
        ApplyMaterial(mesh->material);
    }
}

void CMeshModel::ApplyMaterial(u32 material) {
    if (resource_ != nullptr) {
        vmk::gs_model_apply_part_material(*resource_, material);
    }
}

void CMeshModel::SetupMaterial(u32 material) {
    CMeshModel::ApplyMaterial(material);
    MaterialSteps(material, render::k_step_texture_alpha | render::k_step_second_texture);
}

void CMeshModel::MaterialSteps(u32 material, u32 steps) const {
    if (resource_ != nullptr && material < resource_->material_count) {
        render::seam().material_steps(this, material, steps);
    }
}

void CMeshModel::WriteBlend(u32 blend_mode) {
    vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr) {
        return;
    }
    u8 blend[8];
    std::memcpy(blend, &c->blend_key, 8);
    if ((blend[0] & 0xF) == k_blend_mode_stencil) {
        std::memset(blend + 1, 0xF0, 6);
    }
    blend[0] = static_cast<u8>((blend[0] & 0xF0) | (blend_mode & 0xF));
    std::memcpy(&c->blend_key, blend, 8);
    c->dirty |= vmk::k_dirty_blend;
}

bool CMeshModel::LoadMatrices(const cgs_model_mesh& mesh, const mat4* bones) const {
    const cgs_model_instance& r = *resource_;
    if (bones == nullptr) {
        vmk::cgs_render_context* c = vmk::gs_current_context();
        if (c == nullptr) {
            return false;
        }
        bones = vmk::gs_scratch_palette(c);
    }
    if (const u16* palette = mesh.palette_data()) {
        for (u32 k = 0; k < palette[0]; ++k) {
            if (palette[1 + k] >= r.bone_count) {
                return false;
            }
        }
        vmk::gs_set_bone_matrices(bones, palette + 1, palette[0], 1);
        return true;
    }
    if (mesh.node >= r.node_count || mesh.node >= vmk::k_scratch_palette) {
        return false;
    }
    vmk::gs_set_world_matrix_t(bones[mesh.node]);
    return true;
}

void CMeshModel::DrawMesh(u32 part, u32 index_in_part, const mat4* bones) const {
    vmk::gs_model_draw_range(*resource_, vmk::gs_draw_range::material_meshes,
                             vmk::gs_draw_material::none, vmk::gs_draw_matrices::m4x4, bones, part,
                             index_in_part, 1);
}

template <class F>
bool CMeshModel::ForPassParts(u32 pass_mask, u32 blend_mode, s32 depth_state, u32 first, u32 end,
                              F f) {
    if ((pass_mask & pass_mask_) == 0) {
        return false;
    }
    vmk::gs_set_depth_state(depth_state);
    WriteBlend(blend_mode);
    const u32 parts = PartCount();
    for (u32 p = first; p < end && p < parts; ++p) {
        if ((material_flags_[p] & pass_mask) != 0) {
            f(p);
        }
    }
    return true;
}

void CMeshModel::DrawParts(u32 pass_mask, u32 blend_mode, s32 depth_state, const mat4* bones,
                           u32 first, u32 end) {
    ForPassParts(pass_mask, blend_mode, depth_state, first, end, [&](u32 p) {
        const u32 meshes = resource_->materials[p].mesh_count;
        for (u32 k = 0; k < meshes; ++k) {
            DrawMesh(p, k, bones);
        }
    });
}

void CMeshModel::DrawPartsWithCallback(mesh_draw_callback callback, u32 pass_mask, u32 blend_mode,
                                       s32 depth_state, const mat4* bones, u32 first, u32 end) {
    if (callback == nullptr) {
        return;
    }
    ForPassParts(pass_mask, blend_mode, depth_state, first, end, [&](u32 p) {
        const vmk::cgs_model_material& part = resource_->materials[p];
        for (u32 k = 0; k < part.mesh_count; ++k) {
            const u32 index = u32{part.first_mesh} + k;
            if (index >= resource_->mesh_count) {
                break;
            }
            const cgs_model_mesh& mesh = resource_->meshes[index];
            if (LoadMatrices(mesh, bones)) {
                callback(this, &mesh);
            }
        }
    });
}

void CMeshModel::DrawPartWithCallback(mesh_draw_callback callback, u32 pass_mask, u32 blend_mode,
                                      s32 depth_state, const mat4* bones, u32 part) {
    DrawPartsWithCallback(callback, pass_mask, blend_mode, depth_state, bones, part, part + 1);
}

// ---------------------------------------------------------------- CStageMeshModel

CStageMeshModel::CStageMeshModel(s32 model_handle) : CMeshModel(model_handle) {
    try {
        render::seam().stage_mesh_setup_parts(this);
    } catch (...) {
        FreeBuffers();
        throw;  // the base gives its reference back as the exception leaves
    }
}

CStageMeshModel::~CStageMeshModel() {
    render::seam().stage_mesh_release_parts(this);
    FreeBuffers();
}

void CStageMeshModel::SetupMaterial(u32 material) {
    CMeshModel::SetupMaterial(material);
    if (!render::seam().alpha_override()) {
        MaterialSteps(material, render::k_step_stage_alpha);
    }
}

void CStageMeshModel::FreeBuffers() {
    for (s32 i = 9; i >= 0; --i) {
        owned_buffer& b = buffers[i];
        if (b.owns && b.pointer != nullptr) {
            ::operator delete(b.pointer);
        }
        b = owned_buffer{};
    }
}

// ---------------------------------------------------------------- CHumanPartModel

CHumanPartModel::CHumanPartModel(s32 model_handle) : CMeshModel(model_handle) {
    if (resource_ != nullptr) {
        const u32 parts = resource_->material_count;
        const u32 meshes = resource_->mesh_count;
        part_visibility = parts != 0 ? new (std::nothrow) u64[parts] : nullptr;
        mesh_visibility = meshes != 0 ? new (std::nothrow) u64[meshes] : nullptr;
        for (u32 i = 0; part_visibility != nullptr && i < parts; ++i) {
            part_visibility[i] = ~u64{0};
        }
        for (u32 i = 0; mesh_visibility != nullptr && i < meshes; ++i) {
            mesh_visibility[i] = ~u64{0};
        }
    }
    render::seam().human_model_setup_materials(this);
    render::seam().human_model_setup_damage(this);
}

CHumanPartModel::~CHumanPartModel() {
    render::seam().human_model_release_parts(this);
    mem_free(damage_tables[0]);
    for (void*& table : damage_tables) {
        table = nullptr;
    }
    delete[] part_visibility;
    delete[] mesh_visibility;
    part_visibility = nullptr;
    mesh_visibility = nullptr;
}

namespace {
constexpr u32 k_alpha_constants_sampler =
    render::k_step_alpha_reference | render::k_step_constants | render::k_step_sampler;
}  // namespace

void CHumanPartModel::ApplyMeshMaterial(const cgs_model_mesh* mesh) {
    if (mesh != nullptr) {
        CMeshModel::ApplyMaterial(mesh->material);
        MaterialSteps(mesh->material, render::k_step_material_value);
    }
}

void CHumanPartModel::ApplyMaterial(u32 material) {
    CMeshModel::ApplyMaterial(material);
    MaterialSteps(material, render::k_step_alpha_reference);
}

void CHumanPartModel::SetupMaterial(u32 material) {
    CMeshModel::ApplyMaterial(material);
    MaterialSteps(material, k_alpha_constants_sampler);
}

void CHumanPartModel::ApplyConstantsAlpha(u32 material) {
    MaterialSteps(material, k_alpha_constants_sampler);
}

void CHumanPartModel::DrawParts(u32 pass_mask, u32 blend_mode, s32 depth_state, const mat4* bones,
                                u32 first, u32 end) {
    if ((pass_mask & pass_mask_) == 0) {
        return;
    }
    vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr) {
        return;
    }
    // The cull bits from the context's own cull setting; the rasterizer is
    // dirty only while its key differs from the one sent.
    const u64 cull = vmk::k_cull_modes[c->mirror_row & 1][c->cull_index & 3];
    c->rasterizer_key = (c->rasterizer_key & ~u64{0xC}) | cull << 2;
    if (c->rasterizer_key != c->sent_rasterizer_key) {
        c->dirty |= vmk::k_dirty_rasterizer;
    } else {
        c->dirty &= ~u64{vmk::k_dirty_rasterizer};
    }
    vmk::gs_set_depth_state(depth_state);
    const u32 override_mode = render::seam().blend_override();
    WriteBlend(override_mode != k_no_blend_override ? override_mode : blend_mode);

    if (part_visibility == nullptr || mesh_visibility == nullptr) {
        return;
    }
    const u64 visible = render::seam().visibility_mask();
    const u32 parts = PartCount();
    for (u32 p = first; p < end && p < parts; ++p) {
        if ((part_visibility[p] & visible) != visible || (material_flags_[p] & pass_mask) == 0) {
            continue;
        }
        const vmk::cgs_model_material& part = resource_->materials[p];
        for (u32 k = 0; k < part.mesh_count; ++k) {
            const u32 index = u32{part.first_mesh} + k;
            if (index >= resource_->mesh_count) {
                break;
            }
            if ((mesh_visibility[index] & visible) == visible) {
                DrawMesh(p, k, bones);
            }
        }
    }
}
