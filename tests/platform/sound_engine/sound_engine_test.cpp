// The engine on the manual backend: pools, statuses, positions, pitch, pans,
// band-pass, sends and buses, AISAC curves and categories, checked on
// rendered blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "engine/core/bytes.h"
#include "platform/sound_engine/dsp.h"
#include "tests/platform/debug_capture.h"
#include "tests/platform/sound_engine/sound_engine_fixture.h"

namespace sound_test {
namespace {

using fixtures::cue_plan;
using fixtures::waveform;
using se::playback_status;

cue_plan constant_cue(std::uint8_t channels = 1, std::uint32_t frames = 48000) {
    cue_plan c;
    c.wave = {waveform::constant, frames, 48000, channels, 0.5f};  // samples of exactly 0.5
    return c;
}

// The six outputs of frame `i`.
std::array<float, 6> frame_at(const std::vector<float>& block, std::size_t i) {
    std::array<float, 6> f;
    std::copy_n(block.begin() + std::ptrdiff_t(i * 6), 6, f.begin());
    return f;
}

using sound_engine = engine_fixture;

TEST_F(sound_engine, PoolsRefusePastTheirCounts) {
    const se::cue_sheet* sheet = load_sheet({constant_cue()});
    ASSERT_NE(sheet, nullptr);
    for (int i = 0; i < 36; ++i) {
        se::player& p = make_player();
        p.set_cue(sheet, 0);
        EXPECT_NE(p.start(), 0u);
        EXPECT_EQ(p.status(), playback_status::playing);
    }
    EXPECT_EQ(engine.free_voices(cue_pool), 0);
    se::player& extra = make_player();
    extra.set_cue(sheet, 0);
    extra.start();
    EXPECT_EQ(extra.status(), playback_status::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("no free voice"), std::string::npos);

    // A higher priority takes the voice of a lower one, which stops.
    se::player& urgent = make_player();
    urgent.set_cue(sheet, 0);
    urgent.set_priority(10);
    urgent.start();
    EXPECT_EQ(urgent.status(), playback_status::playing);
    EXPECT_EQ(players.front()->status(), playback_status::stopped);

    // Stream pools count on their own: kind 0 holds two.
    for (int i = 0; i < 3; ++i) {
        se::player& s = make_player(stream_pools[0]);
        s.set_file(nullptr, (folder / "missing.wav").c_str());
        s.start();
        EXPECT_EQ(s.status(), i < 2 ? playback_status::preparing : playback_status::error) << i;
    }
    EXPECT_EQ(engine.free_voices(stream_pools[1]), 4);

    // A wave with more channels than the cue voices have is refused.
    const se::cue_sheet* wide = load_sheet({constant_cue(6)});
    players.front()->stop_immediate();
    se::player& w = make_player();
    w.set_cue(wide, 0);
    w.start();
    EXPECT_EQ(w.status(), playback_status::error);
}

TEST_F(sound_engine, StatusesRunThroughTheirStates) {
    const se::cue_sheet* sheet = load_sheet({constant_cue(1, 3000)});
    se::player& p = make_player();
    EXPECT_EQ(p.status(), playback_status::stopped);
    EXPECT_EQ(p.start(), 0u);  // no source yet
    p.set_cue(sheet, 0);
    p.start();
    EXPECT_EQ(p.status(), playback_status::playing);
    render(2048);
    EXPECT_EQ(p.status(), playback_status::playing);
    render(1024);
    EXPECT_EQ(p.status(), playback_status::play_end);
    EXPECT_EQ(engine.free_voices(cue_pool), 36);

    // A normal stop fades over one block, then the status is stopped.
    p.start();
    p.stop();
    EXPECT_EQ(p.status(), playback_status::playing);
    render(256);
    EXPECT_EQ(p.status(), playback_status::stopped);
    p.start();
    p.stop_immediate();
    EXPECT_EQ(p.status(), playback_status::stopped);
    EXPECT_EQ(engine.free_voices(cue_pool), 36);

    // A stream that cannot open prepares, then fails: the poll ends.
    se::player& s = make_player(stream_pools[0]);
    s.set_file(nullptr, (folder / "missing.ogg").c_str());
    s.start();
    EXPECT_EQ(s.status(), playback_status::preparing);
    render_while(s, playback_status::preparing);
    EXPECT_EQ(s.status(), playback_status::error);
    EXPECT_EQ(engine.free_voices(stream_pools[0]), 2);

    // A stream stopped while it prepares ends stopped. While the decoder is
    // inside the stream the voice waits for the next block, so the end may
    // take more than one.
    const auto wav = fixtures::make_wav(std::vector<std::int16_t>(9600, 100), 2, 48000);
    s.set_data(wav.data(), wav.size());
    s.start();
    s.stop();
    render(1024);
    render_while(s, playback_status::preparing);
    EXPECT_EQ(s.status(), playback_status::stopped);
    EXPECT_EQ(engine.free_voices(stream_pools[0]), 2);
}

TEST_F(sound_engine, PlayedSamplesFollowRateAndPitch) {
    const struct {
        std::uint32_t rate;
        float cents;
        std::int64_t played;  // after 4096 frames
    } cases[] = {{48000, 0, 4096},
                 {24000, 0, 2048},
                 {48000, 1200, 8192},
                 {48000, -1200, 2048},
                 {56000, 0, 4778}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate + c.cents);
        cue_plan cue = constant_cue();
        cue.wave.rate = c.rate;
        const se::cue_sheet* sheet = load_sheet({cue});
        se::player& p = make_player();
        p.set_cue(sheet, 0);
        p.set_pitch(c.cents);
        p.start();
        render(4096);
        std::int64_t played = -1;
        std::int32_t rate = 0;
        ASSERT_TRUE(p.played_samples(&played, &rate));
        EXPECT_EQ(rate, std::int32_t(c.rate));
        EXPECT_NEAR(double(played), double(c.played), 1.0);
        EXPECT_EQ(p.playback_time_ms(), 4096 * 1000 / 48000);
        // Paused, it keeps its place.
        p.pause(true);
        render(2048);
        std::int64_t later = -1;
        ASSERT_TRUE(p.played_samples(&later, &rate));
        EXPECT_EQ(later, played);
        p.stop_immediate();
    }
    // A start time skips into the wave.
    const se::cue_sheet* sheet = load_sheet({constant_cue()});
    se::player& p = make_player();
    p.set_cue(sheet, 0);
    p.set_start_time(50);
    p.start();
    render(1000);
    std::int64_t played = -1;
    std::int32_t rate = 0;
    ASSERT_TRUE(p.played_samples(&played, &rate));
    EXPECT_EQ(played, 2400 + 1000);
}

TEST_F(sound_engine, PitchOctaveUpHalvesARamp) {
    const struct {
        float cents;
        std::size_t length;
        double speed;
    } cases[] = {{0, 4800, 1.0}, {1200, 2400, 2.0}, {-1200, 9600, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cents);
        cue_plan cue;
        cue.wave = {waveform::ramp, 4800, 48000, 1, 0.5f};
        const se::cue_sheet* sheet = load_sheet({cue});
        se::player& p = make_player();
        p.set_cue(sheet, 0);
        p.set_pan(0, -45);  // all on the front left
        p.set_pitch(c.cents);
        p.start();
        const auto left = channel(render(12000), 0);
        std::size_t last = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (std::fabs(left[i]) > 1e-4f) {
                last = i;
            }
        }
        EXPECT_NEAR(double(last), double(c.length), 2.0);
        // The ramp's shape at a quarter of its length (a straight line
        // survives cubic interpolation).
        const std::size_t q = c.length / 4;
        EXPECT_NEAR(left[q], 0.5 * (double(q) * c.speed + 1) / 4800.0, 2e-4);
        EXPECT_EQ(p.status(), playback_status::play_end);
    }
}

