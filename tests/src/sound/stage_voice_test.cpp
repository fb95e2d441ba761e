// Stage voices: the talk preloader's turn every 64 frames and the sheets it
// keeps, the positional voices of which the nearest eight are heard, and the
// stage's SE set and readiness.
#include "src/sound/stage_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "engine/core/rand15.h"
#include "src/action/action_manager.h"
#include "src/core/phase.h"
#include "src/sound/sound_actions.h"
#include "src/sound/voice_ids.h"
#include "tests/src/action/manager_fixture.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using namespace sndtest;
namespace sd = fixtures::sound_def;

constexpr int k_talk = 17;

// Row 2 is named "talk" and has four entries; kinds 10-14 speak from sheets
// 300-304, kind 15 from a list whose first cue is in sheet 305, kind 16 has
// nothing to say. Sheet 11363 (an SE set's) and 11374 sit in row 4.
sd::content stage_table() {
    sd::content c = voice_rows();
    c.rows[2].name = "talk";
    for (std::uint16_t s = 300; s <= 305; ++s) {
        c.sheets.push_back({s, 2, 0});
    }
    c.sheets.push_back({11363, 4, 0});
    c.sheets.push_back({11374, 4, 0});
    c.groups = {{{2, 4, -1, 0}, {4, 2, -1, 0}}};
    c.voice_kinds.resize(20);
    c.random_lists = {{cue_id(305, 1), cue_id(300, 0)}};
    c.cue_tables.resize(k_talk + 1, sd::cue_table{});  // an absent table would end the list
    sd::cue_table t;
    t.cues.resize(2);
    t.maps.resize(20);
    for (int k = 10; k <= 14; ++k) {
        t.maps[static_cast<std::size_t>(k)] =
            std::vector<std::uint32_t>{0xFFFF0000u, cue_id(290 + k, 0)};
    }
    t.maps[15] = std::vector<std::uint32_t>{0xFFFE0000u, 0xFFFE0000u};
    t.maps[16] = std::vector<std::uint32_t>{0xFFFF0000u, 0xFFFF0000u};
    c.cue_tables[k_talk] = t;
    return c;
}

class fake_inputs final : public snd::stage_voice_inputs {
public:
    bool player_position(vmk::vec4* out) override {
        *out = player;
        return true;
    }
    int tracked_pedestrians(snd::pedestrian_voice* out, int capacity) override {
        int n = 0;
        for (const auto& p : pedestrians) {
            if (n < capacity) {
                out[n++] = p;
            }
        }
        return n;
    }
    bool fighter_voices_ready() override { return fighters_ready; }
    vmk::vec4 player{};
    std::vector<snd::pedestrian_voice> pedestrians;
    bool fighters_ready = true;
};

struct registered_job {
    vmk::u32 phase;
    std::string name, owner;
};
std::vector<registered_job> g_jobs;

vmk::u32 record_job(vmk::u32 phase, snd::CTalkCuesheetPreloaderMain::job_fn, void*, vmk::u64,
                    const char* name, const char* owner) {
    g_jobs.push_back({phase, name, owner});
    return 0;
}

class StageVoices : public acttest::ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        ASSERT_TRUE(table.parsed());
        g_world = &world;
        previous_ = snd::install_stage_voice_inputs(&inputs);
        ports =
            std::make_unique<snd::audio_port_manager>(std::make_unique<fake_impl>(), &open_fake);
        ASSERT_TRUE(ports->load_cue_sheet_group(0));
        g_jobs.clear();
    }
    void TearDown() override {
        ports.reset();
        snd::sheet_files_shutdown();
        snd::install_stage_voice_inputs(previous_);
        g_world = nullptr;
        ActionTest::TearDown();
    }
    int held_sheet(const snd::CTalkCuesheetPreloaderMain& p, int n) {
        const snd::cue_sheet* e = ports->entry_of(p.held(n));
        return e != nullptr ? e->sheet : -1;
    }
    // The pedestrians at these (kind, distance along x) pairs.
    void place(std::initializer_list<std::pair<vmk::s32, float>> near) {
        inputs.pedestrians.clear();
        for (const auto& [kind, x] : near) {
            inputs.pedestrians.push_back({kind, {x, 5.0f, 0.0f, 1.0f}});
        }
    }

    run_table table{stage_table()};
    fake_world world;
    fake_inputs inputs;
    std::unique_ptr<snd::audio_port_manager> ports;

private:
    snd::stage_voice_inputs* previous_ = nullptr;
};

TEST_F(StageVoices, PreloaderWorksEvery64FramesThroughItsPhaseJob) {
    snd::CTalkCuesheetPreloaderMain p(&record_job);
    place({{10, 1.0f}});
    for (const vmk::u32 frame : {1u, 63u, 65u, 100u}) {
        m().m_game_frames = frame;
        p.Exec();
        p.Collect();  // a job left over from an earlier frame does nothing either
        EXPECT_EQ(p.collected_count(), 0) << frame;
    }
    EXPECT_TRUE(g_jobs.empty());
    m().m_game_frames = 128;
    p.Exec();
    ASSERT_EQ(g_jobs.size(), 1u);
    EXPECT_EQ(g_jobs[0].phase, core::k_phase_render);
    EXPECT_EQ(g_jobs[0].name, "update_near_wanderer_collection");
    EXPECT_EQ(g_jobs[0].owner, "CTalkCuesheetPreloaderMain::Exec");
    p.Suspend();
    p.Exec();
    EXPECT_EQ(g_jobs.size(), 1u);
}

