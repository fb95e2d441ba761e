// The free camera and the free-camera action under the real camera manager
// and action factory, in a collision world of quads built in code: a floor,
// a corner of two walls, a corridor 4 units wide and a low ceiling. The
// player is a stand-in entity steered by a scripted pad (sensitivity 5).
#include "src/camera/camera_free.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/angle_table.h"
#include "engine/core/system.h"
#include "src/action/action_manager.h"
#include "src/action/action_type_table.h"
#include "src/camera/camera_first_person.h"
#include "src/camera/camera_free_action.h"
#include "src/camera/camera_manager.h"
#include "src/device/input_service.h"
#include "src/device/sixaxis_listener.h"
#include "src/device/sixaxis_slot.h"
#include "src/fighter/fighter_service.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "src/sequence/sequence_service.h"
#include "tests/src/util/collision_worlds.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

s32 wrap16(s32 a) { return static_cast<vmk::s16>(static_cast<vmk::u16>(a)); }

class body final : public CEntity {};

// The player fighter: control mode 2, the right stick scripted.
class fake_fighters final : public fighter::service {
public:
    CEntity* player() override { return present ? &player_body : nullptr; }
    s32 control_mode(CEntity*) override { return 2; }
    u32 right_stick(CEntity*, float* x, float* y) override {
        *x = stick_x;
        *y = stick_y;
        return fighter::k_right_stick_x | fighter::k_right_stick_y;
    }
    body player_body;
    bool present = true;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
};

// The pad drives the camera; the action's listener reads `pad`.
class fake_input final : public input::service {
public:
    s32 active_device() override { return 0; }
    SixaxisPadState* pad_state(CSixaxisListenerBase*) override { return &pad; }
    CSixaxisListenerBase* make_listener(s32, s32) override { return &listener; }
    SixaxisPadState pad;
    CSixaxisListener listener;
};

class fake_world final : public camera::free_world_link {
public:
    bool mode_query(CEntity*, s32 q) override { return modes.count(q) != 0; }
    bool reset_pressed(CEntity*) override { return reset; }
    s32 active_fighter_count() override { return active; }
    CEntity* opponent() override { return foe; }
    u32 crowd(CEntity** out, u32 capacity) override {
        u32 n = 0;
        for (CEntity* c : near) {
            if (n < capacity) {
                out[n++] = c;
            }
        }
        return n;
    }
    float framing_weight(CEntity*) override { return 1.0f; }
    void* icon_screen() override { return &icon; }
    bool icon_ready(void*) override { return true; }
    bool icon_showing(void*) override { return showing; }
    s32 icon_animation(void*) override { return animation; }
    void play_icon(void*, s32 a) override {
        played.push_back(a);
        animation = a;
        showing = a != camera::k_icon_hide;
    }
    bool messages_busy() override { return busy == "messages"; }
    bool talk_window_busy() override { return busy == "talk window"; }
    bool caption_showing() override { return busy == "caption"; }
    bool movie_screen() override { return busy == "movie"; }
    bool claw_crane_active() override { return busy == "crane"; }
    bool hunting_trap_busy() override { return busy == "hunting trap"; }
    CEntity* partner() override { return partner_fighter; }
    bool partner_posing(CEntity*) override { return posing; }
    bool bone_position(CEntity* f, s32 bone, vec4* at) override {
        vec4 p;
        f->GetPosition(&p);
        *at = p + vec4{0, bone == 14 ? 1.6f : (bone == 12 ? 1.0f : 0.9f), 0, 0};
        return true;
    }

    std::set<s32> modes;
    bool reset = false;
    s32 active = 0;
    CEntity* foe = nullptr;
    std::vector<CEntity*> near;
    int icon = 0;
    bool showing = false;
    s32 animation = -1;
    std::string busy;  // which source reports busy, empty for none
    std::vector<s32> played;
    CEntity* partner_fighter = nullptr;
    bool posing = false;
    void flag_props() override { ++props_flagged; }
    bool sequence_eye(vec4* e) override {
        *e = stored_eye;
        return stored_eye != vec4{};
    }
    void dispatch_stage_events() override { ++dispatched; }
    int props_flagged = 0;
    vec4 stored_eye{};
    int dispatched = 0;
};

