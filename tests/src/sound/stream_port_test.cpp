#include "src/sound/stream_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file/fs_helpers.h"
#include "src/sound/stream_functions.h"
#include "tests/src/sound/sound_fixture.h"
#include "tests/src/sound/stream_test_support.h"

namespace {

namespace sd = fixtures::sound_def;
using strmtest::fake_state;
using vmk::s32;

constexpr s32 k_fade_row = 5;  // fade-in 6, fade-out 4 in scene 0

sd::content port_table() {
    sd::content c;
    for (int r = 0; r < 60; ++r) {
        sd::row row{"r" + std::to_string(r)};
        row.channels = r == 3 ? 6 : 2;
        c.rows.push_back(row);
    }
    c.streams = {{"bgm_a.adx", 51, 1}, {"amb_b.hca", 3, 1},  {"voice_c.hca", 4, 0},
                 {"ring.aix", -1, 1},  {"plain.wav", -1, 1}, {"fade_d.adx", k_fade_row, 1},
                 {"", -1, 1}};
    sd::scene s{"s0", {}};
    s.cells.resize(17 + 60);
    s.cells[17 + k_fade_row] = {1.0f, 6, 4};
    c.scenes.push_back(s);
    return c;
}

class StreamPort : public strmtest::StreamManagerTest {
protected:
    StreamPort() : StreamManagerTest(port_table()) {}
    void SetUp() override {
        StreamManagerTest::SetUp();
        enter_scene0();
    }
    // Plays `name` and makes its player ready; the handle.
    s32 started(const char* name, float volume = 1.0f, s32 time = 0) {
        const s32 h = port->play(name, 0, 0);
        source->find(name)->status = snd::k_stream_status_playing;
        port->fade_in(h, volume, time);
        return h;
    }
};

TEST_F(StreamPort, KindsAndRowsFollowTheName) {
    struct row {
        const char* name;
        bool literal;
        int kind;
        const char* resolved;
        s32 mix_row;
    };
    for (const row& r :
         {row{"bgm_a.adx", false, 0, "bgm_a.adx", 51}, row{"bgm_a", false, 0, "bgm_a.adx", 51},
          row{"bgm_a.hca", false, 0, "bgm_a.adx", 51}, row{"amb_b.hca", false, 1, "amb_b.hca", 3},
          row{"voice_c.hca", false, 2, "voice_c.hca", 4},
          row{"voice_c.hca", true, 1, "voice_c.hca", 4}, row{"ring", false, 3, "ring.aix", 48},
          row{"plain.wav", false, 5, "plain.wav", 48}, row{"dir/bgm_a", false, 5, "dir/bgm_a", 48},
          row{"Bgm_a.adx", false, 0, "Bgm_a.adx", 48},
          row{"speech:x.hca", false, 2, "speech:x.hca", 137}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(snd::stream_file_kind(r.name, r.literal), r.kind);
        EXPECT_EQ(snd::stream_resolve_name(r.name), r.resolved);
        EXPECT_EQ(snd::stream_row_of_name(r.resolved), r.mix_row);
    }
    snd::stream_set_speaker_prefixes({"kaz", "", "", "", ""});
    EXPECT_EQ(snd::stream_row_of_name("speech:kaz_001.hca"), 54);
    snd::stream_set_speaker_prefixes({});

    // Handles carry the player's kind byte: 5 for the null player.
    for (const auto& [name, kind] : std::vector<std::pair<const char*, int>>{
             {"bgm_a.adx", 0}, {"amb_b", 1}, {"voice_c", 2}, {"ring", 5}, {"x.ogg", 5}}) {
        const s32 h = port->play(name, 0, 0);
        ASSERT_NE(h, -1) << name;
        EXPECT_EQ((vmk::u32(h) >> 16) & 0xFF, vmk::u32(kind)) << name;
    }
    EXPECT_EQ(source->find("bgm_a.adx")->file, "data/strmen/bgm_a.adx");
    // A name of 260 bytes does not play.
    EXPECT_EQ(port->play(std::string(260, 'n').c_str(), 0, 0), -1);
}

TEST_F(StreamPort, FadesAdvanceByHalfTheFrameStep) {
    const s32 h = port->play("fade_d.adx", 0, 0);
    std::shared_ptr<fake_state> p = source->find("fade_d.adx");
    EXPECT_TRUE(p->paused);
    EXPECT_FALSE(port->is_playing(h));
    // Started while preparing: it waits for the player.
    port->fade_in(h, 1.0f, 4);
    EXPECT_TRUE(port->is_active(h));
    EXPECT_FALSE(port->is_playing(h));
    p->status = snd::k_stream_status_playing;
    std::vector<float> targets;
    for (int i = 0; i < 8; ++i) {
        targets.push_back(port->instance(h)->fader.current);
        port->update();
    }
    EXPECT_TRUE(port->is_playing(h));
    EXPECT_FALSE(p->paused);
    // 4 units of 1/30 s over frames of 1/60 s: 0.125 a frame. Setting the
    // fade applied it once and the start request stepped it once more.
    EXPECT_EQ(targets,
              (std::vector<float>{0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.0f}));
    m().m_step = 2;  // a doubled frame step doubles the pace
    port->fade_volume(h, 0.0f, 4, 0);
    EXPECT_FLOAT_EQ(port->instance(h)->fader.current, 0.75f);
    m().m_step = 0;  // a stopped step counts as 1
    port->update();
    EXPECT_FLOAT_EQ(port->instance(h)->fader.current, 0.625f);
    m().m_step = 1;

    // -1 takes the mix row's fade-out (4): the stream fades, then ends.
    port->fade_volume(h, 1.0f, 0, 0);
    port->fade_out(h, -1);
    EXPECT_TRUE(port->is_stopping(h));
    for (int i = 0; i < 8 && port->is_valid(h); ++i) {
        port->update();
    }
    EXPECT_FALSE(port->is_valid(h));
    EXPECT_TRUE(p->stopped);
    EXPECT_FALSE(p->alive);
}

TEST_F(StreamPort, VolumeComposesLayersOptionsAndTrackGain) {
    struct row {
        vmk::u8 music;
        vmk::u32 flag_bit;  // 0: none
        float layer4;
        float expected;
    };
    for (const row& r : {row{100, 0, 1.0f, 0.72f}, row{50, 0, 1.0f, 0.36f},
                         row{100, 3, 0.5f, 0.36f}, row{100, 0, 0.5f, 0.72f}}) {
        snd::g_music_volume_options.music = r.music;
        table_.file().scene_state->Layer(4)->current = r.layer4;
        const s32 h = started("bgm_a.adx");  // row 51: gain 0.72
        if (r.flag_bit != 0) {
            port->set_flag(h, int(r.flag_bit), true);
        }
        port->update();
        EXPECT_FLOAT_EQ(source->find("bgm_a.adx")->volume, r.expected) << int(r.music);
        port->fade_out(h, 0);
    }
    snd::g_music_volume_options.music = 100;
}

TEST_F(StreamPort, ReclaimsPreparedStreamsOnlyWhenThePoolIsEmpty) {
    // A pool with a free player: the prepared stream stays.
    port->prepare("bgm_a.adx", 0, 0);
    const s32 fade = port->play("fade_d.adx", 0, 0);
    EXPECT_EQ(port->active_count(), 2);
    EXPECT_EQ(source->free[0], 0);
    // Now the pool is empty: the prepared one is reclaimed for a new ADX.
    const s32 h = port->play("other.adx", 0, 0);
    EXPECT_NE(h, -1);
    EXPECT_EQ(port->active_count(), 2);
    EXPECT_EQ(source->find("bgm_a.adx"), nullptr);
    // Nothing reclaimable: refused; prepare asks to fail as well.
    EXPECT_EQ(port->play("third.adx", 0, 0), -1);
    port->prepare("fourth.adx", 0, 0);
    EXPECT_EQ(port->active_count(), 2);
    // Playing a prepared name again keeps it from being reclaimed.
    port->fade_out(h, 0);
    port->prepare("bgm_a.adx", 0, 0);
    const s32 again = port->play("bgm_a.adx", 0, 0);
    EXPECT_EQ(port->play("bgm_a.adx", 0, 0), again);
    EXPECT_EQ(port->play("third.adx", 0, 0), -1);
    EXPECT_TRUE(port->is_valid(fade));
}

TEST_F(StreamPort, HoldsNestAndAnUnbalancedReleaseKeepsTheStreamHeld) {
    const s32 h = started("bgm_a.adx");
    std::shared_ptr<fake_state> p = source->find("bgm_a.adx");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(port->hold(h, true, 0));
    }
    port->update();
    EXPECT_TRUE(p->paused);
    EXPECT_FLOAT_EQ(port->instance(h)->fader.current, 0.0f);
    port->hold(h, false, 0);
    port->hold(h, false, 0);
    port->update();
    EXPECT_TRUE(port->is_held(h));
    EXPECT_TRUE(p->paused);
    port->hold(h, false, 0);  // the third release fades back in
    port->update();
    EXPECT_FALSE(port->is_held(h));
    EXPECT_FALSE(p->paused);
    EXPECT_FLOAT_EQ(port->instance(h)->fader.current, 1.0f);

    // A release without a hold: count -1, the stream pauses once faded.
    port->hold(h, false, 0);
    EXPECT_EQ(port->instance(h)->hold_count, -1);
    port->fade_volume(h, 0.0f, 0, 0);
    port->update();
    EXPECT_TRUE(port->is_held(h));
    EXPECT_TRUE(p->paused);

    // Pause and resume all leave held and not-yet-started streams alone.
    const s32 other = started("amb_b.hca");
    const s32 waiting = port->play("voice_c.hca", 0, 0);
    port->pause_all();
    EXPECT_TRUE(source->find("amb_b.hca")->paused);
    port->resume_all();
    EXPECT_FALSE(source->find("amb_b.hca")->paused);
    EXPECT_TRUE(source->find("voice_c.hca")->paused);
    EXPECT_TRUE(p->paused);
    EXPECT_TRUE(port->is_valid(other));
    EXPECT_TRUE(port->is_valid(waiting));
}

TEST_F(StreamPort, HandlesGoStaleWhenTheirSlotIsReusedAndTheCounterWraps) {
    // The same name and start is the same stream; another start is another.
    const s32 a = port->play("amb_b.hca", 0, 0);
    EXPECT_EQ(port->play("amb_b.hca", 0, 0), a);
    const s32 b = port->play("amb_b.hca", 500, 0);
    EXPECT_NE(b, a);
    port->fade_out_all(0);
    port->update();
    EXPECT_EQ(port->active_count(), 0);

    const s32 first = port->play("bgm_a.adx", 0, 0);
    const int slot = stream_handle_index(first);
    port->fade_out(first, 0);  // frees the slot before it returns
    EXPECT_FALSE(port->is_valid(first));
    EXPECT_EQ(port->free_order().back(), slot);  // freed slots are reused last
    // 255 further handles on the same slot, then the byte repeats.
    for (int i = 0; i < 255; ++i) {
        const s32 h = port->play("fade_d.adx", 0, 0);
        EXPECT_NE(h, first);
        port->fade_out(h, 0);
    }
    // Slots rotate through the free list, so the 256th handle after the
    // first lands on its slot with the same counter byte.
    const s32 again = port->play("bgm_a.adx", 0, 0);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(port->is_valid(first));
    EXPECT_FALSE(port->is_valid(-1));
    EXPECT_FALSE(port->is_valid(s32(vmk::u32(first) | 0xFFFFu)));
}

TEST_F(StreamPort, APlayerErrorEndsAPreparingStream) {
    for (bool requested : {false, true}) {
        const s32 h = port->play("bgm_a.adx", 0, 0);
        if (requested) {
            port->fade_in(h, 1.0f, 0);
        }
        source->find("bgm_a.adx")->status = snd::k_stream_status_error;
        port->update();
        EXPECT_FALSE(port->is_valid(h)) << requested;
        EXPECT_EQ(port->active_count(), 0);
    }
    // The null player has ended as soon as it plays.
    const s32 n = port->play("plain.wav", 0, 0);
    port->fade_in(n, 1.0f, 0);
    port->update();
    EXPECT_FALSE(port->is_valid(n));
}

TEST_F(StreamPort, RestartKeepsTheHandleAndPreparesFromTheNewPosition) {
    const s32 h = started("bgm_a.adx");
    port->instance(h)->flags |= snd::k_stream_start_requested;
    port->restart(h, 1500);
    ASSERT_TRUE(port->is_valid(h));
    EXPECT_EQ(port->get_start_position(h), 1500);
    EXPECT_TRUE(port->is_active(h));
    EXPECT_FALSE(port->is_playing(h));
    EXPECT_FLOAT_EQ(port->get_target_volume(h), 0.0f);  // silent until faded in
    std::shared_ptr<fake_state> p = source->find("bgm_a.adx");
    EXPECT_EQ(p->start_ms, 1500u);
    EXPECT_TRUE(p->paused);
    // The start request it had stays: once ready it plays, at volume 0.
    port->update();
    EXPECT_TRUE(port->is_playing(h));
    EXPECT_FLOAT_EQ(p->volume, 0.0f);
}

TEST_F(StreamPort, FunctionsReachThePortOfTheLiveManager) {
    // Entry 2 lacks flag bit 0: the plain play refuses it, the fading play
    // takes it. Unusable indices never reach the port.
    EXPECT_EQ(stream_play(2, 0), -1);
    const s32 faded = stream_play_fade(2, -1.0f, -1, 0);
    EXPECT_NE(faded, -1);
    for (s32 bad : {-1, 7, 6, 1000}) {
        EXPECT_EQ(stream_play(bad, 0), -1) << bad;
        EXPECT_EQ(stream_play_fade(bad, 1.0f, 0, 0), -1) << bad;
    }
    const s32 h = stream_play(0, 250);
    EXPECT_EQ(stream_get_start_position(h), 250);
    EXPECT_EQ(stream_get_status(h), 0);
    EXPECT_EQ(stream_get_status(-1), 1);
    EXPECT_TRUE(stream_is_playing(h, true));
    EXPECT_FALSE(stream_is_playing(h, false));
    std::shared_ptr<fake_state> p = source->find("bgm_a.adx");
    p->status = snd::k_stream_status_playing;
    p->played = 24000;
    p->total = 96000;
    EXPECT_FLOAT_EQ(stream_get_played_seconds(h), 0.5f);
    EXPECT_FLOAT_EQ(stream_get_time(h), 15.0f);
    EXPECT_FLOAT_EQ(stream_get_total_frames(h), 120.0f);
    EXPECT_FLOAT_EQ(stream_get_total_seconds(h), 2.0f);
    stream_fade_out(h, 0);
    EXPECT_TRUE(stream_is_stopped(h));

    struct index_row {
        s32 handle;
        s32 index;
    };
    for (const index_row r : {index_row{-1, -1}, index_row{3, 3}, index_row{0x7F050003, 3},
                              index_row{s32(0xFFFF0000u), 0}}) {
        EXPECT_EQ(stream_handle_index(r.handle), r.index) << r.handle;
    }

    // Without the manager every function answers its none value.
    manager_->DeleteAll();
    EXPECT_EQ(stream_play(0, 0), -1);
    EXPECT_EQ(stream_get_status(faded), 0);
    EXPECT_TRUE(stream_is_stopped(faded));
    EXPECT_FALSE(stream_is_valid(faded));
    EXPECT_EQ(stream_get_played_samples(faded), 0);
    EXPECT_EQ(stream_get_total_samples(faded), -1);
    EXPECT_FLOAT_EQ(stream_get_time(faded), -1.0f);
    int counters[2] = {7, 7};
    EXPECT_EQ(stream_get_queue_counters(faded, counters), -1);
}

}  // namespace

