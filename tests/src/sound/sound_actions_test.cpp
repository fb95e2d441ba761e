#include "src/sound/sound_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/sequence/sequence_service.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/sound_link.h"
#include "src/sound/sound_range.h"
#include "tests/src/action/manager_fixture.h"

namespace {

// Records what the sound actions ask of the scene and the game.
class recording_link final : public snd::sound_link {
public:
    void scene_update(int after_set) override {
        calls.push_back("scene" + std::to_string(after_set));
    }
    void set_layer(int layer, float value) override {
        layers[layer] = value;
        ramps[layer] = 0;
    }
    void ramp_layer(int layer, float target, int frames) override {
        layers[layer] = target;
        ramps[layer] = frames;
    }
    float scene_layer_value(int) override { return 0.5f; }
    bool camera_view(vmk::vec4* eye, vmk::vec4* target, vmk::vec4* up, float* distance) override {
        if (!has_camera) {
            return false;
        }
        *eye = camera_eye;
        *target = camera_target;
        *up = {0.0f, 0.0f, 1.0f, 0.0f};
        *distance = 2.0f;
        return true;
    }
    const char* finishing_move_name() override { return move_name.c_str(); }
    void se_pause_resume_all(int pause) override {
        calls.push_back("se_pause" + std::to_string(pause));
    }
    void pause_stream_object(int pause) override {
        calls.push_back("object" + std::to_string(pause));
    }
    bool pause_holds_streams() override { return holds; }
    void hold_all_streams(int hold) override { calls.push_back("hold" + std::to_string(hold)); }
    void se_stop(vmk::u32 handle) override { calls.push_back("se_stop" + std::to_string(handle)); }
    void cuesheet_unload_handle(vmk::s32 h) override {
        calls.push_back("unload" + std::to_string(h));
    }

    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    float layers[32] = {};
    int ramps[32] = {};
    bool has_camera = false;
    vmk::vec4 camera_eye{};
    vmk::vec4 camera_target{};
    std::string move_name;
    bool holds = false;
};

TEST(SoundActions, SituationLevelIsTheLowestRequest) {
    struct row {
        vmk::u32 bits;
        int level;
    };
    for (const row r : {row{0, 6}, row{1u << 6, 6}, row{0x14, 2}, row{0x10, 4}, row{0x3F, 0},
                        row{0x20 | 0x40, 5}, row{0x80, 6}}) {
        EXPECT_EQ(snd::situation_level(r.bits), r.level) << r.bits;
    }
}

TEST(SoundActions, SlowMotionFilterFollowsTheTimeScale) {
    recording_link l;
    snd::slow_motion_filter f;
    snd::slow_motion_inputs in;
    in.battle = true;
    in.target_request = true;
    in.time_scale = 0.5f;
    for (int i = 0; i < 40; ++i) {
        f.step(in, l);
    }
    EXPECT_EQ(f.state, 1);
    EXPECT_NEAR(f.level, 0.55f, 1e-5f);  // halves the distance to 0.4 + 0.6 s^2
    EXPECT_NEAR(l.layers[snd::k_layer_slow_motion], 0.55f, 1e-5f);

    // The float just under 1 is not slow: idle, 30 frames, then a 90-frame ramp.
    in.time_scale = 0.99999988f;
    f.step(in, l);
    EXPECT_EQ(f.state, 0);
    EXPECT_EQ(f.countdown, 30);
    for (int i = 0; i < 29; ++i) {
        f.step(in, l);
    }
    EXPECT_EQ(l.ramps[snd::k_layer_slow_motion], 0);
    f.step(in, l);
    EXPECT_EQ(f.countdown, 0);
    EXPECT_EQ(l.layers[snd::k_layer_slow_motion], 1.0f);
    EXPECT_EQ(l.ramps[snd::k_layer_slow_motion], 90);

    // Excluded finishing moves and calm sequences keep it idle; attribute 25
    // with a forcing mode turns it on at scale 0.2 and pulls layer 15 down.
    snd::slow_motion_filter g;
    in.time_scale = 0.5f;
    in.finishing_name = "H10320_special";
    g.step(in, l);
    EXPECT_EQ(g.state, 0);
    in.finishing_name = "";
    in.battle = false;
    g.step(in, l);
    EXPECT_EQ(g.state, 0);
    in.attr25 = true;
    in.force_effect = true;
    in.time_scale = 1.0f;
    g.step(in, l);
    EXPECT_EQ(g.state, 1);
    EXPECT_NEAR(g.level, (0.4f + 0.6f * 0.04f + 1.0f) * 0.5f, 1e-6f);
    EXPECT_EQ(l.layers[snd::k_layer_slow_extra], 0.2f);  // 0.4 x the scene's 0.5
    EXPECT_EQ(l.ramps[snd::k_layer_slow_extra], 60);
    in.force_effect = false;
    g.step(in, l);
    EXPECT_EQ(g.countdown, 1);
}

TEST(SoundActions, ListenerFollowsTheCameraWhileEnabled) {
    recording_link l;
    snd::listener li;
    l.has_camera = true;
    l.camera_eye = {1.0f, 2.0f, 3.0f, 1.0f};
    l.camera_target = {1.0f, 2.0f, 13.0f, 1.0f};
    li.update(l);
    EXPECT_EQ(li.position, vmk::vec4{});  // disabled: initial values stay
    EXPECT_EQ(li.direction, (vmk::vec4{0.0f, 0.0f, -1.0f, 0.0f}));
    li.enabled = 1;
    li.update(l);
    EXPECT_EQ(li.position, (vmk::vec4{1.0f, 2.0f, 5.0f, 1.0f}));
    EXPECT_EQ(li.direction, (vmk::vec4{0.0f, 0.0f, 10.0f, 0.0f}));
    EXPECT_EQ(li.up, (vmk::vec4{0.0f, 0.0f, 1.0f, 0.0f}));
    l.camera_eye = l.camera_target;  // eye on its target: no NaN
    li.update(l);
    EXPECT_EQ(li.previous, (vmk::vec4{1.0f, 2.0f, 5.0f, 1.0f}));
    EXPECT_EQ(li.position, l.camera_eye);
    l.has_camera = false;
    li.update(l);
    EXPECT_EQ(li.previous, (vmk::vec4{1.0f, 2.0f, 5.0f, 1.0f}));
}

class SoundActionsTest : public acttest::ActionTest {
protected:
    void SetUp() override {
        with_phases_ = true;
        ActionTest::SetUp();
        snd::install_sound_actions();
        previous_ = snd::install_sound_link(&link_);
        manager_->CreateActionById(snd::k_type_sound_manager, nullptr);
        sound = snd::sound_manager();
        ASSERT_NE(sound, nullptr);
    }
    void TearDown() override {
        snd::install_sound_link(previous_);
        ActionTest::TearDown();
    }

