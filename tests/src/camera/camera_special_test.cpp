#include "src/camera/camera_special.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/core/angle_table.h"

#include "src/camera/camera_stage.h"
#include "src/fighter/fighter_service.h"
#include "tests/src/camera/camera_fixture.h"

namespace {

using camera_test::expect_vec_near;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

class player_entity final : public CEntity {};

class fake_fighters final : public fighter::service {
public:
    CEntity* player() override { return &body; }
    player_entity body;
};

class fake_world final : public camera::special_world_link {
public:
    bool battle_param(s32 row, s32* value) override {
        const auto it = params.find(row);
        if (it == params.end()) {
            return false;
        }
        *value = it->second;
        return true;
    }
    bool snow_mobile(camera::snow_mobile_view* view) override {
        *view = vehicle;
        return true;
    }
    void set_snow_mobile_speed_ratio(float k) override { ratio = k; }

    std::map<s32, s32> params;
    camera::snow_mobile_view vehicle;
    float ratio = -1.0f;
};

class SpecialCamera : public camera_test::camera_fixture {
protected:
    void SetUp() override {
        camera_fixture::SetUp();
        previous_world_ = camera::install_special_world(&world);
        previous_fighters_ = fighter::install_seam(&fighters);
    }
    void TearDown() override {
        fighter::install_seam(previous_fighters_);
        camera::install_special_world(previous_world_);
        camera_fixture::TearDown();
    }

