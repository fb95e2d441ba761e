#include "src/camera/camera_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "src/fighter/fighter_service.h"
#include "src/file/file_camera.h"
#include "src/sequence/sequence_service.h"
#include "tests/src/camera/camera_fixture.h"

namespace {

using camera_test::expect_vec_near;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

// Camera services that keep the camera they built (no camera manager).
class keeping_services final : public CCameraServices {
public:
    CCameraDataKind* CreateCameraKind(u32 kind) override {
        camera.reset(camera::create_stage_camera(kind));
        return camera != nullptr ? dynamic_cast<CCameraDataKind*>(camera.get()) : nullptr;
    }
    void SetName(CCameraDataKind*, const char*) override {}
    void AddToRegistry(CCameraDataKind*) override {}
    void StartEntity(CCameraDataKind*) override {}
    u32 RegisterCamera(CCameraDataKind*) override { return 9; }
    CCameraDataKind* FindCamera(u32 id) override {
        return id == 9 ? dynamic_cast<CCameraDataKind*>(camera.get()) : nullptr;
    }
    std::unique_ptr<CCameraCharBase> camera;
};

class player_entity final : public CEntity {};

class fake_fighters final : public fighter::service {
public:
    CEntity* player() override { return &player_body; }
    player_entity player_body;
};

class fake_world final : public camera::stage_world_link {
public:
    bool event_area_of(s32, camera::event_area* out) override {
        *out = area;
        return true;
    }
    camera::event_area area;
};

class fake_sequence final : public seq::service {
public:
    bool is_changing() override { return changing; }
    bool changing = false;
};

// An area along z from 10 (end a) to 0 (end b), 2 wide.
camera::event_area straight_area() {
    camera::event_area a;
    a.centre = {0.0f, 0.0f, 5.0f, 0.0f};
    a.half = {0.0f, 0.0f, 5.0f, 0.0f};
    return a;
}

class StageCamera : public camera_test::camera_fixture {
protected:
    void SetUp() override {
        camera_fixture::SetUp();
        world.area = straight_area();
        previous_world_ = camera::install_stage_world(&world);
        previous_fighters_ = fighter::install_seam(&fighters);
        previous_sequence_ = seq::install_seam(&sequence);
        previous_services_ = camera_set_services(&services);
    }
    void TearDown() override {
        camera_set_services(previous_services_);
        seq::install_seam(previous_sequence_);
        fighter::install_seam(previous_fighters_);
        camera::install_stage_world(previous_world_);
        camera_fixture::TearDown();
    }

    // Reads the camera data text and builds its camera.
    CCameraStageBase* build(const std::string& text) {
        CameraFileData file;
        file.ReadText(text.data(), static_cast<u32>(text.size()));
        EXPECT_EQ(file.CreateCamera(), 9u) << text;
        return dynamic_cast<CCameraStageBase*>(services.camera.get());
    }

    // The player stands facing +z so that his target point (0.18 ahead of
    // him) lies at `z` along the area, `x` to the side.
    void place_player(float z, float x = 0.0f) {
        fighters.player_body.SetPosition({x, 0.0f, z - 0.18f, 0.0f});
    }