// The running sequence knows the player's position.
class fake_sequence final : public seq::service {
public:
    bool player_position(float* xyz) override {
        xyz[0] = at.x;
        xyz[1] = at.y;
        xyz[2] = at.z;
        return true;
    }
    s32 sequence_type() override { return 1; }
    s32 sequence_type_attr(s32, s32 attr) override { return attrs.count(attr) != 0 ? 1 : 0; }
    bool is_minigame() override { return minigame; }
    vec4 at{5, 0, 5, 0};
    std::set<s32> attrs;
    bool minigame = false;
};

// A camera of any kind, as the previous camera of a blend-in.
struct kind_camera final : CCameraCharBase {
    explicit kind_camera(s32 k) { kind = k; }
};

class FreeCamera : public util_test::CollisionWorlds {
protected:
    void SetUp() override {
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        CollisionWorlds::SetUp();
        mem_push_heap(k_heap_instance, 0, 0);
        actions_ = new CActionManager();
        mem_pop_heap();
        camera::install_manager(&camera::manager_provider());
        fighter::install_seam(&fighters_);
        input::install_seam(&input_);
        camera::install_free_world(&world_);
        camera::install_camera_actions();
        camera::install_free_camera_action();
        cameras_ = static_cast<CActionCameraManager*>(actions_->CreateActionById(123, nullptr));
        ASSERT_NE(cameras_, nullptr);
        fighters_.player_body.SetPosition({0.0f, 0.0f, 0.0f, 0.0f});
    }
    void TearDown() override {
        actions_->DeleteAll();
        delete actions_;
        action::reset_type_builder(123);
        action::reset_type_builder(camera::k_free_action_type);
        camera::install_free_world(nullptr);
        input::install_seam(nullptr);
        fighter::install_seam(nullptr);
        camera::install_manager(nullptr);
        CollisionWorlds::TearDown();
        mem_teardown();
        vmk::system_shutdown();
    }

    // The floor, a corner of two walls (x = -25 and z = -20), a corridor 4
    // units wide along z (x from 10 to 14, z from 0 to 30) and a ceiling 2.0
    // high over it.
    void build_course() {
        quad(0, {-60, 0, -60, 0}, {-60, 0, 60, 0}, {60, 0, 60, 0}, {60, 0, -60, 0});
        wall(0, -25, -20, -10, -20, 0, 6);  // facing +z
        wall(0, -25, -5, -25, -20, 0, 6);   // facing +x
        wall(0, 10, 30, 10, 0, 0, 6);
        wall(0, 14, 0, 14, 30, 0, 6);
        quad(0, {10, 2.0f, 0, 0}, {14, 2.0f, 0, 0}, {14, 2.0f, 30, 0}, {10, 2.0f, 30, 0});
        build();
    }

    CActionFreeCamera* make_action() {
        auto* a = static_cast<CActionFreeCamera*>(
            actions_->CreateActionById(camera::k_free_action_type, nullptr));
        return a;
    }

    // One frame: deletions, the camera manager's step, the action passes.
    void frame() {
        actions_->RunDeletions();
        cameras_->JobExec();
        actions_->UpdateExecAfterCamera();
    }

    CActionManager* actions_ = nullptr;
    CActionCameraManager* cameras_ = nullptr;
    fake_fighters fighters_;
    fake_input input_;
    fake_world world_;
};

// One frame of the golden trajectory.
struct pose {
    vec4 eye;
    vec4 target;
    s32 yaw;
    float distance;
    float height;
};

// The golden trajectory: 300 frames of eye, target, yaw, distance and height
// as CSV. VORNAK5_WRITE_TRAJECTORY=1 rewrites it from this build.
std::string trajectory_path() {
    return std::string(VMK_CAMERA_TEST_DATA) + "/free_camera_trajectory.csv";
}

std::vector<pose> read_trajectory(const std::string& path) {
    std::vector<pose> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        pose p{};
        int frame = 0;
        if (std::sscanf(line.c_str(), "%d,%f,%f,%f,%f,%f,%f,%d,%f,%f", &frame, &p.eye.x, &p.eye.y,
                        &p.eye.z, &p.target.x, &p.target.y, &p.target.z, &p.yaw, &p.distance,
                        &p.height) == 10) {
            out.push_back(p);
        }
    }
    return out;
}

