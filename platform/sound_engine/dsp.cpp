#include "platform/sound_engine/dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::sound_engine {

namespace {

constexpr float k_s16_scale = 1.0f / 32768.0f;

#if defined(__x86_64__) && defined(__GNUC__)
// Eight samples to a store where the processor has AVX2: the conversion is
// bound by its stores.
__attribute__((target("avx2"))) void s16_to_float_avx2(const s16* in, float* out,
                                                       std::size_t count) {
    const __m256 scale = _mm256_set1_ps(k_s16_scale);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
        const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(lo), scale));
        _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(hi), scale));
    }
    for (; i < count; ++i) {
        out[i] = float(in[i]) * k_s16_scale;
    }
}
const bool k_have_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void s16_to_float(const s16* in, float* out, std::size_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (k_have_avx2) {
        s16_to_float_avx2(in, out, count);
        return;
    }
#endif
    std::size_t i = 0;
#if defined(__SSE4_1__)
    const __m128 scale = _mm_set1_ps(k_s16_scale);
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_cvtepi16_epi32(v);
        const __m128i hi = _mm_cvtepi16_epi32(_mm_srli_si128(v, 8));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    for (; i < count; ++i) {
        out[i] = float(in[i]) * k_s16_scale;
    }
}

#if defined(__SSE2__)
namespace {

// cubic() on four lanes, the same operations in the same order: the lanes
// come out bit for bit as the scalar form's.
inline __m128 cubic4(__m128 a, __m128 b, __m128 c, __m128 d, __m128 t) {
    const __m128 p = _mm_sub_ps(c, a);
    const __m128 q = _mm_sub_ps(
        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), a), _mm_mul_ps(_mm_set1_ps(5.0f), b)),
                   _mm_mul_ps(_mm_set1_ps(4.0f), c)),
        d);
    const __m128 r = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(3.0f), _mm_sub_ps(b, c)), d), a);
    const __m128 inner = _mm_add_ps(p, _mm_mul_ps(t, _mm_add_ps(q, _mm_mul_ps(t, r))));
    return _mm_add_ps(b, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), t), inner));
}

// The fractions of four positions 32.32 apart by `inc` from `pos`, as the
// scalar form's float(pos & (one - 1)) / one: a 32-bit fraction converts as
// its two exact 16-bit halves, added with one rounding.
inline __m128 fractions4(u64 pos, u64 inc) {
    const u32 lo = u32(pos), step = u32(inc);
    const __m128i v = _mm_add_epi32(_mm_set1_epi32(int(lo)),
                                    _mm_setr_epi32(0, int(step), int(2 * step), int(3 * step)));
    const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(v, 16));
    const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)));
    return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0f)), low),
                      _mm_set1_ps(1.0f / 4294967296.0f));
}

// Two floats from each of `lo` and `hi`.
inline __m128 load_pairs(const float* lo, const float* hi) {
    const __m128 l = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lo)));
    return _mm_loadh_pi(l, reinterpret_cast<const __m64*>(hi));
}

}  // namespace
#endif

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// cubic() on eight lanes where the processor has AVX: the same operations in
// the same order (no fused multiply-adds), so the lanes match the scalar form.
__attribute__((target("avx"))) inline __m256 cubic8(__m256 a, __m256 b, __m256 c, __m256 d,
                                                    __m256 t) {
    const __m256 p = _mm256_sub_ps(c, a);
    const __m256 q =
        _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), a),
                                                  _mm256_mul_ps(_mm256_set1_ps(5.0f), b)),
                                    _mm256_mul_ps(_mm256_set1_ps(4.0f), c)),
                      d);
    const __m256 r = _mm256_sub_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), _mm256_sub_ps(b, c)), d), a);
    const __m256 inner = _mm256_add_ps(p, _mm256_mul_ps(t, _mm256_add_ps(q, _mm256_mul_ps(t, r))));
    return _mm256_add_ps(b, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), t), inner));
}