TEST_F(sound_engine, PansAndCentreSendPlaceEachChannel) {
    const float h = 0.5f * std::sqrt(0.5f);  // 0.5 at -3 dB
    const struct {
        const char* name;
        std::uint8_t channels;
        std::function<void(se::player&)> set;
        std::array<float, 6> want;  // FL FR C LFE SL SR
    } cases[] = {
        {"mono ahead", 1, [](se::player&) {}, {h, h, 0, 0, 0, 0}},
        {"mono front left", 1, [](se::player& p) { p.set_pan(0, -45); }, {0.5f, 0, 0, 0, 0, 0}},
        {"mono front right", 1, [](se::player& p) { p.set_pan(0, 45); }, {0, 0.5f, 0, 0, 0, 0}},
        {"mono surround left", 1, [](se::player& p) { p.set_pan(0, -135); }, {0, 0, 0, 0, 0.5f, 0}},
        {"mono behind", 1, [](se::player& p) { p.set_pan(0, 180); }, {0, 0, 0, 0, h, h}},
        {"mono right", 1, [](se::player& p) { p.set_pan(0, 90); }, {0, h, 0, 0, 0, h}},
        {"centre send",
         1,
         [](se::player& p) { p.set_speaker_send(0, 2, 1.0f); },
         {h, h, 0.5f, 0, 0, 0}},
        {"stereo", 2, [](se::player&) {}, {0.5f, 0.5f, 0, 0, 0, 0}},
        {"stereo right channel behind",
         2,
         [](se::player& p) { p.set_pan(1, -135); },
         {0.5f, 0, 0, 0, 0.5f, 0}},
        {"3-D front left", 1, [](se::player& p) { p.set_pan3d_angle(-45); }, {0.5f, 0, 0, 0, 0, 0}},
        {"3-D at the listener",
         1,
         [](se::player& p) { p.set_pan3d_interior_distance(0); },
         {0.25f, 0.25f, 0, 0, 0.25f, 0.25f}},
        {"3-D half way, quieter",
         1,
         [](se::player& p) {
             p.set_pan3d_angle(135);
             p.set_pan3d_interior_distance(0.5f);
             p.set_pan3d_volume(0.5f);
         },
         {0.0625f, 0.0625f, 0, 0, 0.0625f, 0.1875f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const se::cue_sheet* sheet = load_sheet({constant_cue(c.channels)});
        se::player& p = make_player();
        p.set_cue(sheet, 0);
        c.set(p);
        p.start();
        const auto f = frame_at(render(2048), 1500);
        for (int o = 0; o < 6; ++o) {
            EXPECT_NEAR(f[o], c.want[o], 1e-5f) << "output " << o;
        }
        p.stop_immediate();
    }
}

TEST_F(sound_engine, BandPassBypassesOrCuts) {
    cue_plan sine;
    sine.wave = {waveform::sine, 9600, 48000, 1, 0.5f, 1000.0f};
    const se::cue_sheet* sheet = load_sheet({sine});
    auto play = [&](const std::function<void(se::player&)>& set) {
        se::player& p = make_player();
        p.set_cue(sheet, 0);
        set(p);
        p.start();
        auto out = channel(render(8192), 0);
        p.stop_immediate();
        return std::vector<float>(out.begin() + 2048, out.end());
    };
    const auto plain = play([](se::player&) {});
    EXPECT_EQ(play([](se::player& p) { p.set_bandpass(0, 1); }), plain);
    const struct {
        float low, high, min_ratio, max_ratio;
    } cases[] = {
        {0.0f, 0.3f, 0.0f, 0.1f},   // low-pass near 170 Hz
        {0.7f, 1.0f, 0.0f, 0.2f},   // high-pass near 2.9 kHz
        {0.3f, 0.7f, 0.8f, 1.05f},  // 1 kHz inside the band
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.low + c.high);
        const float ratio =
            rms(play([&](se::player& p) { p.set_bandpass(c.low, c.high); })) / rms(plain);
        EXPECT_GE(ratio, c.min_ratio);
        EXPECT_LE(ratio, c.max_ratio);
    }
}

// Filters of voices that play together (their channels run side by side)
// give what each gives alone.
TEST_F(sound_engine, FiltersOfVoicesPlayingTogetherMatchEachAlone) {
    cue_plan mono;
    mono.wave = {waveform::sine, 9600, 48000, 1, 0.5f, 1000.0f};
    cue_plan stereo = mono;
    stereo.wave.channels = 2;
    stereo.wave.frequency = 300.0f;
    const se::cue_sheet* sheet = load_sheet({mono, stereo});
    struct voice_case {
        int cue;
        float angle, low, high;
        int output;
    };
    // Four mono voices on the four main speakers, stereo ones on the centre
    // and the LFE through their speaker sends.
    const voice_case cases[] = {{0, -45, 0.0f, 0.3f, 0},  {0, 45, 0.5f, 1.0f, 1},
                                {0, -135, 0.2f, 0.6f, 4}, {0, 135, 0.4f, 0.8f, 5},
                                {1, 0, 0.1f, 0.5f, 2},    {1, 0, 0.3f, 0.9f, 3}};
    auto start = [&](const voice_case& c) {
        se::player& p = make_player();
        p.set_cue(sheet, c.cue);
        if (c.cue == 0) {
            p.set_pan(0, c.angle);
        } else {
            p.set_pan3d_volume(0.0f);  // only the sends sound
            p.set_speaker_send(0, c.output, 1.0f);
            p.set_speaker_send(1, c.output, 0.5f);
        }
        p.set_bandpass(c.low, c.high);
        p.start();
        return &p;
    };
    std::vector<std::vector<float>> alone;
    for (const auto& c : cases) {
        se::player* p = start(c);
        alone.push_back(channel(render(4096), c.output));
        p->stop_immediate();
    }
    std::vector<se::player*> all;
    for (const auto& c : cases) {
        all.push_back(start(c));
    }
    const auto together = render(4096);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto got = channel(together, cases[k].output);
        float worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, std::fabs(got[i] - alone[k][i]));
        }
        EXPECT_LT(worst, 1e-6f) << k;
        EXPECT_GT(rms(got), 0.001f) << k;
    }
}