void write_trajectory(const std::string& path, const std::vector<pose>& rows) {
    std::ofstream out(path);
    out << "frame,eye_x,eye_y,eye_z,target_x,target_y,target_z,yaw,distance,height\n";
    char buffer[256];
    for (size_t i = 0; i < rows.size(); ++i) {
        const pose& p = rows[i];
        std::snprintf(buffer, sizeof buffer, "%zu,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%d,%.5f,%.5f\n", i,
                      p.eye.x, p.eye.y, p.eye.z, p.target.x, p.target.y, p.target.z, p.yaw,
                      p.distance, p.height);
        out << buffer;
    }
}

TEST_F(FreeCamera, GoldenTrajectoryThroughFloorCornerCorridorAndCeiling) {
    build_course();
    CActionFreeCamera* action = make_action();
    ASSERT_NE(action, nullptr);
    CCameraFree* cam = action->Camera();
    ASSERT_NE(cam, nullptr);
    body& player = fighters_.player_body;
    std::vector<pose> rows;
    s32 lens = cam->GetFovAngle16();
    float distance = cam->distance;
    for (int f = 0; f < 300; ++f) {
        // The script: rest, full stick one way, a swing behind, a walk into
        // the corridor under the ceiling with the stick the other way there,
        // back out and into the corner with the stick again, rest.
        fighters_.stick_x = (f >= 20 && f < 60) || (f >= 245 && f < 270) ? 1.0f
                            : (f >= 150 && f < 190)                      ? -1.0f
                                                                         : 0.0f;
        world_.reset = f == 70;
        vec4 at{};
        player.GetPosition(&at);
        const float k = static_cast<float>(f);
        if (f >= 90 && f < 120) {
            at = {12.0f * (k - 89.0f) / 30.0f, 0.0f, -6.0f * (k - 89.0f) / 30.0f, 0.0f};
            player.SetYaw(0);
        } else if (f >= 120 && f < 200) {
            at.z += 0.15f;
        } else if (f >= 200 && f < 230) {
            at.z -= 0.33f;
        } else if (f >= 230 && f < 270) {
            at = at + (vec4{-21.0f, 0.0f, -16.0f, 0.0f} - at) * 0.08f;
            player.SetYaw(0xA000);
        }
        player.SetPosition(at);
        frame();
        const float d = cam->distance;
        const s32 l = cam->GetFovAngle16();
        EXPECT_LE(std::fabs(d - distance), 0.5f + 1e-5f) << "frame " << f;
        EXPECT_GE(d, 0.01f - 1e-6f) << "frame " << f;
        EXPECT_LE(d, 6.0f + 1e-5f) << "frame " << f;
        EXPECT_LE(std::abs(l - lens), 64) << "frame " << f;
        distance = d;
        lens = l;
        rows.push_back({cam->eye, cam->target, cam->yaw, cam->distance, cam->height});
    }
    if (const char* out = std::getenv("VORNAK5_WRITE_TRAJECTORY"); out != nullptr && *out != 0) {
        write_trajectory(trajectory_path(), rows);
    }
    const std::vector<pose> golden = read_trajectory(trajectory_path());
    ASSERT_EQ(golden.size(), rows.size()) << trajectory_path();
    for (size_t i = 0; i < rows.size(); ++i) {
        const pose& a = rows[i];
        const pose& b = golden[i];
        for (u32 k = 0; k < 3; ++k) {
            ASSERT_NEAR(a.eye[k], b.eye[k], 2e-3f) << "eye, frame " << i;
            ASSERT_NEAR(a.target[k], b.target[k], 2e-3f) << "target, frame " << i;
        }
        ASSERT_LE(std::abs(wrap16(a.yaw - b.yaw)), 4) << "yaw, frame " << i;
        ASSERT_NEAR(a.distance, b.distance, 2e-3f) << "distance, frame " << i;
        ASSERT_NEAR(a.height, b.height, 2e-3f) << "height, frame " << i;
    }
}

