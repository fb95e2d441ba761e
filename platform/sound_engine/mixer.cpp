// The mixer: one block at a time, voices through resampling, band-pass,
// volume and pans into the buses, the buses (reverb on those set for it) into
// the master.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>

#include "platform/sound_engine/engine_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::sound_engine {
namespace {

// AISAC curves of the cue, at the player's control values.
struct aisac_effect {
    float volume = 1.0f;
    float pitch = 0.0f;
    float filter_high = 1.0f;
};

aisac_effect evaluate_aisacs(const mix_state& m) {
    aisac_effect r;
    if (m.aisacs == nullptr) {
        return r;
    }
    for (const cue_aisac& a : *m.aisacs) {
        float value = 0.0f;
        for (int k = 0; k < m.p.aisac_count; ++k) {
            if (m.p.aisac_id[k] == a.control_id) {
                value = m.p.aisac_value[k];
            }
        }
        const float y = evaluate_curve(a.points, value);
        switch (a.target) {
            case aisac_target::volume:
                r.volume *= y;
                break;
            case aisac_target::pitch:
                r.pitch += y;
                break;
            case aisac_target::filter_high:
                r.filter_high *= y;
                break;
        }
    }
    return r;
}

void compute_targets(mix_state& m, const speaker_layout& speakers, float volume) {
    std::memset(m.target, 0, sizeof m.target);
    const voice_params& p = m.p;
    for (int c = 0; c < m.channels; ++c) {
        float g[k_out_channels];
        if (p.pan3d) {
            pan_gains(speakers, p.pan3d_angle, g);
            const float in = std::clamp(p.pan3d_interior, 0.0f, 1.0f);
            for (const int o : {0, 1, 4, 5}) {
                g[o] = (in * g[o] + (1 - in) * 0.5f) * p.pan3d_volume;
            }
        } else if (!std::isnan(p.pan[c])) {
            pan_gains(speakers, p.pan[c], g);
        } else if (m.channels == 1) {
            pan_gains(speakers, 0.0f, g);
        } else if (m.channels == 2) {
            pan_gains(speakers, c == 0 ? speakers.front_left : speakers.front_right, g);
        } else {
            std::fill(g, g + k_out_channels, 0.0f);
            g[c] = 1.0f;
        }
        for (int o = 0; o < k_out_channels; ++o) {
            m.target[c][o] = volume * (g[o] + p.speaker_send[c][o]);
        }
    }
}

// Source frames into the window, zeros past the end.
void pull_cue(mix_state& m, float* dst, u64 count) {
    const int ch = m.channels;
    u64 done = 0;
    while (done < count) {
        u64 f = m.read_pos + done;
        if (m.loops && m.frames > 0) {
            f %= m.frames;
        }
        if (f >= m.frames) {
            std::fill(dst + done * ch, dst + count * ch, 0.0f);
            break;
        }
        const u64 run = std::min(count - done, m.frames - f);
        s16_to_float(m.pcm + f * ch, dst + done * ch, run * ch);
        done += run;
    }
    m.read_pos += count;
}

void pull_stream(mix_state& m, float* dst, u64 count) {
    stream& s = *m.source;
    const u32 got = s.pull(dst, u32(count));
    std::fill(dst + u64{got} * m.channels, dst + count * m.channels, 0.0f);
    m.read_pos += count;
    // Once the decoder is done and the ring is empty, the stream's length is known.
    if (s.at_end.load(std::memory_order_acquire) &&
        s.read.load(std::memory_order_relaxed) == s.written.load(std::memory_order_acquire)) {
        m.frames = std::min(m.frames, s.read.load(std::memory_order_relaxed));
    }
}

// The manual backend is no clock: a block waits (a bounded time) for the
// decoder instead of playing an underrun.
void wait_for_stream(stream& s, u64 frames) {
    for (int waited = 0; waited < 2000; ++waited) {
        const u64 buffered =
            s.written.load(std::memory_order_acquire) - s.read.load(std::memory_order_relaxed);
        if ((buffered >= frames &&
             s.state.load(std::memory_order_acquire) == stream::phase::ready) ||
            s.at_end.load(std::memory_order_acquire) ||
            s.state.load(std::memory_order_acquire) == stream::phase::error) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Steady gains of a mono or stereo voice where the processor has AVX: four
// frames are twenty-four outputs, three registers, each sample spread over its
// outputs by in-lane permutes; the same products and sums, in the same order,
// as the four-lane form. Frames done, a multiple of four.
__attribute__((target("avx"))) u32 steady_gains_avx(const float* x, int ch, const int* sounding,
                                                    int count, const float (*g)[k_out_channels],
                                                    u32 n, float* out) {
    __m256 gv[2][3];
    for (int k = 0; k < count; ++k) {
        const float* gk = g[sounding[k]];
        gv[k][0] = _mm256_setr_ps(gk[0], gk[1], gk[2], gk[3], gk[4], gk[5], gk[0], gk[1]);
        gv[k][1] = _mm256_setr_ps(gk[2], gk[3], gk[4], gk[5], gk[0], gk[1], gk[2], gk[3]);
        gv[k][2] = _mm256_setr_ps(gk[4], gk[5], gk[0], gk[1], gk[2], gk[3], gk[4], gk[5]);
    }
    const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 1, 1);
    const __m256i spread1 = _mm256_setr_epi32(1, 1, 1, 1, 2, 2, 2, 2);
    const __m256i spread2 = _mm256_setr_epi32(2, 2, 3, 3, 3, 3, 3, 3);
    u32 i = 0;
    for (; i + 4 <= n; i += 4) {
        float* o = out + std::size_t{i} * k_out_channels;
        __m256 a = _mm256_loadu_ps(o), b = _mm256_loadu_ps(o + 8), c = _mm256_loadu_ps(o + 16);
        __m128 lo = _mm_setzero_ps(), hi = lo;
        if (ch == 2) {
            lo = _mm_loadu_ps(x + std::size_t{i} * 2);
            hi = _mm_loadu_ps(x + std::size_t{i} * 2 + 4);
        }
        for (int k = 0; k < count; ++k) {
            // The channel's four samples, in both halves.
            const __m128 s = ch == 1            ? _mm_loadu_ps(x + i)
                             : sounding[k] == 0 ? _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))
                                                : _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
            const __m256 ss = _mm256_insertf128_ps(_mm256_castps128_ps256(s), s, 1);
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_permutevar_ps(ss, spread0), gv[k][0]));
            b = _mm256_add_ps(b, _mm256_mul_ps(_mm256_permutevar_ps(ss, spread1), gv[k][1]));
            c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_permutevar_ps(ss, spread2), gv[k][2]));
        }
        _mm256_storeu_ps(o, a);
        _mm256_storeu_ps(o + 8, b);
        _mm256_storeu_ps(o + 16, c);
    }
    return i;
}
const bool k_have_avx = __builtin_cpu_supports("avx");
#endif

