// Voice lip sync: vowels and their overshoot, mouth shapes against the vowel
// energy, the morph list's limits, decay without data, the twitches, the
// blend from base weights, and the reader's times over a curve set.
#include "src/sound/lip_sync.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/core/rand15.h"
#include "platform/debug_output/debug_output.h"
#include "src/sound/curve_set.h"
#include "tools/fixtures/curve_set_writer.h"

namespace {

// A reader that answers fixed channel values at every time.
class fixed_reader final : public snd::VoiceLipData {
public:
    fixed_reader() : VoiceLipData(nullptr) {}
    float StartTime() const override { return 0.0f; }
    float EndTime() const override { return 10.0f; }
    float Level(float) const override { return level; }
    float Value(vmk::u32 c, float) const override {
        const auto it = channels.find(c);
        return it == channels.end() ? 0.0f : it->second;
    }
    float level = 0.0f;
    std::map<vmk::u32, float> channels;
};

struct lip {
    explicit lip(const float* block = nullptr, int fade = 0) {
        auto r = std::make_unique<fixed_reader>();
        reader = r.get();
        sync = std::make_unique<snd::CVoiceLipSync>(std::move(r), block, fade);
    }
    fixed_reader* reader;
    std::unique_ptr<snd::CVoiceLipSync> sync;
};

class LipSync : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = vmk::rand15_state();
        vmk::rand15_set_state(1);
    }
    void TearDown() override { vmk::rand15_set_state(saved_); }

private:
    vmk::u32 saved_ = 0;
};

float morph(const snd::CVoiceLipSync& s, int index, bool second = false) {
    const snd::LipMorphList& m = s.morphs();
    for (int i = 0; i < m.count; ++i) {
        if (m.entries[i].index == index) {
            return second ? m.entries[i].second : m.entries[i].weight;
        }
    }
    return -99.0f;
}

TEST_F(LipSync, VowelsFillTheirPairAndOvershoot) {
    struct row {
        float x, level, emphasis, first, over;
    };
    const row rows[] = {
        {1.5f, 1.0f, 0.0f, 1.0f, 1.25f},    // f = 2.25
        {0.5f, 1.0f, 0.0f, 0.25f, -99.0f},  // no overshoot pair
        {0.5f, 1.0f, 1.0f, 1.0f, -99.0f},   // emphasis doubles x: f = 1
        {0.5f, 1.0f, 5.0f, 1.0f, -99.0f},   // and never more than doubles it
    };
    for (const row& r : rows) {
        for (int v = 1; v <= 5; ++v) {
            lip l;
            l.reader->level = r.level;
            l.reader->channels = {{static_cast<vmk::u32>(v), r.x}, {47, r.emphasis}};
            l.sync->Update();
            EXPECT_FLOAT_EQ(morph(*l.sync, 29 + 2 * v), r.first) << v;
            EXPECT_FLOAT_EQ(morph(*l.sync, 30 + 2 * v), r.first) << v;
            EXPECT_FLOAT_EQ(morph(*l.sync, 39 + 2 * v), r.over) << v;
            EXPECT_FLOAT_EQ(morph(*l.sync, 40 + 2 * v, true), r.over) << v;
            EXPECT_FLOAT_EQ(l.sync->weights()[29 + 2 * v], 0.85f * r.first);
        }
    }
}

TEST_F(LipSync, MouthShapesLoseTheirSecondWeightToVowelEnergy) {
    lip l;
    l.reader->level = 1.0f;
    l.reader->channels = {{1, 1.5f}, {17, 0.5f}, {19, 0.25f}, {16, 0.1f}, {32, 0.2f}, {46, 0.3f}};
    l.sync->Update();
    // Energy 2.25: second weights are 2h x (1 - 2.25).
    EXPECT_FLOAT_EQ(morph(*l.sync, 0), 1.0f);
    EXPECT_FLOAT_EQ(morph(*l.sync, 0, true), 1.0f * -1.25f);
    EXPECT_FLOAT_EQ(morph(*l.sync, 1), 0.5f);
    EXPECT_FLOAT_EQ(morph(*l.sync, 4), 0.2f);
    EXPECT_FLOAT_EQ(morph(*l.sync, 16), 0.4f);
    EXPECT_FLOAT_EQ(morph(*l.sync, 30), 0.6f);
    EXPECT_EQ(morph(*l.sync, 2), -99.0f);  // channel 18 silent: no entry
    EXPECT_FLOAT_EQ(l.sync->second_weights()[0], -1.25f);

    // Without vowels the second weight equals the first.
    lip quiet;
    quiet.reader->channels = {{20, 0.25f}};
    quiet.sync->Update();
    EXPECT_FLOAT_EQ(morph(*quiet.sync, 3), 0.5f);
    EXPECT_FLOAT_EQ(morph(*quiet.sync, 3, true), 0.5f);
}

