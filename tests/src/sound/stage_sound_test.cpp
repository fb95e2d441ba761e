#include "src/sound/stage_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/sound/situation_tables.h"
#include "src/sound/sound_data.h"
#include "src/sound/stream_functions.h"
#include "src/sound/talk_speech.h"
#include "tests/src/sound/stream_test_support.h"

namespace {

namespace sd = fixtures::sound_def;
using vmk::s32;

constexpr s32 k_row = 2;  // fade-in 2, fade-out 4 in scene 0

sd::content stage_table() { return strmtest::scene_table(4, 1000, "s", k_row, 2, 4); }

std::string name_of(s32 entry) { return "s" + std::to_string(entry) + ".hca"; }

class StageSound : public strmtest::StreamManagerTest {
protected:
    StageSound() : StreamManagerTest(stage_table()) {}
    void SetUp() override {
        StreamManagerTest::SetUp();
        enter_scene0();
        source->free = {8, 8, 8};
        source->ready_at_once = true;
        fakes.story.attrs[{fakes.story.type, snd::k_attr_free_start}] = 1;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            frame();
        }
    }
    std::string stream_name(s32 h) { return port->get_name(h); }
    // An area controller with `layers`, prepared and installed.
    CBgmControllerArea* install_area(s32 l0, s32 l1, s32 l2) {
        auto a =
            std::make_unique<CBgmControllerArea>(snd::StageSoundRecord{}, 0, std::vector<s32>{});
        a->layers[0] = l0;
        a->layers[1] = l1;
        a->layers[2] = l2;
        a->Prepare();
        CBgmControllerArea* raw = a.get();
        streams->ReplaceController(std::move(a));
        return raw;
    }
};

TEST_F(StageSound, AProgrammePlaysTheEntriesOfItsPhase) {
    snd::StageSoundRecord r;
    r.place = 211;
    streams->SetupStageSound(r);
    auto* p = dynamic_cast<CBgmControllerProgram*>(streams->controller());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->current_phase, 4);
    frames(2);
    EXPECT_EQ(port->active_count(), 0);  // nothing before the start

    streams->StartStageSound();
    frames(2);
    const s32 first = p->entries[0].handle;
    EXPECT_EQ(stream_name(first), name_of(177));
    EXPECT_EQ(p->entries[1].handle, -1);

    bgm_set_phase(3);
    frames(1);
    EXPECT_TRUE(port->is_stopping(first));
    EXPECT_EQ(port->instance(first)->fader.remaining, 14.0f);  // its own fade-out of 15
    EXPECT_EQ(stream_name(p->entries[1].handle), name_of(863));
    frames(40);
    EXPECT_FALSE(port->is_valid(first));

    bgm_set_phase(5);  // no entries: silence
    frames(1);
    EXPECT_TRUE(port->is_stopping(p->entries[1].handle));

    // The stage ends: a new do-nothing controller, the old streams stopped.
    streams->ResetStageSound();
    EXPECT_NE(dynamic_cast<CBgmControllerNone*>(streams->controller()), nullptr);
    frames(1);
    EXPECT_EQ(port->active_count(), 0);
}

TEST_F(StageSound, ControllersAreReplacedNeverReset) {
    struct row {
        s32 place;
        s32 bgm;
        bool program;
        bool program_se;
    };
    CBgmController* previous = nullptr;
    for (const row& r :
         {row{211, -1, true, false}, row{215, -1, true, false}, row{405, -1, true, true},
          row{1, 721, true, false}, row{1, 50, false, false}, row{1, 50, false, false}}) {
        snd::StageSoundRecord rec;
        rec.place = r.place;
        rec.bgm_index = r.bgm;
        streams->SetupStageSound(rec);
        CBgmController* c = streams->controller();
        if (auto* p = dynamic_cast<CBgmControllerProgram*>(c); p != nullptr) {
            EXPECT_EQ(p->current_phase, 4) << r.place;  // a fresh controller
            EXPECT_EQ(p->active, 0);
        }
        if (auto* a = dynamic_cast<CBgmControllerArea*>(c); a != nullptr) {
            EXPECT_EQ(a->active, 0);
        }
        c->Start(1);
        c->SetPhase(7);
        EXPECT_EQ(dynamic_cast<CBgmControllerProgram*>(c) != nullptr, r.program) << r.place;
        EXPECT_EQ(dynamic_cast<CBgmControllerProgramSe*>(c) != nullptr, r.program_se) << r.place;
        EXPECT_EQ(dynamic_cast<CBgmControllerArea*>(c) != nullptr, !r.program) << r.place;
        previous = c;
    }
    // An area's BGM index above 2 takes layer 1.
    EXPECT_EQ(static_cast<CBgmControllerArea*>(previous)->layers[1], 50);
}