// Adds the voice's `ch` channels, times gains ramped from `gains` to
// `target` over the block, into the six channels of `out`.
void apply_gains(const mix_state& m, const float* x, u32 n, float* out) {
    const int ch = m.channels;
    const float inv = 1.0f / float(n);
    float g[k_max_source_channels][k_out_channels], d[k_max_source_channels][k_out_channels];
    int sounding[k_max_source_channels];
    int count = 0;
    bool ramp = false;
    for (int c = 0; c < ch; ++c) {
        bool any = false;
        for (int o = 0; o < k_out_channels; ++o) {
            g[c][o] = m.gains[c][o];
            d[c][o] = (m.target[c][o] - g[c][o]) * inv;
            any = any || g[c][o] != 0.0f || m.target[c][o] != 0.0f;
            ramp = ramp || d[c][o] != 0.0f;
        }
        if (any) {
            sounding[count++] = c;
        }
    }
    if (count == 0) {
        return;
    }
    if (!ramp) {
        u32 i = 0;
        if (ch == k_out_channels) {
            // Each channel on its own speaker only (a six-channel source as it
            // comes): one multiply-add per sample.
            bool own = true;
            for (int c = 0; c < ch; ++c) {
                for (int o = 0; o < k_out_channels; ++o) {
                    own = own && (o == c || g[c][o] == 0.0f);
                }
            }
            if (own) {
                float gd[k_out_channels * 2];
                for (int o = 0; o < k_out_channels * 2; ++o) {
                    gd[o] = g[o % k_out_channels][o % k_out_channels];
                }
                const std::size_t samples = std::size_t{n} * k_out_channels;
                std::size_t j = 0;
#if defined(__SSE2__)
                const __m128 g0 = _mm_loadu_ps(gd), g1 = _mm_loadu_ps(gd + 4),
                             g2 = _mm_loadu_ps(gd + 8);
                for (; j + 12 <= samples; j += 12) {
                    _mm_storeu_ps(out + j, _mm_add_ps(_mm_loadu_ps(out + j),
                                                      _mm_mul_ps(_mm_loadu_ps(x + j), g0)));
                    _mm_storeu_ps(out + j + 4, _mm_add_ps(_mm_loadu_ps(out + j + 4),
                                                          _mm_mul_ps(_mm_loadu_ps(x + j + 4), g1)));
                    _mm_storeu_ps(out + j + 8, _mm_add_ps(_mm_loadu_ps(out + j + 8),
                                                          _mm_mul_ps(_mm_loadu_ps(x + j + 8), g2)));
                }
#endif
                for (; j < samples; ++j) {
                    out[j] += x[j] * gd[j % k_out_channels];
                }
                return;
            }
        }
        // Steady gains, the common case: all channels in one pass over the
        // outputs, added in channel order.
#if defined(__x86_64__) && defined(__GNUC__)
        if (k_have_avx && ch <= 2) {
            i = steady_gains_avx(x, ch, sounding, count, g, n, out);
        }
#endif
#if defined(__SSE2__)
        // Two frames are twelve outputs, three vectors: gains in the pattern
        // 0123 4501 2345 against the samples 0000 0011 1111.
        __m128 ga[k_max_source_channels], gb[k_max_source_channels], gc[k_max_source_channels];
        for (int k = 0; k < count; ++k) {
            const float* gk = g[sounding[k]];
            ga[k] = _mm_setr_ps(gk[0], gk[1], gk[2], gk[3]);
            gb[k] = _mm_setr_ps(gk[4], gk[5], gk[0], gk[1]);
            gc[k] = _mm_setr_ps(gk[2], gk[3], gk[4], gk[5]);
        }
        for (; i + 2 <= n; i += 2) {
            float* o12 = out + std::size_t{i} * k_out_channels;
            __m128 a = _mm_loadu_ps(o12), b = _mm_loadu_ps(o12 + 4), c = _mm_loadu_ps(o12 + 8);
            const float* in = x + std::size_t{i} * ch;
            for (int k = 0; k < count; ++k) {
                const __m128 v0 = _mm_set1_ps(in[sounding[k]]);
                const __m128 v1 = _mm_set1_ps(in[ch + sounding[k]]);
                const __m128 v01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 0, 0));
                a = _mm_add_ps(a, _mm_mul_ps(v0, ga[k]));
                b = _mm_add_ps(b, _mm_mul_ps(v01, gb[k]));
                c = _mm_add_ps(c, _mm_mul_ps(v1, gc[k]));
            }
            _mm_storeu_ps(o12, a);
            _mm_storeu_ps(o12 + 4, b);
            _mm_storeu_ps(o12 + 8, c);
        }
