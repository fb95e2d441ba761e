#include "src/sound/stream_players.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "src/sound/sound_driver.h"
#include "tests/src/sound/sound_fixture.h"

namespace {

using namespace sound_test;

TEST(StreamPlayers, StreamFoldersReadAsStrmen) {
    struct row {
        std::string in;
        const char* out;  // null: refused
    };
    char out[snd::k_stream_path_bytes];
    for (const row& r :
         {row{"data/stream/bgm_01.hca", "data/strmen/bgm_01.hca"},
          row{"data/stream/stream_a.adx", "data/strmen/strmen_a.adx"},
          row{"data/streamer.adx", "data/strmener.adx"}, row{"data/se/x.hca", "data/se/x.hca"},
          row{"", ""}, row{std::string(260, 'a'), nullptr}, row{std::string(300, 'a'), nullptr}}) {
        const bool fits = r.in.size() < 260 && r.out != nullptr;
        EXPECT_EQ(snd::stream_file_path(r.in.c_str(), out), fits) << r.in;
        if (fits) {
            EXPECT_STREQ(out, r.out);
        }
    }
    EXPECT_FALSE(snd::stream_file_path(nullptr, out));
    const std::string longest(259, 'a');
    EXPECT_TRUE(snd::stream_file_path(longest.c_str(), out));
    EXPECT_EQ(out, longest);
}

TEST(StreamPlayers, PlayedSamplesFromPlaybackTime) {
    struct row {
        vmk::s64 ms;
        vmk::s32 rate;
        vmk::s64 samples;
    };
    for (const row r :
         {row{1000, 48000, 48000}, row{1, 44100, 44}, row{999, 1000, 999}, row{0, 48000, 0},
          row{3'000'000'000LL, 48000, 144'000'000'000LL}, row{7, 22050, 154}}) {
        EXPECT_EQ(snd::played_samples_at(r.ms, r.rate), r.samples) << r.ms << " " << r.rate;
    }
}

TEST(StreamPlayers, NullPlayerHasEndedAtOnce) {
    for (int kind : {3, 4, 5, -1, INT_MAX}) {
        std::unique_ptr<snd::stream_player> p(snd::make_stream_player(kind));
        auto* null = dynamic_cast<snd::stream_player_null*>(p.get());
        ASSERT_NE(null, nullptr) << kind;
        EXPECT_EQ(null->kind(), snd::k_stream_null_kind);
        EXPECT_TRUE(p->is_valid());
        EXPECT_TRUE(p->is_ended());
        EXPECT_EQ(p->get_status(), snd::k_stream_status_ended);
        EXPECT_EQ(p->start_file("data/stream/a.hca"), -1);
        EXPECT_EQ(p->get_played_samples(), 0);
        EXPECT_EQ(p->get_sampling_rate(), -1);
        int counters[2] = {-1, -1};
        EXPECT_EQ(p->get_queue_counters(counters), 0);
        p->pause();
        EXPECT_TRUE(p->is_paused());
        p->resume();
        EXPECT_FALSE(p->is_paused());
    }
}

TEST_F(SoundSystemTest, StreamKindsHaveIndependentPools) {
    std::vector<std::unique_ptr<snd::stream_player>> held;
    for (int kind = 0; kind < snd::k_stream_kinds; ++kind) {
        for (int i = 0; i < snd::k_stream_players[kind]; ++i) {
            held.emplace_back(snd::make_stream_player(kind));
            EXPECT_TRUE(held.back()->is_valid()) << kind << " " << i;
        }
        std::unique_ptr<snd::stream_player> extra(snd::make_stream_player(kind));
        EXPECT_FALSE(extra->is_valid()) << kind;
        EXPECT_EQ(extra->get_status(), snd::k_stream_status_error);
        EXPECT_EQ(extra->start_file("a.wav"), -1);
    }

    // The next player of a kind gets the returned engine player, fresh.
    auto* first = static_cast<snd::stream_player_impl_adx2*>(held.front().get());
    se::player* engine_player = first->engine_player();
    first->set_volume(0.8f);
    first->set_bus_send(1, 0.5f);
    held.erase(held.begin());
    std::unique_ptr<snd::stream_player> next(snd::make_stream_player(0));
    auto* again = static_cast<snd::stream_player_impl_adx2*>(next.get());
    EXPECT_EQ(again->engine_player(), engine_player);
    EXPECT_EQ(again->get_volume(), 0.0f);
    EXPECT_EQ(again->get_playback_id(), -1);
    EXPECT_EQ(again->get_level(0), 0.75f);  // 0 dB, never measured
}

TEST_F(SoundSystemTest, StreamStatusFollowsThePlayback) {
    const auto wav = fixtures::make_wav(fixtures::make_samples({}), 1, 48000);
    std::unique_ptr<snd::stream_player> p(snd::make_stream_player(2));
    ASSERT_TRUE(p->is_valid());
    EXPECT_EQ(p->get_status(), snd::k_stream_status_stopped);
    EXPECT_GE(p->start_data(wav.data(), wav.size()), 0);
    p->set_volume(1.0f);
    p->commit();
    EXPECT_TRUE(run_until([&] { return p->get_status() == snd::k_stream_status_playing; }));
    EXPECT_TRUE(run_until([&] { return p->is_ended(); }));
    EXPECT_EQ(p->get_status(), snd::k_stream_status_ended);

    // A missing file ends in the error status.
    std::unique_ptr<snd::stream_player> missing(snd::make_stream_player(2));
    missing->start_file((folder / "stream" / "none.wav").string().c_str());
    EXPECT_TRUE(run_until([&] { return missing->get_status() == snd::k_stream_status_error; }));
}

TEST_F(SoundSystemTest, StreamFilesAreReadFromStrmen) {
    const auto wav = fixtures::make_wav(fixtures::make_samples({}), 1, 48000);
    write_file("strmen/a.wav", wav);
    std::unique_ptr<snd::stream_player> p(snd::make_stream_player(0));
    EXPECT_GE(p->start_file((folder / "stream" / "a.wav").string().c_str()), 0);
    EXPECT_TRUE(run_until([&] { return p->get_status() == snd::k_stream_status_playing; }));
    EXPECT_EQ(p->get_sampling_rate(), 48000);
    EXPECT_EQ(p->get_total_samples(), 4800);
    EXPECT_GE(p->get_played_samples(), 0);
}

TEST_F(SoundSystemTest, LevelAndNameQueue) {
    std::unique_ptr<snd::stream_player> p(snd::make_stream_player(1));
    std::vector<vmk::s16> full(1000, 32767);
    const void* channels[] = {full.data()};
    p->measure_level(0, 999, channels);  // below the window: no new level
    EXPECT_EQ(p->get_level(0), 0.75f);
    p->measure_level(0, 1, channels);
    EXPECT_NEAR(p->get_level(0), 0.75f, 1e-3f);  // full scale is about 0 dB
    std::vector<float> silence(1000, 0.0f);
    const void* quiet[] = {silence.data()};
    p->measure_level(1, 1000, quiet);
    EXPECT_EQ(p->get_level(0), 0.0f);  // -96 dB
    EXPECT_EQ(p->get_level(1), 0.0f);
    p->measure_level(7, 1000, nullptr);  // other formats only count

    for (int i = 0; i < 6; ++i) {
        p->queue_file(std::string(400, 'q').c_str());
    }
    int counters[2] = {-1, -1};
    EXPECT_EQ(p->get_queue_counters(counters), 1);
    EXPECT_EQ(counters[1], snd::k_stream_queue_names);
    p->reset_queue();
    p->get_queue_counters(counters);
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(counters[1], 0);
}

}  // namespace