TEST_F(StageSound, AreaLayersTakeTheirStageVariants) {
    struct row {
        const char* area;
        s32 kind;
        s32 attr27;
        s32 layer;
        s32 plays;
        int waits;
    };
    for (const row& r : {row{"town", 2, 1, 971, 714, 0}, row{"town_s", 2, 1, 971, 971, 0},
                         row{"", 2, 1, 971, 971, 0}, row{"town", 1, 1, 995, 995, 0},
                         row{"town", 2, 1, 988, 713, 0}, row{"x", 2, 0, 716, 962, 1},
                         row{"x", 2, 1, 716, 716, 0}, row{"x", 1, 0, 740, 964, 1}}) {
        SCOPED_TRACE(std::string(r.area) + " " + std::to_string(r.layer));
        fakes.story.attrs[{fakes.story.type, snd::k_attr_free_start}] = r.attr27;
        snd::StageSoundRecord rec;
        rec.area_kind = r.kind;
        rec.area_name = vmk::HashedName(r.area);
        CBgmControllerArea a(rec, 0, {});
        a.layers[1] = r.layer;
        a.Prepare();
        EXPECT_EQ(a.layers[1], r.plays);
        EXPECT_EQ(stream_name(a.handles[1]), name_of(r.plays));
        EXPECT_EQ(a.wait_forced_start, r.waits);
        a.Start(0);
        EXPECT_EQ(a.active, 1 - r.waits);  // a waiting area needs a forced start
        a.Start(1);
        EXPECT_EQ(a.active, 1);
    }
}

TEST_F(StageSound, AnOverrideStartsAfterItsLayersFadedAndClearingRestoresThem) {
    CBgmControllerArea* a = install_area(10, 11, 12);
    streams->StartStageSound();
    frames(2);
    const s32 kept = a->handles[1];
    ASSERT_TRUE(port->is_playing(kept));

    a->SetOverride(134, 2);
    EXPECT_TRUE(bgm_is_overridden());
    frames(1);
    EXPECT_TRUE(port->is_stopping(a->handles[0]));
    EXPECT_TRUE(port->is_stopping(a->handles[2]));
    EXPECT_EQ(a->override_handle, -1);  // not before layers 0 and 2 are gone
    frames(12);
    EXPECT_EQ(a->handles[0], -1);
    EXPECT_EQ(a->handles[2], -1);
    EXPECT_EQ(stream_name(a->override_handle), name_of(134));
    EXPECT_EQ(a->handles[1], kept);
    EXPECT_TRUE(port->is_playing(kept));

    a->ClearOverride(3);
    const s32 over = a->override_handle;
    frames(1);
    EXPECT_TRUE(port->is_stopping(over));
    frames(12);
    EXPECT_FALSE(port->is_valid(over));
    EXPECT_EQ(stream_name(a->handles[0]), name_of(10));
    EXPECT_EQ(stream_name(a->handles[2]), name_of(12));
    EXPECT_EQ(a->handles[1], kept);

    // Any other override keeps layer 0 and silences layers 1 and 2.
    const s32 layer0 = a->handles[0];
    a->SetOverride(500, 0);
    frames(12);
    EXPECT_EQ(a->handles[0], layer0);
    EXPECT_EQ(a->handles[1], -1);
    EXPECT_EQ(a->handles[2], -1);
    EXPECT_EQ(stream_name(a->override_handle), name_of(500));
}

TEST_F(StageSound, HandedOverStreamsPlayOnOnlyUnderTheSameName) {
    install_area(20, 21, -1);
    streams->StartStageSound();
    frames(2);
    streams->StopStageSound(1);
    const s32 h20 = streams->handover[0];
    const s32 h21 = streams->handover[1];
    EXPECT_EQ(stream_name(h20), name_of(20));
    EXPECT_EQ(stream_name(h21), name_of(21));
    frames(2);
    EXPECT_TRUE(port->is_playing(h20));  // taken before the stop: still playing

    snd::StageSoundRecord rec;
    rec.bgm_index = 20;  // layer 1 plays the same name as the first kept stream
    streams->SetupStageSound(rec);
    EXPECT_EQ(streams->handover[0], -1);
    EXPECT_EQ(streams->handover[1], -1);
    auto* b = dynamic_cast<CBgmControllerArea*>(streams->controller());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->handles[1], h20);
    EXPECT_EQ(b->handover, std::vector<s32>{h21});
    streams->StartStageSound();
    EXPECT_TRUE(b->handover.empty());
    EXPECT_TRUE(port->is_playing(h20));
    EXPECT_TRUE(port->is_stopping(h21));
}

}  // namespace

namespace {

class recording_stage final : public snd::stage_sound_inputs {
public:
    void create_audience() override { ++created; }
    void load_drama_scanner() override { ++drama_loads; }
    void unload_drama_scanner() override { ++drama_unloads; }
    bool drama_scanner_loaded() override { return drama_loaded; }
    bool audience_live() override { return created > 0; }
    bool audience_ready() override { return ready; }
    int pedestrians_near_player(float) override { return pedestrians; }
    vmk::s32 battle_type() override { return type; }
    void ambient_prepared() override { calls.push_back("prepared"); }
    void ambient_start() override { calls.push_back("start"); }
    void ambient_stop(int keep) override { calls.push_back("stop" + std::to_string(keep)); }
    void ambient_released() override { calls.push_back("released"); }

