// The scene renderer's seam: everything the layers below it and the shell ask
// of the render targets, the shader set, shadows, lights, culling, the mesh
// loader, the screen fade and the scene passes.
//
// - Application start-up and teardown: the shader set, the screen-fade
//   globals, the mesh loader, the render-target manager (which starts
//   "rt_resize_thread"), the human meshes table, the frustum-culling state,
//   the software-occlusion culling, the conditional-rendering index and the
//   shadow map; each kept in its own global, every release doing nothing when
//   its object is absent.
// - The shell: the resize thread's stop at the end of the run and the
//   quitting flag it reads; the rebuilds after a size or settings change.
// - The action manager's passes: the render targets of the repeat pass and
//   the still picture, the scene's per-pass steps, the screen fade's two
//   steps, the light manager's frame brackets.
//
// Until the renderer installs its provider the default stands in: nothing is
// made, there are no render targets, no shader set (so the shader archive is
// not opened), no resize thread and nothing to draw. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CMeshModel;
class CHumanPartModel;
class CStageMeshModel;
class CHumanMeshSet;
class CHumanTexSet;

namespace vmk {
struct HashedName;
}  // namespace vmk

namespace render {

// Steps of a model material's set-up that the renderer owns (beyond the
// graphics layer's material apply), as bits of material_steps.
enum : vmk::u32 {
    // The draw thread's shader-value record: the material's value (pulsed by
    // the context time when the material asks) into its constant vector.
    k_step_material_value = 1u << 0,
    // The alpha reference (from the material and the colour's alpha while the
    // draw flags ask for alpha testing, else 0).
    k_step_alpha_reference = 1u << 1,
    k_step_constants = 1u << 2,
    // The sampler word of the material's first texture.
    k_step_sampler = 1u << 3,
    // The texture, alpha reference and constants, with the alpha carried as
    // a constant while the draw thread's view asks for that.
    k_step_texture_alpha = 1u << 4,
    // The second texture of the pass and its sampler word.
    k_step_second_texture = 1u << 5,
    // The stage meshes' second alpha constant from the material's alpha.
    k_step_stage_alpha = 1u << 6,
};

// What the part files see of the human-mesh registry's entries: the
// reference count and the set (null until made). The registry's own entries
// extend them.
struct human_part_entry {
    vmk::u32 references = 0;
    CHumanMeshSet* set = nullptr;
};
struct human_texlist_entry {
    vmk::u32 references = 0;
    CHumanTexSet* set = nullptr;
};

// One vertex of the repeat pass's band: screen position and texture coordinate.
struct fade_vertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

class service {
public:
    virtual ~service() = default;

    // ---- application start-up and teardown (main thread) ----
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

    // ---- the shell ----
    // Sets the resize thread's stop flag (atomically), waits for its event
    // without limit, destroys the event and joins the thread. Nothing when
    // none runs.
    virtual void stop_resize_thread() {}
    // The quitting flag the resize code reads: set by the shell when the quit
    // message arrives (and at the normal end), cleared at the start of a run.
    virtual void set_quitting(bool /*quitting*/) {}

