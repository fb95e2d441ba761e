#include "src/file/gfx/file_model_lit.h"

#include <cmath>
#include <cstring>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_model_draw.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/render_core.h"
#include "src/file/gfx/mesh_model.h"
#include "src/math/camera_math.h"
#include "src/render/render_service.h"

using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::u8;
using vmk::vec4;

namespace {

constexpr float k_layout_width = 1280.0f;
constexpr float k_layout_height = 720.0f;
constexpr float k_quad_half_width = 256.0f;
constexpr float k_quad_half_height = 128.0f;
constexpr u32 k_preview_fov = 128;  // 16-bit angle units
constexpr float k_preview_near = 90.0f;
constexpr float k_preview_far = 110.0f;
constexpr float k_preview_distance = 100.0f;
constexpr float k_preview_fill = 0.9f;
constexpr u32 k_clear_all = 7;
constexpr u32 k_opaque_black = 0xFF000000u;
constexpr s32 k_filter_linear = 1;
constexpr u32 k_light_description_bytes = 272;

// The colour-write nibble of the first target's blend byte.
void set_colour_mask(u32 mask) {
    vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr) {
        return;
    }
    c->blend_key = (c->blend_key & ~u64{0xF0}) | u64{mask & 0xF} << 4;
    c->dirty |= vmk::k_dirty_blend;
}

void set_blend_mode(u32 mode) {
    vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr) {
        return;
    }
    c->blend_key = (c->blend_key & ~u64{0xF}) | (mode & 0xF);
    c->dirty |= vmk::k_dirty_blend;
}

void reset_cull(vmk::cgs_render_context* c) {
    const u64 cull = vmk::k_cull_modes[c->mirror_row & 1][c->cull_index & 3];
    c->rasterizer_key = (c->rasterizer_key & ~u64{0xC}) | cull << 2;
    c->dirty |= vmk::k_dirty_rasterizer;
}

mat4 translation(float x, float y, float z) {
    mat4 m = mat4::identity();
    m.row[3] = {x, y, z, 1.0f};
    return m;
}

mat4 uniform_scale(float s) {
    mat4 m = mat4::identity();
    m.row[0] = {s, 0.0f, 0.0f, 0.0f};
    m.row[1] = {0.0f, s, 0.0f, 0.0f};
    m.row[2] = {0.0f, 0.0f, s, 0.0f};
    return m;
}

}  // namespace

void preview_quad(float x, float y, float width, float height, float screen_width,
                  float screen_height, ui::vertex_2d out[4]) {
    const float cx = x + width * 0.5f;
    const float cy = y + height * 0.5f;
    const float sx = screen_width / k_layout_width;
    const float sy = screen_height / k_layout_height;
    const float corners[4][4] = {{-1, -1, 0, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}, {1, -1, 1, 0}};
    for (u32 i = 0; i < 4; ++i) {
        out[i].x = (cx + corners[i][0] * k_quad_half_width) * sx;
        out[i].y = (cy + corners[i][1] * k_quad_half_height) * sy;
        out[i].z = 0.0f;
        out[i].argb = 0xFFFFFFFFu;
        out[i].u = corners[i][2];
        out[i].v = corners[i][3];
    }
}

CFileModelLit::CFileModelLit(const char* file_path, int heap_id)
    : CFileModel(file_path, heap_id, 7, nullptr, true, FILE_MODE_READ, 0, 0, 16, nullptr) {
    u8 description[k_light_description_bytes] = {};
    const auto put32 = [&description](u32 at, u32 value) {
        std::memcpy(description + at, &value, 4);
    };
    const auto putf = [&description](u32 at, float value) {
        std::memcpy(description + at, &value, 4);
    };
    put32(0, 1);
    put32(4, 0xFFFFFFFFu);
    putf(8, 10.0f);
    putf(12, 0.5f);
    putf(16, 1.0f);
    putf(20, 1.0f);
    putf(24, -93.0f);
    putf(28, 0.0f);
    put32(32, 1);
    const u64 one = 1;
    std::memcpy(description + 36, &one, 8);
    put32(192, 0xFFFFFFFFu);
    light_id = render::seam().add_light(description);
}

CFileModelLit::~CFileModelLit() {
    if (render::seam().light_manager_exists()) {
        render::seam().remove_light(light_id);
    }
}

void CFileModelLit::DrawPreview(float x, float y, float width, float height,
                                const float rotation[4]) {
    if (GetModel() != nullptr) {
        RenderPreview(x, y, width, height, rotation);
    }
}

void CFileModelLit::RenderPreview(float x, float y, float width, float height,
                                  const float rotation[4]) {
    Render(x, y, width, height, rotation, false);
}