// The resampler gives, frame for frame and bit for bit, the interpolation at
// each output position, whatever the channels and the count of frames.
TEST(SoundResampler, EveryFrameIsTheCubicAtItsPosition) {
    struct resample_case {
        int channels;
        double frac, step;
        std::uint32_t frames;
    };
    // Frame counts reach every width of step: eight, four, two and one frames.
    const resample_case cases[] = {{1, 0.0, 1.0, 64},     {1, 0.3, 0.9187, 67}, {1, 0.1, 1.3, 13},
                                   {2, 0.75, 1.0884, 33}, {2, 0.6, 0.71, 7},    {2, 0.0, 0.5, 1},
                                   {6, 0.1, 1.37, 19},    {3, 0.5, 0.77, 10}};
    for (const auto& c : cases) {
        const std::uint64_t need = se::frames_needed(c.frac, c.step, c.frames);
        std::vector<float> window(need * std::size_t(c.channels));
        for (std::size_t i = 0; i < window.size(); ++i) {
            window[i] = float(std::sin(double(i) * 0.7) + 0.01 * double(i));
        }
        std::vector<float> out(std::size_t{c.frames} * std::size_t(c.channels));
        se::resample_cubic(window.data(), c.channels, c.frac, c.step, out.data(), c.frames);
        const std::uint64_t one = std::uint64_t{1} << 32;
        std::uint64_t pos = std::uint64_t(c.frac * double(one));
        const std::uint64_t inc = std::uint64_t(c.step * double(one));
        for (std::uint32_t i = 0; i < c.frames; ++i, pos += inc) {
            const float t = float(pos & (one - 1)) * (1.0f / float(one));
            for (int ch = 0; ch < c.channels; ++ch) {
                const float* w = window.data() + (pos >> 32) * std::size_t(c.channels) + ch;
                const float want =
                    se::cubic(w[0], w[c.channels], w[2 * c.channels], w[3 * c.channels], t);
                ASSERT_EQ(out[std::size_t{i} * std::size_t(c.channels) + std::size_t(ch)], want)
                    << c.channels << " channels, frame " << i << ", channel " << ch;
            }
        }
    }
}

