#include "platform/sound_engine/dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace platform::sound_engine {

using vmk::u32;
using vmk::u64;

void s16_to_float(const vmk::s16* in, float* out, std::size_t count) {
    constexpr float k_scale = 1.0f / 32768.0f;
    std::size_t i = 0;
#if defined(__SSE4_1__)
    const __m128 scale = _mm_set1_ps(k_scale);
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_cvtepi16_epi32(v);
        const __m128i hi = _mm_cvtepi16_epi32(_mm_srli_si128(v, 8));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    for (; i < count; ++i) {
        out[i] = float(in[i]) * k_scale;
    }
}

void resample_cubic(const float* window, int channels, double frac, double step, float* out,
                    u32 frames) {
    // Position in 32.32 fixed point: exact steps, no drift over a block.
    const u64 one = u64{1} << 32;
    u64 pos = static_cast<u64>(frac * double(one));
    const u64 inc = static_cast<u64>(step * double(one));
    const float scale = 1.0f / float(one);
    if (channels == 1) {
        for (u32 i = 0; i < frames; ++i, pos += inc) {
            const float* w = window + (pos >> 32);
            const float t = float(pos & (one - 1)) * scale;
            out[i] = cubic(w[0], w[1], w[2], w[3], t);
        }
        return;
    }
    if (channels == 2) {
        for (u32 i = 0; i < frames; ++i, pos += inc) {
            const float* w = window + 2 * (pos >> 32);
            const float t = float(pos & (one - 1)) * scale;
            out[2 * i] = cubic(w[0], w[2], w[4], w[6], t);
            out[2 * i + 1] = cubic(w[1], w[3], w[5], w[7], t);
        }
        return;
    }
    for (u32 i = 0; i < frames; ++i, pos += inc) {
        const float* w = window + channels * (pos >> 32);
        const float t = float(pos & (one - 1)) * scale;
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] =
                cubic(w[c], w[channels + c], w[2 * channels + c], w[3 * channels + c], t);
        }
    }
}

float cutoff_hz(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return 20.0f * std::pow(24000.0f / 20.0f, v);
}

namespace {

// Second-order Butterworth sections (RBJ cookbook, Q = 1/sqrt(2)).
biquad make_section(float hz, float rate, bool high) {
    hz = std::min(hz, rate * 0.49f);
    const float w = 2 * std::numbers::pi_v<float> * hz / rate;
    const float cw = std::cos(w), alpha = std::sin(w) / std::numbers::sqrt2_v<float>;
    const float a0 = 1 + alpha;
    biquad q;
    if (high) {
        q.b0 = (1 + cw) / 2 / a0;
        q.b1 = -(1 + cw) / a0;
    } else {
        q.b0 = (1 - cw) / 2 / a0;
        q.b1 = (1 - cw) / a0;
    }
    q.b2 = q.b0;
    q.a1 = -2 * cw / a0;
    q.a2 = (1 - alpha) / a0;
    return q;
}

}  // namespace

void band_pass::set(float low, float high, float rate) {
    low = std::clamp(low, 0.0f, 1.0f);
    high = std::clamp(high, 0.0f, 1.0f);
    const bool was = bypass;
    bypass = low <= 0.0f && high >= 1.0f;
    if (bypass) {
        return;
    }
    if (was) {
        reset();
    }
    hp = low > 0.0f ? make_section(cutoff_hz(low), rate, true) : biquad{};
    lp = high < 1.0f ? make_section(cutoff_hz(high), rate, false) : biquad{};
}

void band_pass::run(float* samples, int channels, u32 frames) {
    if (bypass) {
        return;
    }
    // Transposed direct form II, the state in locals: the samples are floats
    // too, so state kept in memory would be reloaded after every store.
    if (channels == 2) {
        // Both channels' chains in one loop, so that they overlap.
        float a1 = state[0][0], a2 = state[0][1], a3 = state[0][2], a4 = state[0][3];
        float b1 = state[1][0], b2 = state[1][1], b3 = state[1][2], b4 = state[1][3];
        for (u32 i = 0; i < frames; ++i) {
            const float x0 = samples[2 * i], x1 = samples[2 * i + 1];
            const float h0 = hp.b0 * x0 + a1, h1 = hp.b0 * x1 + b1;
            a1 = hp.b1 * x0 - hp.a1 * h0 + a2;
            b1 = hp.b1 * x1 - hp.a1 * h1 + b2;
            a2 = hp.b2 * x0 - hp.a2 * h0;
            b2 = hp.b2 * x1 - hp.a2 * h1;
            const float y0 = lp.b0 * h0 + a3, y1 = lp.b0 * h1 + b3;
            a3 = lp.b1 * h0 - lp.a1 * y0 + a4;
            b3 = lp.b1 * h1 - lp.a1 * y1 + b4;
            a4 = lp.b2 * h0 - lp.a2 * y0;
            b4 = lp.b2 * h1 - lp.a2 * y1;
            samples[2 * i] = y0;
            samples[2 * i + 1] = y1;
        }
        state[0] = {a1, a2, a3, a4, 0, 0, 0, 0};
        state[1] = {b1, b2, b3, b4, 0, 0, 0, 0};
        return;
    }
    for (int c = 0; c < channels; ++c) {
        float h1 = state[c][0], h2 = state[c][1], l1 = state[c][2], l2 = state[c][3];
        float* x = samples + c;
        for (u32 i = 0; i < frames; ++i, x += channels) {
            const float in = *x;
            const float h = hp.b0 * in + h1;
            h1 = hp.b1 * in - hp.a1 * h + h2;
            h2 = hp.b2 * in - hp.a2 * h;
            const float l = lp.b0 * h + l1;
            l1 = lp.b1 * h - lp.a1 * l + l2;
            l2 = lp.b2 * h - lp.a2 * l;
            *x = l;
        }
        state[c] = {h1, h2, l1, l2, 0, 0, 0, 0};
    }
}

