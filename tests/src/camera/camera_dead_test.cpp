// The death camera and its action, and the stage cameras, under the real
// camera manager and action factory.
#include "src/camera/camera_dead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/action/action_type_table.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_stage.h"
#include "src/fighter/fighter_service.h"
#include "src/file/file_camera.h"
#include "src/sound/sound_service.h"
#include "src/ui/ui_service.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

class body final : public CEntity {};

class fake_fighters final : public fighter::service {
public:
    CEntity* player() override { return &player_body; }
    body player_body;
};

class fake_dead_world final : public camera::dead_world_link {
public:
    CEntity* targeted_fighter() override { return has_target ? &foe : nullptr; }
    u32 fighter_state(CEntity* f) override { return f == &foe ? foe_state : 0u; }
    s32 fighter_type(CEntity* f) override { return f == &foe ? foe_type : 0; }
    void start_fade() override { ++fades; }
    body foe;
    bool has_target = false;
    u32 foe_state = 0;
    s32 foe_type = 0;
    int fades = 0;
};

class sprite_log final : public ui::service {
public:
    void draw_sprite(const ui::sprite_2d& s) override { drawn.push_back(s); }
    std::vector<ui::sprite_2d> drawn;
};

class cue_log final : public snd::service {
public:
    void se_play(u32 cue) override { cues.push_back(cue); }
    std::vector<u32> cues;
};

class DeadCamera : public acttest::ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        camera::install_manager(&camera::manager_provider());
        previous_services_ = camera::install_stage_camera_services(true);
        fighter::install_seam(&fighters_);
        camera::install_dead_world(&world_);
        ui::install_seam(&sprites_);
        snd::install_seam(&cues_);
        camera::install_camera_actions();
        camera::install_dead_camera_action();
        mgr_ = static_cast<CActionCameraManager*>(manager_->CreateActionById(123, nullptr));
        ASSERT_NE(mgr_, nullptr);
    }
    void TearDown() override {
        if (CActionBase* a = manager_->GetAction(camera::k_dead_action_type)) {
            a->DeleteNow();
        }
        mgr_->DeleteNow();
        action::reset_type_builder(123);
        action::reset_type_builder(camera::k_dead_action_type);
        snd::install_seam(nullptr);
        ui::install_seam(nullptr);
        camera::install_dead_world(nullptr);
        fighter::install_seam(nullptr);
        camera_set_services(previous_services_);
        camera::install_manager(nullptr);
        ActionTest::TearDown();
    }

    CActionDeadCamera* make_action() {
        return static_cast<CActionDeadCamera*>(
            manager_->CreateActionById(camera::k_dead_action_type, nullptr));
    }

    CActionCameraManager* mgr_ = nullptr;
    fake_fighters fighters_;
    fake_dead_world world_;
    sprite_log sprites_;
    cue_log cues_;

private:
    CCameraServices* previous_services_ = nullptr;
};

TEST_F(DeadCamera, GameOverFadesToBlackAndEnds) {
    CActionDeadCamera* action = make_action();
    ASSERT_NE(action, nullptr);
    action->StartGameOver();
    EXPECT_EQ(cues_.cues, std::vector<u32>{camera::k_game_over_cue});
    const struct {
        s32 frames;
        u32 alpha;
    } steps[] = {{120, 80}, {240, 160}, {411, 255}, {419, 255}};
    s32 at = 0;
    for (const auto& s : steps) {
        for (; at < s.frames; ++at) {
            EXPECT_FALSE(action->IsFinished());
            action->ExecAfterCamera();
        }
        sprites_.drawn.clear();
        action->Draw(25, nullptr);
        ASSERT_EQ(sprites_.drawn.size(), 1u);
        EXPECT_EQ(sprites_.drawn[0].argb, s.alpha << 24) << s.frames;
        EXPECT_EQ(sprites_.drawn[0].width, 1280.0f);
        EXPECT_EQ(sprites_.drawn[0].priority, 0x3000u);
    }
    action->ExecAfterCamera();
    EXPECT_TRUE(action->IsFinished());
    EXPECT_EQ(world_.fades, 1);

    // Disabled, it draws nothing and is finished at once.
    action->SetEnabled(0, 0);
    sprites_.drawn.clear();
    action->Draw(25, nullptr);
    EXPECT_TRUE(sprites_.drawn.empty());
    EXPECT_TRUE(action->IsFinished());
}