TEST_F(FreeCamera, FrozenStateKeepsThePoseAndNoSubjectOnlySavesTheStart) {
    CActionFreeCamera* action = make_action();
    ASSERT_NE(action, nullptr);
    CCameraFree* cam = action->Camera();
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    // State 14: nothing moves, not even the saved start values.
    fighters_.stick_x = 1.0f;
    actions_->m_state = 14;
    const vec4 eye = cam->eye;
    const vec4 target = cam->target;
    const s32 yaw = cam->yaw;
    const vec4 saved = cam->previous_eye;
    frame();
    EXPECT_EQ(cam->eye, eye);
    EXPECT_EQ(cam->target, target);
    EXPECT_EQ(cam->yaw, yaw);
    EXPECT_EQ(cam->previous_eye, saved);
    // No subject: the start values are saved, the target is the look point.
    actions_->m_state = 0;
    fighters_.present = false;
    cam->yaw_speed = 99;
    cam->look_point = {1, 2, 3, 0};
    frame();
    EXPECT_EQ(cam->previous_eye, eye);
    EXPECT_EQ(cam->eye, eye);
    EXPECT_EQ(cam->target, (vec4{1, 2, 3, 0}));
    EXPECT_EQ(cam->yaw_speed, 0);
}

TEST_F(FreeCamera, FullStickTurns768AFrameAtSensitivity5) {
    CActionFreeCamera* action = make_action();
    CCameraFree* cam = action->Camera();
    for (int i = 0; i < 30; ++i) {
        frame();
    }
    fighters_.stick_x = 1.0f;
    std::vector<s32> speeds;
    for (int i = 0; i < 12; ++i) {
        const s32 before = cam->yaw;
        frame();
        speeds.push_back(cam->yaw_speed);
        EXPECT_LE(std::abs(wrap16(cam->yaw - before) - cam->yaw_speed), 1) << i;
    }
    // The pad eases in by 96 a frame, then holds the full rate.
    EXPECT_EQ(speeds.front(), -96);
    EXPECT_EQ(speeds.back(), -768);
    for (size_t i = 1; i < speeds.size(); ++i) {
        EXPECT_LE(std::abs(speeds[i] - speeds[i - 1]), 96);
    }
}

TEST_F(FreeCamera, SwingBehindFromHalfATurn) {
    CActionFreeCamera* action = make_action();
    CCameraFree* cam = action->Camera();
    for (int i = 0; i < 30; ++i) {
        frame();
    }
    // The camera looks at his face: behind him is half a turn away.
    fighters_.player_body.SetYaw(cam->yaw);
    const s32 goal = cam->yaw + 0x8000;
    world_.reset = true;
    frame();
    world_.reset = false;
    EXPECT_EQ(std::abs(cam->auto_turn_remaining), 0x8000 - 1792);
    EXPECT_EQ(std::abs(cam->yaw_speed), 3097);
    int frames = 1;
    s32 last_step = cam->yaw_speed;
    while (cam->auto_turn_on != 0 && frames < 200) {
        last_step = cam->yaw_speed;
        frame();
        ++frames;
    }
    EXPECT_EQ(cam->auto_turn_on, 0);
    EXPECT_LT(frames, 200);
    EXPECT_GE(std::abs(last_step), 32);
    EXPECT_LT(std::abs(cam->auto_turn_remaining / 10), 32);
    EXPECT_LT(std::abs(wrap16(cam->yaw - goal)), 0xC00);
}

