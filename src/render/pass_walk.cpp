#include "src/render/pass_walk.h"

#include <atomic>
#include <cstring>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/packets.h"
#include "engine/gs/render_core.h"
#include "src/render/render_service.h"
#include "src/render/render_target_pool.h"
#include "src/render/render_target_resize.h"

namespace render {

namespace {

std::atomic<pass_settings_source> g_settings_source{nullptr};

pass_settings current_settings() {
    pass_settings s;
    if (const pass_settings_source source = g_settings_source.load(std::memory_order_acquire)) {
        source(s);
    }
    return s;
}

vmk::u32 thread_slot() {
    const vmk::u32 index = vmk::gs_draw_index();
    return index < k_lighting_slots ? index : 0;
}

// Texture stages 0-7 that hold a texture are emptied.
void empty_low_stages() {
    for (vmk::u32 slot = 0; slot < 8; ++slot) {
        if (vmk::gs_pixel_texture(slot) >= 0) {
            vmk::gs_set_pixel_texture(slot, -1);
        }
    }
}

constexpr vmk::s32 k_scene = 137;
constexpr vmk::s32 k_occlusion_target = 38;

vmk::u32 handle_of(vmk::s32 id) { return id >= 0 ? static_cast<vmk::u32>(id) + 1 : 0; }

// The ambient-occlusion step after passes 6 and 14: the scene's depth (pass 6
// only) and picture, applied into target 38, with the current set's work
// textures.
void ambient_occlusion(vmk::s32 pass, const pass_settings& s) {
    const CRenderTargetManager* pool = render_targets();
    if (pool == nullptr) {
        return;
    }
    const vmk::u32 target = handle_of(pool->texture(k_occlusion_target));
    const vmk::u32 picture = handle_of(pool->texture(k_scene));
    if (target == 0 || picture == 0) {
        return;
    }
    const vmk::gs_ao_set& set = vmk::gs_post_state().ao[0];
    const vmk::u32 textures[6] = {pass == 6 ? handle_of(pool->depth_texture(k_scene)) : 0u,
                                  picture,
                                  target,
                                  set.work[0],
                                  set.work[1],
                                  set.normals};
    const vmk::u32 half_depths[4] = {set.half_depths[0], set.half_depths[1], set.half_depths[2],
                                     set.half_depths[3]};
    float projection[16] = {};
    if (const vmk::cgs_render_context* c = vmk::gs_current_context()) {
        std::memcpy(projection, &vmk::gs_view_of(c).projection, sizeof projection);
    }
    vmk::gs_record_ao(textures, half_depths, s.render_scale,
                      static_cast<vmk::u32>(s.ao_quality < 0 ? 0 : s.ao_quality), projection,
                      pass == 6 ? 1 : 0);
}

// Steps of subsystems not built yet (the shadow system, the stage render
// effect, the reflection planes, the screen filters): what their calls
// answer until they exist.
constexpr bool k_stage_effect_active = false;
constexpr bool k_second_reflection_plane = false;
void shadow_update_normal_pass() {}
void shadow_stencil_stage_volumes() {}
void shadow_process_mask() {}
void shadow_set_disabled(bool /*on*/) {}
void filters_begin() {}
void filters_sharpen() {}
void filters_reflection() {}

constexpr vmk::u32 k_output = k_display_target;
constexpr vmk::u32 k_composite = 37;
constexpr vmk::u32 k_stage_target = 129;
constexpr vmk::u32 k_clear_depth = 2;
constexpr vmk::s32 k_filter_linear = 1;

// A target's colour texture on a pixel stage, linearly filtered and clamped.
void sample_target(CRenderTargetManager& pool, vmk::u32 id, vmk::u32 stage) {
    pool.set_filter(id, k_filter_linear);
    pool.set_address(id, 0, 0, 0);
    pool.bind_as_texture(id, stage);
}

}  // namespace

vmk::mat4 matrix_of(const float* m) {
    vmk::mat4 out;
    for (int r = 0; r < 4; ++r) {
        out.row[r] = {m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]};
    }
    return out;
}

pass_settings_source set_pass_settings_source(pass_settings_source source) {
    return g_settings_source.exchange(source, std::memory_order_acq_rel);
}

bool pass_walker::gate(vmk::s32 pass) const {
    // No reflection plane is made yet.
    constexpr bool k_reflection_plane = false;
    if (pass >= 2 && pass <= 4) {
        return k_stage_effect_active;
    }
    if (pass == 9 || pass == 10) {
        return k_reflection_plane;
    }
    return true;
}

void pass_walker::load_camera(const float* view, const float* projection) {
    if (view == nullptr || projection == nullptr) {
        return;
    }
    vmk::gs_set_view_projection(matrix_of(view), matrix_of(projection));
}

void pass_walker::begin(vmk::s32 pass, vmk::u32 scissor_mode) {
    vmk::gs_set_current_pass(pass);
    vmk::gs_set_viewport(nullptr, 0.0f, 0.0f);
    vmk::gs_set_scissor(nullptr, scissor_mode);
}