#endif
        for (; i < n; ++i) {
            float* o6 = out + std::size_t{i} * k_out_channels;
            for (int k = 0; k < count; ++k) {
                const float v = x[std::size_t{i} * ch + sounding[k]];
                for (int o = 0; o < k_out_channels; ++o) {
                    o6[o] += v * g[sounding[k]][o];
                }
            }
        }
        return;
    }
    for (int k = 0; k < count; ++k) {
        const int c = sounding[k];
        const float* in = x + c;
        for (u32 i = 0; i < n; ++i) {
            const float v = in[std::size_t{i} * ch];
            const float t = float(i);
            float* o6 = out + std::size_t{i} * k_out_channels;
            for (int o = 0; o < k_out_channels; ++o) {
                o6[o] += v * (g[c][o] + d[c][o] * t);
            }
        }
    }
}

}  // namespace

void engine::impl::render(float* out, u32 frames) {
    while (frames > 0) {
        const u32 n = std::min(frames, k_max_block);
        pick_up();
        mix_block(out, n);
        publish(n);
        out += std::size_t{n} * k_out_channels;
        frames -= n;
    }
}

// Under the lock: starts, stops and committed parameters.
void engine::impl::pick_up() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (attached_setting >= 0) {
        bus_snapshot = project.bus_settings[attached_setting].buses;
    } else {
        bus_snapshot.fill(bus_config{});
    }
    category_snapshot = category_volume;
    // Pools made later in this block are mixed from the next one: the voice
    // table never moves (its capacity is reserved), but it may grow.
    mix_voice_count = voices.size();
    for (voice& v : voices) {
        mix_state& m = v.m;
        if (v.owner < 0) {
            if (m.active) {
                m.active = false;
                m.sheet.reset();
                m.source.reset();
            }
            continue;
        }
        if (m.generation != v.generation) {
            // The buffers stay: the mixer allocates only while they grow.
            std::vector<float> window = std::move(m.window), out = std::move(m.out);
            m = mix_state{};
            m.window = std::move(window);
            m.out = std::move(out);
            m.generation = v.generation;
            m.active = true;
            m.position = 0;
            if (v.sheet != nullptr && v.source == nullptr) {
                const cue_desc& c = v.sheet->sheet.cues[v.cue];
                // The sheet's own wave (bank waves play as streams).
                const wave_desc& w = v.sheet->sheet.waves[c.wave];
                m.sheet = v.sheet;
                m.pcm = v.sheet->sheet.samples.data() + w.offset;
                m.channels = w.channels;
                m.rate = w.rate;
                m.frames = w.frames;
                m.loops = c.loops;
                m.cue_volume = c.volume;
                m.category = c.category == k_no_category ? -1 : c.category;
                m.aisacs = &c.aisacs;
                m.ready = true;
                u64 start = u64{v.params.start_ms} * m.rate / 1000;
                if (m.loops && m.frames > 0) {
                    start %= m.frames;
                }
                m.position = m.read_pos = std::min<u64>(start, m.frames);
            } else {
                m.source = v.source;
                m.frames = ~u64{0};
                if (v.sheet != nullptr) {
                    // A cue streamed from its wave bank: the cue's own settings.
                    const cue_desc& c = v.sheet->sheet.cues[v.cue];
                    m.sheet = v.sheet;
                    m.cue_volume = c.volume;
                    m.category = c.category == k_no_category ? -1 : c.category;
                    m.aisacs = &c.aisacs;
                }
            }
            // The window starts with the silent frame before the first one.
            m.window.assign(std::size_t{8} * k_max_source_channels, 0.0f);
            m.held = 1;
        }
        if (m.params_serial != v.params_serial) {
            m.p = v.params;
            m.params_serial = v.params_serial;
        }
        m.paused = v.paused;
        m.stopping = v.stopping;
    }
}