TEST_F(FreeCamera, BlockedViewStopsTheStickAndTheSideTurnGrows) {
    // A wall between the eye (3.7 out along +z) and the player.
    wall(0, 5, 2, -5, 2, -10, 10);
    build();
    CActionFreeCamera* action = make_action();
    CCameraFree* cam = action->Camera();
    frame();
    fighters_.stick_x = 1.0f;
    s32 side = cam->side_turn_speed;
    // Five frames: after six blocked frames the shoulder check moves it.
    for (int i = 0; i < 5; ++i) {
        const s32 before = cam->yaw;
        frame();
        ASSERT_EQ(cam->view_blocked, 1) << i;
        EXPECT_LE(std::abs(cam->side_turn_speed - side), 384) << i;
        EXPECT_LE(std::abs(cam->side_turn_speed), 768) << i;
        EXPECT_NE(cam->side_turn_speed, 0) << i;
        EXPECT_LE(std::abs(wrap16(cam->yaw - before) - cam->side_turn_speed), 2) << i;
        side = cam->side_turn_speed;
    }
    // Still hidden: the side turn or the shoulder check (a cut) brings the
    // player back into view.
    int frames = 0;
    for (; frames < 90 && cam->view_blocked != 0; ++frames) {
        frame();
    }
    EXPECT_EQ(cam->view_blocked, 0);
    // Placing the current camera behind him is a cut.
    frame();
    EXPECT_FALSE(cameras_->CutThisFrame());
    cam->PlaceBehind(0, false);
    frame();
    EXPECT_TRUE(cameras_->CutThisFrame());
}

TEST_F(FreeCamera, CrossedSideProbesHoldTheTurnAndHalveTheSideTurn) {
    // A slot 0.4 wide around the line from the eye to the focus.
    wall(0, 0.2f, -5, 0.2f, 5, -10, 10);
    wall(0, -0.2f, 5, -0.2f, -5, -10, 10);
    build();
    CCameraFree cam;
    cam.eye = {0, 1, 3.7f, 0};
    cam.target = {0, 1, 0, 0};
    cam.safe_focus = cam.target;
    cam.distance = 3.7f;
    cam.yaw = 0;
    cam.yaw_speed = 300;
    cam.side_turn_speed = 1000;
    cam.ProbeSideWalls();
    const u32 crossed = CCameraFree::k_stopped_first | CCameraFree::k_stopped_second;
    EXPECT_EQ(cam.state_flags & crossed, crossed);
    // Halved to 500, then the usual decay of 256; the yaw speed is not applied.
    EXPECT_EQ(cam.side_turn_speed, 244);
    EXPECT_EQ(cam.yaw, 244);
}

TEST_F(FreeCamera, OpponentFramingRampsOneToEightAndRestartsOnASideChange) {
    body foe;
    foe.SetPosition({0, 0, 5, 0});
    world_.foe = &foe;
    world_.active = 1;
    CCameraFree cam;
    cam.aim_frames = 10;
    cam.saved_look_point = {0, 1, 0, 0};
    const auto look_from = [&](s32 view_yaw) {
        cam.previous_eye = cam.saved_look_point -
                           vec4{vmk::angle_sin(view_yaw), 0, vmk::angle_cos(view_yaw), 0} * 3.7f;
    };
    // The view 1000 units off the line to the opponent (distance 5: u = 2560).
    look_from(1000);
    const s32 q = (2560 - 1000) >> 4;
    for (int ramp = 1; ramp <= 10; ++ramp) {
        const s32 before = cam.yaw;
        cam.FrameOpponent();
        const int expected = ramp < 8 ? ramp : 8;
        EXPECT_EQ(cam.aim_ramp, expected);
        EXPECT_EQ(cam.aim_side, 0);
        EXPECT_EQ(wrap16(cam.yaw - before), static_cast<s32>(expected * 0.125f * q));
    }
    // The other side of the line: the ramp starts again.
    look_from(-1000);
    cam.FrameOpponent();
    EXPECT_EQ(cam.aim_side, 1);
    EXPECT_EQ(cam.aim_ramp, 1);
    // Without aim frames nothing turns.
    cam.aim_frames = 0;
    const s32 held = cam.yaw;
    cam.FrameOpponent();
    EXPECT_EQ(cam.yaw, held);
}

