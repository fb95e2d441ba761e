// Streams: WAV and FLAC (in FLAC and Ogg containers) decoded on the decoder
// thread and played back exactly, Vorbis closely; cues streamed from their
// wave bank; files that fail end in the error status.
#include <gtest/gtest.h>

#include "tests/platform/sound_engine/sound_engine_fixture.h"
#include "tools/fixtures/sound/encoded_writer.h"

namespace sound_test {
namespace {

using se::playback_status;

std::vector<std::int16_t> tone(std::uint32_t frames, int channels) {
    fixtures::wave_plan w{fixtures::waveform::sine, frames, 48000,
                          std::uint8_t(channels),   0.5f,   750.0f};
    auto s = fixtures::make_samples(w);
    // Channels differ, so that a swap shows.
    for (std::size_t i = 0; i < s.size(); i += std::size_t(channels)) {
        for (int c = 1; c < channels; ++c) {
            s[i + std::size_t(c)] = std::int16_t(s[i + std::size_t(c)] / (c + 1));
        }
    }
    return s;
}

using streams = engine_fixture;

// Plays `path` on a stereo stream voice and checks the front outputs against
// the samples.
void expect_plays(engine_fixture& f, se::player& p, const std::vector<std::int16_t>& samples,
                  float tolerance) {
    p.start();
    EXPECT_EQ(p.status(), playback_status::preparing);
    // The manual backend waits for the decoder: the first block plays.
    std::vector<float> out = f.render(1024);
    ASSERT_EQ(p.status(), playback_status::playing);
    const std::size_t frames = samples.size() / 2;
    while (out.size() < (frames + 2048) * 6 && p.status() == playback_status::playing) {
        const auto b = f.render(1024);
        out.insert(out.end(), b.begin(), b.end());
    }
    ASSERT_GE(out.size(), frames * 6);
    float worst = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        worst = std::max(worst, std::fabs(out[i * 6] - samples[2 * i] / 32768.0f));
        worst = std::max(worst, std::fabs(out[i * 6 + 1] - samples[2 * i + 1] / 32768.0f));
    }
    EXPECT_LE(worst, tolerance);
    f.render(2048);
    EXPECT_EQ(p.status(), playback_status::play_end);
    std::int64_t played = 0;
    std::int32_t rate = 0;
    ASSERT_TRUE(p.played_samples(&played, &rate));
    EXPECT_EQ(played, std::int64_t(frames));
    EXPECT_EQ(rate, 48000);
}

TEST_F(streams, WavFilesPlaySampleForSample) {
    const auto samples = tone(30000, 2);  // longer than the ring
    for (const bool as_float : {false, true}) {
        SCOPED_TRACE(as_float);
        const auto path = write_file("tone.wav", fixtures::make_wav(samples, 2, 48000, as_float));
        se::binder files(se::host_file_system(), folder.string());
        se::player& p = make_player(stream_pools[0]);
        p.set_file(&files, "tone.wav");
        expect_plays(*this, p, samples, 1e-6f);
        se::format_info info;
        ASSERT_TRUE(p.format(&info));
        EXPECT_EQ(info.frames, 30000);
        EXPECT_EQ(info.channels, 2);
    }
}

TEST_F(streams, MemoryBlocksPlayAsStreams) {
    const auto samples = tone(5000, 2);
    const auto wav = fixtures::make_wav(samples, 2, 48000);
    se::player& p = make_player(stream_pools[2]);
    p.set_data(wav.data(), wav.size());
    expect_plays(*this, p, samples, 1e-6f);
}

TEST_F(streams, FlacPlaysFromFlacAndOggFiles) {
    const auto samples = tone(20000, 2);
    for (const char* container : {"flac", "ogg"}) {
        SCOPED_TRACE(container);
        const std::string path = (folder / (std::string("tone.") + container)).string();
        std::string error;
        ASSERT_EQ(fixtures::write_encoded(path, samples, 2, 48000, container,
                                          fixtures::audio_codec::flac, &error),
                  fixtures::encode_result::written)
            << error;
        se::player& p = make_player(stream_pools[0]);
        p.set_file(nullptr, path.c_str());
        expect_plays(*this, p, samples, 1e-4f);
    }
}

// Vorbis is lossy, and its first packet only primes the decoder: the tone
// comes back close, short of at most a block at its start, each channel
// where it belongs.
TEST_F(streams, VorbisPlaysFromOgg) {
    const auto samples = tone(24000, 2);
    const std::string path = (folder / "tone.ogg").string();
    std::string error;
    const auto written = fixtures::write_encoded(path, samples, 2, 48000, "ogg",
                                                 fixtures::audio_codec::vorbis, &error);
    if (written == fixtures::encode_result::no_encoder) {
        GTEST_SKIP() << "the libraries have no Vorbis encoder";
    }
    ASSERT_EQ(written, fixtures::encode_result::written) << error;
    se::player& p = make_player(stream_pools[0]);
    p.set_file(nullptr, path.c_str());
    p.start();
    std::vector<float> out;
    for (int k = 0; k < 40 && p.status() != playback_status::play_end; ++k) {
        const auto b = render(1024);
        out.insert(out.end(), b.begin(), b.end());
    }
    ASSERT_EQ(p.status(), playback_status::play_end);
    std::int64_t played = 0;
    std::int32_t rate = 0;
    ASSERT_TRUE(p.played_samples(&played, &rate));
    const std::size_t frames = samples.size() / 2;
    ASSERT_LE(played, std::int64_t(frames));
    ASSERT_GE(played, std::int64_t(frames) - 1024);
    const std::size_t lost = frames - std::size_t(played);
    // The error's power against the tone's: a frame off would be -20 dB.
    double noise = 0, signal = 0;
    for (std::size_t i = 0; i < std::size_t(played); ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double want = samples[(i + lost) * 2 + c] / 32768.0;
            noise += (out[i * 6 + c] - want) * (out[i * 6 + c] - want);
            signal += want * want;
        }
    }
    EXPECT_LT(10 * std::log10(noise / signal), -30.0);
}

