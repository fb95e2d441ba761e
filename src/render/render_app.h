// What the application initialisation and its teardown ask of the scene
// renderer: the shader set, the screen-fade globals, the mesh loader, the
// render-target manager (which starts "rt_resize_thread" when its flag is
// set), the human meshes table, the frustum-culling state, the
// software-occlusion culling, the conditional-rendering index and the shadow
// map. Each object is kept by the renderer in its own global; every release
// does nothing when its object is absent.
//
// The scene renderer installs its own service when it comes up; until then
// the null service stands in: nothing is made, and there is no shader set (so
// the shader archive is not opened).
#pragma once

#include "src/core/service_slot.h"

namespace render {

class app_service {
public:
    virtual ~app_service() = default;

    // `CShaderSet::CShaderSet`: true when the shader set exists afterwards.
    virtual bool create_shader_set() { return false; }
    // `CShaderSet::Load` (the data/shader archives and programs): success.
    virtual bool load_shader_set() { return false; }
    virtual void delete_shader_set() {}
    // `fade::reset` and `fade::reset_letterbox`, with the shader set's globals.
    virtual void reset_globals() {}
    virtual void create_mesh_loader() {}
    virtual void release_mesh_loader() {}
    // `CRenderTargetManager::CreateInstance` / `DestroyInstance`.
    virtual void create_render_target_manager() {}
    virtual void destroy_render_target_manager() {}
    virtual void create_human_table() {}
    virtual void release_human_table() {}
    // `culling::frustum_state`.
    virtual void create_frustum_state() {}
    virtual void delete_frustum_state() {}
    // `csoftware_occlusion`: creation; `finalize` then deletion.
    virtual void create_occlusion() {}
    virtual void finalize_occlusion() {}
    // `render::cond_index_setup` / `render::cond_index_release`.
    virtual void cond_index_setup() {}
    virtual void cond_index_release() {}
    // `CShadowMap::CreateInstance` / `DestroyInstance`.
    virtual void create_shadow_map() {}
    virtual void destroy_shadow_map() {}
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace render