    recording_link link_;
    CActionSoundManager* sound = nullptr;

private:
    snd::sound_link* previous_ = nullptr;
};

TEST_F(SoundActionsTest, TheSoundManagerMakesItsChildren) {
    EXPECT_NE(snd::se_manager(), nullptr);
    EXPECT_NE(snd::speech_manager(), nullptr);
    EXPECT_NE(snd::sound_source_manager(), nullptr);
    EXPECT_NE(m().GetAction(snd::k_type_stream_manager), nullptr);
    EXPECT_EQ(snd::se_manager()->GetParent(), sound);
    EXPECT_EQ(sound->m_group_mask.load(), snd::k_sound_group_mask);
    EXPECT_EQ(m().GetAction(snd::k_type_sound_source_manager)->m_group_mask.load(),
              CActionBase::k_default_group_mask);
    EXPECT_EQ(snd::find_mount("se"), snd::se_manager()->mount());
    EXPECT_EQ(snd::find_mount("speech"), snd::speech_manager()->mount());
    EXPECT_EQ(sound->situation_level(), 7);
    // No sound system: no settings holder, and the services still run.
    EXPECT_EQ(snd::se_manager()->settings(), nullptr);
    snd::snd_services_update();
}

TEST_F(SoundActionsTest, SituationRequestsChooseTheScene) {
    sound->SetSituation2();
    sound->SetSituation4();
    EXPECT_EQ(sound->situation_level(), 2);
    sound->ClearSituation2();
    EXPECT_EQ(sound->situation_level(), 4);
    EXPECT_EQ(link_.take(), (std::vector<std::string>{"scene1", "se_pause1", "object1", "scene1",
                                                      "object0", "se_pause0", "scene0"}));
    // Repeats change nothing and choose nothing.
    sound->SetSituation4();
    sound->ClearSituation3();
    EXPECT_TRUE(link_.take().empty());
    sound->ClearSituation4();
    EXPECT_EQ(sound->situation_level(), 6);
    EXPECT_EQ(link_.take(), std::vector<std::string>{"scene0"});

    // The pause's effects count; the bit does not.
    link_.holds = true;
    sound->SetSituation2();
    sound->SetSituation2();
    sound->ClearSituation2();
    EXPECT_EQ(sound->situation_bits(), 0u);
    EXPECT_EQ(link_.take(), (std::vector<std::string>{"scene1", "se_pause1", "object1", "hold1",
                                                      "se_pause1", "object1", "hold1", "hold0",
                                                      "object0", "se_pause0", "scene0"}));

    // A reset keeps the requests and shows level 6 until the next change.
    sound->SetSituation1();
    sound->ResetSituationLevel();
    EXPECT_EQ(sound->situation_level(), 6);
    sound->SetSituation5();
    EXPECT_EQ(sound->situation_level(), 1);
}

TEST_F(SoundActionsTest, FinishingMoveRequests) {
    struct sequence final : seq::service {
        bool is_adventure() override { return adventure; }
        bool adventure = false;
    } story;
    seq::service* previous = seq::install_seam(&story);
    struct row {
        const char* name;
        bool adventure;
        bool sets;
    };
    for (const row r : {row{"", false, false}, row{"M21190_Dart_st", false, false},
                        row{"m21210_dart_st", false, false}, row{"H20000_kick", false, true},
                        row{"T10000_throw", true, true}, row{"H20000_kick", true, false}}) {
        link_.move_name = r.name;
        story.adventure = r.adventure;
        sound->SetSituation0();
        EXPECT_EQ((sound->situation_bits() & 1u) != 0, r.sets) << r.name << " " << r.adventure;
        sound->ClearSituation0();
    }
    seq::install_seam(previous);
}

TEST_F(SoundActionsTest, StageEndsStopTheRanges) {
    CActionSoundSourceManager* sources = snd::sound_source_manager();
    {
        SoundRange a(-1, 0);  // ranges register themselves
        EXPECT_EQ(a.enabled, 0);
        a.se_handle = 5;
        a.load_handle = 9;
        a.enabled = 1;
        sources->EnableAll();
        SoundRange b(-1, 0);
        EXPECT_EQ(b.enabled, 1);  // made while the second flag is set
        b.state = 3;
        EXPECT_EQ(sources->range_count(), 2u);
        sources->EndStage();
        EXPECT_EQ(link_.take(), (std::vector<std::string>{"se_stop5", "unload9"}));
        EXPECT_EQ(a.se_handle, 0u);
        EXPECT_EQ(a.load_handle, -1);
        EXPECT_EQ(b.enabled, 0);
        EXPECT_EQ(b.state, 0);
    }
    EXPECT_EQ(sources->range_count(), 0u);  // and leave when destroyed
}

TEST_F(SoundActionsTest, CueSubstitution) {
    CActionSeManager* se = snd::se_manager();
    EXPECT_EQ(se->SubstituteCue(0x10002), 0x10002);
    se->SetCueSubstitution(0x10002, 0x20005);
    EXPECT_EQ(se->SubstituteCue(0x10002), 0x20005);
    EXPECT_EQ(se->SubstituteCue(0x10003), 0x10003);
    se->ClearCueSubstitution();
    EXPECT_EQ(se->SubstituteCue(-1), -1);
}

}  // namespace
