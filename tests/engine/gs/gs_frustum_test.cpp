#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/core/mtx.h"
#include "engine/core/quat.h"
#include "engine/gs/gs_frustum.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_shadow_fit.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;

// A right-handed perspective (camera down -z), depth 0..1, row vectors.
mat4 perspective(float fov, float aspect, float n, float f) {
    const float y = 1.0f / std::tan(fov * 0.5f);
    return {
        {{y / aspect, 0, 0, 0}, {0, y, 0, 0}, {0, 0, f / (n - f), -1}, {0, 0, n * f / (n - f), 0}}};
}

TEST(Frustum, BoxSphereAndSweepCases) {
    gs_frustum f;
    ASSERT_EQ(gs_frustum_build(&f, perspective(1.5f, 1.0f, 1.0f, 100.0f)), 0u);
    struct box_case {
        const char* what;
        gs_box box;
        u32 expected;
    };
    const box_case boxes[] = {
        {"behind the left plane", {{-500, 0, -50, 0}, {5, 5, 5, 0}}, 0},
        {"behind the camera", {{0, 0, 50, 0}, {5, 5, 5, 0}}, 0},
        {"around the whole volume", {{0, 0, -50, 0}, {500, 500, 500, 0}}, 2},
        {"across the left plane", {{-47, 0, -50, 0}, {5, 5, 5, 0}}, 2},
        {"small at the centre", {{0, 0, -50, 0}, {1, 1, 1, 0}}, 1},
    };
    for (const box_case& c : boxes) {
        EXPECT_EQ(gs_frustum_test_box(f, c.box), c.expected) << c.what;
    }
    EXPECT_EQ(gs_frustum_test_sphere(f, {0, 0, -50, 1}), 1u);
    EXPECT_EQ(gs_frustum_test_sphere(f, {-500, 0, -50, 10}), 0u);
    struct sweep_case {
        const char* what;
        vec4 sphere;
        vec4 direction;
        u32 expected;
    };
    const sweep_case sweeps[] = {
        {"moving away to the left", {-500, 0, -50, 2}, {-1, 0, 0, 0}, 0},
        {"moving away behind", {0, 0, 50, 2}, {0, 0, 1, 0}, 0},
        {"moving in from the left", {-500, 0, -50, 2}, {1, 0, 0, 0}, 1},
        {"inside and still", {0, 0, -50, 2}, {0, 0, 0, 0}, 1},
        {"inside, moving sideways", {0, 0, -50, 2}, {1, 0, 0, 0}, 1},
    };
    for (const sweep_case& c : sweeps) {
        EXPECT_EQ(gs_frustum_test_sweep(f, c.sphere, c.direction), c.expected) << c.what;
    }
}

TEST(Frustum, CornersLieOnThreePlanes) {
    gs_frustum f;
    gs_frustum_build(&f, perspective(1.2f, 1.5f, 2.0f, 50.0f));
    for (const vec4& c : f.corners) {
        u32 on = 0;
        for (const vec4& p : f.planes) {
            const float d = p.x * c.x + p.y * c.y + p.z * c.z + p.w;
            EXPECT_GE(d, -1e-3f);
            on += std::fabs(d) < 1e-3f ? 1 : 0;
        }
        EXPECT_GE(on, 3u);
    }
    // A degenerate matrix meets nowhere: zero corners, reported.
    mat4 flat{};
    EXPECT_NE(gs_frustum_build(&f, flat), 0u);
    EXPECT_EQ(f.corners[7], vec4{});
}

// The box test against the plain rule: outside when all eight corners are
// behind one plane, inside when all are in front of every plane.
TEST(Frustum, BoxTestMatchesEightCornerReference) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(-120.0f, 120.0f), size(0.1f, 40.0f);
    std::uniform_real_distribution<float> fov(0.3f, 2.5f), aspect(0.5f, 2.5f);
    for (int frustum = 0; frustum < 20; ++frustum) {
        gs_frustum f;
        gs_frustum_build(&f, perspective(fov(rng), aspect(rng), 1.0f, 100.0f));
        for (int i = 0; i < 500; ++i) {
            const gs_box b{{pos(rng), pos(rng), pos(rng), 0}, {size(rng), size(rng), size(rng), 0}};
            bool out = false, all_in = true, close = false;
            for (const vec4& p : f.planes) {
                u32 behind = 0;
                for (u32 k = 0; k < 8; ++k) {
                    const vec4 c{b.centre.x + ((k & 1) ? b.half.x : -b.half.x),
                                 b.centre.y + ((k & 2) ? b.half.y : -b.half.y),
                                 b.centre.z + ((k & 4) ? b.half.z : -b.half.z), 0};
                    const float d = p.x * c.x + p.y * c.y + p.z * c.z + p.w;
                    close = close || std::fabs(d) < 1e-3f;
                    behind += d < 0.0f ? 1 : 0;
                }
                out = out || behind == 8;
                all_in = all_in && behind == 0;
            }
            if (close) {
                continue;  // rounding decides; both answers are right
            }
            const u32 expected = out ? 0u : all_in ? 1u : 2u;
            ASSERT_EQ(gs_frustum_test_box(f, b), expected) << "frustum " << frustum << " box " << i;
        }
    }
}