    fake_world world;
    fake_fighters fighters;

private:
    camera::special_world_link* previous_world_ = nullptr;
    fighter::service* previous_fighters_ = nullptr;
};

// The cliff camera springs from the previous camera's pose to its preset:
// each component's velocity is (goal - value) x 0.125, halved by the damping.
TEST_F(SpecialCamera, CliffSpringsFromThePreviousViewToItsPreset) {
    camera_test::plain_camera previous;
    vec4 e{0.0f, 2.0f, 10.0f, 0.0f};
    previous.SetEye(e);
    manager.add(&previous, 1);
    manager.previous = 1;

    CCameraCliff cliff;
    cliff.preset_eye = {4.0f, 2.0f, 6.0f, 0.0f};
    cliff.BlendIn();
    cliff.Update();
    expect_vec_near(cliff.eye, {0.25f, 2.0f, 9.75f, 0.0f}, 1e-6f, "first step");
    EXPECT_NEAR(cliff.GetFov(),
                camera::k_default_fov + (1.0f / 9.0f - camera::k_default_fov) / 16.0f, 1e-6f);
    for (int i = 0; i < 400; ++i) {
        cliff.Update();
    }
    EXPECT_EQ(cliff.eye, cliff.preset_eye);  // lands exactly
    EXPECT_EQ(cliff.GetFov(), 1.0f / 9.0f);
    vec4 point;
    cliff.GetTargetPoint(&point);
    EXPECT_EQ(cliff.target, point);
    EXPECT_EQ(cliff.up, (vec4{0.0f, 1.0f, 0.0f, 0.0f}));

    // Frozen, it keeps its pose while the subject moves.
    cliff.frozen = 1;
    fighters.body.SetPosition({5.0f, 0.0f, 5.0f, 0.0f});
    cliff.Update();
    EXPECT_EQ(cliff.target, point);
}

TEST_F(SpecialCamera, ModuleCameraLooksStraightDown) {
    CCameraModule module;
    module.OnActivate(1.0f);
    module.Update();
    EXPECT_EQ(module.eye, (vec4{-0.5f, 52.5f, 0.54f, 0.0f}));
    EXPECT_EQ(module.target, (vec4{-0.5f, 0.0f, 0.54f, 0.0f}));
    EXPECT_EQ(module.up, (vec4{0.0f, 0.0f, -1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(module.GetFov(), 236.0f * camera::k_angle16_to_radians);
}

TEST_F(SpecialCamera, BattleConnectHoldsTheCurrentView) {
    camera_test::plain_camera current;
    vec4 e{1.0f, 2.0f, 3.0f, 0.0f};
    vec4 t{4.0f, 5.0f, 6.0f, 0.0f};
    current.SetEye(e);
    current.SetTarget(t);
    current.SetFovAngle16(10012);
    manager.current = &current;
    CCameraBattleConnect held;
    EXPECT_EQ(held.kind, 20);
    EXPECT_EQ(held.eye, e);
    EXPECT_EQ(held.target, t);
    EXPECT_EQ(held.GetFovAngle16(), current.GetFovAngle16());
    EXPECT_EQ(held.OnCameraInput(), 0);
}

// The snow-mobile camera widens its lens with speed up to P8 - P5; a table
// whose widest lens is not above its base gives no widening (and no division
// by zero).
TEST_F(SpecialCamera, SnowMobileWidensUpToTheTablesLimit) {
    world.vehicle.player = vmk::mat4::identity();
    world.vehicle.velocity = {0.0f, 0.0f, 1.0f, 0.0f};  // 60 units a second
    world.vehicle.acceleration = 1.0f;
    world.vehicle.ground_clearance = 0.0f;
    const struct {
        s32 p8;
        float fov_degrees;
        float ratio;
    } cases[] = {{80, 80.0f, 1.0f}, {50, 50.0f, 0.0f}, {40, 50.0f, 0.0f}};
    for (const auto& c : cases) {
        world.params = {{5, 50}, {6, 1}, {7, 10}, {8, c.p8}, {9, 300}, {10, 500}};
        CCameraSnowMobile camera;
        for (int i = 0; i < 600; ++i) {
            camera.Update();
        }
        EXPECT_NEAR(camera.GetFovDegrees(), c.fov_degrees, 0.01f) << "P8 " << c.p8;
        EXPECT_EQ(world.ratio, c.ratio) << "P8 " << c.p8;
        // The eye sits behind the root at P9 / 100 + (P10 - P9) / 100 x k.
        EXPECT_NEAR(camera.eye.z, -(3.0f + 2.0f * c.ratio), 1e-3f) << "P8 " << c.p8;
        EXPECT_TRUE(std::isfinite(camera.target.x));
    }
}

// A path of three keys; keys 0 and 1 look opposite ways (a cut).
class test_path final : public camera::motion_path {
public:
    u32 key_count() const override { return 3; }
    float key_rate() const override { return 30.0f; }
    void sample(float x, vec4* e, vec4* t, vec4* u, float* fov) const override {
        *e = {1.0f + x, 0.0f, 0.0f, 0.0f};
        *t = x < 1.0f ? vec4{1.0f + x, 0.0f, 5.0f, 0.0f} : vec4{1.0f + x, 0.0f, -5.0f, 0.0f};
        *u = {0.0f, 1.0f, 0.0f, 0.0f};
        *fov = 0.5f;
    }
};

TEST_F(SpecialCamera, MotionCameraPlaysItsPathTurnedAndMoved) {
    test_path path;
    CCameraMotionLB camera;
    camera.LoadPath(&path);
    EXPECT_EQ(camera.end_time, 2.0f);
    camera.SetHeading(0x4000);
    vec4 offset{0.0f, 10.0f, 0.0f, 5.0f};
    camera.SetEye(offset);  // the offset, not the eye
    EXPECT_EQ(camera.offset, (vec4{0.0f, 10.0f, 0.0f, 0.0f}));

    const struct {
        vmk::u8 hold;
        float time;
        float eye_z;
    } cases[] = {
        {0, 0.5f, -1.5f},  // sampled where it is
        {1, 0.5f, -1.0f},  // between keys across a cut: the earlier key
        {1, 1.5f, -2.5f},  // keys 1 and 2 look the same way
    };
    for (const auto& c : cases) {
        camera.key_hold = c.hold;
        camera.SetTime(c.time);
        camera.Update();
        // A quarter turn takes +x to -z.
        EXPECT_NEAR(camera.eye.z, c.eye_z, 1e-5f) << c.time;
        EXPECT_NEAR(camera.eye.y, 10.0f, 1e-6f);
        EXPECT_FLOAT_EQ(camera.GetFov(), 0.5f);
        EXPECT_FLOAT_EQ(camera.time, c.time + 0.5f);  // 30 keys a second at 60 frames
    }
    camera.SetTime(2.0f);
    const vec4 at_end = camera.eye;
    camera.Update();
    EXPECT_EQ(camera.eye, at_end);  // the end time stops playback
    EXPECT_EQ(camera.time, 2.0f);
}

// The finishing-move connect camera swings its target toward the end target
// by the sine of 1274 units a frame for 12 frames, narrowing the lens by up to
// 20 degrees and rolling by up to 10; then it narrows and rolls 18 units a
// frame on the end target.
TEST_F(SpecialCamera, QormConnectSwingsThenNarrows) {
    camera_test::main_camera main;
    vec4 e{0.0f, 1.0f, 5.0f, 0.0f};
    vec4 t{0.0f, 1.0f, 0.0f, 0.0f};
    main.SetEye(e);
    main.SetTarget(t);
    main.SetFovAngle16(10012);
    manager.main = &main;

    CCameraQormConnect camera;
    EXPECT_EQ(camera.eye, e);
    camera.end_target = {4.0f, 1.0f, 0.0f, 0.0f};
    const float base = 10012.0f * camera::k_angle16_to_radians;
    for (s32 n = 0; n <= 11; ++n) {
        camera.Update();
        const float x = vmk::angle_sin(n * 1274);
        EXPECT_NEAR(camera.target.x, 4.0f * x, 1e-5f) << n;
        EXPECT_NEAR(camera.GetFov(), base - x * 20.0f * camera::k_degrees_to_radians, 1e-5f) << n;
    }
    const float roll = std::atan2(-camera.up.x, camera.up.y);
    EXPECT_NEAR(roll, -vmk::angle_sin(11 * 1274) * 10.0f * camera::k_degrees_to_radians, 1e-3f);
    const s32 before = camera.GetFovAngle16();
    camera.Update();
    EXPECT_NEAR(camera.GetFovAngle16(), before - 18, 1);
    EXPECT_EQ(camera.target, camera.end_target);
}

}  // namespace