void engine::impl::mix_block(float* out, u32 n) {
    // A bus is cleared when the first voice reaches it.
    std::array<bool, k_max_buses> used{};
    auto bus = [&](int b) {
        if (!used[b]) {
            std::fill_n(bus_buffers[b].data(), std::size_t{n} * k_out_channels, 0.0f);
            used[b] = true;
        }
        return bus_buffers[b].data();
    };
    const float out_rate = float(config.sample_rate);
    const std::span<voice> mixed(voices.data(), mix_voice_count);
    for (voice& v : mixed) {
        mix_state& m = v.m;
        if (!m.active || m.ended) {
            continue;
        }
        if (!m.ready && m.stopping) {
            m.ended = true;  // stopped before it was prepared
            continue;
        }
        if (!m.ready) {
            stream& s = *m.source;
            if (manual.load(std::memory_order_relaxed)) {
                wait_for_stream(s, k_prefill_frames);
            }
            const stream::phase ph = s.state.load(std::memory_order_acquire);
            if (ph == stream::phase::error) {
                m.ended = true;
                m.failed = true;
                continue;
            }
            const u64 buffered =
                s.written.load(std::memory_order_acquire) - s.read.load(std::memory_order_relaxed);
            if (ph != stream::phase::ready ||
                (buffered < k_prefill_frames && !s.at_end.load(std::memory_order_acquire))) {
                continue;
            }
            m.ready = true;
            m.channels = s.channels;
            m.rate = s.rate;
        }
        if (m.paused) {
            continue;
        }
        const int ch = m.channels;
        const aisac_effect fx = evaluate_aisacs(m);
        const float cents =
            std::clamp(m.p.pitch + fx.pitch, -config.max_pitch_cents, config.max_pitch_cents);
        m.step = double(m.rate) / out_rate * std::exp2(double(cents) / 1200.0);
        float volume = m.p.volume * m.cue_volume * fx.volume;
        if (m.category >= 0 && m.category < int(category_snapshot.size())) {
            volume *= category_snapshot[m.category];
        }
        compute_targets(m, config.speakers, m.stopping ? 0.0f : volume);
        if (!m.have_gains) {
            std::memcpy(m.gains, m.target, sizeof m.gains);
            m.have_gains = true;
        }
        for (int b = 1; b < k_max_buses; ++b) {
            m.sends[b] = std::clamp(m.p.send_level[b] + m.p.send_offset[b], 0.0f, 1.0f);
        }
        m.filter.set(m.p.band_low, m.p.band_high * fx.filter_high, out_rate);

        // Source frames into the window, then resample.
        const u64 need =
            std::max<u64>(frames_needed(m.frac, m.step, n), u64(m.frac + m.step * n) + 3);
        if (m.window.size() < need * ch) {
            m.window.resize(need * ch);
        }
        if (need > m.held) {
            float* dst = m.window.data() + std::size_t{m.held} * ch;
            if (m.source != nullptr) {
                if (manual.load(std::memory_order_relaxed)) {
                    wait_for_stream(*m.source, need - m.held);
                }
                pull_stream(m, dst, need - m.held);
                if (m.source->written.load(std::memory_order_relaxed) -
                            m.source->read.load(std::memory_order_relaxed) <
                        k_ring_frames / 2 &&
                    !decoder_kick.exchange(true, std::memory_order_relaxed)) {
                    decoder_wake.notify_one();
                }
            } else {
                pull_cue(m, dst, need - m.held);
            }
            m.held = u32(need);
        }
        if (m.step == 1.0 && m.frac == 0.0 && m.filter.bypass) {
            // Unpitched at the output rate and unfiltered: the window's frames
            // as they are.
            m.in = m.window.data() + ch;
        } else {
            m.out.resize(std::size_t{k_max_block} * ch);
            resample_cubic(m.window.data(), ch, m.frac, m.step, m.out.data(), n);
            m.in = m.out.data();
        }
        m.mixing = true;
    }

    // Band-passes: the channels of all filtered voices eight at a time, so
    // that their chains run side by side. Mono voices go first, then stereo
    // ones, then the rest: a group of four lanes of one kind is packed a
    // vector at a time.
    band_pass::lane lanes[band_pass::k_max_lanes];
    int lane_count = 0;
    for (const int kind : {1, 2, 0}) {
        if (lane_count % 4 != 0) {
            // A group of four holds one kind.
            band_pass::run_lanes(lanes, lane_count, n, filter_lanes.data());
            lane_count = 0;
        }
        for (voice& v : mixed) {
            mix_state& m = v.m;
            if (!m.mixing || m.filter.bypass || (kind != 0 && m.channels != kind) ||
                (kind == 0 && m.channels <= 2)) {
                continue;
            }
            for (int c = 0; c < m.channels; ++c) {
                lanes[lane_count++] = {&m.filter, c, m.out.data() + c, m.channels};
                if (lane_count == band_pass::k_max_lanes) {
                    band_pass::run_lanes(lanes, lane_count, n, filter_lanes.data());
                    lane_count = 0;
                }
            }
        }
    }
    if (lane_count > 0) {
        band_pass::run_lanes(lanes, lane_count, n, filter_lanes.data());
    }

    for (voice& v : mixed) {
        mix_state& m = v.m;
        if (!m.mixing) {
            continue;
        }
        m.mixing = false;
        const int ch = m.channels;
        const float* x = m.in;

        // Volume and pans, ramped over the block: straight into the dry bus,
        // or through the voice's own buffer when it also sends.
        bool sends = false;
        for (int b = 1; b < config.num_buses; ++b) {
            sends = sends || m.sends[b] > 0.0f;
        }
        float* vo = sends ? voice_out.data() : bus(0);
        if (sends) {
            std::fill_n(vo, std::size_t{n} * k_out_channels, 0.0f);
        }
        apply_gains(m, x, n, vo);
        std::memcpy(m.gains, m.target, sizeof m.gains);
        if (sends) {
            const std::size_t samples = std::size_t{n} * k_out_channels;
            for (int b = 0; b < config.num_buses; ++b) {
                const float level = b == 0 ? 1.0f : m.sends[b];
                if (level > 0.0f) {
                    float* to = bus(b);
                    for (std::size_t i = 0; i < samples; ++i) {
                        to[i] += vo[i] * level;
                    }
                }
            }
        }

        // Advance: keep the frames not yet passed.
        const double end = m.frac + m.step * n;
        const u64 advance = u64(end);
        m.frac = end - double(advance);
        std::memmove(m.window.data(), m.window.data() + advance * ch,
                     (m.held - advance) * ch * sizeof(float));
        m.held -= u32(advance);
        m.position += advance;
        m.out_frames += n;
        if (m.stopping || (!m.loops && m.position >= m.frames)) {
            m.ended = true;
        }
    }

    // The first bus heard is written, the others added, in bus order.
    const std::size_t samples = std::size_t{n} * k_out_channels;
    bool written = false;
    for (int b = 0; b < config.num_buses; ++b) {
        const bus_config& c = bus_snapshot[b];
        if (c.effect == bus_effect::reverb) {
            if (!written) {
                std::fill_n(out, samples, 0.0f);
                written = true;
            }
            // The tail goes on when nothing is sent any more.
            reverbs[b]->set(c.room, c.damping, c.wet);
            reverbs[b]->run(bus(b), out, n, c.volume);
        } else if (used[b]) {
            const float* from = bus_buffers[b].data();
            if (!written) {
                for (std::size_t i = 0; i < samples; ++i) {
                    out[i] = from[i] * c.volume;
                }
                written = true;
            } else {
                for (std::size_t i = 0; i < samples; ++i) {
                    out[i] += from[i] * c.volume;
                }
            }
        }
    }
    if (!written) {
        std::fill_n(out, samples, 0.0f);
    }
}