// Channels filtered side by side, in every grouping the mixer makes (blocks
// of mono voices, pairs of stereo ones, part-filled groups, mixed and wider
// voices), give what each channel's filter gives alone, and carry their state
// from one call to the next.
TEST(SoundBandPass, LanesMatchEachChannelAlone) {
    struct layout_case {
        const char* name;
        std::vector<int> voices;  // channels of each voice, in lane order
    };
    const layout_case cases[] = {{"one mono", {1}},
                                 {"three mono", {1, 1, 1}},
                                 {"four mono, two stereo", {1, 1, 1, 1, 2, 2}},
                                 {"one stereo", {2}},
                                 {"three stereo", {2, 2, 2}},
                                 {"mono, stereo, mono", {1, 2, 1}},
                                 {"six channels", {6}},
                                 {"five stereo, three mono", {2, 2, 2, 2, 2, 1, 1, 1}},
                                 {"eight stereo", {2, 2, 2, 2, 2, 2, 2, 2}},
                                 {"nine mono", {1, 1, 1, 1, 1, 1, 1, 1, 1}}};
    constexpr std::uint32_t k_frames = 301;
    for (const auto& c : cases) {
        std::vector<se::band_pass> filters(c.voices.size());
        std::vector<std::vector<float>> data(c.voices.size());
        std::vector<se::band_pass::lane> lanes;
        for (std::size_t v = 0; v < c.voices.size(); ++v) {
            const float low = 0.05f * float(v), high = 0.9f - 0.1f * float(v);
            filters[v].set(low, high, 48000.0f);
            data[v].resize(std::size_t{k_frames} * std::size_t(c.voices[v]));
            for (std::size_t i = 0; i < data[v].size(); ++i) {
                data[v][i] = float(std::sin(double(i) * (0.3 + 0.1 * double(v))));
            }
            for (int ch = 0; ch < c.voices[v]; ++ch) {
                lanes.push_back({&filters[v], ch, data[v].data() + ch, c.voices[v]});
            }
        }
        ASSERT_LE(lanes.size(), std::size_t(se::band_pass::k_max_lanes)) << c.name;
        // Each channel alone, as the plain form runs it.
        std::vector<std::vector<float>> want = data;
        for (std::size_t v = 0; v < c.voices.size(); ++v) {
            const se::band_pass& f = filters[v];
            for (int ch = 0; ch < c.voices[v]; ++ch) {
                float h1 = 0, h2 = 0, l1 = 0, l2 = 0;
                for (std::uint32_t i = 0; i < k_frames; ++i) {
                    float& x = want[v][std::size_t{i} * std::size_t(c.voices[v]) + std::size_t(ch)];
                    const float h = f.hp.b0 * x + h1;
                    h1 = (f.hp.b1 * x + h2) - f.hp.a1 * h;
                    h2 = f.hp.b2 * x - f.hp.a2 * h;
                    const float o = f.lp.b0 * h + l1;
                    l1 = (f.lp.b1 * h + l2) - f.lp.a1 * o;
                    l2 = f.lp.b2 * h - f.lp.a2 * o;
                    x = o;
                }
            }
        }
        // Two calls, the second going on from the first's state.
        std::vector<float> scratch(std::size_t{k_frames} * se::band_pass::k_max_lanes);
        constexpr std::uint32_t k_first = 122;
        se::band_pass::run_lanes(lanes.data(), int(lanes.size()), k_first, scratch.data());
        for (auto& l : lanes) {
            l.samples += std::size_t{k_first} * std::size_t(l.stride);
        }
        se::band_pass::run_lanes(lanes.data(), int(lanes.size()), k_frames - k_first,
                                 scratch.data());
        for (std::size_t v = 0; v < c.voices.size(); ++v) {
            for (std::size_t i = 0; i < data[v].size(); ++i) {
                ASSERT_NEAR(data[v][i], want[v][i], 1e-6f)
                    << c.name << ", voice " << v << ", sample " << i;
            }
        }
    }
}

