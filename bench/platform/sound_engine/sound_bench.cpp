// The mixer, the resampler and the stream fill against plain baselines.
//
// BM_MixBlock: one 1,024-frame block of 36 looping cue voices (each pitched,
// panned and band-passed) and 8 endless WAV streams (2 stereo, 4 six-channel,
// 2 stereo) through the buses; the baseline adds 44 pre-resampled int16
// sources into six channels with one gain per channel.
// BM_Resample: 4,096 stereo frames from 44.1 kHz to 48 kHz, cubic against
// libswresample's swr_convert.
// BM_StreamFill: a WAV decoder refilling a stream ring of 16,384 stereo frames
// from an endless file against memcpy of the same float bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "engine/core/bytes.h"
#include "platform/sound_engine/engine_internal.h"
#include "tools/fixtures/sound/sound_writer.h"

namespace {

namespace se = platform::sound_engine;

constexpr std::uint32_t k_block = 1024;

// A WAV file of 16-bit samples that never ends: the header claims 4 GB and
// reads make a sine.
class endless_wav final : public se::file_source {
public:
    explicit endless_wav(int channels) {
        header_ = fixtures::make_wav({}, std::uint16_t(channels), 48000);
        vmk::store_le32(header_.data() + 40, 0xFFFFFF00u);
        for (int i = 0; i < 480; ++i) {
            const auto v = std::int16_t(8000 * std::sin(i * 2 * 3.14159265 / 480));
            for (int c = 0; c < channels; ++c) {
                period_.push_back(std::uint8_t(v & 0xFF));
                period_.push_back(std::uint8_t((v >> 8) & 0xFF));
            }
        }
    }
    std::int64_t size() override { return std::int64_t{1} << 32; }
    std::int64_t read_at(void* buffer, std::uint64_t count, std::uint64_t offset) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t at = offset + done;
            if (at < header_.size()) {
                out[done++] = header_[at];
                continue;
            }
            // One period of the tone, repeated.
            const std::uint64_t in = (at - header_.size()) % period_.size();
            const std::uint64_t n = std::min(count - done, period_.size() - in);
            std::memcpy(out + done, period_.data() + in, n);
            done += n;
        }
        return std::int64_t(count);
    }

private:
    fixtures::bytes header_;
    fixtures::bytes period_;
};

class endless_files final : public se::file_system {
public:
    std::unique_ptr<se::file_source> open(const char* path) override {
        return std::make_unique<endless_wav>(path[0] == '6' ? 6 : 2);
    }
};

void BM_MixBlock(benchmark::State& state) {
    se::engine e;
    se::engine_config c;
    c.backend = se::backend_kind::manual;
    e.initialize(c);
    e.create_voice_pool({se::voice_kind::cue, 36, 2, 56000});
    const int pools[3] = {e.create_voice_pool({se::voice_kind::stream, 2, 2, 48000}),
                          e.create_voice_pool({se::voice_kind::stream, 4, 6, 48000}),
                          e.create_voice_pool({se::voice_kind::stream, 2, 2, 48000})};
    fixtures::cue_plan cue;
    cue.wave = {fixtures::waveform::sine, 48000, 44100, 1, 0.3f, 440.0f};
    cue.loops = true;
    fixtures::cue_plan stereo = cue;
    stereo.wave.channels = 2;
    const auto files = fixtures::make_cue_sheet({cue, stereo});
    auto sheet = se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "bench.acb");
    endless_files endless;
    se::binder streams(endless, "");
    std::vector<std::unique_ptr<se::player>> players;
    for (int i = 0; i < 36; ++i) {
        auto p = std::make_unique<se::player>(e, se::player_config{});
        p->set_cue(sheet.get(), i % 2);
        p->set_pitch(float(i * 37 % 700) - 350.0f);
        p->set_pan(0, float(i * 10));
        p->set_bandpass(0.1f, 0.9f);
        p->start();
        players.push_back(std::move(p));
    }
    const int kinds[8] = {0, 0, 1, 1, 1, 1, 2, 2};
    for (const int kind : kinds) {
        auto p = std::make_unique<se::player>(e, se::player_config{pools[kind]});
        p->set_file(&streams, kind == 1 ? "6ch.wav" : "2ch.wav");
        p->start();
        players.push_back(std::move(p));
    }
    std::vector<float> out(std::size_t{k_block} * 6);
    e.render(out.data(), k_block);  // streams prepared
    for (auto _ : state) {
        e.render(out.data(), k_block);
        benchmark::DoNotOptimize(out.data());
    }
    int playing = 0;
    for (const auto& p : players) {
        playing += p->status() == se::playback_status::playing ? 1 : 0;
    }
    state.counters["voices"] = playing;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * k_block);
}
BENCHMARK(BM_MixBlock)->Unit(benchmark::kMicrosecond);