TEST(LipMorphList, KeepsTheFirstWeightAndSixteenIndices) {
    snd::LipMorphList m;
    m.Add(3, 0.5f);
    m.Add(3, 0.9f, 0.1f);
    EXPECT_EQ(m.count, 1);
    EXPECT_FLOAT_EQ(m.entries[0].weight, 0.5f);
    EXPECT_FLOAT_EQ(m.entries[0].second, 0.5f);
    for (int i = 10; i < 40; ++i) {
        m.Add(i, 1.0f);
    }
    EXPECT_EQ(m.count, 16);
    EXPECT_EQ(m.entries[15].index, 24);
}

TEST_F(LipSync, WithoutDataWeightsFallByTheFactorWhileTwitchesMove) {
    lip l;
    l.reader->level = 1.0f;
    l.reader->channels = {{2, 1.0f}};
    l.sync->Update();
    float expected = 0.85f;
    EXPECT_FLOAT_EQ(l.sync->weights()[33], expected);
    l.reader->channels.clear();
    float twitch = l.sync->twitch(0).value;
    bool moved = false;
    for (int frame = 0; frame < 5; ++frame) {
        l.sync->Update();
        expected *= 0.15f;
        EXPECT_FLOAT_EQ(l.sync->weights()[33], expected) << frame;
        EXPECT_EQ(l.sync->morphs().count, 0);
        moved = moved || l.sync->twitch(0).value != twitch;
        twitch = l.sync->twitch(0).value;
        // Twitch-driven weights never fall below the twitch.
        EXPECT_GE(l.sync->weights()[51], l.sync->twitch(0).value);
        EXPECT_GE(l.sync->weights()[56], l.sync->twitch(1).value);
    }
    EXPECT_TRUE(moved);
}

TEST(LipTwitch, DrawsATargetAndSpringsTowardsIt) {
    const vmk::u32 saved = vmk::rand15_state();
    vmk::rand15_set_state(7);
    const vmk::u32 r1 = vmk::rand15_step(7);
    const vmk::u32 r2 = vmk::rand15_step(r1);
    snd::LipTwitch t;
    t.Step();
    EXPECT_EQ(t.frames_left, 60 + static_cast<int>(static_cast<float>(r1) / 32767.0f * 120.0f));
    EXPECT_FLOAT_EQ(t.target, static_cast<float>(r2) / 32767.0f * 0.35f);
    EXPECT_FLOAT_EQ(t.velocity, t.target * 0.03125f * 0.5f);
    const float target = t.target;
    for (int i = 0; i < 59; ++i) {
        t.Step();
    }
    EXPECT_EQ(t.target, target);        // kept while frames are left
    EXPECT_GT(t.value, 0.5f * target);  // well on its way, never past
    EXPECT_LE(t.value, target);
    vmk::rand15_set_state(saved);
}