namespace {

// The port over the engine's own player pools and files below the data root.
class StreamPortEngine : public sound_test::SoundSystemTest {
protected:
    void SetUp() override {
        SoundSystemTest::SetUp();
        char saved[vmk::k_fs_path_max];
        had_root_ = vmk::fs_get_data_root(saved, sizeof(saved));
        saved_root_ = saved;
        ASSERT_TRUE(vmk::fs_set_data_root(folder.string().c_str()));
    }
    void TearDown() override {
        vmk::fs_set_data_root(had_root_ ? saved_root_.c_str() : nullptr);
        SoundSystemTest::TearDown();
    }

private:
    std::string saved_root_;
    bool had_root_ = false;
};

TEST_F(StreamPortEngine, StreamsPlayFromTheirKindsPool) {
    const auto wav = fixtures::make_wav(fixtures::make_samples({}), 1, 48000);
    for (const char* name : {"a.adx", "b.adx", "c.adx", "d.hca"}) {
        write_file(std::string("data/strmen/") + name, wav);
    }
    snd::stream_port port;
    const s32 a = port.play("a.adx", 0, 0);
    const s32 b = port.play("b.adx", 0, 0);
    EXPECT_NE(a, -1);
    EXPECT_NE(b, -1);
    EXPECT_EQ(port.play("c.adx", 0, 0), -1);  // both ADX players are lent
    const s32 d = port.play("d.hca", 0, 0);   // the stereo HCA pool is its own
    EXPECT_NE(d, -1);

    port.fade_in(a, 1.0f, 0);
    EXPECT_TRUE(run_until([&] {
        port.update();
        return port.is_playing(a);
    }));
    EXPECT_EQ(port.get_total_samples(a), 4800);
    // It plays to its end and frees its slot and engine player.
    EXPECT_TRUE(run_until([&] {
        port.update();
        return !port.is_valid(a);
    }));
    EXPECT_NE(port.play("c.adx", 0, 0), -1);
    EXPECT_TRUE(port.is_active(b));
}

}  // namespace