    // ---- render targets ----
    // The render-target manager exists.
    virtual bool render_targets_exist() { return false; }
    // Rebuilds the render targets for the current back-buffer size and
    // dynamic render scale.
    virtual void rebuild_render_targets() {}
    // The rebuild flag: set on the frame of a resolution switch, cleared at
    // the next frame end.
    virtual bool render_target_rebuild() { return false; }
    virtual void set_render_target_rebuild(bool /*on*/) {}
    virtual void copy_target(vmk::s32 /*from*/, vmk::s32 /*to*/) {}
    // Presents the still picture: the scene target (137) bound, with no
    // frame start (the pair does not swap, nothing is cleared).
    virtual void present_still() {}
    // Selects the live output (the frame start); `first_pass` when the
    // repeat count is 0, which swaps 137 and 138.
    virtual void select_live_output(bool /*first_pass*/) {}
    // Selects target `n` as the frame's target (the frame is then open).
    virtual void select_frame_target(vmk::s32 /*n*/) {}
    // The back buffer bound; the first call of an open frame presents the
    // output target (35) on it.
    virtual void end_target_frame() {}
    // Clears target `n` (colour, depth and stencil to 0) and binds the
    // target bound before again.
    virtual void clear_target(vmk::s32 /*n*/) {}
    // Binds target `n` (remembering the bound one) and binds the remembered one
    // again; binds target `n` as texture `slot`; the bound target's size.
    virtual void bind_target(vmk::s32 /*n*/) {}
    virtual void rebind_previous_target() {}
    virtual void bind_texture(vmk::s32 /*n*/, vmk::s32 /*slot*/) {}
    // The scene target's depth as texture `slot`, with the constant that
    // turns its depths into view distances (from the current camera's
    // projection and the global depth scale) in pixel register `reg`.
    virtual void bind_scene_depth(vmk::s32 /*slot*/, vmk::s32 /*reg*/) {}
    virtual float bound_width() { return 0.0f; }
    virtual float bound_height() { return 0.0f; }
    // Releases the resizable targets; installs target set 1 or 2 and records
    // its viewport size.
    virtual void release_resizable_targets() {}
    virtual void install_target_set(vmk::s32 /*set*/) {}
    // Has target set 1 or 2 built ahead, in the background, for the window
    // as it is and `render_scale`, for a later install_target_set of it.
    virtual void prepare_target_set(vmk::s32 /*set*/, float /*render_scale*/) {}
    // The resolution switch's four resets (work target, ambient occlusion,
    // edge buffers, cbt buffers) and four render-side set-ups for target set
    // 1 or 2.
    virtual void reset_layer_targets() {}
    virtual void setup_render_side(vmk::s32 /*set*/) {}
    // One opaque textured quad (the band of the repeat fade).
    virtual void draw_quad(const fade_vertex* /*vertices*/) {}
    // The blurred still picture: `from` copied to `to` at half size; one blur
    // pass of the 11-tap weights (w0 ... w5, normalised) from `from` to `to`;
    // `from` drawn back at full size; the screen viewport restored.
    virtual void still_downsample(vmk::s32 /*from*/, vmk::s32 /*to*/) {}
    virtual void still_blur(vmk::s32 /*from*/, vmk::s32 /*to*/, bool /*horizontal*/,
                            const float* /*weights*/) {}
    virtual void still_upsample(vmk::s32 /*from*/) {}
    virtual void restore_screen_viewport() {}
    // The renderer's global SSAO enable switch.
    virtual bool ssao_enabled() { return false; }
    // The shadow-map manager exists; rebuild its maps for the current size
    // (called inside heap selection 3).
    virtual bool shadow_maps_exist() { return false; }
    virtual void rebuild_shadow_maps() {}

    // ---- scene passes ----
    virtual void refresh_scene_filter() {}
    virtual void final_overlay() {}
    virtual bool use_deferred_row() { return false; }
    virtual void draw_group_advance_frame() {}
    // Hands the render context's current view and projection to the draw
    // groups; the draw groups' update of a pass.
    virtual void draw_group_set_view() {}
    virtual void draw_group_update() {}
    // ---- the render passes' walk (draw phase thread) ----
    // The render context's view and projection (16 floats each, row by row).
    virtual void load_camera(const float* /*view*/, const float* /*projection*/) {}
    // Binds `target` as the first target, the other slots kept; answers the
    // first target bound before (-1: none). A target that does not exist
    // binds nothing new; -1 binds nothing.
    virtual vmk::s32 bind_first_target(vmk::s32 /*target*/) { return -1; }
    // A pass's walk begins: the thread's current pass, the viewport over the
    // whole target, the scissor over the whole screen in `scissor_mode`.
    virtual void pass_walk_begin(vmk::s32 /*pass*/, vmk::u32 /*scissor_mode*/) {}
    // The pass's checks before its entries (shadow pass begin, sampler and
    // texture set-up, the normal-pass and screen-effect decisions): false
    // skips the entries.
    virtual bool pass_precheck(vmk::s32 /*pass*/) { return true; }
    // Before every entry: blend index, alpha test, depth state 0, cull mode
    // 0, and the lighting switch when it differs.
    virtual void pass_entry_state(vmk::u32 /*blend*/, vmk::u32 /*alpha_test*/,
                                  vmk::u32 /*lighting*/) {}
    // The pass's end steps after its entries (shadow pass end, texture
    // unbinds, light map, resolves).
    virtual void pass_post_walk(vmk::s32 /*pass*/) {}
    // The walk ends: current pass -1; the ambient-occlusion step of passes 6
    // and 14.
    virtual void pass_walk_end(vmk::s32 /*pass*/) {}
    // Whether a gated pass runs this frame (the stage effect of passes 2-4,
    // the reflection planes of 9 and 10); the steps of a pass before its
    // sort and after its walk (normal-pass update, scene copies, mirrored
    // culling, clears, stencil volumes, texture binds, the final composite).
    virtual bool pass_gate(vmk::s32 /*pass*/) { return true; }
    virtual void pass_before(vmk::s32 /*pass*/) {}
    virtual void pass_after(vmk::s32 /*pass*/) {}
    // The action manager's screen transition for the final composite (pass
    // 24): whether one is active and its offset, a fraction of the output's
    // width. Told before the pass runs.
    virtual void pass_transition(bool /*active*/, float /*offset*/) {}
    // The graphics layer's current scene id.
    virtual vmk::u32 scene_id() { return 0; }
    // At the start of every pass of the frame, after the pass lists are
    // refilled: the deferred-row reset and the shadow map's per-pass reset;
    // then (not while suspended in state 14) the render-target manager's two
    // per-pass counters cleared.
    virtual void prepare_pass_rows() {}
    virtual void clear_pass_counters() {}
    // The shadow map's culling request (when a shadow map exists), before the
    // after-visible pass.
    virtual void shadow_culling_request() {}
    // The screen fade's two per-frame steps.
    virtual void fade_first_step() {}
    virtual void fade_second_step() {}
    // The light manager's frame begin and frame end.
    virtual void light_frame_begin() {}
    virtual void light_frame_end() {}