TEST_F(sound_engine, SendsReachTheirBuses) {
    fixtures::sound_project project;
    se::bus_setting plain;
    plain.name = "plain";
    plain.buses[3].volume = 0.5f;
    se::bus_setting reverb;
    reverb.name = "DspBusSetting_0";
    reverb.buses[1].effect = se::bus_effect::reverb;
    reverb.buses[1].wet = 1.0f;
    project.bus_settings = {plain, reverb};
    const auto acf = fixtures::make_sound_project(project);
    ASSERT_TRUE(engine.register_project(acf.data(), acf.size(), "global_setting.acf"));
    ASSERT_TRUE(engine.attach_bus_setting("plain"));

    const se::cue_sheet* sheet = load_sheet({constant_cue()});
    const struct {
        int bus;
        float level, offset, factor;
    } cases[] = {{2, 0, 0, 1},    {2, 0.5f, 0, 1.5f},  {2, 0.25f, 0.25f, 1.5f}, {2, 0, 0.5f, 1.5f},
                 {2, 1, 0.5f, 2}, {2, 0.5f, -0.5f, 1}, {3, 1, 0, 1.5f},         {0, 1, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bus) + " " + std::to_string(c.level) + " " +
                     std::to_string(c.offset));
        se::player& p = make_player();
        p.set_cue(sheet, 0);
        p.set_pan(0, -45);
        p.set_bus_send(c.bus, c.level);
        p.set_bus_send_offset(c.bus, c.offset);
        p.start();
        EXPECT_NEAR(frame_at(render(2048), 1500)[0], 0.5f * c.factor, 1e-5f);
        p.stop_immediate();
    }

    // The reverb bus leaves a tail after an impulse; without a send it is silent.
    ASSERT_TRUE(engine.attach_bus_setting("DspBusSetting_0"));
    cue_plan click;
    click.wave = {waveform::impulse, 64, 48000, 1, 1.0f};
    const se::cue_sheet* impulse = load_sheet({click});
    for (const float send : {0.0f, 1.0f}) {
        se::player& p = make_player();
        p.set_cue(impulse, 0);
        p.set_bus_send(1, send);
        p.start();
        const auto out = render(24000);
        const std::vector<float> tail(out.begin() + 2400 * 6, out.end());
        if (send > 0) {
            EXPECT_GT(rms(tail), 1e-4f);
        } else {
            EXPECT_EQ(rms(tail), 0.0f);
        }
    }
}