// The mono and stereo resamplers' main loops on eight lanes; frames done
// (a multiple of eight or of four), `pos` moved past them.
__attribute__((target("avx"))) u32 resample_avx(const float* window, int channels, u64& pos,
                                                u64 inc, float* out, u32 frames) {
    u32 i = 0;
    if (channels == 1) {
        // Eight output frames: four taps of frames k and k + 4 in the two
        // halves of a register, transposed within the halves.
        for (; i + 8 <= frames; i += 8) {
            const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(fractions4(pos, inc)),
                                                  fractions4(pos + 4 * inc, inc), 1);
            const float* w[8];
            for (int k = 0; k < 8; ++k, pos += inc) {
                w[k] = window + (pos >> 32);
            }
            __m256 r[4];
            for (int k = 0; k < 4; ++k) {
                r[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w[k])),
                                            _mm_loadu_ps(w[k + 4]), 1);
            }
            const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
            const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
            const __m256 a = _mm256_shuffle_ps(t0, t1, 0x44), b = _mm256_shuffle_ps(t0, t1, 0xEE);
            const __m256 c = _mm256_shuffle_ps(t2, t3, 0x44), d = _mm256_shuffle_ps(t2, t3, 0xEE);
            _mm256_storeu_ps(out + i, cubic8(a, b, c, d, t));
        }
        return i;
    }
    // Stereo, four output frames: each frame's four taps are eight floats
    // (a b c d, left and right); two frames' taps interleave by pairs into
    // [a | c] and [b | d], and two such halves make a, b, c and d.
    for (; i + 4 <= frames; i += 4) {
        const __m128 f = fractions4(pos, inc);
        const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(f, f)),
                                              _mm_unpackhi_ps(f, f), 1);
        __m256 x[4];
        for (int k = 0; k < 4; ++k, pos += inc) {
            x[k] = _mm256_loadu_ps(window + 2 * (pos >> 32));
        }
        const __m256 ac01 =
            _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(x[0]), _mm256_castps_pd(x[1])));
        const __m256 bd01 =
            _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(x[0]), _mm256_castps_pd(x[1])));
        const __m256 ac23 =
            _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(x[2]), _mm256_castps_pd(x[3])));
        const __m256 bd23 =
            _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(x[2]), _mm256_castps_pd(x[3])));
        const __m256 a = _mm256_permute2f128_ps(ac01, ac23, 0x20);
        const __m256 c = _mm256_permute2f128_ps(ac01, ac23, 0x31);
        const __m256 b = _mm256_permute2f128_ps(bd01, bd23, 0x20);
        const __m256 d = _mm256_permute2f128_ps(bd01, bd23, 0x31);
        _mm256_storeu_ps(out + 2 * i, cubic8(a, b, c, d, t));
    }
    return i;
}

const bool k_have_avx = __builtin_cpu_supports("avx");

}  // namespace
#endif

