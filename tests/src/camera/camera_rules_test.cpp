#include "src/camera/camera_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace camera {
namespace {

TEST(CameraRules, AreaAxisRunsAlongTheBoxAndTurnsWithIt) {
    event_area box;
    box.centre = {10.0f, 1.0f, 20.0f, 0.0f};
    box.half = {2.0f, 1.0f, 4.0f, 0.0f};
    const area_axis plain = make_area_axis(box);
    EXPECT_EQ(plain.a, (vec4{8.0f, 0.0f, 24.0f, 0.0f}));
    EXPECT_EQ(plain.b, (vec4{8.0f, 0.0f, 16.0f, 0.0f}));

    // A quarter turn about y: local -z becomes -x.
    box.shape = 1;
    const float s = std::sqrt(0.5f);
    box.rotation = {0.0f, s, 0.0f, s};
    const area_axis turned = make_area_axis(box);
    EXPECT_NEAR(turned.a.x, 14.0f, 1e-5f);
    EXPECT_NEAR(turned.a.z, 22.0f, 1e-5f);
    EXPECT_NEAR(turned.b.x, 6.0f, 1e-5f);
    EXPECT_NEAR(turned.b.z, 22.0f, 1e-5f);
}

TEST(CameraRules, AxisParamIsLimitedAndSafeOnADegenerateAxis) {
    const area_axis axis{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f, 0.0f}};
    const struct {
        vec4 point;
        float t;
    } cases[] = {
        {{0.0f, 5.0f, 2.5f, 0.0f}, 0.25f},  // height and sideways offsets do not count
        {{3.0f, 0.0f, 10.0f, 0.0f}, 1.0f},
        {{0.0f, 0.0f, -4.0f, 0.0f}, 0.0f},  // before end a
        {{0.0f, 0.0f, 99.0f, 0.0f}, 1.0f},  // past end b
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(axis_param(axis, c.point), c.t);
    }
    const area_axis point_axis{{1.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
    EXPECT_EQ(axis_param(point_axis, {5.0f, 5.0f, 5.0f, 0.0f}), 0.0f);
}

TEST(CameraRules, CurvesFollowDeCasteljau) {
    // Cubic: (1-t)^3 p0 + 3(1-t)^2 t p1 + 3(1-t) t^2 p2 + t^3 p3, by hand at t = 0.25:
    // weights 27/64, 27/64, 9/64, 1/64.
    const vec4 cubic[] = {{0.0f, 0.0f, 0.0f, 0.0f},
                          {0.0f, 8.0f, 0.0f, 0.0f},
                          {8.0f, 8.0f, 0.0f, 0.0f},
                          {8.0f, 0.0f, 4.0f, 0.0f}};
    const vec4 p = curve_point(cubic, 4, 0.25f);
    EXPECT_FLOAT_EQ(p.x, 8.0f * (9.0f + 1.0f) / 64.0f);
    EXPECT_FLOAT_EQ(p.y, 8.0f * (27.0f + 9.0f) / 64.0f);
    EXPECT_FLOAT_EQ(p.z, 4.0f / 64.0f);

    const float fov[] = {40.0f, 60.0f, 50.0f};  // quadratic at 0.5: 0.25, 0.5, 0.25
    EXPECT_FLOAT_EQ(curve_value(fov, 3, 0.5f), 52.5f);
    EXPECT_FLOAT_EQ(curve_value(fov, 1, 0.7f), 40.0f);
    EXPECT_EQ(curve_value(fov, 0, 0.5f), 0.0f);
    EXPECT_EQ(curve_point(nullptr, 0, 0.5f), vec4{});
}

TEST(CameraRules, UnsetPointAndBilinearWeights) {
    EXPECT_TRUE(is_unset_point(k_unset_point));
    EXPECT_TRUE(is_unset_point({-100.0f + 1.0f / 131072.0f, -100.0f, -100.0f, -100.0f}));
    EXPECT_FALSE(is_unset_point({-100.0f, -100.0f, -100.0f, 0.0f}));
    EXPECT_FALSE(is_unset_point({std::nanf(""), -100.0f, -100.0f, -100.0f}));

    const vec4 c1{0.0f, 0.0f, 0.0f, 0.0f};
    const vec4 c2{4.0f, 0.0f, 0.0f, 0.0f};
    const vec4 c3{0.0f, 0.0f, 2.0f, 0.0f};
    const bilinear w = bilinear_weights(c1, c2, c3, {1.0f, 3.0f, 1.0f, 0.0f});
    EXPECT_FLOAT_EQ(w.w[0], 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(w.w[1], 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(w.w[2], 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(w.w[3], 0.25f * 0.5f);
    const bilinear flat = bilinear_weights(c1, c1, c1, {1.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(flat.w[0], 1.0f);
}

TEST(CameraRules, SpringsSettleExactlyOnTheGoal) {
    vec_spring eye;
    eye.value = {0.0f, 0.0f, 0.0f, 0.0f};
    eye.goal = {1.0f, -2.0f, 0.0f, 0.0f};
    eye.stiffness = 0.125f;
    eye.damping = 0.5f;
    spring_step(&eye);
    // velocity = 1 * 0.125 = 0.125, halved by the damping.
    EXPECT_FLOAT_EQ(eye.velocity.x, 0.0625f);
    EXPECT_FLOAT_EQ(eye.velocity.y, -0.125f);
    EXPECT_EQ(eye.velocity.z, 0.0f);
    for (int i = 0; i < 400; ++i) {
        spring_step(&eye);
    }
    EXPECT_EQ(eye.value, eye.goal);

    scalar_spring fov{0.0f, 1.0f / 9.0f, 0.0f, 0.125f, 0.5f};
    for (int i = 0; i < 400; ++i) {
        spring_step(&fov);
    }
    EXPECT_EQ(fov.value, 1.0f / 9.0f);
    EXPECT_EQ(fov.velocity, 0.0f);
}

TEST(CameraRules, DeathFadeSteps) {
    const struct {
        u32 frames;
        u32 alpha;
    } cases[] = {{0, 0}, {120, 80}, {240, 160}, {330, 210}, {411, 255}, {5000, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(death_fade_alpha(c.frames), c.alpha) << c.frames;
    }
}

}  // namespace
}  // namespace camera