TEST_F(sound_engine, AisacCurvesAndCategoriesScaleTheCue) {
    fixtures::sound_project project;
    project.aisac_names = {{"distance", 7}, {"pitch", 8}};
    project.categories = {{"se", 1.0f}, {"voice", 0.5f}};
    const auto acf = fixtures::make_sound_project(project);
    ASSERT_TRUE(engine.register_project(acf.data(), acf.size(), "global_setting.acf"));
    ASSERT_EQ(engine.aisac_control_id("distance"), 7);
    EXPECT_EQ(engine.aisac_control_id("nope"), se::k_no_id);

    cue_plan shaped = constant_cue();
    shaped.aisacs = {{7, se::aisac_target::volume, {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}}},
                     {8, se::aisac_target::pitch, {{0.0f, 0.0f}, {1.0f, 1200.0f}}}};
    cue_plan voiced = constant_cue();
    voiced.category = 1;
    const se::cue_sheet* sheet = load_sheet({shaped, voiced});

    se::player& p = make_player();
    p.set_cue(sheet, 0);
    p.set_pan(0, -45);
    p.start();
    const struct {
        float value, gain;
    } points[] = {{0.0f, 0.0f},   {0.25f, 0.5f}, {0.5f, 1.0f},
                  {0.75f, 0.75f}, {1.0f, 0.5f},  {2.0f, 0.5f}};
    for (const auto& c : points) {
        p.set_aisac(7, c.value);
        p.update();
        render(1024);  // the ramp
        EXPECT_NEAR(frame_at(render(1024), 512)[0], 0.5f * c.gain, 1e-5f) << c.value;
    }
    EXPECT_EQ(p.get_aisac(7), 1.0f);
    EXPECT_EQ(p.get_aisac(8), 0.0f);

    // The pitch curve at its top plays an octave up.
    std::int64_t before = 0, after = 0;
    std::int32_t rate = 0;
    p.played_samples(&before, &rate);
    p.set_aisac(8, 1.0f);
    p.update();
    render(1024);
    p.played_samples(&after, &rate);
    EXPECT_EQ(after - before, 2048);
    p.stop_immediate();

    se::player& v = make_player();
    v.set_cue(sheet, 1);
    v.set_pan(0, -45);
    v.start();
    EXPECT_NEAR(frame_at(render(1024), 512)[0], 0.25f, 1e-5f);
    engine.set_category_volume(engine.category_index("voice"), 0.25f);
    render(1024);
    EXPECT_NEAR(frame_at(render(1024), 512)[0], 0.125f, 1e-5f);
}