    // ---- the current camera's view (the camera's thread) ----
    // Whether the culling system exists; its frustum from the lens (fov a
    // 16-bit angle) and the occlusion pass's far distance.
    virtual bool culling_exists() { return false; }
    virtual void setup_frustum(vmk::s32 /*fov*/, float /*near_plane*/, float /*far_plane*/,
                               float /*aspect*/) {}
    virtual void set_occlusion_far(float /*far_value*/) {}
    // The occlusion renderer's view for a camera rendering occluders into a
    // target: its view matrix (16 floats, row by row), lens (fov a 16-bit
    // angle) and the target's aspect (at least 16:9).
    virtual void set_occlusion_view(const float* /*view*/, vmk::s32 /*fov*/, float /*near_plane*/,
                                    float /*far_plane*/, float /*aspect*/) {}
    // The software occlusion culler (null before it is made) and its pass for
    // a view matrix (16 floats, row by row).
    virtual void* occlusion_culler() { return nullptr; }
    virtual void cull_occlusion_for_view(const float* /*view*/) {}
    // The culler's occluder set: a 256-byte occluder record's bounds prepared
    // from its four corners; `count` records made the current set (the array
    // is kept until dropped); the set dropped when `records` is the current
    // one.
    virtual void occluder_prepare(void* /*record*/) {}
    virtual void occluders_set(vmk::u32 /*count*/, void* const* /*records*/) {}
    virtual void occluders_drop(void* const* /*records*/) {}
    // Render view `index` (0-4): its view and projection, or a transform
    // that replaces its view.
    virtual void set_view(vmk::s32 /*index*/, const float* /*view*/, const float* /*projection*/) {}
    virtual void set_view_transform(vmk::s32 /*index*/, const float* /*transform*/) {}
    // The reflection view: non-zero with its eye, target, up (4 floats each)
    // and fov (radians) when enabled. The reflection object: 1 with its
    // transform (16 floats) when one exists.
    virtual vmk::s32 reflection_view(float* /*eye*/, float* /*target*/, float* /*up*/,
                                     float* /*fov*/) {
        return 0;
    }
    virtual vmk::s32 reflection_transform(float* /*transform*/) { return 0; }

    // ---- model objects of the data files ----
    // Set-up and teardown of a human part model's per-part data: materials,
    // the nine damage-texture tables (their block owned by the model's first
    // damage pointer) and the parts.
    virtual void human_model_setup_materials(CHumanPartModel* /*model*/) {}
    virtual void human_model_setup_damage(CHumanPartModel* /*model*/) {}
    virtual void human_model_release_parts(CHumanPartModel* /*model*/) {}
    // A stage mesh model's part set-up (may throw) and tear-down; the
    // post-build step of a mesh model built step by step.
    virtual void stage_mesh_setup_parts(CStageMeshModel* /*model*/) {}
    virtual void stage_mesh_release_parts(CStageMeshModel* /*model*/) {}
    virtual void mesh_model_finish(CMeshModel* /*model*/) {}
    // The renderer's globals the model draws read: the draw flags (bit 0:
    // alpha test), the blend override (15: none), the visibility mask of
    // human parts and the alpha override of stage meshes.
    virtual vmk::u32 draw_flags() { return 0; }
    virtual vmk::u32 blend_override() { return 15; }
    virtual vmk::u64 visibility_mask() { return 0; }
    virtual bool alpha_override() { return false; }
    // The renderer's steps (k_step_*) for material `material` (an index of
    // the model's resource) on the calling draw thread's context.
    virtual void material_steps(const CMeshModel* /*model*/, vmk::u32 /*material*/,
                                vmk::u32 /*steps*/) {}