    int created = 0;
    int drama_loads = 0;
    int drama_unloads = 0;
    bool drama_loaded = false;
    bool ready = true;
    int pedestrians = 0;
    vmk::s32 type = 0;
    std::vector<std::string> calls;
};

TEST_F(StageSound, BattlesMakeTheirAudienceAsTheSequenceAsks) {
    struct row {
        std::vector<s32> attrs;
        s32 no_crowd;
        int pedestrians;
        s32 type;
        int created;
    };
    fakes.story.category = 1;  // battle
    for (const row& r : {row{{snd::k_attr_arena}, 0, 0, 0, 1}, row{{snd::k_attr_arena}, 1, 0, 0, 0},
                         row{{snd::k_attr_arena, snd::k_attr_no_audience}, 0, 0, 0, 0},
                         row{{snd::k_attr_crowd}, 0, 0, 0, 1},
                         row{{snd::k_attr_crowd, snd::k_attr_quiet_a}, 0, 0, 0, 0},
                         row{{}, 0, 3, 0, 1}, row{{}, 0, 3, 1, 0}, row{{}, 0, 0, 0, 0}}) {
        recording_stage stage;
        snd::stage_sound_inputs* previous = snd::install_stage_sound_inputs(&stage);
        fakes.story.attrs.clear();
        for (s32 a : r.attrs) {
            fakes.story.attrs[{fakes.story.type, a}] = 1;
        }
        stage.pedestrians = r.pedestrians;
        stage.type = r.type;
        snd::StageSoundRecord rec;
        rec.no_crowd_noise = r.no_crowd;
        streams->SetupStageSound(rec);
        EXPECT_EQ(stage.created, r.created) << r.attrs.size() << " " << r.pedestrians;
        // The stage waits for a live audience to be ready.
        stage.ready = false;
        EXPECT_EQ(streams->IsStageSoundReady(), r.created == 0);
        EXPECT_EQ(stage.calls, std::vector<std::string>{"prepared"});
        snd::install_stage_sound_inputs(previous);
        streams->ResetStageSound();
    }
}

}  // namespace

namespace {

namespace ct = fixtures::column_table;

// A drama-scanner table of one row that matches every situation.
csvtest::block drama_table(const char* value) {
    std::vector<ct::column> columns;
    for (int c = 0; c < 13; ++c) {
        columns.push_back(c == 2   ? ct::condition_lists({{}})
                          : c == 5 ? ct::dense({""}, ct::stage)
                                   : ct::dense({""}, ct::dense_text));
    }
    columns.push_back(ct::dense({value}));
    return csvtest::block(ct::build(columns, 1, ct::options{}));
}

class speaker final : public snd::talk_face {
public:
    void set_facial_motion(s32 clip, float, float, s32, s32) override { resets += clip == 0; }
    float face_clip_time() override { return time; }
    void set_face_clip_time(float t) override { time = t; }
    int resets = 0;
    float time = 3.0f;
};

TEST_F(StageSound, TheDramaScannerFollowsTheSituation) {
    for (const char* value : {"1", "0"}) {
        SCOPED_TRACE(value);
        const bool on = value[0] == '1';
        CFileSoundDramaScanner table("data/boot/sound_drama_scanner.bin");
        csvtest::block b = drama_table(value);
        csvtest::feed(table, b);
        CFileSoundDramaScanner* previous = std::exchange(g_sound_drama_scanner, &table);
        recording_stage stage;
        snd::stage_sound_inputs* previous_stage = snd::install_stage_sound_inputs(&stage);

        streams->SetupStageSound(snd::StageSoundRecord{});
        EXPECT_EQ(stage.drama_loads, on ? 1 : 0);
        EXPECT_EQ(streams->IsStageSoundReady(), !on);  // waits for the archive
        stage.drama_loaded = true;
        EXPECT_TRUE(streams->IsStageSoundReady());

        // A line stopped while the scanner drives the face resets the face;
        // otherwise the face clip keeps its time.
        auto face = std::make_shared<speaker>();
        snd::CTalkSpeechPlayer talk("c");
        talk.Enqueue(vmk::HashedName("l1"), 1, 1);
        talk.StartLine(face, vmk::HashedName("l1"), 0.0f, 0.0f);
        talk.StopLine(0);
        EXPECT_EQ(face->resets, on ? 1 : 0);
        EXPECT_FLOAT_EQ(face->time, 3.0f);

        streams->ResetStageSound();
        EXPECT_EQ(stage.drama_unloads, on ? 1 : 0);
        EXPECT_EQ(streams->drama_mark, 0);
        snd::install_stage_sound_inputs(previous_stage);
        g_sound_drama_scanner = previous;
    }
}

}  // namespace