    fake_world world;
    fake_fighters fighters;
    fake_sequence sequence;
    keeping_services services;

private:
    camera::stage_world_link* previous_world_ = nullptr;
    fighter::service* previous_fighters_ = nullptr;
    seq::service* previous_sequence_ = nullptr;
    CCameraServices* previous_services_ = nullptr;
};

TEST_F(StageCamera, EveryKindBuildsItsClassWithItsPoints) {
    const struct {
        const char* keyword;
        s32 kind;
        u32 points;
    } cases[] = {
        {"ALLEY", 24, 1}, {"PAN", 25, 2},    {"FIXED", 26, 2},   {"RAIL", 27, 2},
        {"PATH", 28, 16}, {"CHASE", 29, 16}, {"BOTH", 30, 4},    {"STRAIGHT", 31, 2},
        {"QUAD", 32, 4},  {"SQUARE", 33, 4}, {"DEFAULT", 34, 1}, {"OFFSTREET", 34, 1},
    };
    for (const auto& c : cases) {
        CCameraStageBase* camera = build(std::string("NAME ") + c.keyword + " CAM 0 PERS 40");
        ASSERT_NE(camera, nullptr) << c.keyword;
        EXPECT_EQ(camera->kind, c.kind) << c.keyword;
        EXPECT_EQ(camera->PointCapacity(), c.points) << c.keyword;
        EXPECT_EQ(camera->point_count, 1) << c.keyword;
    }
    EXPECT_EQ(camera::create_stage_camera(36), nullptr);
    EXPECT_EQ(camera::create_stage_camera(23), nullptr);
}

TEST_F(StageCamera, DataBecomesTheCharacterCameraFields) {
    CCameraStageBase* camera = build(
        "ID 12 NAME RAIL CAM 1 PERS 45 PX 1 PY 2 PZ 3 IX 4 IY 5 IZ 6 MINH 0.5 MAXH 3 INIH 9 "
        "INID 4.5 OFSY 1.75 FOLLOW 0.5 INITDEG 90 RANGEIN 1 NOCHAIN 1 CURVESPEED 5");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->stage_group, 12);
    EXPECT_EQ(camera->point_count, 1);
    EXPECT_EQ(camera->point_fov[1], 45.0f);
    EXPECT_EQ(camera->point_eye[1], (vec4{1.0f, 2.0f, 3.0f, -100.0f}));
    EXPECT_EQ(camera->point_target[1], (vec4{4.0f, 5.0f, 6.0f, -100.0f}));
    EXPECT_EQ(camera->point_fov[0], camera::k_no_fov);  // sub-camera 0 had no lens
    EXPECT_EQ(camera->min_height, 0.5f);
    EXPECT_EQ(camera->max_height, 3.0f);
    EXPECT_EQ(camera->init_height, 3.0f);  // limited to the height range
    EXPECT_EQ(camera->init_distance, 4.5f);
    EXPECT_EQ(camera->target_offset.y, 1.75f);
    EXPECT_EQ(camera->CCameraCharBase::follow, 0.5f);
    EXPECT_EQ(camera->CCameraCharBase::init_deg, 90.0f);
    EXPECT_EQ(camera->CCameraCharBase::range_in, 1);
    EXPECT_EQ(camera->switch_mode, 0);
    EXPECT_EQ(camera->GetSwitchMode(), 0);
    EXPECT_EQ(camera->blend_curve, CCameraCharBase::k_curve_smooth_speed);
    EXPECT_EQ(camera->blend_speed, 5.0f);
    const u32 flags = CAMERA_GIVEN_PERS | CAMERA_GIVEN_MINH | CAMERA_GIVEN_MAXH |
                      CAMERA_GIVEN_INIH | CAMERA_GIVEN_INID | CAMERA_GIVEN_OFSY |
                      CAMERA_GIVEN_FOLLOW | CAMERA_GIVEN_INITDEG | CAMERA_GIVEN_RANGEIN |
                      CAMERA_GIVEN_NOCHAIN;
    EXPECT_EQ(camera->stage_flags, flags);

    // Keys left out keep the presets.
    CCameraStageBase* plain = build("NAME PAN CAM 0 PERS 30");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->min_height, -0.1f);
    EXPECT_EQ(plain->max_height, 1.8f);
    EXPECT_EQ(plain->switch_mode, 1);
    EXPECT_EQ(plain->blend_curve, CCameraCharBase::k_curve_none);
}

// A file whose every lens is -1000 lists no point; such a camera holds the
// pose it has, whatever its kind.
TEST_F(StageCamera, EveryLensUnsetGivesNoPointsAndAStillCamera) {
    place_player(4.0f);
    for (const char* keyword :
         {"ALLEY", "PAN", "FIXED", "RAIL", "PATH", "CHASE", "BOTH", "STRAIGHT", "QUAD", "SQUARE"}) {
        CCameraStageBase* camera =
            build(std::string("NAME ") + keyword + " CAM 0 PERS -1000 PX 1 CAM 1 PX 2 PY 3");
        ASSERT_NE(camera, nullptr) << keyword;
        EXPECT_EQ(camera->point_count, 0) << keyword;
        const vec4 eye = camera->eye;
        const float fov = camera->GetFov();
        camera->OnActivate(1.0f);
        for (int i = 0; i < 60; ++i) {
            camera->Update();
        }
        EXPECT_EQ(camera->eye, eye) << keyword;
        EXPECT_EQ(camera->GetFov(), fov) << keyword;
    }
}