TEST_F(streams, SixChannelsPlayOnTheirOwnSpeakers) {
    const auto samples = tone(4800, 6);
    write_file("six.wav", fixtures::make_wav(samples, 6, 48000));
    se::binder files(se::host_file_system(), folder.string());
    se::player& p = make_player(stream_pools[1]);
    p.set_file(&files, "six.wav");
    p.start();
    const auto out = render(1024);
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(out[500 * 6 + c], samples[500 * 6 + c] / 32768.0f, 1e-6f) << c;
    }
    // The same file on a stereo voice is refused: WAV is not mixed down.
    se::player& narrow = make_player(stream_pools[0]);
    narrow.set_file(&files, "six.wav");
    narrow.start();
    render_while(narrow, playback_status::preparing);
    EXPECT_EQ(narrow.status(), playback_status::error);
}

TEST_F(streams, StartTimeSkipsIntoTheStream) {
    const auto samples = tone(9600, 2);
    write_file("tone.wav", fixtures::make_wav(samples, 2, 48000));
    se::binder files(se::host_file_system(), folder.string());
    se::player& p = make_player(stream_pools[0]);
    p.set_file(&files, "tone.wav");
    p.set_start_time(100);  // 4,800 frames
    p.start();
    const auto out = render(1024);
    EXPECT_NEAR(out[10 * 6], samples[(4800 + 10) * 2] / 32768.0f, 1e-6f);
}

TEST_F(streams, BrokenFilesEndInError) {
    std::vector<std::uint8_t> garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = std::uint8_t(i * 7919 % 251);
    }
    auto bad_wav = fixtures::make_wav(tone(100, 2), 2, 48000);
    bad_wav[34] = 8;  // 8-bit samples
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"garbage.ogg", garbage}, {"bad.wav", bad_wav}, {"tiny.flac", {1, 2, 3}}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_file(name, bytes);
        se::binder files(se::host_file_system(), folder.string());
        se::player& p = make_player(stream_pools[0]);
        p.set_file(&files, name);
        p.start();
        render_while(p, playback_status::preparing);
        EXPECT_EQ(p.status(), playback_status::error);
    }
}