TEST(Frustum, QuaternionHelpersFollowTheMatrixRows) {
    const float a = 0.7f;
    const mat4 r{{{std::cos(a), std::sin(a), 0, 0},
                  {-std::sin(a), std::cos(a), 0, 0},
                  {0, 0, 1, 0},
                  {0, 0, 0, 1}}};
    const vec4 q = quat_from_matrix(r.row[0], r.row[1], r.row[2]);
    const vec4 x = gs_quat_rotate(q, {1, 0, 0, 0});
    EXPECT_NEAR(x.x, r.row[0].x, 1e-5f);
    EXPECT_NEAR(x.y, r.row[0].y, 1e-5f);
    // Twice the rotation, composed.
    const vec4 x2 = gs_quat_rotate(gs_quat_then(q, q), {1, 0, 0, 0});
    EXPECT_NEAR(x2.x, std::cos(2 * a), 1e-5f);
    EXPECT_NEAR(x2.y, std::sin(2 * a), 1e-5f);
}

// Bound records and fits on the main render context's matrices.
class ShadowFit : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        system->gs_allocator = &allocator;
        gs_set_current_context(&g_render_contexts[0]);
        gs_view_of(&g_render_contexts[0]).world = mat4::identity();
        gs_view_of(&g_render_contexts[0]).view = mat4::identity();
        ASSERT_TRUE(gs_bounds_create(64));
        fit = gs_shadow_fit_create();
        ASSERT_NE(fit, nullptr);
    }
    void TearDown() override {
        gs_shadow_fit_destroy(fit);
        gs_bounds_destroy();
        gs_set_current_context(nullptr);
        EXPECT_EQ(allocator.live.load(), 0);
        context_fixture::TearDown();
    }
    static vec4 apply(const mat4& m, const vec4& p) {
        const vec4 h = m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3];
        return h * (1.0f / h.w);
    }

    gs_test::counting_allocator allocator;
    cgs_shadow_fit* fit = nullptr;
};