    // ---- the light manager (the light manager may be absent) ----
    // A light from a 272-byte description: its id (-1 when none is made).
    virtual bool light_manager_exists() { return false; }
    virtual vmk::s32 add_light(const void* /*description*/) { return -1; }
    virtual void remove_light(vmk::s32 /*id*/) {}
    // The calling draw thread's lighting: shade mode and the lighting switch
    // (each setter answers the value before), the light set switch, the
    // light sets and the lights chosen for a point.
    virtual vmk::s32 set_shade_mode(vmk::s32 /*mode*/) { return 0; }
    virtual bool set_thread_lighting(bool /*on*/) { return false; }
    virtual vmk::s32 light_set_switch() { return 0; }
    virtual void apply_light_set(vmk::s32 /*set*/) {}
    virtual void select_lights_at_point(const float* /*point*/) {}
    virtual void apply_lights_at(const float* /*point*/) {}
    // The draw-context snapshot's parts (draw_snapshot.h): the main
    // thread's shadow draw state saved into `state` and restored on the
    // calling worker; the light and fog state (at most `size` bytes) taken
    // on the recording thread, restored on the worker, and the snapshot's
    // fog mode applied when the worker ends.
    virtual void shadow_save_draw_state(void* /*state*/) {}
    virtual void shadow_restore_draw_state(const void* /*state*/) {}
    virtual void light_capture_state(void* /*state*/, vmk::u32 /*size*/) {}
    virtual void light_restore_state(const void* /*state*/, vmk::u32 /*size*/) {}
    virtual void light_apply_snapshot_fog(const void* /*state*/, vmk::u32 /*size*/) {}

    // ---- render targets by number ----
    // Target `n`'s size (false when there is none) and its texture (-1).
    virtual bool target_size(vmk::s32 /*n*/, float* /*width*/, float* /*height*/) { return false; }
    virtual vmk::s32 target_texture(vmk::s32 /*n*/) { return -1; }
    // Clears the bound target's channels in `mask` (1 colour, 2 depth,
    // 4 stencil) to `argb` and depth 1.
    virtual void clear_bound_target(vmk::u32 /*mask*/, vmk::u32 /*argb*/) {}

    // ---- the human-mesh registry (main thread) ----
    // Part entries by name key, texture-list entries by (part key, number).
    // The find answers the entry without adding a reference; a created entry
    // has count 0 (null for a kind without folder root). create_*_set makes
    // the entry's set of `set_kind` (2: a plain set the caller fills) and
    // answers it, null when none is made. destroy_* deletes an entry and its
    // set. While a deferral flag is set, unreferenced entries whose sets have
    // finished stay, and the retry flag asks purge_unused to finish them.
    virtual human_part_entry* human_find_part(const vmk::HashedName& /*key*/) { return nullptr; }
    virtual human_part_entry* human_create_part(const vmk::HashedName& /*key*/, vmk::u32 /*kind*/) {
        return nullptr;
    }
    virtual CHumanMeshSet* human_create_part_set(human_part_entry* /*entry*/,
                                                 vmk::u32 /*set_kind*/) {
        return nullptr;
    }
    virtual void human_destroy_part(human_part_entry* /*entry*/) {}
    virtual human_texlist_entry* human_find_texlist(const vmk::HashedName& /*key*/,
                                                    vmk::s32 /*number*/) {
        return nullptr;
    }
    virtual human_texlist_entry* human_create_texlist(const vmk::HashedName& /*key*/,
                                                      vmk::u32 /*kind*/, vmk::s32 /*number*/,
                                                      vmk::u32 /*entry_kind*/) {
        return nullptr;
    }
    virtual CHumanTexSet* human_create_texlist_set(human_texlist_entry* /*entry*/,
                                                   vmk::u32 /*set_kind*/) {
        return nullptr;
    }
    virtual void human_destroy_texlist(human_texlist_entry* /*entry*/) {}
    virtual bool human_part_deferral() { return false; }
    virtual void human_set_part_retry() {}
    virtual bool human_texlist_deferral() { return false; }
    virtual void human_set_texlist_retry() {}
    // Deletes the unreferenced entries (`mesh::purge_unused`).
    virtual void human_purge_unused() {}

    // ---- resident character data (main thread) ----
    // The renderer's bone-model table built by name from the skeleton models
    // (`human_bone_build`); the models live until the next call, and a call
    // with none (count 0) empties the table.
    virtual void human_bone_build(CMeshModel* const* /*models*/, vmk::u32 /*count*/) {}
    // The count of texture bytes the meshes hold, raised or lowered by `delta`.
    virtual void mesh_texture_bytes_add(vmk::s64 /*delta*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/render: scene renderer"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace render