// A cue whose wave lives in the wave bank streams from the bank's file on a
// stream voice (the player's stream pool, else the first that fits), in
// either byte order, sample for sample; a looping one starts again at its end.
TEST_F(streams, BankCuesStreamFromTheirBank) {
    for (const auto order : {fixtures::byte_order::little, fixtures::byte_order::big}) {
        SCOPED_TRACE(order == fixtures::byte_order::big ? "big-endian bank" : "little-endian bank");
        fixtures::cue_plan once;
        once.wave = {fixtures::waveform::sine, 6000, 48000, 2, 0.5f, 750.0f, true};
        fixtures::cue_plan looping;
        looping.wave = {fixtures::waveform::ramp, 1000, 48000, 1, 0.5f, 0.0f, true};
        looping.loops = true;
        const auto files = fixtures::make_cue_sheet({once, looping}, 0x2c68, order);
        write_file("2c68.awb", files.bank);
        se::binder bank(se::host_file_system(), folder.string());
        auto sheet =
            se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb", &bank, 0x2c68);
        ASSERT_NE(sheet, nullptr);

        se::player& p = make_player(stream_pools[2]);
        p.set_cue(sheet.get(), 0);
        expect_plays(*this, p, fixtures::make_samples(once.wave), 1e-6f);
        EXPECT_EQ(engine.free_voices(stream_pools[2]), 2);

        // No stream pool of its own: the first stream pool takes it.
        const auto ramp = fixtures::make_samples(looping.wave);
        se::player& l = make_player();
        l.set_cue(sheet.get(), 1);
        l.set_pan(0, -45);  // front left only
        l.start();
        sheet.reset();  // the playback keeps the bank open
        std::vector<float> out = render(1024);
        ASSERT_EQ(l.status(), playback_status::playing);
        EXPECT_EQ(engine.free_voices(stream_pools[0]), 1);
        EXPECT_EQ(engine.free_voices(cue_pool), 36);
        for (int k = 0; k < 2; ++k) {
            const auto b = render(1024);
            out.insert(out.end(), b.begin(), b.end());
        }
        for (std::size_t i = 0; i < 3072; i += 7) {
            ASSERT_NEAR(out[i * 6], ramp[i % 1000] / 32768.0f, 1e-6f) << "frame " << i;
        }
        se::format_info f;
        ASSERT_TRUE(l.format(&f));
        EXPECT_EQ(f.frames, 1000);
        EXPECT_EQ(f.channels, 1);
        l.stop();
        render_while(l, playback_status::playing);
        EXPECT_EQ(l.status(), playback_status::stopped);
    }
    EXPECT_TRUE(errors.empty());
}

// A bank cue that finds no stream voice ends in the error status; so does
// one whose bank file was cut after the sheet was read.
TEST_F(streams, BankCuesWithoutAVoiceOrTheirSamplesFail) {
    fixtures::cue_plan six;
    six.wave = {fixtures::waveform::sine, 4800, 48000, 6, 0.5f, 750.0f, true};
    fixtures::cue_plan eight = six;
    eight.wave.channels = 8;
    const auto files = fixtures::make_cue_sheet({six, eight});
    write_file("2c68.awb", files.bank);
    se::binder bank(se::host_file_system(), folder.string());
    auto sheet =
        se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb", &bank, 0x2c68);
    ASSERT_NE(sheet, nullptr);
    se::player& wide = make_player(stream_pools[0]);  // a stereo pool: too narrow
    wide.set_cue(sheet.get(), 0);
    wide.start();
    EXPECT_EQ(wide.status(), playback_status::error);
    se::player& none = make_player();  // no pool has eight channels
    none.set_cue(sheet.get(), 1);
    none.start();
    EXPECT_EQ(none.status(), playback_status::error);

    // The file loses its samples while the sheet is loaded: the stream ends early.
    se::player& cut = make_player(stream_pools[1]);
    cut.set_cue(sheet.get(), 0);
    std::filesystem::resize_file(folder / "2c68.awb", 200);
    cut.start();
    render_while(cut, playback_status::preparing);
    render_while(cut, playback_status::playing);
    EXPECT_EQ(cut.status(), playback_status::play_end);
    std::int64_t played = 0;
    std::int32_t rate = 0;
    ASSERT_TRUE(cut.played_samples(&played, &rate));
    EXPECT_LT(played, 4800);
}

TEST(SoundEngineSdl, DummyDriverPlaysACue) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> errors;
    se::engine e;
    se::engine_config c;
    c.backend = se::backend_kind::sdl;
    ASSERT_TRUE(e.initialize(c, &collect_errors, &errors));
    EXPECT_STREQ(e.backend_name(), "sdl");
    e.create_voice_pool({se::voice_kind::cue, 4, 2, 48000});
    fixtures::cue_plan cue;
    cue.wave = {fixtures::waveform::sine, 2400, 48000, 1, 0.5f};
    const auto files = fixtures::make_cue_sheet({cue});
    auto sheet = se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "sdl.acb");
    ASSERT_NE(sheet, nullptr);
    se::player p(e, {});
    p.set_cue(sheet.get(), 0);
    p.start();
    for (int i = 0; i < 2000 && p.status() == playback_status::playing; ++i) {
        e.execute_server();  // nothing to do: SDL's thread mixes
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(p.status(), playback_status::play_end);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace sound_test