TEST_F(sound_engine, ParametersRampOverOneBlockOnUpdate) {
    const se::cue_sheet* sheet = load_sheet({constant_cue()});
    se::player& p = make_player();
    p.set_cue(sheet, 0);
    p.set_pan(0, -45);
    p.start();
    render(1024);
    p.set_volume(0.0f);
    EXPECT_NEAR(frame_at(render(1024), 1000)[0], 0.5f, 1e-6f);  // not committed yet
    p.update();
    const auto left = channel(render(1024), 0);
    EXPECT_NEAR(left[0], 0.5f, 1e-6f);
    EXPECT_NEAR(left[512], 0.25f, 1e-3f);
    EXPECT_LT(left[1023], 0.001f);
    for (std::size_t i = 1; i < left.size(); ++i) {
        ASSERT_LE(left[i], left[i - 1]);
    }
    EXPECT_EQ(rms(render(1024)), 0.0f);
}

TEST_F(sound_engine, ProjectSettingsGateTheBusSetting) {
    EXPECT_FALSE(engine.attach_bus_setting("DspBusSetting_0"));  // nothing registered
    fixtures::sound_project project;
    se::bus_setting dsp;
    dsp.name = "DspBusSetting_0";
    project.bus_settings = {dsp};
    project.categories.assign(17, {"c", 1.0f});
    auto acf = fixtures::make_sound_project(project);
    EXPECT_FALSE(engine.register_project(acf.data(), acf.size(), "global_setting.acf"));
    project.categories.resize(16);
    acf = fixtures::make_sound_project(project);
    ASSERT_TRUE(engine.register_project(acf.data(), acf.size(), "global_setting.acf"));
    EXPECT_FALSE(engine.attach_bus_setting("other"));
    EXPECT_TRUE(engine.attach_bus_setting("DspBusSetting_0"));
    EXPECT_TRUE(engine.bus_setting_attached());
    engine.unregister_project();
    EXPECT_FALSE(engine.project_registered());
    EXPECT_FALSE(engine.bus_setting_attached());
}