TEST_F(ShadowFit, BoundsArrayDropsWhatDoesNotFit) {
    gs_bounds_destroy();
    ASSERT_TRUE(gs_bounds_create(3));
    const gs_bound_record r{{1, 2, 3, 0}, {1, 1, 1, 0}};
    const gs_bound_record pair[2] = {r, {{0, 0, 0, 1}, {}}};
    EXPECT_NE(gs_bounds_add_box(r, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(gs_bound_mask(gs_bounds().records[0]), 0x7FFFFFFFu);
    EXPECT_NE(gs_bounds_add_orbox(pair, 1), nullptr);
    EXPECT_EQ(gs_bound_mask(gs_bounds().records[1]), 0x80000001u);
    EXPECT_EQ(gs_bounds_add_box(r, 1), nullptr);
    EXPECT_EQ(gs_bounds_add_orbox(pair, 1), nullptr);
    EXPECT_EQ(gs_bounds().front, 3u);
    EXPECT_EQ(gs_bounds().dropped, 2u);
    // The transformed copies have no room either: counted, not written over.
    EXPECT_TRUE(fit->collect(1));
    EXPECT_EQ(fit->receivers.count, 0u);
    EXPECT_EQ(gs_bounds().dropped, 4u);
    EXPECT_EQ(gs_bounds().records[2].centre.w, 1.0f);
}

TEST_F(ShadowFit, MaskSelectsRecords) {
    gs_bounds_add_box({{0, 0, -10, 0}, {1, 1, 1, 0}}, 1);
    gs_bounds_add_box({{5, 0, -10, 0}, {1, 1, 1, 0}}, 2);
    fit->set_light_dir({0.3f, -1.0f, 0.2f, 0});
    const mat4 before = fit->light_view_projection;
    EXPECT_EQ(fit->fit(4), 0u);
    EXPECT_EQ(fit->light_view_projection, before);
    ASSERT_EQ(fit->fit(2), 1u);
    ASSERT_EQ(fit->receivers.count, 1u);
    EXPECT_EQ(fit->receivers.items[0]->centre.x, 5.0f);
    fit->set_depth_range(10.0f, 5.0f);
    EXPECT_EQ(fit->fit(2), 0u);
}

TEST_F(ShadowFit, LightAlongTheViewAxisFitsOrthographic) {
    gs_bounds_add_box({{0, 0, -10, 0}, {2, 1, 1, 0}}, 1);
    gs_bounds_add_box({{3, 1, -20, 0}, {1, 1, 3, 0}}, 1);
    fit->set_light_dir({0, 0, -1, 0});
    ASSERT_EQ(fit->fit(1), 1u);
    const mat4 a = fit->light_view_projection;
    ASSERT_EQ(fit->fit_ortho(1), 1u);
    EXPECT_EQ(fit->light_view_projection, a);
}

TEST_F(ShadowFit, StraightDownUsesTheOtherUpVector) {
    // A box on the ground: its top takes depth 0, its bottom depth 1.
    gs_bounds_add_box({{0, 0, -10, 0}, {4, 2, 3, 0}}, 1);
    fit->set_light_dir({0, -1, 0, 0});
    ASSERT_EQ(fit->fit_ortho(1), 1u);
    for (const vec4& r : fit->light_view.row) {
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
    }
    EXPECT_NEAR(fit->light_view.row[2].y, -1.0f, 1e-5f);  // light-space y is -z of the view
    const mat4& m = fit->light_view_projection;
    EXPECT_NEAR(apply(m, {0, 2, -10, 1}).z, 0.0f, 1e-5f);
    EXPECT_NEAR(apply(m, {0, -2, -10, 1}).z, 1.0f, 1e-5f);
    EXPECT_NEAR(apply(m, {4, 0, -7, 1}).x * apply(m, {-4, 0, -7, 1}).x, -1.0f, 1e-5f);
}

TEST_F(ShadowFit, PerspectiveFitCoversTheReceivers) {
    const gs_bound_record boxes[] = {{{0, -1, -10, 0}, {5, 0.5f, 5, 0}},
                                     {{2, 1, -8, 0}, {1, 1, 1, 0}},
                                     {{-3, 0, -25, 0}, {2, 3, 2, 0}}};
    for (const gs_bound_record& b : boxes) {
        gs_bounds_add_box(b, 1);
    }
    const float h = std::sqrt(0.5f);
    const gs_bound_record oriented[2] = {{{1, 0, -15, 0}, {2, 1, 1, 0}}, {{0, 0, h, h}, {}}};
    gs_bounds_add_orbox(oriented, 1);
    fit->set_light_dir({0.5f, -1.0f, 0.3f, 0});
    ASSERT_EQ(fit->fit(1), 1u);
    EXPECT_EQ(fit->light_view, mat4::identity());
    EXPECT_EQ(fit->light_projection, fit->light_view_projection);
    gs_box crop;
    fit->receiver_bounds_projected(&crop, fit->light_view_projection);
    EXPECT_NEAR(crop.centre.x - crop.half.x, -1.0f, 1e-3f);
    EXPECT_NEAR(crop.centre.x + crop.half.x, 1.0f, 1e-3f);
    EXPECT_NEAR(crop.centre.y - crop.half.y, -1.0f, 1e-3f);
    EXPECT_NEAR(crop.centre.y + crop.half.y, 1.0f, 1e-3f);
    // The oriented record's copy carries its rotation and w = |half extents|.
    const gs_bound_record* copy = fit->receivers.items[3];
    EXPECT_NEAR(copy->centre.w, std::sqrt(6.0f), 1e-5f);
    EXPECT_NEAR(copy[1].centre.z, h, 1e-5f);
}

TEST_F(ShadowFit, RecordsSpanningNoAreaLeaveTheMatricesAlone) {
    struct extent_case {
        const char* name;
        vec4 light;
    };
    const extent_case cases[] = {{"perspective", {0.5f, -1.0f, 0.3f, 0}},
                                 {"orthographic", {0, 0, -1, 0}}};
    gs_bounds_add_box({{1, 2, -10, 0}, {0, 0, 0, 0}}, 1);  // a point
    for (const extent_case& c : cases) {
        SCOPED_TRACE(c.name);
        fit->set_light_dir(c.light);
        const mat4 before = fit->light_view_projection;
        EXPECT_EQ(fit->fit(1), 0u);
        EXPECT_EQ(fit->light_view_projection, before);
    }
}

TEST_F(ShadowFit, ListsGrowAndKeepTheirEntries) {
    gs_bounds_destroy();
    ASSERT_TRUE(gs_bounds_create(1200));
    for (int i = 0; i < 600; ++i) {
        gs_bounds_add_box({{float(i), 0, -10, 0}, {1, 1, 1, 0}}, 1);
    }
    ASSERT_TRUE(fit->collect(1));
    ASSERT_EQ(fit->casters.count, 600u);
    EXPECT_EQ(fit->casters.capacity, 768u);  // 0 -> 256 -> 512 -> 768
    EXPECT_EQ(fit->casters.items[599]->centre.x, 599.0f);
}

}  // namespace
