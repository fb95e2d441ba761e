#include "src/sound/sound_scene.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/sound/scene_choice.h"
#include "src/sound/situation_tables.h"
#include "tests/src/sound/sound_test_support.h"

namespace {

namespace sd = fixtures::sound_def;
using vmk::s32;
using vmk::u32;

constexpr u32 k_rows = 3;
constexpr s32 k_fixed = 17;

// Cell (s, c): volume s + c / 100, fade-in 10 + s, fade-out 20 + s.
float volume_of(s32 s, s32 c) { return static_cast<float>(s) + static_cast<float>(c) / 100.0f; }

sd::content scenes_table() {
    sd::content c;
    for (u32 r = 0; r < k_rows; ++r) {
        c.rows.push_back({"row" + std::to_string(r)});
    }
    for (s32 s = 0; s < 10; ++s) {
        sd::scene x;
        x.name = "scene" + std::to_string(s);
        for (s32 col = 0; col < k_fixed + static_cast<s32>(k_rows); ++col) {
            x.cells.push_back({volume_of(s, col), 10 + s, 20 + s});
        }
        c.scenes.push_back(x);
    }
    return c;
}

struct applied {
    bool row;
    u32 index;
    float value;
};

class SoundScene : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(table.parsed());
        state = table.file().scene_state.get();
        ASSERT_NE(state, nullptr);
        state->SetApplyHook(
            [](void* user, bool row, u32 index, float value) {
                static_cast<std::vector<applied>*>(user)->push_back({row, index, value});
            },
            &calls);
    }

    sndtest::installed_fakes fakes;
    sndtest::run_table table{scenes_table()};
    CSoundSceneState* state = nullptr;
    std::vector<applied> calls;
};

TEST_F(SoundScene, SetSceneFadesLayersAndRowsTowardsTheirCells) {
    state->SetScene(2, true);
    EXPECT_EQ(state->Top(), 2);
    for (u32 c = 0; c < k_scene_layers; ++c) {
        const CSoundFader& f = *state->Layer(c);
        const bool kept = (c >= 4 && c <= 10) || c == 15;  // layer 15: attribute 25 clear
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(f.target, kept ? 0.0f : volume_of(2, static_cast<s32>(c)));
        EXPECT_FLOAT_EQ(f.remaining, kept ? 0.0f : 12.0f);  // scene 2's fade-in
    }
    for (u32 r = 0; r < k_rows; ++r) {
        EXPECT_FLOAT_EQ(state->Row(static_cast<s32>(r))->target,
                        volume_of(2, k_fixed + static_cast<s32>(r)));
    }
    EXPECT_EQ(calls.size(), k_scene_layers - 8 + k_rows);

    // The same scene again touches nothing.
    calls.clear();
    state->SetScene(2, false);
    EXPECT_TRUE(calls.empty());

    // In a sequence with attribute 25, layer 15 follows the scene too.
    fakes.story.attrs[{fakes.story.type, 25}] = 1;
    state->SetScene(3, false);
    EXPECT_FLOAT_EQ(state->Layer(15)->target, volume_of(3, 15));
    // Without fade-in, the time is the fade-out of the entry below the top
    // (here the scene itself, on a one-entry stack).
    EXPECT_FLOAT_EQ(state->Layer(15)->remaining, 23.0f);
}

TEST_F(SoundScene, FaderStepsLandOnTheTarget) {
    CSoundFader f;
    f.Set(1.0f, 4);
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (const float e : expected) {
        f.Step();
        EXPECT_FLOAT_EQ(f.current, e);
    }
    f.Set(0.3f, 0);
    EXPECT_FLOAT_EQ(f.current, 0.3f);
    f.Set(0.7f, -5);  // a time below 0 from the data also jumps
    EXPECT_FLOAT_EQ(f.current, 0.7f);
}

// Scene 8 replaces the top without moving a fader; going back fades from
// where the faders stood.
TEST_F(SoundScene, SceneEightMovesNoFader) {
    state->SetScene(1, true);
    for (int i = 0; i < 11; ++i) {
        state->StepAll();
    }
    const float before = state->Layer(1)->current;
    EXPECT_FLOAT_EQ(before, volume_of(1, 1));
    calls.clear();
    state->SetScene(k_scene_still, true);
    EXPECT_EQ(state->Top(), k_scene_still);
    EXPECT_TRUE(calls.empty());
    EXPECT_FLOAT_EQ(state->Layer(1)->current, before);

    state->SetScene(1, true);
    EXPECT_FALSE(calls.empty());
    EXPECT_FLOAT_EQ(state->Layer(1)->current, before);
    EXPECT_FLOAT_EQ(state->Layer(1)->step, 0.0f);
}

