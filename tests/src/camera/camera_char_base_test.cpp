// The character-following camera base: presets, the blend-in and its curves,
// the shaken view, the control direction carried over from the previous
// camera, the target point and the overrides lent to the main camera.
#include "src/camera/camera_char_base.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/angle_table.h"
#include "src/fighter/fighter_service.h"
#include "src/sequence/sequence_service.h"
#include "tests/src/camera/camera_fixture.h"

namespace camera_test {
namespace {

struct char_camera final : CCameraCharBase {};

struct story final : seq::service {
    vmk::s32 sequence_type() override { return 3; }
    vmk::s32 sequence_type_attr(vmk::s32 type, vmk::s32 attr) override {
        return type == 3 && attr == 19 && special ? 1 : 0;
    }
    bool is_battle() override { return battle; }
    bool is_changing() override { return changing; }
    bool special = false;
    bool battle = false;
    bool changing = false;
};

struct player_fighter final : fighter::service {
    CEntity* player() override { return subject; }
    CEntity* subject = nullptr;
};

class char_fixture : public camera_fixture {
protected:
    void SetUp() override {
        camera_fixture::SetUp();
        previous_story_ = seq::install_seam(&s);
        previous_fighters_ = fighter::install_seam(&fighters);
    }
    void TearDown() override {
        fighter::install_seam(previous_fighters_);
        seq::install_seam(previous_story_);
        camera_fixture::TearDown();
    }
    story s;
    player_fighter fighters;

private:
    seq::service* previous_story_ = nullptr;
    fighter::service* previous_fighters_ = nullptr;
};

TEST_F(char_fixture, presets_follow_the_running_sequence) {
    struct row {
        const char* what;
        bool special, battle;
        float distance, height, offset_y, fov_degrees, follow, min_height;
    };
    const row rows[] = {
        {"adventure", false, false, 3.7f, 0.6f, 1.25f, 40.0f, 0.25f, -0.1f},
        {"battle", false, true, 3.3f, 0.9f, 1.5f, 55.0f, 0.25f, -0.1f},
        {"special wins over battle", true, true, 2.7f, 0.55f, 1.3f, 55.0f, 1.0f, -0.5f},
    };
    for (const row& r : rows) {
        s.special = r.special;
        s.battle = r.battle;
        char_camera c;
        EXPECT_FLOAT_EQ(c.init_distance, r.distance) << r.what;
        EXPECT_FLOAT_EQ(c.init_height, r.height) << r.what;
        expect_vec_near(c.target_offset, {0, r.offset_y, 0, 0}, 0, r.what);
        EXPECT_NEAR(c.GetFovDegrees(), r.fov_degrees, 5e-3f) << r.what;
        EXPECT_FLOAT_EQ(c.follow, r.follow) << r.what;
        EXPECT_FLOAT_EQ(c.min_height, r.min_height) << r.what;
        EXPECT_FLOAT_EQ(c.max_height, 1.8f) << r.what;
        EXPECT_EQ(c.blend_curve, CCameraCharBase::k_curve_none) << r.what;
    }
}

TEST_F(char_fixture, blend_length_and_the_pose_taken_over) {
    plain_camera previous;
    vec4 pe{0, 0, 0, 0};
    vec4 pt{0, 0, 5, 0};
    previous.SetEye(pe);
    previous.SetTarget(pt);
    previous.SetFovDegrees(30.0f);
    manager.add(&previous, 1);

    struct row {
        const char* what;
        float seconds, speed;
        vmk::s32 previous_id;
        vmk::s32 frames;
    };
    const row rows[] = {
        {"half a second", 0.5f, 0.0f, 1, 30},
        {"speed 5 over 10 units", 0.0f, 5.0f, 1, 120},
        {"no length", 0.0f, 0.0f, 1, 0},
        {"no previous camera", 0.5f, 0.0f, 2, 0},
    };
    for (const row& r : rows) {
        char_camera c;
        vec4 e{6, 0, 8, 3};  // 10 from the previous eye
        c.SetEye(e);
        c.blend_seconds = r.seconds;
        c.blend_speed = r.speed;
        manager.previous = r.previous_id;
        EXPECT_EQ(c.StartBlend(), r.frames > 0) << r.what;
        EXPECT_EQ(c.blend_frames, r.frames) << r.what;
        EXPECT_EQ(c.IsBlending(), r.frames > 0) << r.what;
        if (r.frames > 0) {
            expect_vec_near(c.eye, {0, 0, 0, 0}, 0, r.what);
            expect_vec_near(c.target, {0, 0, c.init_distance, 0}, 1e-6f, r.what);
            EXPECT_EQ(c.GetFovAngle16(), previous.GetFovAngle16()) << r.what;
            EXPECT_EQ(c.orbit_yaw, -0x8000) << r.what;
            EXPECT_EQ(c.pitch, 0) << r.what;
        }
    }
}

TEST_F(char_fixture, blend_steps_follow_their_curve_and_end_on_the_target) {
    struct row {
        vmk::s32 curve;
        bool jumps;
        bool smooth;
    };
    const row rows[] = {{0, false, false}, {1, false, true}, {2, false, false},
                        {3, false, true},  {4, true, false}, {7, true, false}};
    for (const row& r : rows) {
        char_camera c;
        c.blend_curve = r.curve;
        c.blend_seconds = 0.5f;
        const vmk::s32 total = 30;
        float x = 0.0f;
        for (vmk::s32 n = total; n > 0; --n) {
            x = c.BlendStep(x, 10.0f, n);
            if (r.jumps) {
                ASSERT_EQ(x, 10.0f) << "curve " << r.curve << " jumps at once";
                break;
            }
            // After a step with n frames left the value lies where the
            // curve puts it, which BlendValue answers directly.
            const float t = 1.0f - static_cast<float>(n - 1) / total;
            const float expected = r.smooth ? 10.0f * t * t * (3.0f - 2.0f * t) : 10.0f * t;
            EXPECT_NEAR(x, expected, 1e-4f) << "curve " << r.curve << " n " << n;
            EXPECT_NEAR(c.BlendValue(0.0f, 10.0f, n), n > 1 ? expected : 10.0f, 1e-4f);
        }
        EXPECT_EQ(x, 10.0f) << "curve " << r.curve << " ends exactly on the target";
    }
}

TEST_F(char_fixture, the_shake_reaches_the_view_but_not_the_pose) {
    char_camera c;
    manager.current = &c;
    vec4 e{0, 1, 0, 0};
    vec4 t{0, 1, 5, 0};
    c.SetEye(e);
    c.SetTarget(t);
    c.UpdateView();
    const mat4 still = c.view;
    c.SetShake(20, 1.0f);
    c.UpdateView();
    expect_vec_near(c.eye, {0, 1, 0, 0}, 0, "eye kept");
    expect_vec_near(c.target, {0, 1, 5, 0}, 0, "target kept");
    // Frame counter 0: eye and target rise by 60 / 60 x 20 x 0.05 = 1.
    EXPECT_NEAR(c.view.row[3].y - still.row[3].y, -1.0f, 1e-4f);
    EXPECT_EQ(c.shake_ticks, 59);
}

TEST_F(char_fixture, the_control_direction_is_taken_from_a_camera_that_can_blend) {
    main_camera first_person;
    first_person.kind = 5;
    char_camera dead;
    dead.kind = 12;
    char_camera other;
    plain_camera fixed;
    for (CCameraCharBase* c :
         {static_cast<CCameraCharBase*>(&first_person), static_cast<CCameraCharBase*>(&dead),
          static_cast<CCameraCharBase*>(&other)}) {
        c->control_yaw = 1234;
        c->raw_yaw = 2345;
    }
    manager.add(&first_person, 5);
    manager.add(&dead, 6);
    manager.add(&other, 7);
    manager.add(&fixed, 8);

    struct row {
        const char* what;
        vmk::s32 previous;
        vmk::s32 look_state;
        bool changing;
        bool taken;
    };
    const row rows[] = {
        {"a following camera", 7, 1, false, true},
        {"while the sequence changes", 7, 1, true, false},
        {"the death camera", 6, 1, false, false},
        {"first person in look state 0", 5, 0, false, false},
        {"first person looking around", 5, 1, false, true},
        {"a camera that cannot blend", 8, 1, false, false},
    };
    for (const row& r : rows) {
        first_person.look_state = r.look_state;
        s.changing = r.changing;
        manager.previous = r.previous;
        char_camera c;
        c.yaw_smoothing = 1;
        c.InheritControlYaw();
        EXPECT_EQ(c.yaw_smoothing, r.taken ? 1 : 0) << r.what;
        EXPECT_EQ(c.control_yaw, r.taken ? 1234 : 0) << r.what;
        EXPECT_EQ(c.raw_yaw, r.taken ? 2345 : 0) << r.what;
    }
}

TEST_F(char_fixture, the_carry_over_ends_once_the_heading_turns_45_degrees) {
    char_camera c;
    vec4 e{0, 0, 0, 0};
    vec4 t{0, 0, 5, 0};  // view heading 0
    c.SetEye(e);
    c.SetTarget(t);
    c.control_yaw = 0x2000;
    c.raw_yaw = 0;
    c.SetControlYawSmoothing(1);
    c.UpdateControlYaw(8191);
    EXPECT_EQ(c.yaw_smoothing, 1) << "just under 45 degrees";
    EXPECT_LT(c.control_yaw, 0x2000) << "moves toward the view heading";
    EXPECT_GT(c.control_yaw, 0);
    EXPECT_EQ(c.raw_yaw, 8191);
    c.raw_yaw = 0;
    c.UpdateControlYaw(-8192);
    EXPECT_EQ(c.yaw_smoothing, 0);
    EXPECT_EQ(c.control_yaw, 0) << "the view heading once it ends";
}

TEST_F(char_fixture, the_target_point_leads_the_subject) {
    char_camera c;
    c.target_offset = {0, 1.25f, 0, 0};
    vec4 p;
    expect_vec_near(*c.GetTargetPoint(&p), {0, 1.25f, 0, 0}, 0, "no subject, no sequence");

    CEntity subject;
    subject.SetPosition({2, 3, 4, 9});
    subject.SetYaw(0x4000);  // facing +x
    fighters.subject = &subject;
    expect_vec_near(*c.GetTargetPoint(&p), {2.18f, 4.25f, 4, 0}, 1e-6f, "subject");
    fighters.subject = nullptr;
}

TEST_F(char_fixture, following_with_no_follow_rate_stays_finite) {
    char_camera c;
    vec4 e{0, 0, 0, 0};
    c.SetEye(e);
    c.min_target = 0.25f;
    struct row {
        float follow;
        vec4 expected;
    };
    // Point 4 away along z, target 1 away: the target is pulled out by
    // (1 - 0.35) x (rate / follow)^2 = 0.65 x 0.25 first, then moves toward
    // the point by (distance - 0.25) x rate.
    const float pulled = 1.0f + 0.65f * 0.25f;
    const row rows[] = {
        {1.0f, {0, 0, pulled + (4.0f - pulled - 0.25f) * 0.5f, 0}},
        {0.0f, {0, 0, 1.0f + (3.0f - 0.25f) * 0.5f, 0}},
    };
    for (const row& r : rows) {
        c.follow = r.follow;
        const vec4 out = c.FollowPoint({0, 0, 4, 0}, {0, 0, 1, 0}, 0.5f);
        expect_vec_near(out, r.expected, 1e-5f, "follow");
    }
}

TEST_F(char_fixture, overrides_are_lent_to_the_main_camera_and_restored) {
    main_camera main;
    main.SetFovDegrees(50.0f);
    main.min_height = -0.1f;
    main.max_height = 1.8f;
    main.init_height = 0.6f;
    main.init_distance = 3.7f;
    main.target_offset = {0, 1.25f, 0, 0};
    manager.main = &main;
    const float main_fov = main.GetFov();

    char_camera stage;
    stage.SetFovDegrees(35.0f);
    stage.min_height = -0.4f;
    stage.max_height = 2.5f;
    stage.init_height = 0.9f;
    stage.init_distance = 5.0f;
    stage.target_offset = {0, 2.0f, 0, 0};
    stage.stage_flags = CCameraCharBase::k_override_fov | CCameraCharBase::k_override_init_height |
                        CCameraCharBase::k_override_init_distance |
                        CCameraCharBase::k_override_target_offset;

    stage.ApplyOverridesToMain();
    EXPECT_EQ(main.applied, &stage);
    EXPECT_EQ(main.settle_frames, 0);
    EXPECT_EQ(main.GetFov(), stage.GetFov());
    EXPECT_EQ(main.init_height, 0.9f);
    EXPECT_EQ(main.height, 0.9f) << "the current height follows";
    EXPECT_EQ(main.init_distance, 5.0f);
    EXPECT_EQ(main.distance, 5.0f) << "the current distance follows";
    EXPECT_EQ(main.target_offset, (vec4{0, 2.0f, 0, 0}));
    EXPECT_EQ(main.min_height, -0.1f) << "bit clear: not lent";
    EXPECT_EQ(main.max_height, 1.8f);

    // Another stage camera neither lends nor takes back while these are lent.
    char_camera second;
    second.stage_flags = ~0u;
    second.ApplyOverridesToMain();
    second.RestoreMain();
    EXPECT_EQ(main.applied, &stage);
    EXPECT_EQ(main.init_distance, 5.0f);

    main.settle_frames = 12;
    stage.RestoreMain();
    EXPECT_EQ(main.applied, nullptr);
    EXPECT_EQ(main.settle_frames, 0);
    EXPECT_EQ(main.GetFov(), main_fov);
    EXPECT_EQ(main.init_height, 0.6f);
    EXPECT_EQ(main.init_distance, 3.7f);
    EXPECT_EQ(main.target_offset, (vec4{0, 1.25f, 0, 0}));

    {
        // A stage camera deleted while its overrides are lent takes them back.
        char_camera brief;
        brief.init_distance = 9.0f;
        brief.stage_flags = CCameraCharBase::k_override_init_distance;
        brief.ApplyOverridesToMain();
        EXPECT_EQ(main.init_distance, 9.0f);
    }
    EXPECT_EQ(main.applied, nullptr);
    EXPECT_EQ(main.init_distance, 3.7f);
    manager.main = nullptr;
}

}  // namespace
}  // namespace camera_test