TEST_F(LipSync, ApplyBlendsFromTheBaseWeights) {
    float block[snd::k_lip_block_floats] = {};
    for (int i = 0; i < snd::k_lip_weights; ++i) {
        block[i] = 1.0f;
        block[snd::k_lip_weights + i] = 0.5f;
    }
    lip l(block, 4);
    l.reader->level = 1.0f;
    l.reader->channels = {{1, 1.0f}};
    std::map<int, std::pair<float, float>> got;
    auto sink = [](void* user, int i, float v, float s) {
        (*static_cast<std::map<int, std::pair<float, float>>*>(user))[i] = {v, s};
    };
    l.sync->Apply(sink, &got);
    EXPECT_EQ(l.sync->fade_counter(), 1);
    EXPECT_EQ(got.size(), 71u - 11u);  // 0-70 without 5-15
    EXPECT_EQ(got.count(5), 0u);
    EXPECT_EQ(got.count(15), 0u);
    EXPECT_EQ(got.count(71), 0u);
    // Weight 0: current 0, blended a quarter of the way from base 1.
    EXPECT_FLOAT_EQ(got[0].first, 0.75f);
    EXPECT_FLOAT_EQ(got[0].second, 0.375f);
    // Vowel weights 31-50 apply as computed, without the blend.
    EXPECT_FLOAT_EQ(got[31].first, 0.85f);
    EXPECT_FLOAT_EQ(got[31].second, 1.0f);
    EXPECT_FLOAT_EQ(got[41].first, 0.0f);

    // A restart takes this frame's values as the new base.
    l.sync->RestartFade(2);
    EXPECT_EQ(l.sync->fade_counter(), 0);
    l.reader->channels.clear();
    got.clear();
    l.sync->Apply(sink, &got);
    // Half way from 0.75 to this frame's 0.
    EXPECT_FLOAT_EQ(got[0].first, 0.375f);

    // Base weights above 1 are clamped below weight 31 only.
    float high[snd::k_lip_block_floats] = {};
    high[0] = 3.0f;
    high[60] = 3.0f;
    lip h(high, 10);
    got.clear();
    h.sync->Apply(sink, &got);
    EXPECT_FLOAT_EQ(got[0].first, 1.0f);
    EXPECT_FLOAT_EQ(got[60].first, 3.0f * 0.9f + h.sync->weights()[60] * 0.1f);
}

TEST(VoiceLipData, TimesFollowTheCurveSet) {
    using fixtures::curve_plan;
    struct row {
        std::vector<curve_plan> curves;
        float lead, start, end;
    };
    const row rows[] = {
        {{{1, {{0.0f, 0.1f}, {3.0f, 0.2f}}}, {2, {{0.0f, 0.0f}, {5.0f, 0.0f}}}}, 0.5f, -0.5f, 5.0f},
        // The first key-0 curve answers at once.
        {{{1, {{0.0f, 0.1f}, {7.0f, 0.2f}}},
          {0, {{0.0f, 0.0f}, {2.0f, 0.0f}}},
          {0, {{9.0f, 0.0f}}}},
         -1.0f,
         -8.0f,
         2.0f},
        {{{0, {}}, {1, {{4.0f, 1.0f}}}}, 0.0f, 0.0f, 0.0f},
        {{}, 3.0f, -3.0f, 0.0f},
    };
    for (const row& r : rows) {
        const auto bytes = fixtures::curve_set_block(r.curves, r.lead, true);
        auto set = std::make_unique<snd::curve_set>(bytes.data(),
                                                    static_cast<vmk::u32>(bytes.size()), true);
        snd::CVoiceLipSync s(std::make_unique<snd::VoiceLipData>(std::move(set)), nullptr, 0);
        EXPECT_FLOAT_EQ(s.StartTime(), r.start);
        EXPECT_FLOAT_EQ(s.EndTime(), r.end);
    }
}

TEST(CVoiceLipSync, SetTimeSmoothsAndStopsAtTheEnd) {
    const auto bytes = fixtures::curve_set_block({{1, {{0.0f, 0.0f}, {4.0f, 1.0f}}}}, 0.0f, false);
    auto set =
        std::make_unique<snd::curve_set>(bytes.data(), static_cast<vmk::u32>(bytes.size()), true);
    snd::CVoiceLipSync s(std::make_unique<snd::VoiceLipData>(std::move(set)), nullptr, 0);
    s.SetTime(2.0f, true);
    EXPECT_FLOAT_EQ(s.Time(), 1.0f);
    s.SetTime(3.0f, true);
    EXPECT_FLOAT_EQ(s.Time(), 2.0f);
    s.SetTime(9.0f, false);
    EXPECT_FLOAT_EQ(s.Time(), 4.0f);
    // A lip sync over a refused block reads as silence.
    std::vector<vmk::u8> bad(8, 0xFF);
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    auto refused = std::make_unique<snd::curve_set>(bad.data(), 8u, true);
    platform::debug_output::set_sink(nullptr, nullptr);
    snd::CVoiceLipSync silent(std::make_unique<snd::VoiceLipData>(std::move(refused)), nullptr, 0);
    silent.SetTime(1.0f, false);
    silent.Update();
    EXPECT_EQ(silent.morphs().count, 0);
    EXPECT_FLOAT_EQ(silent.EndTime(), 0.0f);
}

}  // namespace