// Under the lock: positions and statuses back to the players.
void engine::impl::publish(u32) {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    for (std::size_t i = 0; i < voices.size(); ++i) {
        voice& v = voices[i];
        mix_state& m = v.m;
        if (!m.active || v.owner < 0 || v.generation != m.generation) {
            continue;
        }
        player::slot& s = players[v.owner];
        s.played = s64(m.frames == ~u64{0} ? m.position : std::min(m.position, m.frames));
        s.time_frames = s64(m.out_frames);
        if (m.ready) {
            s.format.channels = m.channels;
            s.format.rate = s32(m.rate);
            s.format.frames = m.source != nullptr ? m.source->total_frames : s64(m.frames);
        }
        if (m.ended && m.source != nullptr && !m.source->io.try_lock()) {
            continue;  // the decoder is inside the stream: next block
        }
        if (m.ended && m.source != nullptr) {
            // Once released, no read of the stream's file follows.
            m.source->cancelled.store(true, std::memory_order_relaxed);
            m.source->io.unlock();
        }
        if (m.ended) {
            const bool failed = m.failed;
            s.status = failed       ? playback_status::error
                       : m.stopping ? playback_status::stopped
                                    : playback_status::play_end;
            if (failed) {
                report("sound: stream \"%s\" failed", m.source->name.c_str());
            }
            s.voice = -1;
            release_voice(int(i), false);
            m.active = false;
            m.sheet.reset();
            m.source.reset();
        } else {
            s.status = m.ready ? playback_status::playing : playback_status::preparing;
        }
    }
}

}  // namespace platform::sound_engine