void band_pass::run_mono(band_pass* const* filters, float* const* samples, int count, u32 frames) {
    if (count < 4) {
        for (int k = 0; k < count; ++k) {
            filters[k]->run(samples[k], 1, frames);
        }
        return;
    }
    // Four independent chains in one loop: while one waits for its last
    // result the others compute. Lanes as in run(), state in locals.
    struct lane {
        biquad hp, lp;
        float h1, h2, l1, l2;
        float* x;
    };
    lane l[4];
    for (int k = 0; k < 4; ++k) {
        const auto& st = filters[k]->state[0];
        l[k] = {filters[k]->hp, filters[k]->lp, st[0], st[1], st[2], st[3], samples[k]};
    }
    for (u32 i = 0; i < frames; ++i) {
        for (lane& a : l) {
            const float in = a.x[i];
            const float h = a.hp.b0 * in + a.h1;
            a.h1 = a.hp.b1 * in - a.hp.a1 * h + a.h2;
            a.h2 = a.hp.b2 * in - a.hp.a2 * h;
            const float o = a.lp.b0 * h + a.l1;
            a.l1 = a.lp.b1 * h - a.lp.a1 * o + a.l2;
            a.l2 = a.lp.b2 * h - a.lp.a2 * o;
            a.x[i] = o;
        }
    }
    for (int k = 0; k < 4; ++k) {
        filters[k]->state[0] = {l[k].h1, l[k].h2, l[k].l1, l[k].l2, 0, 0, 0, 0};
    }
}

void pan_gains(const speaker_layout& sp, float angle, float out[k_out_channels]) {
    std::fill(out, out + k_out_channels, 0.0f);
    // The speakers around the circle, with their output channels.
    const float angles[5] = {sp.surround_left, sp.front_left, sp.front_right, sp.surround_right,
                             sp.surround_left + 360};
    const int outputs[5] = {4, 0, 1, 5, 4};
    float a = std::fmod(angle, 360.0f);
    if (!std::isfinite(a)) {
        a = 0;
    }
    if (a < angles[0]) {
        a += 360;
    }
    if (a >= angles[4]) {
        a -= 360;
    }
    for (int k = 0; k < 4; ++k) {
        if (a >= angles[k] && a < angles[k + 1]) {
            const float t = (a - angles[k]) / (angles[k + 1] - angles[k]);
            out[outputs[k]] += std::cos(t * std::numbers::pi_v<float> / 2);
            out[outputs[k + 1]] += std::sin(t * std::numbers::pi_v<float> / 2);
            return;
        }
    }
    out[outputs[0]] = 1.0f;
}

reverb::reverb(float rate) {
    // Mutually prime delay lengths (at 44.1 kHz), the right side a little longer.
    const int comb_lengths[4] = {1116, 1277, 1422, 1557};
    const int allpass_lengths[2] = {556, 441};
    const float scale = rate / 44100.0f;
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < 4; ++k) {
            combs_[side][k].line.assign(std::size_t((comb_lengths[k] + side * 23) * scale) + 1, 0);
        }
        for (int k = 0; k < 2; ++k) {
            allpasses_[side][k].line.assign(
                std::size_t((allpass_lengths[k] + side * 23) * scale) + 1, 0);
        }
    }
}

void reverb::set(float room, float damping, float wet) {
    feedback_ = 0.7f + 0.28f * std::clamp(room, 0.0f, 1.0f);
    damp_ = 0.4f * std::clamp(damping, 0.0f, 1.0f);
    wet_ = std::clamp(wet, 0.0f, 1.0f);
}

void reverb::clear() {
    for (auto& side : combs_) {
        for (auto& c : side) {
            std::fill(c.line.begin(), c.line.end(), 0.0f);
            c.store = 0;
        }
    }
    for (auto& side : allpasses_) {
        for (auto& a : side) {
            std::fill(a.line.begin(), a.line.end(), 0.0f);
        }
    }
}

void reverb::run(const float* in, float* out, u32 frames, float out_gain) {
    const float gain = 0.015f * 4;
    for (u32 i = 0; i < frames; ++i) {
        const float* x = in + i * k_out_channels;
        const float mono = (x[0] + x[1] + x[2] + x[4] + x[5]) * gain;
        for (int side = 0; side < 2; ++side) {
            float acc = 0;
            for (comb& c : combs_[side]) {
                const float y = c.line[c.at];
                c.store = y * (1 - damp_) + c.store * damp_;
                c.line[c.at] = mono + c.store * feedback_;
                c.at = c.at + 1 == c.line.size() ? 0 : c.at + 1;
                acc += y;
            }
            for (allpass& a : allpasses_[side]) {
                const float b = a.line[a.at];
                a.line[a.at] = acc + b * 0.5f;
                a.at = a.at + 1 == a.line.size() ? 0 : a.at + 1;
                acc = b - acc;
            }
            float* o = out + i * k_out_channels;
            o[side] += acc * wet_ * out_gain;
            o[4 + side] += acc * wet_ * out_gain;
        }
    }
}

}  // namespace platform::sound_engine
