// The first-person camera under the real camera manager: look input, the
// ways out, the talk zoom, the look-back over the shoulder and the blend-in.
#include "src/camera/camera_first_person.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/fast_math.h"
#include "src/camera/camera_service.h"
#include "src/entity/entity_registry.h"
#include "tests/src/camera/body_camera_fixture.h"

namespace body_test {
namespace {

constexpr u32 k_eye_blocker = 32;

// The free camera's stand-in: a main camera that notes how it is activated.
class free_stand_in final : public CCameraCharBase {
public:
    free_stand_in() { kind = camera::k_kind_main; }
    void OnActivate(float mode) override {
        modes.push_back(mode);
        CCameraCharBase::OnActivate(mode);
    }
    void Update() override {}
    std::vector<float> modes;
};

s32 heading_of(const vec4& d) { return vmk::fast_atan2_angle16(d.x, d.z); }
s32 elevation_of(const vec4& d) {
    return vmk::fast_atan2_angle16(d.y, std::sqrt(d.x * d.x + d.z * d.z));
}
float length3(const vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
void expect_near(const vec4& a, const vec4& b) { EXPECT_LE(length3(a - b), 1e-5f); }

class FirstPerson : public BodyCameras {
protected:
    void SetUp() override {
        BodyCameras::SetUp();
        fighters.hero.SetPosition({1.0f, 0.0f, 2.0f, 0.0f});
        fighters.hero.SetYaw(0);
        free_cam = new free_stand_in;
        ASSERT_EQ(mgr->RegisterCamera(free_cam), camera::k_main_id);
        s32 id = -1;
        fp = CCameraFirstPerson::Create(&id);
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(fp->id, id);
        mgr->QueueActivate(free_cam->id, 0, 0);
        step();
    }

    // Enters first person from the free camera and lets the blend-in end.
    void enter() {
        fp->Enter();
        for (int i = 0; i < 40 && (mgr->GetCurrentCamera() != fp || fp->IsBlending()); ++i) {
            step();
        }
        ASSERT_EQ(mgr->GetCurrentCamera(), fp);
        ASSERT_FALSE(fp->IsBlending());
    }
    vec4 head() const { return {1.0f, camera::k_head_height, 2.0f, 0.0f}; }
    bool in_first_person() const { return mgr->GetCurrentCamera() == fp; }

    free_stand_in* free_cam = nullptr;
    CCameraFirstPerson* fp = nullptr;
};

TEST_F(FirstPerson, BlendsInFromTheFreeCameraToTheHeadAndLooksAhead) {
    vec4 e{1.0f, 3.0f, -2.0f, 0.0f};
    vec4 t{1.0f, 1.0f, 2.0f, 0.0f};
    free_cam->SetEye(e);
    free_cam->SetTarget(t);
    fp->Enter();
    step();
    ASSERT_TRUE(in_first_person());
    EXPECT_TRUE(fp->IsBlending());
    EXPECT_TRUE(camera::first_person_active());
    // Half a second at 60 frames.
    int frames = 1;
    while (fp->IsBlending() && frames < 100) {
        step();
        ++frames;
    }
    EXPECT_EQ(frames, 30);
    // The visibility pass sees the special first-person view once the blend
    // is over.
    EXPECT_TRUE(camera::cameras_provider().first_person_special_view());
    EXPECT_LE(length3(fp->eye - head()), 1e-4f);
    EXPECT_EQ(fp->pitch, 0);
    EXPECT_EQ(fp->look_yaw, 0);
    // Looks along the character's heading (+z), 1.5 ahead.
    EXPECT_NEAR(fp->target.z - fp->eye.z, 1.5f, 1e-3f);
    EXPECT_FALSE(fp->ShowsPlayer());
}

TEST_F(FirstPerson, PadPitchRampsTo512AFrameAndStopsAt67AndAHalfDegrees) {
    enter();
    const struct {
        float stick;
        s32 sign;
    } rows[] = {{1.0f, -1}, {-1.0f, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stick);
        fp->pitch = 0;
        fp->previous_pitch_speed = 0;
        fighters.stick_y = r.stick;
        std::vector<s32> turns;
        for (int i = 0; i < 40; ++i) {
            const s32 before = fp->pitch;
            step();
            turns.push_back(fp->pitch - before);
        }
        // The speed grows by at most 96 a frame.
        EXPECT_EQ(turns[0], 96 * r.sign);
        EXPECT_EQ(turns[4], 480 * r.sign);
        EXPECT_EQ(turns[5], 512 * r.sign);
        EXPECT_EQ(turns[10], 512 * r.sign);
        EXPECT_EQ(fp->pitch, camera::k_first_person_pitch_limit * r.sign);
        EXPECT_EQ(turns.back(), 0);
    }
    // A reversal starts again from 0.
    fighters.stick_y = 1.0f;
    step();
    EXPECT_EQ(fp->pitch, camera::k_first_person_pitch_limit - 96);
}

TEST_F(FirstPerson, MouseTurnsHalfTheRateAndTheOptionsInvertIt) {
    enter();
    pad.device = input::k_device_keyboard_mouse;
    pad.mouse.x = 1.0f;
    pad.mouse.y = 0.5f;
    const struct {
        s32 invert_x;
        s32 invert_y;
        s32 yaw_turn;
        s32 pitch_turn;
    } rows[] = {{0, 0, -384, -128}, {1, 1, 384, 128}};
    for (const auto& r : rows) {
        system_options.invert_x = r.invert_x;
        system_options.invert_y = r.invert_y;
        fp->pitch = 0;
        const s32 yaw = fp->look_yaw;
        step();
        EXPECT_EQ(fp->look_yaw - yaw, r.yaw_turn) << r.invert_x;
        EXPECT_EQ(fp->pitch, r.pitch_turn) << r.invert_y;
    }
}

TEST_F(FirstPerson, MovingTheCharacterOrTheExitButtonLeavesWithABlend) {
    const struct {
        const char* name;
        float left_x;
        u32 flags;
        u32 exit_mask;
        u32 reader_buttons;
        bool leaves;
    } rows[] = {
        {"stick 0.95", 0.95f, 0, 0, ~0u, true},
        {"stick 0.85", 0.85f, 0, 0, ~0u, false},
        {"fighter flag 0x1000", 0.0f, 0x1000, 0, ~0u, true},
        {"exit button held", 0.0f, 0, 0x2000, ~0u, true},
        {"exit button filtered out", 0.0f, 0, 0x2000, ~0x2000u, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        enter();
        world.pad_state.reader_buttons = r.reader_buttons;
        world.pad_state.sticks[0] = r.left_x;
        world.pad_state.held = 0x2000;
        world.flags = r.flags;
        world.exit_mask = r.exit_mask;
        const size_t before = free_cam->modes.size();
        step();
        step();
        EXPECT_EQ(!in_first_person(), r.leaves);
        if (r.leaves) {
            ASSERT_EQ(free_cam->modes.size(), before + 1);
            EXPECT_EQ(free_cam->modes.back(), 1.0f);
            EXPECT_FALSE(camera::first_person_active());
        }
        world.pad_state = camera::pad_view{};
        world.flags = 0;
        world.exit_mask = 0;
    }
}

TEST_F(FirstPerson, LookLockKeepsTheEyeAndTheLookAndIgnoresTheWaysOut) {
    enter();
    fp->SetLookLock(true);
    vec4 e{5.0f, 5.0f, 5.0f, 0.0f};
    fp->SetEye(e);
    fp->pitch = 1000;
    fp->look_yaw = 2000;
    world.pad_state.sticks[0] = 0.95f;
    step();
    step();
    EXPECT_TRUE(in_first_person());
    expect_near(fp->eye, e);
    // A new activation keeps the look.
    mgr->QueueActivate(free_cam->id, 0, 0);
    step();
    fp->Enter();
    step();
    EXPECT_EQ(fp->pitch, 1000);
    EXPECT_EQ(fp->look_yaw, 2000);
}

TEST_F(FirstPerson, TalkZoomGoesTenDegreesInAndBackExactly) {
    enter();
    fp->SetFovDegrees(50.0f);
    const float start = fp->GetFovDegrees();
    world.talking = true;
    int frames = 0;
    while (world.settled != 1 && frames < 200) {
        step();
        ++frames;
    }
    ASSERT_EQ(world.settled, 1);
    EXPECT_NEAR(fp->GetFovDegrees(), start - 10.0f, 1.0f);
    EXPECT_TRUE(fp->TalkZoomActive());
    for (int i = 0; i < 100; ++i) {
        step();
    }
    EXPECT_NEAR(fp->GetFovDegrees(), start - 10.0f, 0.01f);

    world.talking = false;
    for (int i = 0; i < 200 && fp->TalkZoomActive(); ++i) {
        step();
    }
    EXPECT_FALSE(fp->TalkZoomActive());
    EXPECT_EQ(fp->GetFovDegrees(), start);
    EXPECT_EQ(world.settled, 0);
}

TEST_F(FirstPerson, TalkZoomTurnsTowardThePartnersFace) {
    auto registry = std::make_unique<CEntityRegistry>();
    const struct {
        const char* name;
        vec4 aim;
    } rows[] = {
        // The wanderer is aimed at through his face bone ...
        {"Wanderer", {4.0f, 2.0f, 5.0f, 0.0f}},
        // ... anyone else through the focus position.
        {"Passer", {-2.0f, 1.0f, 6.0f, 0.0f}},
    };
    u32 id = 0x06000001u;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        enter();
        fp->SetFovDegrees(50.0f);
        const u32 data[] = {id, 0};
        const CSpawnRecord record{data};
        CObjectBase::BeginConstruct();
        CObjectBase::SetSpawnRecord(&record);
        body partner;
        partner.SetName(r.name);
        partner.SetPosition({-2.0f, 1.0f, 6.0f, 0.0f});
        registry->Add(&partner);
        world.bones["face"] = {7, {4.0f, 2.0f, 5.0f, 0.0f}};
        world.talking = true;
        world.partner = id++;
        const vec4 to_aim = r.aim - fp->eye;
        const s32 start = heading_of(fp->target - fp->eye) - heading_of(to_aim);
        for (int i = 0; i < 200 && world.settled != 1; ++i) {
            step();
        }
        const s32 left = heading_of(fp->target - fp->eye) - heading_of(to_aim);
        EXPECT_LT(std::abs(left), std::abs(start) / 5);
        EXPECT_LT(std::abs(elevation_of(fp->target - fp->eye) - elevation_of(to_aim)), 400);
        partner.UnregisterId();
        registry->Remove(&partner);
        world.talking = false;
        for (int i = 0; i < 200 && fp->TalkZoomActive(); ++i) {
            step();
        }
    }
}

TEST_F(FirstPerson, LookBackTurns145DegreesAtMinus29AndAHalfUntilReleased) {
    enter();
    world.query_on = camera::k_mode_query_look_back;
    world.pad_state.held = camera::k_pad_look_left;
    fp->StartLookBack(camera::k_look_back_left);
    step();
    ASSERT_TRUE(in_first_person());
    EXPECT_EQ(fp->GetLookState(), camera::k_look_back_left);
    EXPECT_EQ(fp->pitch, camera::k_look_back_pitch);
    EXPECT_EQ(fp->look_yaw, camera::k_look_back_yaw);
    const vec4 view = fp->target - fp->eye;
    // 26396 units: 145 degrees from the character's heading (0).
    EXPECT_NEAR(heading_of(view), 26396, 16);
    EXPECT_NEAR(elevation_of(view), -5376, 16);
    // Pulled back 1.3 from the head, over the shoulder.
    EXPECT_NEAR(length3(fp->eye - head()), 1.3f, 1e-3f);

    // Holding the other button only swaps sides.
    world.pad_state.held = camera::k_pad_look_right;
    step();
    EXPECT_TRUE(in_first_person());  // no wall in the way
    EXPECT_EQ(fp->GetLookState(), camera::k_look_back_right);
    EXPECT_EQ(fp->look_yaw, -camera::k_look_back_yaw);

    // Letting go returns to the previous camera with a cut.
    world.pad_state.held = 0;
    step();
    step();
    EXPECT_FALSE(in_first_person());
    EXPECT_EQ(free_cam->modes.back(), 0.0f);
}

TEST_F(FirstPerson, AWallBetweenTheHeadAndThePulledBackEyeEndsTheLookBack) {
    // The eye goes back toward -x, +z of the head (1, 1.72, 2): a wall across
    // z = 2.5 facing the head stands in the way.
    wall(0, 6.0f, 2.5f, -4.0f, 2.5f, -10.0f, 10.0f, k_eye_blocker);
    build();
    enter();
    world.query_on = camera::k_mode_query_look_back;
    world.pad_state.held = camera::k_pad_look_left;
    fp->StartLookBack(camera::k_look_back_left);
    step();
    EXPECT_GT(fp->eye.z, 2.5f);  // the eye was put behind the wall ...
    step();
    EXPECT_FALSE(in_first_person());  // ... and the look-back ended
    EXPECT_EQ(free_cam->modes.back(), 0.0f);
}

}  // namespace
}  // namespace body_test
