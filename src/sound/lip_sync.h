// Voice lip sync: turns the lip curves that come with a voice into 72 face
// weights once a frame (mouth shapes, vowel shapes, expression channels and
// two random twitches), which the drawing code applies to the face.
//
// Channels (curve keys): 1-5 vowels, 16-20 mouth shapes, 32-46 expression
// channels, 47 emphasis. Weights: 0-4 mouth shapes, 16-30 expressions, 31-40
// the vowels' first pairs, 41-50 their overshoot pairs, 51/52 and 55/56 the
// twitches. Each weight has a first and a second value.
//
// A frame: the weights are built from the curves at the current time through
// a morph list of at most 16 distinct weights (the first add of an index
// wins; a seventeenth index is dropped), smoothed as 0.85 x new + 0.15 x old
// (without data the weights fall by the factor 0.15 a frame), and the two
// twitches spring towards random targets drawn from the shared 15-bit game
// generator. Applying blends from the base weights over the fade-in length.
//
// Capacities: 72 weights, 16 morph entries, two twitch channels; fixed.
// Threads: one owner on the main thread.
#pragma once

#include <memory>

#include "engine/core/types.h"

namespace snd {

class curve_set;

inline constexpr int k_lip_weights = 72;
inline constexpr int k_lip_morphs = 16;
// A source block of base weights: 72 first weights, then 72 second weights.
inline constexpr int k_lip_block_floats = 2 * k_lip_weights;

// The lip data of one voice: a reader over a keyed curve set.
class VoiceLipData {
public:
    // Takes ownership of `set` (null: no data, every channel 0).
    explicit VoiceLipData(std::unique_ptr<curve_set> set);
    virtual ~VoiceLipData();

    // The negated lead time, or -8.0 when the stored lead time is negative.
    virtual float StartTime() const;
    // Over the curves in set order, each curve's last point time (0 without
    // points): the first curve with key 0 answers at once, else the largest.
    virtual float EndTime() const;
    // The sum of the vowel channels 1-5 at `t`.
    virtual float Level(float t) const;
    // Channel `c` at `t`; 0 when absent.
    virtual float Value(vmk::u32 c, float t) const;
    // Told the current time each time it is set; curve sets need nothing.
    virtual void SetTime(float /*t*/) {}

    const curve_set* set() const { return set_.get(); }

private:
    std::unique_ptr<curve_set> set_;
};

// Up to 16 distinct weight indices with their two weights.
struct LipMorphList {
    struct entry {
        int index = k_lip_weights;  // k_lip_weights: none
        float weight = 0.0f;
        float second = 0.0f;
    };
    entry entries[k_lip_morphs];
    int count = 0;

    void Clear() { count = 0; }
    // Nothing when the index is already present or the list is full.
    void Add(int index, float weight) { Add(index, weight, weight); }
    void Add(int index, float weight, float second);
};

// A spring towards a random target that changes every 60-180 frames.
struct LipTwitch {
    int frames_left = 0;
    float target = 0.0f;
    float value = 0.0f;
    float velocity = 0.0f;
    float stiffness = 0.03125f;
    float damping = 0.5f;

    void Step();
};

class CVoiceLipSync {
public:
    // Takes ownership of `reader` (null: no data). `block` holds the base
    // weights (null: all zero); `fade_length` frames blend from them.
    CVoiceLipSync(std::unique_ptr<VoiceLipData> reader, const float* block, int fade_length);
    virtual ~CVoiceLipSync();

    // With `smooth`, the time moves halfway from the current time to `time`;
    // the result is kept below the end time. Passed on to the reader.
    void SetTime(float time, bool smooth);
    float Time() const { return time_; }
    float EndTime() const;
    float StartTime() const;
    // The base weights take this frame's applied values; a new blend of
    // `length` frames starts.
    void RestartFade(int length);
    // Works this frame's weights out.
    void Update();
    // Update, then hands weights 0-70 (not 5-15) to `sink` as they apply.
    using weight_sink = void (*)(void* user, int index, float value, float second);
    void Apply(weight_sink sink, void* user);

    // The current and second weights as one source block (for a successor).
    void CopyWeights(float out[k_lip_block_floats]) const;
    const float* weights() const { return current_; }
    const float* second_weights() const { return second_; }
    const LipMorphList& morphs() const { return morphs_; }
    const LipTwitch& twitch(int n) const { return twitch_[n & 1]; }
    int fade_counter() const { return fade_counter_; }

private:
    // The values weight `i` applies this frame (false for 5-15: untouched).
    bool applied(int i, float* value, float* second) const;
    float AddVowels(float t);

    std::unique_ptr<VoiceLipData> reader_;
    float base_[k_lip_weights] = {};
    float base2_[k_lip_weights] = {};
    int fade_length_ = 0;
    int fade_counter_ = 0;
    float time_ = 0.0f;
    LipMorphList morphs_;
    float current_[k_lip_weights] = {};
    float frame_[k_lip_weights] = {};
    float second_[k_lip_weights] = {};
    LipTwitch twitch_[2];
};

}  // namespace snd