TEST_F(FreeCamera, CrowdWeightsOnlyCharactersWithinSixAcrossAndTwoUpOrDown) {
    struct row {
        const char* name;
        vec4 at;
        bool weighs;
    };
    const row rows[] = {
        {"one unit away", {1, 0, 0, 0}, true},  {"5.9 away", {5.9f, 0, 0, 0}, true},
        {"6.5 away", {6.5f, 0, 0, 0}, false},   {"2 above", {1, 2, 0, 0}, false},
        {"2.5 below", {1, -2.5f, 0, 0}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        body other;
        other.SetPosition(r.at);
        world_.near = {&other};
        CCameraFree cam;
        cam.eye = {0, 1, 3.7f, 0};
        cam.safe_focus = {0, 1, 0, 0};
        cam.FrameCrowd({0, 1, 0, 0}, cam.eye);
        EXPECT_EQ(cam.crowd_goal != vec4{}, r.weighs);
    }
}

TEST_F(FreeCamera, BlendInFromEachKindOfPreviousCamera) {
    build_course();
    body& player = fighters_.player_body;
    player.SetPosition({0, 0, 0, 0});
    player.SetYaw(0x2000);
    struct row {
        const char* name;
        s32 kind;
        float init_deg;
        bool wall_between;
        bool blends;
        s32 yaw_from_heading;  // checked on a cut
        s32 blend_frames;
    };
    const row rows[] = {
        {"first person: orbit blend over 0.3 s", 5, -1000.0f, false, true, 0, 18},
        {"clear line: blend over 1.2 s", 6, -1000.0f, false, true, 0, 72},
        {"blocked line: cut behind him", 6, -1000.0f, true, false, -0x8000, 0},
        {"init_deg 90: cut 90 degrees from his back", 6, 90.0f, false, false, 0x4000 - 0x8000, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.wall_between) {
            wall(0, -40, 30, 40, 30, -10, 10);
            build();
        }
        CActionFreeCamera* action = make_action();
        CCameraFree* cam = action->Camera();
        frame();
        mem_push_heap(k_heap_instance, 0, 0);
        auto* other = new kind_camera(r.kind);
        mem_pop_heap();
        other->init_deg = r.init_deg;
        const s32 other_id = cameras_->RegisterCamera(other);
        vec4 e{0, 2, r.wall_between ? 40.0f : 6.0f, 0};
        vec4 t{0, 1, r.wall_between ? 20.0f : 0.0f, 0};
        other->SetEye(e);
        other->SetTarget(t);
        cameras_->QueueActivate(other_id, 0, 0);
        frame();
        cameras_->Activate(action->free_camera_id, 1);
        EXPECT_EQ(cam->blend_frames != 0, r.blends);
        if (r.blends) {
            EXPECT_EQ(cam->blend_frames, r.blend_frames);
            EXPECT_EQ(cam->orbit_blend, r.kind == 5 ? 1 : 0);
        } else {
            EXPECT_EQ(cam->yaw, wrap16(0x2000 + r.yaw_from_heading));
        }
        frame();
        EXPECT_EQ(cameras_->CutThisFrame(), !r.blends);
        action->DeleteNow();
        cameras_->RequestDeleteCamera(other_id, 0, 0);
        frame();
    }
}

TEST_F(FreeCamera, ASecondFreeCameraActionAlsoTakesId3) {
    CActionFreeCamera* first = make_action();
    CActionFreeCamera* second = make_action();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->free_camera_id, camera::k_main_id);
    EXPECT_EQ(second->free_camera_id, camera::k_main_id);
    EXPECT_NE(first->Camera(), second->Camera());
    // The second one going leaves the first one's camera alone.
    second->DeleteNow();
    frame();
    EXPECT_NE(first->Camera(), nullptr);
    EXPECT_EQ(cameras_->FindCamera(camera::k_main_id), first->Camera());
}

TEST_F(FreeCamera, PartnerFramingMovesInWhilePosingAndLetsGoAfter120Frames) {
    body partner;
    partner.SetPosition({1, 0.5f, 1, 0});
    world_.partner_fighter = &partner;
    world_.posing = true;
    CCameraFree cam;
    const float own = cam.init_distance;
    cam.FramePartner();
    EXPECT_EQ(cam.height_add, -1.0f);
    EXPECT_EQ(cam.fov_add, 910);
    // Heads 0.5 apart (the partner stands higher), bones 0 and 12 0.1 apart.
    EXPECT_NEAR(cam.init_distance, 0.5f + own + 0.2f, 1e-5f);
    EXPECT_NEAR(cam.vertical_spring.goal, -0.1f, 1e-5f);
    world_.posing = false;
    for (int i = 0; i < 120; ++i) {
        cam.FramePartner();
        EXPECT_EQ(cam.height_add, -1.0f) << i;
    }
    cam.FramePartner();
    EXPECT_EQ(cam.height_add, 0.0f);
    EXPECT_NEAR(cam.init_distance, own + 0.2f, 1e-5f);
    EXPECT_EQ(cam.vertical_spring.goal, 0.0f);
}