void resample_cubic(const float* window, int channels, double frac, double step, float* out,
                    u32 frames) {
    // Position in 32.32 fixed point: exact steps, no drift over a block.
    const u64 one = u64{1} << 32;
    u64 pos = static_cast<u64>(frac * double(one));
    const u64 inc = static_cast<u64>(step * double(one));
    const float scale = 1.0f / float(one);
    if (inc == one && (pos & (one - 1)) == 0) {
        // Unpitched at the output rate: every position falls on a frame, where
        // the cubic is that frame.
        std::memcpy(out, window + std::size_t(channels) * ((pos >> 32) + 1),
                    sizeof(float) * frames * std::size_t(channels));
        return;
    }
    u32 i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (k_have_avx && (channels == 1 || channels == 2)) {
        i = resample_avx(window, channels, pos, inc, out, frames);
    }
#endif
    if (channels == 1) {
#if defined(__SSE2__)
        // Four output frames: their four taps, transposed into lanes.
        for (; i + 4 <= frames; i += 4) {
            const __m128 t = fractions4(pos, inc);
            const float* w[4];
            for (int k = 0; k < 4; ++k, pos += inc) {
                w[k] = window + (pos >> 32);
            }
            __m128 a = _mm_loadu_ps(w[0]), b = _mm_loadu_ps(w[1]);
            __m128 c = _mm_loadu_ps(w[2]), d = _mm_loadu_ps(w[3]);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(out + i, cubic4(a, b, c, d, t));
        }
#endif
        for (; i < frames; ++i, pos += inc) {
            const float* w = window + (pos >> 32);
            const float t = float(pos & (one - 1)) * scale;
            out[i] = cubic(w[0], w[1], w[2], w[3], t);
        }
        return;
    }
    if (channels == 2) {
#if defined(__SSE2__)
        // Two output frames, both channels: lanes L0 R0 L1 R1.
        for (; i + 2 <= frames; i += 2) {
            const float* w0 = window + 2 * (pos >> 32);
            const float t0 = float(pos & (one - 1)) * scale;
            pos += inc;
            const float* w1 = window + 2 * (pos >> 32);
            const float t1 = float(pos & (one - 1)) * scale;
            pos += inc;
            const __m128 t = _mm_setr_ps(t0, t0, t1, t1);
            _mm_storeu_ps(out + 2 * i,
                          cubic4(load_pairs(w0, w1), load_pairs(w0 + 2, w1 + 2),
                                 load_pairs(w0 + 4, w1 + 4), load_pairs(w0 + 6, w1 + 6), t));
        }
#endif
        for (; i < frames; ++i, pos += inc) {
            const float* w = window + 2 * (pos >> 32);
            const float t = float(pos & (one - 1)) * scale;
            out[2 * i] = cubic(w[0], w[2], w[4], w[6], t);
            out[2 * i + 1] = cubic(w[1], w[3], w[5], w[7], t);
        }
        return;
    }
    for (; i < frames; ++i, pos += inc) {
        const float* w = window + channels * (pos >> 32);
        const float t = float(pos & (one - 1)) * scale;
        int c = 0;
#if defined(__SSE2__)
        const __m128 tv = _mm_set1_ps(t);
        for (; c + 4 <= channels; c += 4) {
            _mm_storeu_ps(
                out + std::size_t{i} * channels + c,
                cubic4(_mm_loadu_ps(w + c), _mm_loadu_ps(w + channels + c),
                       _mm_loadu_ps(w + 2 * channels + c), _mm_loadu_ps(w + 3 * channels + c), tv));
        }
#endif
        for (; c < channels; ++c) {
            out[std::size_t{i} * channels + c] =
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

#if defined(__SSE2__)
namespace {

// Copies four lanes' samples into (or, `back`, out of) every k_max_lanes-th
// vector of `scratch`: four blocks of one channel a transpose at a time, two
// stereo voices a pair at a time, others sample by sample (zeros past `count`).
void pack_quad(const band_pass::lane* lanes, int count, u32 frames, float* scratch, bool back) {
    constexpr std::size_t k = band_pass::k_max_lanes;
    u32 i = 0;
    auto pair = [&](int l) {
        return lanes[l + 1].samples == lanes[l].samples + 1 &&
               lanes[l + 1].stride == lanes[l].stride;
    };
    bool blocks = count > 0;
    for (int l = 0; l < count; ++l) {
        blocks = blocks && lanes[l].stride == 1;
    }
    if (blocks) {
        // Blocks of one channel, four frames a transpose; missing lanes are
        // zeros in and dropped out.
        float* x[4] = {};
        for (int l = 0; l < count; ++l) {
            x[l] = lanes[l].samples;
        }
        auto in = [&](int l) {
            return x[l] != nullptr ? _mm_loadu_ps(x[l] + i) : _mm_setzero_ps();
        };
        for (; i + 4 <= frames; i += 4) {
            float* s = scratch + std::size_t{i} * k;
            if (!back) {
                __m128 a = in(0), b = in(1), c = in(2), d = in(3);
                _MM_TRANSPOSE4_PS(a, b, c, d);
                _mm_storeu_ps(s, a);
                _mm_storeu_ps(s + k, b);
                _mm_storeu_ps(s + 2 * k, c);
                _mm_storeu_ps(s + 3 * k, d);
            } else {
                __m128 v[4] = {_mm_loadu_ps(s), _mm_loadu_ps(s + k), _mm_loadu_ps(s + 2 * k),
                               _mm_loadu_ps(s + 3 * k)};
                _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
                for (int l = 0; l < count; ++l) {
                    _mm_storeu_ps(x[l] + i, v[l]);
                }
            }
        }
    } else if ((count == 2 && pair(0)) || (count == 4 && pair(0) && pair(2))) {
        // One or two stereo voices: a frame's pair from each, two frames a step.
        const std::size_t s0 = std::size_t(lanes[0].stride);
        const std::size_t s2 = count == 4 ? std::size_t(lanes[2].stride) : 0;
        float* x0 = lanes[0].samples;
        float* x2 = count == 4 ? lanes[2].samples : nullptr;
        if (s0 == 2 && (x2 == nullptr || s2 == 2)) {
            for (; i + 2 <= frames; i += 2) {
                float* s = scratch + std::size_t{i} * k;
                if (!back) {
                    const __m128 a = _mm_loadu_ps(x0 + 2 * i);
                    const __m128 b = x2 != nullptr ? _mm_loadu_ps(x2 + 2 * i) : _mm_setzero_ps();
                    _mm_storeu_ps(s, _mm_movelh_ps(a, b));
                    _mm_storeu_ps(s + k, _mm_movehl_ps(b, a));
                } else {
                    const __m128 f0 = _mm_loadu_ps(s), f1 = _mm_loadu_ps(s + k);
                    _mm_storeu_ps(x0 + 2 * i, _mm_movelh_ps(f0, f1));
                    if (x2 != nullptr) {
                        _mm_storeu_ps(x2 + 2 * i, _mm_movehl_ps(f1, f0));
                    }
                }
            }
        }
        for (; i < frames; ++i) {
            float* s = scratch + std::size_t{i} * k;
            auto* lo = reinterpret_cast<__m64*>(x0 + i * s0);
            auto* hi = x2 != nullptr ? reinterpret_cast<__m64*>(x2 + i * s2) : nullptr;
            if (!back) {
                const __m128 l = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lo)));
                _mm_storeu_ps(s, hi != nullptr ? _mm_loadh_pi(l, hi) : l);
            } else {
                const __m128 v = _mm_loadu_ps(s);
                _mm_storel_pi(lo, v);
                if (hi != nullptr) {
                    _mm_storeh_pi(hi, v);
                }
            }
        }
        return;
    }
    for (int l = 0; l < 4; ++l) {
        if (l >= count) {
            if (!back) {
                for (u32 f = i; f < frames; ++f) {
                    scratch[std::size_t{f} * k + l] = 0.0f;
                }
            }
            continue;
        }
        float* x = lanes[l].samples;
        const std::size_t stride = std::size_t(lanes[l].stride);
        for (u32 f = i; f < frames; ++f) {
            float& s = scratch[std::size_t{f} * k + l];
            if (back) {
                x[f * stride] = s;
            } else {
                s = x[f * stride];
            }
        }
    }
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

constexpr int k_lanes = band_pass::k_max_lanes;

// The lanes' coefficients and states side by side: column l is lane l.
struct lane_table {
    alignas(32) float c[10][k_lanes] = {};  // hp b0 b1 b2 a1 a2, lp b0 b1 b2 a1 a2
    alignas(32) float st[4][k_lanes] = {};  // hp h1 h2, lp l1 l2
};

// Eight lanes from column `base` of the table on two chains of four, over
// `n` packed frames of `scratch`.
void filter_eight(lane_table& t, int base, float* scratch, u32 n) {
    const float(*c)[k_lanes] = t.c;
    auto co = [c, base](int row, int v) { return _mm_load_ps(c[row] + base + 4 * v); };
    __m128 h1[2], h2[2], l1[2], l2[2];
    for (int v = 0; v < 2; ++v) {
        h1[v] = _mm_load_ps(t.st[0] + base + 4 * v);
        h2[v] = _mm_load_ps(t.st[1] + base + 4 * v);
        l1[v] = _mm_load_ps(t.st[2] + base + 4 * v);
        l2[v] = _mm_load_ps(t.st[3] + base + 4 * v);
    }
    // The chains' states stay in registers (the loop over the two is
    // unrolled by hand); their coefficients are read from memory.
    __m128 h1a = h1[0], h2a = h2[0], l1a = l1[0], l2a = l2[0];
    __m128 h1b = h1[1], h2b = h2[1], l1b = l1[1], l2b = l2[1];
    auto step = [&co](int v, __m128 in, __m128& x1, __m128& x2, __m128& y1, __m128& y2) {
        const __m128 h = _mm_add_ps(_mm_mul_ps(co(0, v), in), x1);
        x1 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(co(1, v), in), x2), _mm_mul_ps(co(3, v), h));
        x2 = _mm_sub_ps(_mm_mul_ps(co(2, v), in), _mm_mul_ps(co(4, v), h));
        const __m128 o = _mm_add_ps(_mm_mul_ps(co(5, v), h), y1);
        y1 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(co(6, v), h), y2), _mm_mul_ps(co(8, v), o));
        y2 = _mm_sub_ps(_mm_mul_ps(co(7, v), h), _mm_mul_ps(co(9, v), o));
        return o;
    };
    for (u32 i = 0; i < n; ++i) {
        float* x = scratch + std::size_t{i} * k_lanes + base;
        const __m128 oa = step(0, _mm_loadu_ps(x), h1a, h2a, l1a, l2a);
        const __m128 ob = step(1, _mm_loadu_ps(x + 4), h1b, h2b, l1b, l2b);
        _mm_storeu_ps(x, oa);
        _mm_storeu_ps(x + 4, ob);
    }
    const __m128 out[4][2] = {{h1a, h1b}, {h2a, h2b}, {l1a, l1b}, {l2a, l2b}};
    for (int w = 0; w < 4; ++w) {
        for (int v = 0; v < 2; ++v) {
            _mm_store_ps(t.st[w] + base + 4 * v, out[w][v]);
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen lanes on two chains of eight where the processor has AVX: the same
// operations per lane, no fused multiply-adds.
__attribute__((target("avx"))) void filter_sixteen(lane_table& t, float* scratch, u32 n) {
    const float(*c)[k_lanes] = t.c;
#define VMK_CO(row, v) _mm256_load_ps(c[row] + 8 * (v))
    __m256 h1a = _mm256_load_ps(t.st[0]), h2a = _mm256_load_ps(t.st[1]);
    __m256 l1a = _mm256_load_ps(t.st[2]), l2a = _mm256_load_ps(t.st[3]);
    __m256 h1b = _mm256_load_ps(t.st[0] + 8), h2b = _mm256_load_ps(t.st[1] + 8);
    __m256 l1b = _mm256_load_ps(t.st[2] + 8), l2b = _mm256_load_ps(t.st[3] + 8);
    for (u32 i = 0; i < n; ++i) {
        float* x = scratch + std::size_t{i} * k_lanes;
        const __m256 ia = _mm256_loadu_ps(x), ib = _mm256_loadu_ps(x + 8);
        const __m256 ha = _mm256_add_ps(_mm256_mul_ps(VMK_CO(0, 0), ia), h1a);
        const __m256 hb = _mm256_add_ps(_mm256_mul_ps(VMK_CO(0, 1), ib), h1b);
        h1a = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(VMK_CO(1, 0), ia), h2a),
                            _mm256_mul_ps(VMK_CO(3, 0), ha));
        h1b = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(VMK_CO(1, 1), ib), h2b),
                            _mm256_mul_ps(VMK_CO(3, 1), hb));
        h2a = _mm256_sub_ps(_mm256_mul_ps(VMK_CO(2, 0), ia), _mm256_mul_ps(VMK_CO(4, 0), ha));
        h2b = _mm256_sub_ps(_mm256_mul_ps(VMK_CO(2, 1), ib), _mm256_mul_ps(VMK_CO(4, 1), hb));
        const __m256 oa = _mm256_add_ps(_mm256_mul_ps(VMK_CO(5, 0), ha), l1a);
        const __m256 ob = _mm256_add_ps(_mm256_mul_ps(VMK_CO(5, 1), hb), l1b);
        l1a = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(VMK_CO(6, 0), ha), l2a),
                            _mm256_mul_ps(VMK_CO(8, 0), oa));
        l1b = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(VMK_CO(6, 1), hb), l2b),
                            _mm256_mul_ps(VMK_CO(8, 1), ob));
        l2a = _mm256_sub_ps(_mm256_mul_ps(VMK_CO(7, 0), ha), _mm256_mul_ps(VMK_CO(9, 0), oa));
        l2b = _mm256_sub_ps(_mm256_mul_ps(VMK_CO(7, 1), hb), _mm256_mul_ps(VMK_CO(9, 1), ob));
        _mm256_storeu_ps(x, oa);
        _mm256_storeu_ps(x + 8, ob);
    }