TEST_F(StageCamera, FixedPicksASideOnlyWithTwoPoints) {
    const std::string side0 = "CAM 0 PERS 40 PX 1 PY 2 PZ 20 IX 1 IY 1 IZ 0 ";
    const std::string side1 = "CAM 1 PERS 60 PX -1 PY 2 PZ -20 IX -1 IY 1 IZ 0";
    place_player(8.0f);  // the first fifth of the area: side 1
    const struct {
        std::string text;
        float fov;
        vec4 eye;
    } cases[] = {
        {"NAME FIXED " + side0, 40.0f, {1.0f, 2.0f, 20.0f, 0.0f}},
        {"NAME FIXED " + side0 + side1, 60.0f, {-1.0f, 2.0f, -20.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        auto* camera = dynamic_cast<CCameraFixed*>(build(c.text));
        ASSERT_NE(camera, nullptr);
        camera->OnActivate(1.0f);
        EXPECT_NEAR(camera->GetFovDegrees(), c.fov, 1e-3f) << c.text;
        EXPECT_EQ(camera->eye, c.eye) << c.text;
    }
}

TEST_F(StageCamera, PanAndStraightBlendOnlyOnASequenceChange) {
    camera_test::plain_camera previous;
    manager.add(&previous, 1);
    manager.previous = 1;
    place_player(5.0f);
    const std::string points =
        " LINEAR 0.5 CAM 0 PERS 40 PX 0 PY 3 PZ 12 IX 0 IY 1 IZ 10 CAM 1 PERS 50 PX 0 PY 3 PZ -2 "
        "IX 0 IY 1 IZ 0";
    const struct {
        const char* keyword;
        bool changing;
        bool blends;
    } cases[] = {
        {"PAN", false, false},    {"PAN", true, true},    {"STRAIGHT", false, false},
        {"STRAIGHT", true, true}, {"FIXED", false, true}, {"FIXED", true, false},
        {"RAIL", false, true},    {"RAIL", true, false},
    };
    for (const auto& c : cases) {
        sequence.changing = c.changing;
        CCameraStageBase* camera = build(std::string("NAME ") + c.keyword + points);
        ASSERT_NE(camera, nullptr);
        camera->OnActivate(1.0f);
        camera->BlendIn();
        EXPECT_EQ(camera->blend_frames, c.blends ? 30 : 0)
            << c.keyword << (c.changing ? " changing" : " steady");
    }
}

TEST_F(StageCamera, PathFollowsItsBezierCurves) {
    // Three control points: at t = 0.25 the weights are 9/16, 6/16, 1/16.
    auto* camera = dynamic_cast<CCameraPath*>(
        build("NAME PATH CAM 0 PERS 40 PX 0 PY 2 PZ 0 IX -100 IY -100 IZ -100 "
              "CAM 1 PERS 56 PX 8 PY 2 PZ 8 IX -100 IY -100 IZ -100 "
              "CAM 2 PERS 40 PX 16 PY 10 PZ 0 IX -100 IY -100 IZ -100"));
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->point_count, 3);
    camera->target_offset = {};
    place_player(7.5f);  // a quarter of the way from end a (z 10) to end b (z 0)
    camera->OnActivate(1.0f);
    expect_vec_near(
        camera->eye,
        {8.0f * 6.0f / 16.0f + 16.0f / 16.0f, 2.0f + 8.0f / 16.0f, 8.0f * 6.0f / 16.0f, 0.0f},
        1e-4f, "eye");
    EXPECT_NEAR(camera->GetFovDegrees(), 40.0f + 16.0f * 6.0f / 16.0f, 1e-3f);
}

TEST_F(StageCamera, ChaseKeepsItsDistanceAlongTheCurve) {
    // A straight eye curve along x; the target at the origin: the eye that
    // keeps 4 from the target lies at x = 4, a parameter of 0.4.
    auto* camera = dynamic_cast<CCameraChase*>(
        build("NAME CHASE INID 4 CAM 0 PERS 40 PX 0 PY 0 PZ 0 IX -100 IY -100 IZ -100 "
              "CAM 1 PERS 40 PX 10 PY 0 PZ 0 IX -100 IY -100 IZ -100"));
    ASSERT_NE(camera, nullptr);
    camera->target_offset = {};
    world.area.half = {};  // no axis
    place_player(0.0f);
    camera->OnActivate(1.0f);
    for (int i = 0; i < 5; ++i) {
        camera->Update();
    }
    EXPECT_NEAR(camera->curve_t, 0.4f, 0.01f);
    EXPECT_NEAR(camera->eye.x, 4.0f, 0.1f);
}

TEST_F(StageCamera, QuadBlendsItsFourCornersBilinearly) {
    world.area.half = {2.0f, 0.0f, 5.0f, 0.0f};  // x -2 ... 2, z 0 ... 10
    auto* camera =
        dynamic_cast<CCameraQuad*>(build("NAME QUAD CAM 0 PERS 40 PX 0 PY 0 PZ 0 IX 0 IY 1 IZ 0 "
                                         "CAM 1 PERS 40 PX 8 PY 0 PZ 0 IX 0 IY 1 IZ 0 "
                                         "CAM 2 PERS 80 PX 0 PY 0 PZ 0 IX 0 IY 3 IZ 0 "
                                         "CAM 3 PERS 80 PX 8 PY 0 PZ 0 IX 0 IY 3 IZ 0"));
    ASSERT_NE(camera, nullptr);
    camera->target_offset = {};
    place_player(5.0f, -1.0f);  // u 0.25, v 0.5
    camera->OnActivate(1.0f);
    EXPECT_NEAR(camera->eye.x, 2.0f, 1e-4f);
    EXPECT_NEAR(camera->GetFovDegrees(), 60.0f, 1e-3f);
    EXPECT_NEAR(camera->target.y, 2.0f, 1e-4f);
    EXPECT_NEAR(camera->target_offset.y, 2.0f, 1e-4f);
}

// A two-sided camera picks its side by the player's place along the area, or
// (RANGEIN 1) by the side whose eye looks most like the previous camera's;
// side 0 weighs its two eyes (t, 1 - t), side 1 the reverse.
TEST_F(StageCamera, BothPicksItsSideByPlaceOrByThePreviousEye) {
    camera_test::plain_camera previous;
    vec4 from_right{10.0f, 2.0f, 7.5f, 0.0f};
    previous.SetEye(from_right);
    manager.add(&previous, 1);
    manager.previous = 1;
    place_player(7.5f);  // t = 0.25
    const std::string points =
        " CAM 0 PERS 40 PX 5 PY 2 PZ 10 CAM 1 PERS 40 PX 5 PY 2 PZ 0 "
        "CAM 2 PERS 40 PX -5 PY 2 PZ 10 CAM 3 PERS 40 PX -5 PY 2 PZ 0";
    const struct {
        const char* range_in;
        s32 side;
        vec4 eye;
    } cases[] = {
        {"", 1, {-5.0f, 2.0f, 7.5f, 0.0f}},
        {" RANGEIN 1", 0, {5.0f, 2.0f, 2.5f, 0.0f}},
    };
    for (const auto& c : cases) {
        auto* camera =
            dynamic_cast<CCameraBoth*>(build(std::string("NAME BOTH") + c.range_in + points));
        ASSERT_NE(camera, nullptr);
        camera->OnActivate(1.0f);
        EXPECT_EQ(camera->side, c.side) << c.range_in;
        expect_vec_near(camera->eye, c.eye, 1e-5f, c.range_in);
    }
}

// Without a camera manager to own it, a stage camera the services built is
// refused and freed (the leak checker of the asan preset watches).
TEST_F(StageCamera, ARefusedRegistrationFreesTheCamera) {
    CCameraServices* kept = camera::install_stage_camera_services(true);
    CameraFileData file;
    const std::string text = "ID 3 NAME FIXED CAM 0 PERS 40";
    file.ReadText(text.data(), static_cast<u32>(text.size()));
    EXPECT_EQ(file.CreateCamera(), 0u);
    camera_set_services(kept);
}

}  // namespace