TEST_F(FreeCamera, SequenceHooksPlaceTheCurrentCameraAndHoldTheIcon) {
    fake_sequence sequence;
    seq::install_seam(&sequence);
    CActionFreeCamera* action = make_action();
    ASSERT_NE(action, nullptr);
    frame();
    mem_push_heap(k_heap_instance, 0, 0);
    auto* other = new kind_camera(6);
    mem_pop_heap();
    const s32 id = cameras_->RegisterCamera(other);
    cameras_->QueueActivate(id, 0, 0);
    frame();
    ASSERT_EQ(cameras_->GetCurrentCamera(), other);
    vec4 point;
    other->GetTargetPoint(&point);

    world_.stored_eye = {1, 2, 3, 0};
    action->PlaceAtPlayer(false, true);  // skipped
    EXPECT_NE(other->eye, world_.stored_eye);
    action->PlaceAtPlayer(true, false);  // keeps the player's position as target
    EXPECT_EQ(other->eye, world_.stored_eye);
    EXPECT_EQ(other->target, sequence.at);
    action->PlaceAtPlayer(false, false);
    EXPECT_EQ(other->target, point);

    // Back to the free camera; without a stored eye the eye is 1.0 over him.
    world_.stored_eye = {};
    action->ReturnToFree(true);
    EXPECT_EQ(other->eye, (sequence.at + vec4{0, 1, 0, 0}));
    EXPECT_EQ(other->target, point);
    EXPECT_EQ(world_.dispatched, 1);
    frame();
    EXPECT_EQ(cameras_->GetCurrentCamera(), action->Camera());

    action->SetState(CActionFreeCamera::k_state_props);
    EXPECT_EQ(world_.props_flagged, 1);
    EXPECT_TRUE(action->IsIdle());
    EXPECT_EQ(action->GetViewOffset(), (vec4{}));
    seq::install_seam(nullptr);
}

// The first-person camera the free camera makes.
CCameraBase* build_first_person(s32* id) { return CCameraFirstPerson::Create(id); }

TEST_F(FreeCamera, TheFirstPersonCameraLivesAndGoesWithTheFreeCamera) {
    camera::set_first_person_builder(&build_first_person);
    CActionFreeCamera* action = make_action();
    camera::set_first_person_builder(nullptr);
    ASSERT_NE(action, nullptr);
    CCameraFree* cam = action->Camera();
    const s32 fp = cam->first_person_id;
    ASSERT_GE(fp, 0);
    ASSERT_NE(cameras_->FindCamera(fp), nullptr);
    frame();
    // Looking through his eyes, the free camera still follows him.
    cameras_->QueueActivate(fp, 0, 0);
    frame();
    fighters_.player_body.SetPosition({0, 0, 2, 0});
    const vec4 before = cam->target;
    frame();
    EXPECT_NE(cam->target, before);
    // Back from first person: an orbit blend over 0.3 s.
    cameras_->Activate(action->free_camera_id, 1);
    EXPECT_EQ(cam->orbit_blend, 1);
    EXPECT_EQ(cam->blend_frames, 18);
    for (int i = 0; i < 18; ++i) {
        frame();
    }
    EXPECT_EQ(cam->blend_frames, 0);
    EXPECT_EQ(cam->orbit_blend, 0);
    action->DeleteNow();
    frame();
    EXPECT_EQ(cameras_->FindCamera(fp), nullptr);
}

