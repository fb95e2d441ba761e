// The camera base: lens conversions, the reversed-depth view it builds, what
// it hands the renderer, and the shake.
#include "src/camera/camera_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "src/action/action_manager.h"
#include "src/render/render_service.h"
#include "tests/src/camera/camera_fixture.h"

namespace camera_test {
namespace {

bool same_bits(const mat4& a, const mat4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Depth of a point `z` units in front of the eye through projection p.
float depth_at(const mat4& p, float z) { return (-z * p.row[2].z + p.row[3].z) / z; }

// Records what the camera hands the scene renderer.
struct render_log final : render::service {
    bool culling_exists() override { return culling; }
    void setup_frustum(s32 fov, float n, float f, float a) override {
        frustum_fov = fov;
        frustum = {n, f, a, 0.0f};
    }
    void set_occlusion_far(float f) override { occlusion_far = f; }
    void set_view(s32 index, const float* v, const float* p) override {
        mat4 view;
        mat4 projection;
        std::memcpy(static_cast<void*>(&view), v, sizeof view);
        std::memcpy(static_cast<void*>(&projection), p, sizeof projection);
        views.push_back({index, view, projection});
    }
    struct handed {
        s32 index;
        mat4 view;
        mat4 projection;
    };
    // The occlusion renderer: the target sizes it knows, the view it was
    // given, and the matrix stack as the culler saw it.
    bool target_size(s32 n, float* w, float* h) override {
        if (n != target_number) {
            return false;
        }
        *w = target_w;
        *h = target_h;
        return true;
    }
    void set_occlusion_view(const float* v, s32 fov, float n, float f, float a) override {
        std::memcpy(static_cast<void*>(&occlusion_view), v, sizeof occlusion_view);
        occlusion_fov = fov;
        occlusion_lens = {n, f, a, 0.0f};
    }
    void* occlusion_culler() override { return culler ? this : nullptr; }
    void cull_occlusion_for_view(const float*) override {
        const vmk::cmm_matrix_stack* stack = vmk::gs_current_matrix_stack();
        culled_depth = stack != nullptr ? stack->depth() : 0;
        if (stack != nullptr) {
            culled_top = stack->top();
        }
    }
    s32 target_number = -1;
    float target_w = 0.0f;
    float target_h = 0.0f;
    mat4 occlusion_view{};
    s32 occlusion_fov = 0;
    vec4 occlusion_lens{};
    bool culler = false;
    vmk::u32 culled_depth = 0;
    mat4 culled_top{};

    bool culling = false;
    s32 frustum_fov = 0;
    vec4 frustum{};
    float occlusion_far = 0.0f;
    std::vector<handed> views;
};

using camera_base = camera_fixture;

TEST_F(camera_base, a_new_camera_has_the_documented_pose_and_lens) {
    plain_camera c;
    expect_vec_near(c.eye, {0, 2, 10, 0}, 0, "eye");
    expect_vec_near(c.target, {0, 0, 0, 0}, 0, "target");
    expect_vec_near(c.up, {0, 1, 0, 0}, 0, "up");
    EXPECT_NEAR(c.GetFovDegrees(), 50.0f, 1e-4f);
    EXPECT_EQ(c.GetFovAngle16(), 9102);
    EXPECT_FLOAT_EQ(c.fov_scale, 1.0f / c.fov_tan_half);
    EXPECT_FLOAT_EQ(c.near_clip, 0.1f);
    EXPECT_FLOAT_EQ(c.far_clip, 1000.0f);

    vec4 e{1, 2, 3, 7};
    c.SetEye(e);
    EXPECT_EQ(e.w, 0.0f) << "the caller's vector loses its w too";
    vec4 p;
    expect_vec_near(*c.GetPosition(&p), {1, 2, 3, 0}, 0, "position is the eye");

    EXPECT_EQ(c.AssignId(7), CCameraBase::k_id_given);
    c.AssignId(9);
    EXPECT_EQ(c.id, 7) << "the id is given once";
}

TEST_F(camera_base, lens_conversions) {
    struct row {
        s32 angle;
        float degrees;
    };
    // The low 23 bits of the angle count, taken as signed.
    const row rows[] = {
        {10012, 55.0f}, {7281, 40.0f}, {0x800000 | 7281, 40.0f}, {0x7FFFFF, -0.0055f}};
    for (const row& r : rows) {
        plain_camera c;
        c.SetFovAngle16(r.angle);
        EXPECT_NEAR(c.GetFovDegrees(), r.degrees, 5e-3f) << r.angle;
    }
}

TEST_F(camera_base, front_direction_is_the_unit_view_direction) {
    plain_camera c;
    vec4 e{1, 0, 0, 0};
    vec4 t{1, 0, 4, 0};
    c.SetEye(e);
    c.SetTarget(t);
    vec4 d;
    expect_vec_near(*c.GetFrontDirection(&d), {0, 0, 1, 0}, 1e-6f, "along +z");
    t = {4, 4, 0, 0};
    c.SetTarget(t);
    expect_vec_near(*c.GetFrontDirection(&d), {0.6f, 0.8f, 0, 0}, 1e-5f, "3-4-5");
    t = e;
    c.SetTarget(t);
    expect_vec_near(*c.GetFrontDirection(&d), {0, 0, 1, 0}, 0, "eye on target");
}

TEST_F(camera_base, projection_at_1280_by_720_has_reversed_depth) {
    plain_camera c;
    manager.current = &c;
    c.BuildView(0.0f);  // the viewport's aspect: 1280 x 720
    const mat4& p = c.projection;
    EXPECT_NEAR(p.row[0].x, 1.2062851f, 1e-6f);
    EXPECT_NEAR(p.row[1].y, 2.1445069f, 1e-6f);
    EXPECT_NEAR(p.row[2].z, 1.0001e-4f, 1e-9f);
    EXPECT_EQ(p.row[2].w, -1.0f);
    EXPECT_NEAR(p.row[3].z, 0.10001f, 1e-7f);
    EXPECT_NEAR(depth_at(p, 0.1f), 1.0f, 1e-5f);
    EXPECT_NEAR(depth_at(p, 1000.0f), 0.0f, 1e-5f);
}

TEST_F(camera_base, a_degenerate_look_at_gives_the_fixed_view) {
    vmk::gs_set_look_at({0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0});
    const mat4 fixed = state().view;
    struct row {
        const char* what;
        vec4 eye;
        vec4 target;
    };
    const row rows[] = {{"eye on target", {3, 1, 2, 0}, {3, 1, 2, 0}},
                        {"target straight above", {3, 1, 2, 0}, {3, 9, 2, 0}},
                        {"target straight below", {3, 1, 2, 0}, {3, -9, 2, 0}}};
    for (const row& r : rows) {
        plain_camera c;
        manager.current = &c;
        vec4 e = r.eye;
        vec4 t = r.target;
        c.SetEye(e);
        c.SetTarget(t);
        c.BuildView(0.0f);
        EXPECT_TRUE(same_bits(c.view, fixed)) << r.what;
        for (const vec4& row4 : c.view.row) {
            EXPECT_TRUE(std::isfinite(row4.x + row4.y + row4.z + row4.w)) << r.what;
        }
    }
}

TEST_F(camera_base, a_camera_that_is_not_current_leaves_the_renderer_alone) {
    render_log log;
    render::service* previous = render::install_seam(&log);
    mat4 v0 = mat4::identity();
    v0.row[3] = {5, 6, 7, 1};
    mat4 p0 = mat4::identity();
    p0.row[0].x = 3.0f;
    vmk::gs_set_view_matrix(v0);
    vmk::gs_set_projection_matrix(p0);

    plain_camera other;
    plain_camera c;
    manager.current = &other;
    c.BuildView(0.0f);
    const mat4 first_view = c.view;
    c.BuildView(16.0f / 9.0f);
    EXPECT_TRUE(same_bits(state().view, v0));
    EXPECT_TRUE(same_bits(state().projection, p0));
    EXPECT_FALSE(same_bits(c.view, mat4::identity()));
    EXPECT_TRUE(same_bits(c.previous_view, first_view));
    EXPECT_TRUE(log.views.empty());

    // The current camera hands its matrices to the five render views and the
    // culling set-up, with an aspect never below 16:9.
    log.culling = true;
    manager.current = &c;
    c.BuildView(0.0f);
    ASSERT_EQ(log.views.size(), 5u);
    for (s32 i = 0; i < 5; ++i) {
        EXPECT_EQ(log.views[i].index, i);
        EXPECT_TRUE(same_bits(log.views[i].view, c.view));
        EXPECT_TRUE(same_bits(log.views[i].projection, c.projection));
    }
    EXPECT_EQ(log.frustum_fov, 9102);
    expect_vec_near(log.frustum, {0.1f, 1000.0f, 16.0f / 9.0f, 0}, 1e-6f, "frustum");
    EXPECT_EQ(log.occlusion_far, -1000.0f);
    render::install_seam(previous);
}

TEST_F(camera_base, occluders_render_with_the_layer_over_the_projection) {
    render_log log;
    log.culler = true;
    render::service* previous = render::install_seam(&log);
    vmk::cmm_matrix_stack* previous_stack = vmk::gs_current_matrix_stack();
    plain_camera c;
    c.BuildView(16.0f / 9.0f);
    mat4 layer = mat4::identity();
    layer.row[3] = {1, 2, 3, 1};
    mat4 expected{};  // layer x projection
    for (int i = 0; i < 4; ++i) {
        const vec4& l = layer.row[i];
        expected.row[i] = c.projection.row[0] * l.x + c.projection.row[1] * l.y +
                          c.projection.row[2] * l.z + c.projection.row[3] * l.w;
    }

    const struct {
        const char* what;
        s32 known_target;
        float w;
        float h;
        vmk::u32 stack_room;  // 0: no stack on the thread
        float aspect;
    } cases[] = {
        {"wide target", 7, 2560.0f, 1080.0f, 4, 2560.0f / 1080.0f},
        {"narrow target", 7, 1024.0f, 768.0f, 4, 16.0f / 9.0f},
        {"missing target", 8, 1024.0f, 768.0f, 4, 16.0f / 9.0f},
        {"zero-high target", 7, 1024.0f, 0.0f, 4, 16.0f / 9.0f},
        {"full stack", 7, 1920.0f, 1080.0f, 1, 16.0f / 9.0f},
        {"no stack", 7, 1920.0f, 1080.0f, 0, 16.0f / 9.0f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        log.target_number = k.known_target;
        log.target_w = k.w;
        log.target_h = k.h;
        log.culled_depth = 99;
        log.occlusion_far = 0.0f;
        vmk::t_matrix_stack<4> room4;
        vmk::t_matrix_stack<1> room1;
        vmk::cmm_matrix_stack* stack = k.stack_room == 4
                                           ? static_cast<vmk::cmm_matrix_stack*>(&room4)
                                       : k.stack_room == 1 ? &room1
                                                           : nullptr;
        vmk::gs_set_current_matrix_stack(stack);

        c.RenderOcclusion(7, layer, 0.5f, 300.0f);

        EXPECT_TRUE(same_bits(log.occlusion_view, c.view));
        EXPECT_EQ(log.occlusion_fov, 9102);
        expect_vec_near(log.occlusion_lens, {0.5f, 300.0f, k.aspect, 0}, 1e-6f, "lens");
        EXPECT_EQ(log.occlusion_far, -300.0f);
        if (k.stack_room == 4) {
            // Culled with the product pushed; popped afterwards.
            EXPECT_EQ(log.culled_depth, 2u);
            for (int i = 0; i < 4; ++i) {
                expect_vec_near(log.culled_top.row[i], expected.row[i], 1e-5f, "culled top");
            }
            EXPECT_EQ(stack->depth(), 1u);
            EXPECT_TRUE(same_bits(stack->top(), mat4::identity()));
        } else {
            // Culled with the stack as it was, nothing popped.
            EXPECT_EQ(log.culled_depth, k.stack_room == 0 ? 0u : 1u);
            if (stack != nullptr) {
                EXPECT_TRUE(same_bits(stack->top(), mat4::identity()));
            }
        }
    }
    // Without a culler the rest still happens.
    log.culler = false;
    log.culled_depth = 99;
    log.occlusion_far = 0.0f;
    c.RenderOcclusion(7, layer, 0.5f, 200.0f);
    EXPECT_EQ(log.culled_depth, 99u);
    EXPECT_EQ(log.occlusion_far, -200.0f);
    vmk::gs_set_current_matrix_stack(previous_stack);
    render::install_seam(previous);
}

TEST_F(camera_base, shake_fades_over_its_ticks) {
    plain_camera c;
    c.SetShake(50, 1.0f);
    EXPECT_EQ(c.shake_amplitude, 20);
    EXPECT_EQ(c.shake_ticks, 60);
    float last = 1e9f;
    for (int i = 0; i < 60; ++i) {
        vec4 e{};
        vec4 t{};
        ASSERT_TRUE(c.ApplyShake(&e, &t, nullptr, 1.0f)) << i;
        // Frame counter 0: the offset is straight up, (ticks / 60) x 20.
        EXPECT_NEAR(e.y, (60 - i) / 60.0f * 20.0f, 1e-4f) << i;
        EXPECT_EQ(e, t) << "eye and target move together";
        EXPECT_LT(e.y, last);
        last = e.y;
    }
    vec4 e{};
    EXPECT_FALSE(c.ApplyShake(&e, nullptr, nullptr, 1.0f));
    EXPECT_EQ(e.y, 0.0f);
}

TEST_F(camera_base, shake_at_zero_frames_per_second_counts_one) {
    auto* m = new CActionManager();
    m->m_fps = 0;
    m->m_fps_float = 0.0f;
    m->m_game_frames = 77;
    plain_camera c;
    c.SetShake(10, 3.0f);
    EXPECT_EQ(c.shake_ticks, 3);
    vec4 third{};
    EXPECT_TRUE(c.ApplyShake(nullptr, nullptr, &third, 1.0f));
    EXPECT_TRUE(std::isfinite(third.x) && std::isfinite(third.y) && std::isfinite(third.z));
    EXPECT_NEAR(std::sqrt(third.x * third.x + third.y * third.y), 30.0f, 1e-3f);
    delete m;
}

}  // namespace
}  // namespace camera_test
