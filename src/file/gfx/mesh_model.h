// The model objects the model files build, and their draws on the calling
// thread's render context.
//
// CMeshModel holds one reference of a model resource (a registered model
// instance), a unique draw id, the pass mask (the passes any of its parts
// draws in) and one 16-bit pass flag word per material. A part is one
// material of the resource with its meshes; part and mesh indices are
// checked against the resource, and a model built on handle -1 has no
// resource and draws nothing.
//
// Pass flags: bit i of a material's word is set when the material is listed
// in the resource's material group i (of 16); a resource without group lists
// gives each material the bit of its layer. The pass mask is their union.
//
// CStageMeshModel adds the stage mesh's part data (set up and torn down by
// the scene renderer) and its alpha constant; CHumanPartModel adds the
// damage-texture tables and the visibility masks of human parts: a part and
// each of its meshes draw only while their 64-bit mask holds every bit of the
// renderer's global visibility mask (all bits set until the renderer fills
// them).
//
// Threads: construction and destruction on the main thread; the draws on a
// draw thread, each touching only that thread's render context.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {
struct cgs_model_instance;
struct cgs_model_mesh;
struct cgs_model_material;
}  // namespace vmk

class CMeshModel;
// Hands one mesh to the caller instead of drawing it.
using mesh_draw_callback = void (*)(CMeshModel* model, const vmk::cgs_model_mesh* mesh);

class CMeshModel {
public:
    // Takes a reference of the resource `handle` names (none for -1).
    explicit CMeshModel(vmk::s32 handle);
    CMeshModel(const CMeshModel&) = delete;
    CMeshModel& operator=(const CMeshModel&) = delete;

    // 0: gives the resource reference back.
    virtual ~CMeshModel();
    // 1: the material of `mesh` put into the context.
    virtual void ApplyMeshMaterial(const vmk::cgs_model_mesh* mesh);
    // 2: material `material` (an index of the resource) put into the context.
    virtual void ApplyMaterial(vmk::u32 material);
    // 3: the material set up for the draw of its part: applied, then the
    // renderer's texture-alpha and second-texture steps.
    virtual void SetupMaterial(vmk::u32 material);
    // 4: the parts first .. end - 1 whose material shares a bit with
    // `pass_mask`, each mesh with its bone palette or its node's matrix from
    // `bones` (null: the context's scratch palette). Nothing at all when the
    // mask shares no bit with the model's.
    virtual void DrawParts(vmk::u32 pass_mask, vmk::u32 blend_mode, vmk::s32 depth_state,
                           const vmk::mat4* bones, vmk::u32 first, vmk::u32 end);
    // 5: as DrawParts, each mesh handed to `callback` instead of drawn.
    virtual void DrawPartsWithCallback(mesh_draw_callback callback, vmk::u32 pass_mask,
                                       vmk::u32 blend_mode, vmk::s32 depth_state,
                                       const vmk::mat4* bones, vmk::u32 first, vmk::u32 end);
    // 6: the same for one part.
    virtual void DrawPartWithCallback(mesh_draw_callback callback, vmk::u32 pass_mask,
                                      vmk::u32 blend_mode, vmk::s32 depth_state,
                                      const vmk::mat4* bones, vmk::u32 part);

    vmk::cgs_model_instance* Resource() const { return resource_; }
    vmk::u32 PassMask() const { return pass_mask_; }
    vmk::u32 DrawId() const { return draw_id_; }
    // The pass flags of a material (0 outside the resource's materials).
    vmk::u16 MaterialFlags(vmk::u32 material) const;
    vmk::u32 PartCount() const;

protected:
    // Sets the meshes' matrices: false when the mesh names a bone or node
    // outside the resource.
    bool LoadMatrices(const vmk::cgs_model_mesh& mesh, const vmk::mat4* bones) const;
    // The context's blend nibble and dirty bit (the other targets reset from
    // mode 14 first).
    static void WriteBlend(vmk::u32 blend_mode);
    void DrawMesh(vmk::u32 part, vmk::u32 index_in_part, const vmk::mat4* bones) const;
    // The renderer's material steps (render::k_step_*) for a material of the
    // resource; nothing outside its materials.
    void MaterialSteps(vmk::u32 material, vmk::u32 steps) const;
    // The start of a draw by pass: false when the model has nothing in
    // `pass_mask`; else the depth state and blend mode are set and `f` is
    // called for each part in [first, end) that is in the pass.
    template <class F>
    bool ForPassParts(vmk::u32 pass_mask, vmk::u32 blend_mode, vmk::s32 depth_state, vmk::u32 first,
                      vmk::u32 end, F f);

    vmk::cgs_model_instance* resource_ = nullptr;
    vmk::u32 pass_mask_ = 0;
    vmk::u32 draw_id_ = 0;
    vmk::u16* material_flags_ = nullptr;  // one word per material
};

class CStageMeshModel : public CMeshModel {
public:
    // The stage mesh's parts are set up by the scene renderer; its failure
    // (an exception) leaves nothing behind.
    explicit CStageMeshModel(vmk::s32 handle);
    ~CStageMeshModel() override;

    // 3: as the base, then (unless the renderer overrides the alpha) the
    // second alpha constant from the material's alpha.
    void SetupMaterial(vmk::u32 material) override;

    struct owned_buffer {
        bool owns = false;
        void* pointer = nullptr;
    };
    vmk::u64 word_a = 0;
    vmk::u32 count = 0;
    vmk::u8 flags = 0;
    vmk::u64 word_b = 0;
    owned_buffer buffers[10];
    vmk::s32 handle = -1;

private:
    void FreeBuffers();
};

class CHumanPartModel : public CMeshModel {
public:
    explicit CHumanPartModel(vmk::s32 handle);
    ~CHumanPartModel() override;

    // 1: the mesh's material applied, then the draw thread's material value.
    void ApplyMeshMaterial(const vmk::cgs_model_mesh* mesh) override;
    // 2 (material and alpha): applied, then the alpha reference.
    void ApplyMaterial(vmk::u32 material) override;
    // 3 (texture and alpha): applied (its textures bound), then the alpha
    // reference, the constants and the sampler.
    void SetupMaterial(vmk::u32 material) override;
    // 7 (constants and alpha): the alpha reference, the constants and the
    // sampler, without applying the material.
    virtual void ApplyConstantsAlpha(vmk::u32 material);

    // As the base, with the cull bits reset from the context's cull mode, the
    // renderer's blend override and the visibility masks.
    void DrawParts(vmk::u32 pass_mask, vmk::u32 blend_mode, vmk::s32 depth_state,
                   const vmk::mat4* bones, vmk::u32 first, vmk::u32 end) override;

    // The nine damage-texture tables: the first pointer owns the block.
    void* damage_tables[18] = {};
    // Per part and per mesh of the resource; all bits set until filled.
    vmk::u64* part_visibility = nullptr;
    vmk::u64* mesh_visibility = nullptr;
};