#undef VMK_CO
    _mm256_store_ps(t.st[0], h1a);
    _mm256_store_ps(t.st[1], h2a);
    _mm256_store_ps(t.st[2], l1a);
    _mm256_store_ps(t.st[3], l2a);
    _mm256_store_ps(t.st[0] + 8, h1b);
    _mm256_store_ps(t.st[1] + 8, h2b);
    _mm256_store_ps(t.st[2] + 8, l1b);
    _mm256_store_ps(t.st[3] + 8, l2b);
}
const bool k_filter_avx = __builtin_cpu_supports("avx");
#endif

}  // namespace
#endif

void band_pass::run_lanes(const lane* lanes, int count, u32 frames, float* scratch) {
#if defined(__SSE2__)
    // The lanes side by side in `scratch`, sixteen columns per frame, so that
    // independent chains overlap; each lane does the operations of the
    // scalar form below, in the same order. The feedback term is subtracted
    // last: a step waits on the previous one through three operations.
    lane_table t;
    for (int l = 0; l < count; ++l) {
        const band_pass& f = *lanes[l].filter;
        const biquad* q[2] = {&f.hp, &f.lp};
        for (int s = 0; s < 2; ++s) {
            t.c[5 * s + 0][l] = q[s]->b0;
            t.c[5 * s + 1][l] = q[s]->b1;
            t.c[5 * s + 2][l] = q[s]->b2;
            t.c[5 * s + 3][l] = q[s]->a1;
            t.c[5 * s + 4][l] = q[s]->a2;
        }
        for (int w = 0; w < 4; ++w) {
            t.st[w][l] = f.state[lanes[l].channel][w];
        }
    }
    const int quads = (count + 3) / 4;
#if defined(__x86_64__) && defined(__GNUC__)
    const bool wide = k_filter_avx && count > 8;
#else
    const bool wide = false;
#endif
    // A piece of the block at a time, so that the packed frames stay in the
    // first-level cache between packing, filtering and unpacking.
    constexpr u32 k_piece = 128;
    for (u32 at = 0; at < frames; at += k_piece) {
        const u32 n = std::min(k_piece, frames - at);
        lane piece[k_max_lanes];
        for (int l = 0; l < count; ++l) {
            piece[l] = lanes[l];
            piece[l].samples += std::size_t{at} * std::size_t(lanes[l].stride);
        }
        // Whole groups of eight columns are filtered: the columns past the
        // lanes are packed as zeros.
        const int packed = wide ? 4 : (quads + 1) / 2 * 2;
        for (int v = 0; v < packed; ++v) {
            pack_quad(piece + 4 * v, std::clamp(count - 4 * v, 0, 4), n, scratch + 4 * v, false);
        }
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide) {
            filter_sixteen(t, scratch, n);
        } else
#endif
        {
            for (int base = 0; base < count; base += 8) {
                filter_eight(t, base, scratch, n);
            }
        }
        for (int v = 0; v < quads; ++v) {
            pack_quad(piece + 4 * v, std::clamp(count - 4 * v, 0, 4), n, scratch + 4 * v, true);
        }
    }
    for (int l = 0; l < count; ++l) {
        lanes[l].filter->state[lanes[l].channel] = {t.st[0][l], t.st[1][l], t.st[2][l], t.st[3][l],
                                                    0,          0,          0,          0};
    }
#else
    (void)scratch;
    for (int l = 0; l < count; ++l) {
        const lane& a = lanes[l];
        band_pass& f = *a.filter;
        float h1 = f.state[a.channel][0], h2 = f.state[a.channel][1];
        float l1 = f.state[a.channel][2], l2 = f.state[a.channel][3];
        for (u32 i = 0; i < frames; ++i) {
            float& x = a.samples[std::size_t{i} * a.stride];
            const float h = f.hp.b0 * x + h1;
            h1 = (f.hp.b1 * x + h2) - f.hp.a1 * h;
            h2 = f.hp.b2 * x - f.hp.a2 * h;
            const float o = f.lp.b0 * h + l1;
            l1 = (f.lp.b1 * h + l2) - f.lp.a1 * o;
            l2 = f.lp.b2 * h - f.lp.a2 * o;
            x = o;
        }
        f.state[a.channel] = {h1, h2, l1, l2, 0, 0, 0, 0};
    }
#endif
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