void CFileModelLit::RenderPreviewClear(float x, float y, float width, float height,
                                       const float rotation[4]) {
    Render(x, y, width, height, rotation, true);
}

void CFileModelLit::Render(float x, float y, float width, float height, const float rotation[4],
                           bool clear) {
    vmk::cgs_render_context* c = vmk::gs_current_context();
    vmk::cmm_matrix_stack* stack = vmk::gs_current_matrix_stack();
    CMeshModel* object = GetModel();
    if (c == nullptr || stack == nullptr || object == nullptr || rotation == nullptr) {
        return;
    }
    render::service& scene = render::seam();
    reset_cull(c);
    vmk::gs_set_depth_state(3);

    const vec4 eye{0.0f, 0.0f, 0.0f, 1.0f};
    const vec4 target{0.0f, 0.0f, -1.0f, 1.0f};
    const vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
    vmk::gs_set_look_at(eye, target, up);
    float target_width = 0.0f;
    float target_height = 0.0f;
    const bool sized =
        scene.target_size(k_preview_target, &target_width, &target_height) && target_height > 0.0f;
    vmk::gs_set_perspective(k_preview_fov, k_preview_near, k_preview_far,
                            sized ? target_width / target_height : 0.0f);
    const s32 target_texture = scene.target_texture(k_preview_target);
    vmk::gs_set_texture_filter(target_texture, k_filter_linear);

    scene.bind_target(k_preview_target);
    scene.clear_bound_target(k_clear_all, clear ? 0u : k_opaque_black);

    const s32 shade = scene.set_shade_mode(0);
    const bool lighting = scene.set_thread_lighting(true);
    const s32 set = clear ? 1 : 0;
    if (scene.light_set_switch() != set) {
        scene.apply_light_set(set);
    }
    if (clear) {
        const float at[3] = {0.0f, 0.0f, -k_preview_distance};
        scene.apply_lights_at(at);
    } else {
        const float at[3] = {0.0f, 24.0f, -76.0f};
        scene.select_lights_at_point(at);
    }

    if (vmk::cgs_model_instance* resource = object->Resource()) {
        // The model centred on its bounding sphere, filling 0.9 of a unit.
        const vec4& sphere = resource->bounds[0];
        const float radius = sphere.w;
        const float scale =
            (radius > 0.0f && std::isfinite(radius)) ? k_preview_fill / radius : 1.0f;
        const vec4 q{rotation[0], rotation[1], rotation[2], rotation[3]};
        if (stack->push()) {
            stack->multiply_full(translation(0.0f, 0.0f, -k_preview_distance));
            camera::rotate_by_quat(&stack->top(), q, stack->top());
            stack->multiply_full(uniform_scale(scale));
            stack->multiply_full(translation(-sphere.x, -sphere.y, -sphere.z));
            vmk::gs_set_world_from_stack();
            if (!clear) {
                set_colour_mask(7);
            }
            // The node walk writes one scratch matrix per node.
            if (resource->node_count <= vmk::k_scratch_palette) {
                const vmk::gs_model_skeleton skeleton = vmk::gs_model_skeleton_of(*resource);
                vmk::gs_model_calc_matrices(skeleton, nullptr);
                vmk::gs_model_calc_skin_matrices(skeleton, nullptr, nullptr);
                vmk::gs_set_depth_state(0);
                set_blend_mode(0);
                vmk::gs_model_draw_parts(*resource, nullptr, 0, 0xFFFF);
            }
            set_colour_mask(0xF);
            stack->pop();
        }
    }
    scene.rebind_previous_target();
    scene.set_thread_lighting(lighting);
    scene.set_shade_mode(shade);

    // The target shown as a quad on the layout screen.
    if (stack->push()) {
        stack->top() = mat4::identity();
        vmk::gs_set_depth_state(3);
        ui::seam().set_2d_draw_state(3);
        scene.bind_texture(k_preview_target, 0);
        vmk::gs_set_texture_filter(target_texture, k_filter_linear);
        vmk::gs_screen_size screen = vmk::gs_seam().screen_size();
        if (screen.width <= 0.0f || screen.height <= 0.0f) {
            screen.width = k_layout_width;
            screen.height = k_layout_height;
        }
        ui::vertex_2d quad[4];
        preview_quad(x, y, width, height, screen.width, screen.height, quad);
        if (void* room = vmk::gs_quads_begin(4, sizeof(ui::vertex_2d))) {
            std::memcpy(room, quad, sizeof(quad));
            vmk::gs_quads_end();
        }
        stack->pop();
    }

    scene.bind_target(k_preview_target);
    scene.clear_bound_target(k_clear_all, 0);
    scene.rebind_previous_target();
}