// Going down makes a death camera, registers it and switches to it with a
// blend; without a fighter to frame it stays in orbit mode.
TEST_F(DeadCamera, DownMakesAnOrbitingCameraAndDeletingTheActionEndsIt) {
    CActionDeadCamera* action = make_action();
    ASSERT_NE(action, nullptr);
    action->StartDown();
    ASSERT_GE(action->camera_id, 0);
    mgr_->JobExec();
    auto* dead = dynamic_cast<CCameraDead*>(mgr_->GetCurrentCamera());
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(dead->kind, camera::k_dead_kind);
    EXPECT_EQ(dead->mode, 1);
    EXPECT_EQ(dead->fixed_view, 0);
    EXPECT_EQ(std::string(dead->name()), "ccameradead");  // names are kept lower-cased
    for (int i = 0; i < 180; ++i) {
        action->ExecAfterCamera();
        mgr_->JobExec();
    }
    EXPECT_EQ(dead->frames_left, 0);
    EXPECT_FALSE(action->IsFinished());
    action->ExecAfterCamera();
    EXPECT_TRUE(action->IsFinished());

    const s32 id = action->camera_id;
    action->DeleteNow();
    mgr_->JobExec();
    EXPECT_EQ(mgr_->FindCamera(id), nullptr);
    EXPECT_NE(mgr_->GetCurrentCameraId(), id);
}

// The fixed view frames the player and the fighter he faced only when that
// fighter is near and not watching the player.
TEST_F(DeadCamera, FixedViewOnlyForANearUnwatchedFoe) {
    const struct {
        float distance;
        s32 type;
        u32 state;
        vmk::u8 fixed;
    } cases[] = {
        {1.5f, 0, 0, 1},
        {3.0f, 0, 0, 0},
        {5.0f, 60, 0, 1},  // large fighters are framed from farther
        {1.5f, 0, camera::k_state_watched, 0},
    };
    for (const auto& c : cases) {
        world_.has_target = true;
        world_.foe.SetPosition({0.0f, 0.0f, c.distance, 0.0f});
        world_.foe_type = c.type;
        world_.foe_state = c.state;
        CActionDeadCamera* action = make_action();
        ASSERT_NE(action, nullptr);
        action->StartDown();
        mgr_->JobExec();
        auto* dead = dynamic_cast<CCameraDead*>(mgr_->GetCurrentCamera());
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->fixed_view, c.fixed) << c.distance << " type " << c.type;
        action->DeleteNow();
        mgr_->JobExec();
    }
}

// Camera data records become real stage cameras under the manager; a
// default camera becomes the stage's default, and a record whose every lens
// is -1000 lists no point.
TEST_F(DeadCamera, StageCameraRecordsBecomeRegisteredCameras) {
    const char* texts[] = {
        "ID 40 NAME FIXED CAM 0 PERS 40 PX 1 PY 2 PZ 3 IX 0 IY 1 IZ 0",
        "ID 41 NAME DEFAULT MAXH 2.5",
        "ID 42 NAME PATH CAM 0 PX 1",
    };
    CameraFileData files[3];
    CameraFileData* records[3];
    for (int i = 0; i < 3; ++i) {
        files[i].ReadText(texts[i], static_cast<u32>(std::string(texts[i]).size()));
        records[i] = &files[i];
    }
    EXPECT_EQ(mgr_->LoadStageCameras(records, 3), 1);
    ASSERT_EQ(mgr_->StageCameraCount(), 3u);
    auto* fixed = dynamic_cast<CCameraFixed*>(mgr_->FindStageCameraByGroup(40));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(std::string(fixed->name()), "ccamerafixed");
    EXPECT_EQ(mgr_->StageDefaultCamera(), mgr_->FindStageCameraByGroup(41));
    auto* path = dynamic_cast<CCameraPath*>(mgr_->FindStageCameraByGroup(42));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->point_count, 0);

    mgr_->OnStageCameraEvent({7, 0, 40}, 0);
    mgr_->JobExec();
    EXPECT_EQ(mgr_->GetCurrentCamera(), fixed);
    EXPECT_EQ(fixed->stage_event, 7);
    EXPECT_EQ(fixed->eye, (vec4{1.0f, 2.0f, 3.0f, 0.0f}));

    mgr_->UnloadStageCameras();
    EXPECT_EQ(mgr_->StageCameraCount(), 0u);
    EXPECT_EQ(mgr_->StageDefaultCamera(), nullptr);
}

}  // namespace