void BM_MixBlock_Baseline(benchmark::State& state) {
    constexpr int k_sources = 44;
    std::vector<std::vector<std::int16_t>> sources(k_sources, std::vector<std::int16_t>(k_block));
    for (int v = 0; v < k_sources; ++v) {
        for (std::uint32_t i = 0; i < k_block; ++i) {
            sources[v][i] = std::int16_t(8000 * std::sin(i * 0.01 * (v + 1)));
        }
    }
    float gains[6] = {0.5f, 0.4f, 0.1f, 0.0f, 0.3f, 0.2f};
    std::vector<float> out(std::size_t{k_block} * 6);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (const auto& s : sources) {
            for (std::uint32_t i = 0; i < k_block; ++i) {
                const float x = float(s[i]) * (1.0f / 32768.0f);
                for (int c = 0; c < 6; ++c) {
                    out[i * 6 + c] += x * gains[c];
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * k_block);
}
BENCHMARK(BM_MixBlock_Baseline)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t k_resample_out = 4096;
constexpr double k_step = 44100.0 / 48000.0;

std::vector<float> stereo_input(std::size_t frames) {
    std::vector<float> in(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        in[2 * i] = float(std::sin(i * 0.03));
        in[2 * i + 1] = float(std::cos(i * 0.021));
    }
    return in;
}

void BM_Resample(benchmark::State& state) {
    const auto in = stereo_input(std::size_t(k_resample_out * k_step) + 8);
    std::vector<float> out(std::size_t{k_resample_out} * 2);
    for (auto _ : state) {
        se::resample_cubic(in.data(), 2, 0.25, k_step, out.data(), k_resample_out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * k_resample_out);
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMicrosecond);

void BM_Resample_Baseline(benchmark::State& state) {
    const int in_frames = int(k_resample_out * k_step);
    const auto in = stereo_input(std::size_t(in_frames));
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &stereo, AV_SAMPLE_FMT_FLT, 44100,
                        0, nullptr);
    swr_init(swr);
    std::vector<float> out(std::size_t{k_resample_out + 256} * 2);
    for (auto _ : state) {
        const auto* src = reinterpret_cast<const std::uint8_t*>(in.data());
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
        benchmark::DoNotOptimize(swr_convert(swr, &dst, k_resample_out + 256, &src, in_frames));
    }
    swr_free(&swr);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * k_resample_out);
}
BENCHMARK(BM_Resample_Baseline)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t k_fill_frames = se::k_ring_frames;

void BM_StreamFill(benchmark::State& state) {
    se::stream s;
    s.decoder = se::open_decoder(std::make_unique<endless_wav>(2), "bench.wav", 2, 0);
    s.channels = 2;
    s.capacity = k_fill_frames;
    s.ring.assign(std::size_t{k_fill_frames} * 2, 0.0f);
    for (auto _ : state) {
        if (s.at_end.load()) {
            // Four gigabytes played: the file starts again.
            s.decoder = se::open_decoder(std::make_unique<endless_wav>(2), "bench.wav", 2, 0);
            s.at_end.store(false);
        }
        s.read.store(s.written.load());  // the mixer took everything
        s.fill();
        benchmark::DoNotOptimize(s.ring.data());
    }
    state.counters["frames"] = double(s.written.load()) / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * k_fill_frames * 2 * 2);
}
BENCHMARK(BM_StreamFill)->Unit(benchmark::kMicrosecond);

void BM_StreamFill_Baseline(benchmark::State& state) {
    std::vector<float> from(std::size_t{k_fill_frames} * 2, 0.25f);
    std::vector<float> ring(from.size());
    for (auto _ : state) {
        std::memcpy(ring.data(), from.data(), from.size() * sizeof(float));
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * k_fill_frames * 2 * 2);
}
BENCHMARK(BM_StreamFill_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