TEST_F(sound_engine, CueSheetsReadTheirBankThroughABinder) {
    cue_plan streamed = constant_cue();
    streamed.wave.in_bank = true;
    streamed.user_data = "reverb_cue=0.5";
    const auto files = fixtures::make_cue_sheet({constant_cue(), streamed}, 0x2c68);
    write_file("2c68.awb", files.bank);
    se::binder se_files(se::host_file_system(), folder.string());
    auto sheet =
        se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb", &se_files, 0x2c68);
    ASSERT_NE(sheet, nullptr);
    se::cue_info info;
    ASSERT_TRUE(sheet->info(1, &info));
    EXPECT_TRUE(info.streamed);
    EXPECT_EQ(info.user_data, "reverb_cue=0.5");
    EXPECT_EQ(info.length_ms, 1000);
    EXPECT_FALSE(sheet->cue_exists(2));
    EXPECT_FALSE(sheet->cue_exists(-1));

    se::player& p = make_player();
    p.set_cue(sheet.get(), 1);
    p.set_pan(0, -45);
    p.start();
    sheet.reset();  // the voice keeps the samples
    EXPECT_NEAR(frame_at(render(1024), 512)[0], 0.5f, 1e-6f);

    testing_support::debug_capture capture;
    EXPECT_EQ(
        se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb", &se_files, 0x1111),
        nullptr);  // no such bank file
    EXPECT_EQ(se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb"), nullptr);
    const auto other = fixtures::make_cue_sheet({streamed}, 0x0001);
    write_file("0001.awb", other.bank);
    EXPECT_EQ(se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb", &se_files, 1),
              nullptr);  // a bank of another id
    const auto lines = capture.texts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("1111.awb"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("without their wave bank"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("differs from the sheet's"), std::string::npos) << lines[2];

    // Only the bank's index is read at load, from the file's first bytes, and
    // checked against the file's size.
    struct bank_case {
        const char* name;
        std::size_t keep;     // bytes of the bank kept
        std::uint32_t waves;  // written over the wave count, 0: unchanged
        const char* check;
    };
    const bank_case cases[] = {
        {"ten bytes", 10, 0, "shorter than its header"},
        {"cut by one", files.bank.size() - 1, 0, "shorter than its size field"},
        {"a wave table past the end", files.bank.size(), 0x00100000u, "wave table past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bank = files.bank;
        if (c.waves != 0) {
            vmk::store_le32(bank.data() + 12, c.waves);
        }
        bank.resize(c.keep);
        write_file("2c68.awb", bank);
        testing_support::debug_capture bad;
        EXPECT_EQ(se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "se.acb", &se_files,
                                      0x2c68),
                  nullptr);
        const auto refused = bad.texts();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find(c.check), std::string::npos) << refused[0];
        EXPECT_NE(refused[0].find("2c68.awb"), std::string::npos) << refused[0];
    }
}

TEST_F(sound_engine, BindersAndLoadersEndInAStatus) {
    write_file("ten.bin", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    se::binder files(se::host_file_system(), folder.string());
    const int ok = files.bind_file("ten.bin");
    const int missing = files.bind_file("none.bin");
    EXPECT_EQ(files.status(ok), se::bind_status::complete);
    EXPECT_EQ(files.status(missing), se::bind_status::failed);
    EXPECT_EQ(files.file_size("ten.bin"), 10);
    EXPECT_EQ(files.file_size("none.bin"), -1);
    files.unbind(ok);
    EXPECT_EQ(files.status(ok), se::bind_status::none);

    const struct {
        const char* path;
        std::uint64_t offset, count;
        se::load_status status;
        std::uint64_t loaded;
    } cases[] = {{"ten.bin", 2, 4, se::load_status::complete, 4},
                 {"ten.bin", 5, 20, se::load_status::complete, 5},
                 {"ten.bin", 50, 4, se::load_status::complete, 0},
                 {"none.bin", 0, 4, se::load_status::error, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::to_string(c.offset));
        se::loader l(engine);
        std::uint8_t buffer[32] = {};
        ASSERT_TRUE(l.load(files, c.path, c.offset, c.count, buffer));
        for (int i = 0; i < 5000 && l.status() == se::load_status::loading; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(l.status(), c.status);
        EXPECT_EQ(l.loaded_bytes(), c.loaded);
        if (c.loaded > 0) {
            EXPECT_EQ(buffer[0], c.offset);
        }
    }
}

TEST(SoundEngineSetup, HeadlessRunLogsTheManualBackendOnce) {
    const char* old = std::getenv("VORNAK5_HEADLESS");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("VORNAK5_HEADLESS", "1", 1);
    testing_support::debug_capture capture;
    {
        se::engine e;
        ASSERT_TRUE(e.initialize({}));
        EXPECT_STREQ(e.backend_name(), "manual");
        e.execute_server();  // renders a server step of 800 frames
    }
    if (old != nullptr) {
        ::setenv("VORNAK5_HEADLESS", saved.c_str(), 1);
    } else {
        ::unsetenv("VORNAK5_HEADLESS");
    }
    const auto lines = capture.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "sound: manual\n");
}

TEST(SoundEngineSetup, ConfigurationAndLockChecks) {
    se::engine e;
    se::engine_config c;
    c.backend = se::backend_kind::manual;
    c.output_channels = 2;
    EXPECT_FALSE(e.initialize(c));
    c.output_channels = 6;
    c.num_buses = 9;
    EXPECT_FALSE(e.initialize(c));
    c.num_buses = 8;
    ASSERT_TRUE(e.initialize(c));
    EXPECT_EQ(e.create_voice_pool({se::voice_kind::cue, 0, 2, 48000}), -1);
    EXPECT_EQ(e.create_voice_pool({se::voice_kind::cue, 4, 7, 48000}), -1);
    // The lock nests on one thread and then lets another in.
    e.lock();
    e.lock();
    e.unlock();
    e.unlock();
    std::thread other([&] { se::engine_lock hold(e); });
    other.join();
    e.finalize();
    EXPECT_FALSE(e.initialized());
}

}  // namespace
}  // namespace sound_test