TEST_F(StageVoices, PreloaderKeepsTheTalkSheetsOfTheNearestFour) {
    snd::CTalkCuesheetPreloaderMain p(&record_job);
    // Five within 20 units (kind 12 exactly at 20), one beyond.
    place({{10, 3.0f}, {11, 1.0f}, {13, 25.0f}, {12, 20.0f}, {16, 2.0f}, {14, 5.0f}});
    m().m_game_frames = 64;
    p.Exec();  // nothing collected yet: only the job
    EXPECT_EQ(p.held(0), -1);
    p.Collect();
    ASSERT_EQ(p.collected_count(), 5);
    const vmk::s32 order[] = {11, 16, 10, 14, 12};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.collected_at(i).kind, order[i]);
    }
    EXPECT_FLOAT_EQ(p.collected_at(4).distance_sq, 400.0f);
    m().m_game_frames = 128;
    p.Exec();
    // The nearest four are 11, 16 (no talk voice), 10 and 14.
    EXPECT_EQ(held_sheet(p, 0), 301);
    EXPECT_EQ(held_sheet(p, 1), 300);
    EXPECT_EQ(held_sheet(p, 2), 304);
    EXPECT_EQ(p.held(3), -1);
    const vmk::s32 kept = p.held(2);

    // Now three are near: 15 (its list's first cue is in 305), 14 and 12.
    place({{15, 1.0f}, {14, 2.0f}, {12, 3.0f}});
    p.Collect();
    m().m_game_frames = 192;
    p.Exec();
    EXPECT_EQ(p.held(2), kept);  // still wanted: not loaded again
    EXPECT_EQ(held_sheet(p, 2), 304);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(held_sheet(p, i));
    }
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<int>{-1, 302, 304, 305}));

    p.Suspend();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.held(i), -1);
    }
}

// An SE port that only keeps handles.
class fake_port final : public snd::emitter_port {
public:
    bool valid(vmk::u32 se) override { return se != 0 && ses.count(se) != 0; }
    bool playing(vmk::u32 se) override { return valid(se) && ses[se]; }
    vmk::u32 prepare(vmk::s32, vmk::s32) override {
        ses[++next] = false;
        return next;
    }
    void start(vmk::u32 se) override { ses[se] = true; }
    void stop(vmk::u32 se) override { ses.erase(se); }
    void set_position(vmk::u32, const vmk::vec4&) override {}
    bool voice_bank_loaded() override { return bank; }
    std::map<vmk::u32, bool> ses;
    vmk::u32 next = 0;
    bool bank = true;
};

TEST_F(StageVoices, TheNearestEightEmittersAreHeard) {
    fake_port port;
    snd::CSeVoiceEmitterList list(&port);
    EXPECT_TRUE(list.CanStart());
    int far_id = 0;
    for (int d = 9; d >= 1; --d) {
        const int id = list.Add(static_cast<vmk::s32>(cue_id(k_talk, 0)),
                                {static_cast<float>(d), 0.0f, 0.0f, 1.0f});
        far_id = d == 9 ? id : far_id;
    }
    auto settle = [&] {
        for (int i = 0; i < 24; ++i) {
            list.Update();
        }
    };
    settle();
    auto heard = [&](int n) {
        const snd::SeVoiceEmitter& e = list.at(n);
        return port.playing(e.se);
    };
    for (int n = 0; n < 8; ++n) {
        EXPECT_TRUE(heard(n)) << n;
        EXPECT_FLOAT_EQ(list.at(n).distance, static_cast<float>(n + 1));
    }
    EXPECT_EQ(list.at(8).id, far_id);
    EXPECT_FALSE(heard(8));
    EXPECT_NE(list.at(8).flags & snd::SeVoiceEmitter::k_silenced, 0u);
    EXPECT_FALSE(list.CanStart());

    // The player walks over to the far one: it is heard, the one now ninth is not.
    inputs.player = {10.0f, 0.0f, 0.0f, 1.0f};
    settle();
    EXPECT_EQ(list.at(0).id, far_id);
    for (int n = 0; n < 8; ++n) {
        EXPECT_TRUE(heard(n)) << n;
    }
    EXPECT_FALSE(heard(8));
    EXPECT_FLOAT_EQ(list.at(8).distance, 9.0f);

    list.Remove(far_id);
    list.Remove(12345);  // unknown: nothing
    settle();
    EXPECT_EQ(list.count(), 8);
    for (int n = 0; n < 8; ++n) {
        EXPECT_TRUE(heard(n)) << n;
    }
    EXPECT_EQ(port.ses.size(), 8u);
}