// Push, push, pop, pop returns to the first entry; each pop fades with the
// fade-out times of the scene being restored.
TEST_F(SoundScene, SceneStackRestoresWithFadeOutTimes) {
    state->PushScene(1);
    state->PushScene(2);
    EXPECT_EQ(state->Depth(), 3u);
    EXPECT_EQ(state->Top(), 2);
    EXPECT_FLOAT_EQ(state->Layer(0)->remaining, 12.0f);

    state->PopScene();
    EXPECT_EQ(state->Top(), 1);
    EXPECT_FLOAT_EQ(state->Layer(0)->target, volume_of(1, 0));
    EXPECT_FLOAT_EQ(state->Layer(0)->remaining, 21.0f);  // scene 1's fade-out
    EXPECT_FLOAT_EQ(state->Row(2)->remaining, 21.0f);

    state->PopScene();
    EXPECT_EQ(state->Depth(), 1u);
    EXPECT_EQ(state->Top(), k_scene_none);
    EXPECT_FLOAT_EQ(state->Layer(0)->current, 0.0f);  // no scene: zero cells, at once

    state->PopScene();  // a one-entry stack stays
    EXPECT_EQ(state->Depth(), 1u);

    // The stack grows past its first capacity.
    for (s32 i = 0; i < 40; ++i) {
        state->PushScene(i % 3);
    }
    EXPECT_EQ(state->Depth(), 41u);
}

TEST_F(SoundScene, MuteAndSoloDecideTheLevels) {
    state->SetScene(1, false);
    for (int i = 0; i < 21; ++i) {  // scene 1's fade-out time
        state->StepAll();
    }
    struct flags_case {
        const char* name;
        u32 layer;
        u32 flags;
        float expect_master, expect_1, expect_2, expect_3;
    };
    const float m = volume_of(1, 0), l1 = volume_of(1, 1), l2 = volume_of(1, 2),
                l3 = volume_of(1, 3);
    const flags_case cases[] = {
        {"none", 2, 0, m, l1, l2, l3},
        {"layer 2 solo", 2, k_scene_solo, m, 0.0f, l2, 0.0f},
        {"layer 3 solo", 3, k_scene_solo, m, 0.0f, 0.0f, l3},
        {"layer 1 mute", 1, k_scene_mute, m, 0.0f, l2, l3},
        {"master mute", 0, k_scene_mute, 0.0f, l1, l2, l3},
        {"master solo", 0, k_scene_solo, m, 0.0f, 0.0f, 0.0f},
    };
    for (const flags_case& c : cases) {
        SCOPED_TRACE(c.name);
        state->SetLayerFlags(c.layer, c.flags);
        EXPECT_FLOAT_EQ(snd::master_level(), c.expect_master);
        EXPECT_FLOAT_EQ(snd::layer_level(1), c.expect_1);
        EXPECT_FLOAT_EQ(snd::layer_level(2), c.expect_2);
        EXPECT_FLOAT_EQ(snd::layer_level(3), c.expect_3);
        state->SetLayerFlags(c.layer, 0);
    }

    state->SetRowFlags(1, k_scene_mute);
    EXPECT_FLOAT_EQ(snd::row_volume(0), volume_of(1, k_fixed));
    EXPECT_FLOAT_EQ(snd::row_volume(1), 0.0f);
    EXPECT_EQ(snd::row_flags(1), k_scene_mute);
    state->SetRowFlags(2, k_scene_solo);
    EXPECT_FLOAT_EQ(snd::row_volume(0), 0.0f);
    EXPECT_FLOAT_EQ(snd::row_volume(2), volume_of(1, k_fixed + 2));
    state->SetRowFlags(2, 0);
    EXPECT_FLOAT_EQ(snd::row_volume(0), volume_of(1, k_fixed));
    EXPECT_FLOAT_EQ(snd::row_volume(static_cast<s32>(k_rows)), 0.0f);
    EXPECT_EQ(snd::row_flags(-1), 0u);
}

TEST(SoundSceneAbsent, EverythingReadsZeroWithoutATable) {
    ASSERT_EQ(snd::g_sound_def, nullptr);
    snd_scene_set(1, true);
    snd_scene_push(1);
    snd_scene_pop();
    snd_scene_update(true);
    EXPECT_EQ(snd_scene_state(), nullptr);
    EXPECT_FLOAT_EQ(snd::layer_level(1), 0.0f);
    EXPECT_FLOAT_EQ(snd::master_level(), 0.0f);
    EXPECT_FLOAT_EQ(snd::row_volume(0), 0.0f);
}

}  // namespace
