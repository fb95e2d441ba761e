// The mixer's signal pieces: cubic resampling, the band-pass, speaker gains
// and the reverb. Plain functions and small state records that the mixer
// keeps per voice or per bus; no locks, no allocation after construction.
// Output channels are in SDL's 5.1 order: front left, front right, centre,
// LFE, surround left, surround right.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/sound_engine/sound_types.h"

namespace platform::sound_engine {

inline constexpr int k_out_channels = 6;
inline constexpr int k_max_source_channels = 6;
inline constexpr int k_centre = 2;
inline constexpr u32 k_max_block = 1024;  // frames mixed per block at most

// ---- sample conversion ----

// 16-bit samples (the machine's order) to floats in [-1, 1).
void s16_to_float(const s16* in, float* out, std::size_t count);

// ---- cubic resampling ----

// Catmull-Rom interpolation between b and c at t in [0, 1).
inline float cubic(float a, float b, float c, float d, float t) {
    const float p = c - a;
    const float q = 2 * a - 5 * b + 4 * c - d;
    const float r = 3 * (b - c) + d - a;
    return b + 0.5f * t * (p + t * (q + t * r));
}

// Resamples `frames` output frames of `channels` interleaved channels from
// `window`, where output frame i is taken at window position 1 + frac +
// i * step (window[0] is the frame before the first one played). The window
// must hold frames_needed(frac, step, frames) frames.
void resample_cubic(const float* window, int channels, double frac, double step, float* out,
                    u32 frames);

// Window frames needed for `frames` output frames: the last position's
// integer part plus the three frames around it.
inline u64 frames_needed(double frac, double step, u32 frames) {
    return static_cast<u64>(frac + step * (frames - 1)) + 4;
}

// ---- band-pass ----

// Maps a cut-off in 0..1 to 20 Hz..24 kHz on a log scale.
float cutoff_hz(float v);

struct biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// A high-pass at `low` and a low-pass at `high` (cut-offs 0..1), per channel.
// A band of [0, 1] is bypassed: the samples pass untouched.
struct band_pass {
    bool bypass = true;
    biquad hp, lp;
    // Per channel: the high-pass's two state words, then the low-pass's.
    std::array<std::array<float, 8>, k_max_source_channels> state{};

    void set(float low, float high, float rate);
    void reset() { state = {}; }

    // One channel of a voice's block for run_lanes().
    struct lane {
        band_pass* filter;  // not bypassed
        int channel;
        float* samples;  // the channel's first sample
        int stride;      // samples between frames
    };
    static constexpr int k_max_lanes = 16;
    // Filters up to k_max_lanes channels at once, each through its own
    // filter (high-pass, then low-pass, transposed direct form II), in place;
    // `scratch` holds frames x k_max_lanes floats.
    static void run_lanes(const lane* lanes, int count, u32 frames, float* scratch);
};

// ---- speaker gains ----

struct speaker_layout {
    // Angles in degrees, 0 ahead, positive to the right.
    float front_left = -45, front_right = 45, surround_left = -135, surround_right = 135;
};

// Constant-power gains on the four main speakers for a source at `angle`
// degrees, panned between the two speakers around it.
void pan_gains(const speaker_layout& speakers, float angle, float out[k_out_channels]);

// ---- reverb ----

// A small stereo reverb (parallel damped combs, then all-passes, per side),
// fed the mono sum of its input and writing its left side to front and
// surround left, its right side to front and surround right.
class reverb {
public:
    explicit reverb(float rate = 48000);
    void set(float room, float damping, float wet);
    void clear();
    // Adds the reverb of `in` (6 channels interleaved), times `gain`, to `out`.
    void run(const float* in, float* out, u32 frames, float gain = 1.0f);

private:
    struct comb {
        std::vector<float> line;
        std::size_t at = 0;
        float store = 0;
    };
    struct allpass {
        std::vector<float> line;
        std::size_t at = 0;
    };
    std::array<std::array<comb, 4>, 2> combs_;
    std::array<std::array<allpass, 2>, 2> allpasses_;
    float feedback_ = 0.8f, damp_ = 0.3f, wet_ = 0.3f;
};

}  // namespace platform::sound_engine