bool pass_walker::precheck(service& scene, vmk::s32 pass) {
    (void)scene;
    if (pass == 6 || pass == 14) {
        empty_low_stages();
        const pass_settings s = current_settings();
        vmk::gs_set_sampler_mask_anisotropy(0x3F, s.anisotropy);
        for (vmk::u32 slot = 0; slot < 8; ++slot) {
            vmk::gs_set_sampler_lod_bias(slot, (slot < 6 ? 0.0f : 0.5f) + s.lod_bias);
        }
    }
    if (pass == 14 || pass == 15) {
        vmk::gs_set_pixel_texture(12, effect_texture_ >= 0 ? effect_texture_ : 0);
    }
    if (pass == 8) {
        return normal_pass_;
    }
    return true;
}

void pass_walker::entry_state(service& scene, vmk::u32 blend, vmk::u32 alpha_test,
                              vmk::u32 lighting) {
    vmk::gs_set_blend_index(blend & 0xF);
    vmk::gs_set_alpha_test(alpha_test != 0 ? vmk::k_alpha_test_on : 0);
    vmk::gs_set_depth_state(0);
    vmk::gs_set_cull_mode(0);
    const bool on = lighting != 0;
    if (thread_lighting() != on) {
        scene.set_thread_lighting(on);
    }
}

void pass_walker::post_walk(service& scene, vmk::s32 pass) {
    (void)scene;
    if (pass == 6 || pass == 14) {
        empty_low_stages();
        vmk::gs_set_sampler_mask_anisotropy(0xFF, 0);
        for (vmk::u32 slot = 0; slot < 8; ++slot) {
            vmk::gs_set_sampler_lod_bias(slot, 0.0f);
        }
    }
    if (pass == 14 || pass == 15) {
        vmk::gs_set_pixel_texture(12, -1);
    }
}

void pass_walker::end(service& scene, vmk::s32 pass) {
    vmk::gs_set_current_pass(-1);
    (void)scene;
    if (pass == 6 || pass == 14) {
        const pass_settings s = current_settings();
        if (s.ambient_occlusion) {
            ambient_occlusion(pass, s);
        }
    }
}

void pass_walker::before(vmk::s32 pass) {
    CRenderTargetManager* pool = render_targets();
    switch (pass) {
        case 4:
            // While the targets were rebuilt this frame the shadow maps are
            // not drawn into during the walk.
            if (targets_rebuilt()) {
                shadow_set_disabled(true);
                shadow_disabled_ = true;
            }
            break;
        case 5:
            shadow_update_normal_pass();
            break;
        case 8:
        case 15:
            if (pool != nullptr) {
                pool->bind_display();
                pool->bind_scene();
            }
            break;
        case 9:
        case 10:
            vmk::gs_set_mirrored_culling(true);
            break;
        case 21:
        case 22:
            if (pool != nullptr && pool->scene_copy_request[pass - 21] != 0) {
                pool->copy(k_scene_target, k_scene_copy_target, 1, 0.0f);
            }
            break;
        case 24:
            filters_begin();
            break;
        default:
            break;
    }
}

void pass_walker::after(vmk::s32 pass) {
    CRenderTargetManager* pool = render_targets();
    switch (pass) {
        case 4:
            if (shadow_disabled_) {
                shadow_set_disabled(false);
                shadow_disabled_ = false;
            }
            // A missing 129 is not cleared: the clear would reach whatever
            // target is bound.
            if (pool != nullptr && pool->target(k_stage_target) != nullptr) {
                pool->bind(k_stage_target);
                vmk::gs_clear(k_clear_depth, 0);
                pool->bind_scene();
            }
            break;
        case 7:
            shadow_stencil_stage_volumes();
            shadow_process_mask();
            break;
        case 9:
            vmk::gs_set_mirrored_culling(false);
            if (pool != nullptr) {
                const vmk::u32 reflection =
                    k_second_reflection_plane && pool->target(130) != nullptr ? 130 : 43;
                pool->bind_scene();
                sample_target(*pool, reflection, 0);
                if (k_stage_effect_active) {
                    pool->bind_scene();
                    sample_target(*pool, k_stage_target, 1);
                }
            }
            break;
        case 10:
            vmk::gs_set_mirrored_culling(false);
            filters_reflection();
            break;
        case 24:
            compose_output();
            break;
        case 25:
            // The frame's 2D sprite batch goes over everything, sorted once;
            // the action manager empties it before the next frame's passes.
            vmk::gs_sprite_batch_submit();
            break;
        default:
            break;
    }
}

void pass_walker::compose_output() {
    CRenderTargetManager* pool = render_targets();
    const pass_settings s = current_settings();
    if (s.sharpening) {
        filters_sharpen();
    }
    if (pool == nullptr) {
        return;
    }
    const vmk::u32 previous = pool->bind_display();
    if (s.sharpening && s.render_scale < 1.0f) {
        // The sharpening step has written the output itself.
    } else if (transition_active_ && transition_offset_ != 0.0f) {
        pool->copy(k_composite, k_output, 1, pool->width(k_output) * transition_offset_);
    } else {
        pool->upscale(k_composite);
    }
    if (previous != k_no_target) {
        pool->bind(previous);
    }
    if (transition_active_) {
        vmk::gs_set_viewport(nullptr, 0.0f, 0.0f);
    }
}

bool pass_walker::set_thread_lighting(bool on) {
    bool& slot = lighting_[thread_slot()];
    const bool before = slot;
    slot = on;
    return before;
}

bool pass_walker::thread_lighting() const { return lighting_[thread_slot()]; }

}  // namespace render
