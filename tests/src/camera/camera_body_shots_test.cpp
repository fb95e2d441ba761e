// The idol street-runner camera's shots, the aiming camera and the snowball
// camera.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/angle_table.h"
#include "src/camera/camera_aim.h"
#include "src/camera/camera_idol_street_runner.h"
#include "src/camera/camera_snowball.h"
#include "tests/src/camera/body_camera_fixture.h"
#include "tests/src/camera/camera_fixture.h"

namespace body_test {
namespace {

using camera::idol_shot;
using camera_test::expect_vec_near;

constexpr s32 k_resting_state = 14;

class Shots : public BodyCameras {
protected:
    void SetUp() override {
        BodyCameras::SetUp();
        fighters.hero.SetPosition({3.0f, 0.0f, 4.0f, 0.0f});
        fighters.hero.SetYaw(0x4000);  // facing +x
        world.bones["face"] = {7, {3.0f, 1.6f, 4.0f, 0.0f}};
        world.bones["center_n"] = {2, {3.0f, 1.0f, 4.0f, 0.0f}};
    }
};

TEST_F(Shots, ANullRecordOrAnUnknownKindStartsTheFaceShot) {
    const idol_shot unknown{7, {}, {}, 0};
    const idol_shot* records[] = {nullptr, &unknown};
    for (const idol_shot* r : records) {
        CCameraIdolStreetRunner c;
        c.SetFov(1.0f);
        c.StartShot(r);
        EXPECT_EQ(c.shot_kind, camera::k_shot_face_default);
        expect_vec_near(c.target, world.bones["face"].at, 1e-6f, "face");
        // One unit against the character's facing, looking at the face.
        expect_vec_near(c.eye, vec4{2.0f, 1.6f, 4.0f, 0.0f}, 1e-4f, "eye");
        EXPECT_FLOAT_EQ(c.GetFov(), camera::k_face_shot_fov);
    }
}

TEST_F(Shots, BoneShotsTrackTheirBoneAndAMissingBoneFallsBackToTheFocus) {
    CCameraIdolStreetRunner c;
    const idol_shot centre{camera::k_shot_centre_bone, {0, 2, 0, 0}, {9, 9, 9, 0}, 5461};
    c.StartShot(&centre);
    expect_vec_near(c.eye, centre.eye, 0.0f, "eye from the record");
    expect_vec_near(c.target, world.bones["center_n"].at, 0.0f, "bone at the start");
    EXPECT_EQ(c.GetFovAngle16(), 5461);
    world.bones["center_n"].at.y = 1.2f;
    c.Update();
    EXPECT_FLOAT_EQ(c.target.y, 1.2f);

    // The model lost its face bone: the focus position stands in.
    world.bones.erase("face");
    const idol_shot face{camera::k_shot_face_bone, {0, 2, 0, 0}, {}, 5461};
    c.StartShot(&face);
    expect_vec_near(c.target, vec4{3.0f, 0.0f, 4.0f, 0.0f}, 0.0f, "focus");

    // Fixed shots stay put; nothing moves in game state 14.
    const idol_shot fixed{camera::k_shot_fixed, {1, 1, 1, 0}, {2, 2, 2, 0}, 3640};
    c.StartShot(&fixed);
    c.Update();
    expect_vec_near(c.target, fixed.target, 0.0f, "fixed");
    c.StartShot(nullptr);
    const vec4 held = c.target;
    world.bones["face"] = {7, {5.0f, 5.0f, 5.0f, 0.0f}};
    actions()->m_state = k_resting_state;
    c.Update();
    expect_vec_near(c.target, held, 0.0f, "resting");
    actions()->m_state = 0;
    c.Update();
    expect_vec_near(c.target, vec4{5.0f, 5.0f, 5.0f, 0.0f}, 0.0f, "tracking again");
}

TEST_F(Shots, AimingLensStepsATenthOfTheWayAndOnlyTheLensMovesWithoutAPlayer) {
    fighters.has_player = false;
    CCameraSnowAiming c;
    c.SetFovAngle16(5000);
    c.SetFovGoal(5100);
    const vec4 eye = c.eye;
    std::vector<s32> steps;
    for (int i = 0; i < 4; ++i) {
        const s32 before = c.GetFovAngle16();
        c.Update();
        steps.push_back(c.GetFovAngle16() - before);
    }
    EXPECT_EQ(steps, (std::vector<s32>{10, 9, 8, 7}));
    expect_vec_near(c.eye, eye, 0.0f, "eye without a player");

    // Game state 14 holds everything.
    actions()->m_state = k_resting_state;
    const s32 lens = c.GetFovAngle16();
    c.Update();
    EXPECT_EQ(c.GetFovAngle16(), lens);
}

TEST_F(Shots, AimingEyeAndTargetEaseTowardTheBoneAndTheAimPoint) {
    world.aim_bone = 99;  // past the bone count: bone 0 stands in
    world.bones["root"] = {0, {0.0f, 1.5f, 0.0f, 0.0f}};
    world.has_root = true;
    world.root.row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    CCameraSnowAiming c;
    vec4 e{0.0f, 0.5f, 0.0f, 0.0f};
    vec4 t{};
    c.SetEye(e);
    c.SetTarget(t);
    c.SetAimPitch(0);
    c.Update();
    EXPECT_NEAR(c.eye.y, 0.6f, 1e-6f);
    // Aim point (0, 1, 10): a tenth of the way.
    expect_vec_near(c.target, vec4{0.0f, 0.1f, 1.0f, 0.0f}, 1e-5f, "target");
}

TEST_F(Shots, AimPitchAddsClampedAndSetsUnclamped) {
    CCameraSnowAiming c;
    const struct {
        s32 start;
        s32 change;
        s32 after;
    } rows[] = {
        {0, 100, 100},
        {8000, 500, 8192},
        {-8000, -500, -8192},
        {0, 0x7fffffff, 8192},
        {-8192, -0x7fffffff - 1, -8192},
    };
    for (const auto& r : rows) {
        c.SetAimPitch(r.start);
        EXPECT_EQ(c.AddAimPitch(r.change), r.after) << r.start << " + " << r.change;
        EXPECT_EQ(c.aim_pitch, r.after);
    }
    c.SetAimPitch(20000);
    EXPECT_EQ(c.aim_pitch, 20000);
}

TEST_F(Shots, AimingTakesTheMainCameraPoseOnActivation) {
    auto* main = new CCameraSnowBall;  // any camera of kind 4 serves
    main->kind = camera::k_kind_main;
    ASSERT_EQ(mgr->RegisterCamera(main), camera::k_main_id);
    vec4 e{1, 2, 3, 0};
    vec4 t{4, 5, 6, 0};
    main->SetEye(e);
    main->SetTarget(t);
    main->SetFovAngle16(9000);
    CCameraSnowAiming c;
    c.OnActivate(0.0f);
    expect_vec_near(c.eye, e, 0.0f, "eye");
    expect_vec_near(c.target, t, 0.0f, "target");
    EXPECT_EQ(c.fov_goal, camera::k_aim_fov_goal);
    // A mode that answers query 22 raises the target and narrows the lens.
    world.query_on = camera::k_mode_query_aiming;
    c.OnActivate(0.0f);
    EXPECT_FLOAT_EQ(c.target.y, 6.0f);
    EXPECT_EQ(c.GetFovAngle16(), camera::k_aim_close_fov);
}

// A snowball camera whose manager shifts the view.
class shifted_snowball final : public CCameraSnowBall {
public:
    void AdjustView() override { eye.x += 1.0f; }
};

using SnowballCamera = camera_test::camera_fixture;

TEST_F(SnowballCamera, TheViewChangeLastsOneFrame) {
    shifted_snowball c;
    vec4 e{0, 1, -5, 0};
    vec4 t{0, 1, 0, 0};
    c.SetEye(e);
    c.SetTarget(t);
    c.UpdateView();
    expect_vec_near(c.eye, e, 0.0f, "the stored eye");

    camera_test::plain_camera moved;
    vec4 me{1, 1, -5, 0};
    moved.SetEye(me);
    moved.SetTarget(t);
    moved.UpdateView();
    EXPECT_EQ(c.view, moved.view);
    EXPECT_EQ(c.OnCameraInput(), 1);
}

}  // namespace
}  // namespace body_test