TEST(FreeCameraIcon, TruthTableOfTheHideConditions) {
    struct row {
        const char* name;
        camera::icon_inputs in;
        bool hidden;
    };
    const row rows[] = {
        {"nothing pressed", {}, true},
        {"busy even with the button", {true, true, false, 0x800, 0, 0}, true},
        {"free camera, button 0x800, not taken", {false, true, false, 0x800, 0, 0}, false},
        {"free camera, button 0x800, taken", {false, true, true, 0x800, 0, 0}, true},
        {"free camera ignores 0x10", {false, true, false, 0x10, 0, 0}, true},
        {"free camera ignores the stick", {false, true, false, 0, 0.9f, 0}, true},
        {"other camera, 0x10", {false, false, false, 0x10, 0, 0}, false},
        {"other camera, stick x beyond 0.3", {false, false, false, 0, -0.31f, 0}, false},
        {"other camera, stick y beyond 0.3", {false, false, false, 0, 0, 0.31f}, false},
        {"other camera, stick at 0.3", {false, false, false, 0, 0.3f, 0.3f}, true},
        {"other camera takes the input", {false, false, true, 0x800, 0.9f, 0}, true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(camera::icon_hidden(r.in), r.hidden) << r.name;
    }
}

TEST_F(FreeCamera, IconShowsWhileTheControlsAreWorkedAndHidesWhenBusy) {
    fake_sequence sequence;
    seq::install_seam(&sequence);
    CActionFreeCamera* action = make_action();
    ASSERT_NE(action, nullptr);
    // A camera that does not take the input is current.
    mem_push_heap(k_heap_instance, 0, 0);
    auto* other = new kind_camera(6);
    mem_pop_heap();
    const s32 id = cameras_->RegisterCamera(other);
    frame();
    cameras_->QueueActivate(id, 0, 0);
    frame();
    input_.pad.record.pressed = 0x10;
    const std::vector<s32> show{camera::k_icon_show, camera::k_icon_loop};
    const std::vector<s32> hide{camera::k_icon_hide};
    struct row {
        const char* busy;  // a busy source of the world
        s32 attr;          // a sequence attribute set (0: none)
        bool minigame;
        bool showing;  // the icon before the frame
        std::vector<s32> played;
    };
    const row rows[] = {
        {"messages", 0, false, true, hide},
        {"talk window", 0, false, true, hide},
        {"caption", 0, false, true, hide},
        {"movie", 0, false, true, hide},
        {"crane", 0, false, true, hide},
        {"", 18, false, true, hide},
        {"", 0, true, true, hide},
        {"", 0, false, false, show},
        {"", 0, false, true, {}},
        // Sequence attributes 21 and 22 and a busy hunting trap hold the icon
        // as it is, shown or hidden.
        {"", 21, false, false, {}},
        {"", 22, false, false, {}},
        {"hunting trap", 0, false, false, {}},
        {"messages", 21, false, true, {}},
        {"hunting trap", 18, false, true, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.busy) + " attr " + std::to_string(r.attr) +
                     (r.showing ? " shown" : " hidden"));
        world_.busy = r.busy;
        sequence.attrs.clear();
        if (r.attr != 0) {
            sequence.attrs.insert(r.attr);
        }
        sequence.minigame = r.minigame;
        world_.showing = r.showing;
        world_.animation = r.showing ? camera::k_icon_loop : camera::k_icon_hide;
        world_.played.clear();
        frame();
        EXPECT_EQ(world_.played, r.played);
    }
    // Held by a sequence: the icon logic rests; state 2 lasts one frame.
    world_.busy.clear();
    sequence.attrs.clear();
    sequence.minigame = false;
    world_.showing = false;
    world_.played.clear();
    action->SetState(CActionFreeCamera::k_state_held_one_frame);
    EXPECT_FALSE(action->IsIdle());
    frame();
    EXPECT_TRUE(world_.played.empty());
    EXPECT_TRUE(action->IsIdle());
    frame();
    EXPECT_EQ(world_.played, show);
    seq::install_seam(nullptr);
}

TEST_F(FreeCamera, ACameraHoldsAtMostOneCallbackNodeAndGivesItBack) {
    const u32 before = camera::free_callback_nodes();
    {
        CCameraFree cam;
        cam.AddCallback();
        cam.AddCallback();
        EXPECT_EQ(camera::free_callback_nodes(), before - 1);
        cam.ClearCallbacks();
        EXPECT_EQ(camera::free_callback_nodes(), before);
        cam.AddCallback();
    }
    EXPECT_EQ(camera::free_callback_nodes(), before);
}

}  // namespace
