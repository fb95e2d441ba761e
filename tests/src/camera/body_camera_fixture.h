// The cameras that look through or at a character's body, under the real
// camera manager: a player stand-in with position, heading and control mode
// 2, a scripted pad, a talk that can be switched on, bones by name, and a
// collision world of quads built in code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "src/action/action_type_table.h"
#include "src/camera/camera_body_world.h"
#include "src/camera/camera_manager.h"
#include "src/device/input_service.h"
#include "src/fighter/fighter_service.h"
#include "src/sequence/sequence_service.h"
#include "tests/src/action/manager_fixture.h"
#include "tests/src/util/collision_worlds.h"

namespace body_test {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

class body final : public CEntity {};

class fake_fighters final : public fighter::service {
public:
    CEntity* player() override { return has_player ? &hero : nullptr; }
    s32 control_mode(CEntity*) override { return control; }
    u32 right_stick(CEntity*, float* x, float* y) override {
        *x = stick_x;
        *y = stick_y;
        return fighter::k_right_stick_x | fighter::k_right_stick_y;
    }
    body hero;
    bool has_player = true;
    s32 control = 2;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
};

class fake_body_world final : public camera::body_world_link {
public:
    bool fighter_flag(CEntity*, u32 mask) override { return (flags & mask) != 0; }
    bool mode_query(CEntity*, s32 query) override { return query == query_on; }
    bool pad(CEntity*, camera::pad_view* out) override {
        *out = pad_state;
        return true;
    }
    u32 exit_button_mask() override { return exit_mask; }
    s32 bone_index(CEntity*, const char* name) override {
        const auto it = bones.find(name);
        return it != bones.end() ? it->second.index : -1;
    }
    bool bone_position(CEntity*, s32 index, vec4* out) override {
        for (const auto& [name, b] : bones) {
            if (b.index == index) {
                *out = b.at;
                return true;
            }
        }
        return false;
    }
    s32 camera_bone(CEntity*) override { return aim_bone; }
    s32 bone_count(CEntity*) override { return static_cast<s32>(bones.size()); }
    bool root_matrix(CEntity*, vmk::mat4* out) override {
        *out = root;
        return has_root;
    }
    bool talk_partner(u32* id) override {
        *id = partner;
        return talking;
    }
    void set_aim_settled(s32 v) override { settled = v; }

    struct bone {
        s32 index;
        vec4 at;
    };
    u32 flags = 0;
    s32 query_on = -1;
    camera::pad_view pad_state;
    u32 exit_mask = 0;
    std::map<std::string, bone> bones;
    s32 aim_bone = 0;
    vmk::mat4 root = vmk::mat4::identity();
    bool has_root = false;
    bool talking = false;
    u32 partner = 0;
    s32 settled = -1;
};

// A pad drives the cameras unless a test picks keyboard and mouse (1).
class pad_input final : public input::service {
public:
    s32 active_device() override { return device; }
    input::camera_mouse camera_mouse_input() override { return mouse; }
    s32 device = 0;
    input::camera_mouse mouse;
};

// System options 12 and 13 invert the first-person look.
class options final : public seq::service {
public:
    s32 system_option(s32 index) override {
        return index == 12 ? invert_y : (index == 13 ? invert_x : 0);
    }
    s32 invert_x = 0;
    s32 invert_y = 0;
};

// The environment of the action tests, run by the fixture below.
class action_env final : public acttest::ActionTest {
public:
    void TestBody() override {}
    void Up() { SetUp(); }
    void Down() { TearDown(); }
    CActionManager* manager() const { return manager_; }
};

class BodyCameras : public util_test::CollisionWorlds {
protected:
    void SetUp() override {
        env_.Up();
        CollisionWorlds::SetUp();
        camera::install_manager(&camera::manager_provider());
        fighter::install_seam(&fighters);
        camera::install_body_world(&world);
        input::install_seam(&pad);
        seq::install_seam(&system_options);
        camera::install_camera_actions();
        mgr = static_cast<CActionCameraManager*>(env_.manager()->CreateActionById(123, nullptr));
        ASSERT_NE(mgr, nullptr);
    }
    void TearDown() override {
        mgr->DeleteNow();
        action::reset_type_builder(123);
        seq::install_seam(nullptr);
        input::install_seam(nullptr);
        camera::install_body_world(nullptr);
        fighter::install_seam(nullptr);
        camera::install_manager(nullptr);
        CollisionWorlds::TearDown();
        world = fake_body_world{};
        env_.Down();
    }
    CActionManager* actions() const { return env_.manager(); }
    void step() { mgr->JobExec(); }

    CActionCameraManager* mgr = nullptr;
    fake_fighters fighters;
    fake_body_world world;
    pad_input pad;
    options system_options;

private:
    action_env env_;
};

}  // namespace body_test