TEST_F(StageVoices, EmittersSpendABudgetOfDistanceUpdates) {
    fake_port port;
    port.bank = false;  // nothing starts
    snd::CSeVoiceEmitterList list(&port);
    for (int i = 0; i < 40; ++i) {
        list.Add(0, {static_cast<float>(i), 0.0f, 0.0f, 1.0f});
    }
    list.Update();
    EXPECT_EQ(list.last_updates(), 40);  // forced after an add
    // Ten a frame, going round the list.
    for (int frame = 0; frame < 4; ++frame) {
        list.Update();
        EXPECT_EQ(list.last_updates(), 10) << frame;
    }
    // Paused: nothing at all.
    const vmk::u32 mask = m().m_state_mask.load();
    m().m_state_mask.store(0x100);
    list.Update();
    EXPECT_EQ(list.last_updates(), 0);
    m().m_state_mask.store(mask);
}

TEST_F(StageVoices, SetupBuildsTheSetAndTheStageWaitsForItsSheets) {
    snd::stage_voices v;
    v.set_job_register(&record_job);
    v.Setup({0, 5});
    ASSERT_NE(v.se_set(), nullptr);
    EXPECT_EQ(v.se_set()->kind(), 5);
    ASSERT_EQ(v.se_set()->handles().size(), 1u);
    EXPECT_EQ(ports->entry_of(v.se_set()->handles()[0])->sheet, 11363);
    EXPECT_NE(dynamic_cast<snd::CTalkCuesheetPreloaderMain*>(v.preloader()), nullptr);
    EXPECT_FALSE(v.IsStageSoundReady());
    ports->update();
    world.file("data/sound/2c63.acb", 16, true);
    ports->update();
    EXPECT_TRUE(v.IsStageSoundReady());
    inputs.fighters_ready = false;
    EXPECT_FALSE(v.IsStageSoundReady());
    inputs.fighters_ready = true;

    // A kind with the shared sheet puts it into the stage load set.
    v.Setup({1, 15});
    EXPECT_EQ(v.se_set(), nullptr);
    ASSERT_EQ(ports->load_set().handles().size(), 1u);
    EXPECT_EQ(ports->entry_of(ports->load_set().handles()[0])->sheet, 11374);
    EXPECT_EQ(ports->find_sheet(11363)->state, snd::k_sheet_state_released);
    EXPECT_FALSE(v.IsStageSoundReady());

    v.Setup({0, 0});
    EXPECT_NE(dynamic_cast<snd::CStageSeSetFlyby*>(v.se_set()), nullptr);
    v.Reset();
    EXPECT_NE(dynamic_cast<snd::CTalkCuesheetPreloaderNone*>(v.preloader()), nullptr);
}

}  // namespace

namespace {

class FlybyTest : public acttest::ActionTest {
protected:
    void SetUp() override {
        with_phases_ = true;
        ActionTest::SetUp();
        snd::install_sound_actions();
        m().CreateActionById(snd::k_type_sound_manager, nullptr);
        stream = static_cast<CActionStreamManager*>(m().GetAction(snd::k_type_stream_manager));
        ASSERT_NE(stream, nullptr);
        previous_ = snd::install_stage_voice_inputs(&inputs);
        saved_ = vmk::rand15_state();
    }
    void TearDown() override {
        vmk::rand15_set_state(saved_);
        snd::install_stage_voice_inputs(previous_);
        ActionTest::TearDown();
    }
    CActionStreamManager* stream = nullptr;
    fake_inputs inputs;

private:
    snd::stage_voice_inputs* previous_ = nullptr;
    vmk::u32 saved_ = 0;
};

TEST_F(FlybyTest, WaitsUntilTheWindowThenFliesFor481Updates) {
    for (const vmk::u32 seed : {1u, 777u, 31000u}) {
        vmk::rand15_set_state(seed);
        snd::CStageSeSetFlyby f;
        stream->flags = 0;  // stage sound not started: no counting
        f.Update();
        EXPECT_EQ(f.frames, 0);
        stream->flags = 1;
        int updates = 0;
        while (f.state == 0 && updates < 20000) {
            f.Update();
            ++updates;
        }
        EXPECT_GE(updates, 7202) << seed;
        EXPECT_LE(updates, 9001) << seed;
        inputs.player = {100.0f, 3.0f, -50.0f, 1.0f};
        f.Update();  // the start
        ASSERT_EQ(f.state, 2);
        // 400-420 units out, level with the player, and the same distance
        // again after its 480 steps of 30 degrees.
        const vmk::vec4 from = f.position - inputs.player;
        const float d = std::sqrt(from.x * from.x + from.z * from.z);
        EXPECT_GE(d, 400.0f);
        EXPECT_LE(d, 420.01f);
        EXPECT_FLOAT_EQ(from.y, 0.0f);
        const vmk::vec4 end = from + f.velocity * 480.0f;
        EXPECT_NEAR(std::sqrt(end.x * end.x + end.z * end.z), d, 0.05f);
        int flight = 0;
        while (f.state == 2) {
            f.Update();
            ++flight;
        }
        EXPECT_EQ(flight, 482);  // 481 moves, then the stop
        EXPECT_EQ(f.frames, 0);
        EXPECT_EQ(f.se, 0u);
    }
}

}  // namespace
