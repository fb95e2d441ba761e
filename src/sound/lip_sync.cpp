#include "src/sound/lip_sync.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/rand15.h"
#include "src/sound/curve_set.h"

namespace snd {

namespace {

constexpr float k_vowel_floor = 1.0f / 8388608.0f;  // 2^-23
constexpr float k_still = 0x1p-121f;                // a velocity this small stops
constexpr float k_snap = 1.0f / 65536.0f;           // within this of the target: arrived
constexpr float k_keep = 0.15f;                     // share of last frame's weight
constexpr int k_emphasis = 47;

// Mouth-shape and expression channels in the order they are added, and the
// weight each drives.
struct channel_weight {
    int channel;
    int weight;
};
constexpr channel_weight k_mouth[] = {{17, 0}, {20, 3}, {18, 2}, {19, 1}, {16, 4}};
constexpr int k_expression_first = 32;
constexpr int k_expression_last = 46;
constexpr int k_expression_weight = 16;

}  // namespace

// ---- the reader ----

VoiceLipData::VoiceLipData(std::unique_ptr<curve_set> set) : set_(std::move(set)) {}
VoiceLipData::~VoiceLipData() = default;

float VoiceLipData::StartTime() const {
    const float lead = set_ != nullptr ? set_->lead_time() : 0.0f;
    return lead < 0.0f ? -8.0f : -lead;
}

float VoiceLipData::EndTime() const {
    if (set_ == nullptr || set_->curve_count() == 0) {
        return 0.0f;
    }
    float end = set_->last_time(0);
    for (vmk::u32 c = 0; c < set_->curve_count(); ++c) {
        const float t = set_->last_time(c);
        if (set_->key(c) == 0) {
            return t;
        }
        end = std::max(end, t);
    }
    return end;
}

float VoiceLipData::Level(float t) const { return set_ != nullptr ? set_->vowel_sum(t) : 0.0f; }

float VoiceLipData::Value(vmk::u32 c, float t) const {
    return set_ != nullptr ? set_->value(c, t) : 0.0f;
}

// ---- morph list and twitches ----

void LipMorphList::Add(int index, float weight, float second_weight) {
    if (count >= k_lip_morphs) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (entries[i].index == index) {
            return;
        }
    }
    entries[count++] = {index, weight, second_weight};
}

void LipTwitch::Step() {
    if (frames_left > 0) {
        --frames_left;
    } else {
        const vmk::u32 r1 = vmk::quick_rand();
        const vmk::u32 r2 = vmk::quick_rand();
        frames_left = 60 + static_cast<int>(static_cast<float>(r1) / 32767.0f * 2.0f * 60.0f);
        target = static_cast<float>(r2) / 32767.0f * 0.35f;
    }
    velocity = (target - value) * stiffness + velocity;
    velocity -= velocity * damping;
    if (std::fabs(velocity) < k_still) {
        velocity = 0.0f;
    }
    const float next = value + velocity;
    value = std::fabs(next - target) < k_snap ? target : next;
}

// ---- the lip sync ----

CVoiceLipSync::CVoiceLipSync(std::unique_ptr<VoiceLipData> reader, const float* block,
                             int fade_length)
    : reader_(std::move(reader)), fade_length_(fade_length) {
    if (block != nullptr) {
        std::memcpy(base_, block, sizeof base_);
        std::memcpy(base2_, block + k_lip_weights, sizeof base2_);
    }
}

CVoiceLipSync::~CVoiceLipSync() = default;

float CVoiceLipSync::EndTime() const { return reader_ != nullptr ? reader_->EndTime() : 0.0f; }

float CVoiceLipSync::StartTime() const { return reader_ != nullptr ? reader_->StartTime() : 0.0f; }

void CVoiceLipSync::SetTime(float time, bool smooth) {
    if (smooth) {
        time = (time_ - time) * 0.5f + time;
    }
    time_ = std::min(time, EndTime());
    if (reader_ != nullptr) {
        reader_->SetTime(time_);
    }
}

bool CVoiceLipSync::applied(int i, float* value, float* second) const {
    if (i >= 5 && i <= 15) {
        return false;
    }
    if (i >= 31 && i <= 50) {
        *value = current_[i];
        *second = second_[i];
        return true;
    }
    const float r = fade_length_ == 0
                        ? 1.0f
                        : static_cast<float>(fade_counter_) / static_cast<float>(fade_length_);
    float v = base_[i] + (current_[i] - base_[i]) * r;
    if (i < 31) {
        v = std::min(v, 1.0f);
    }
    *value = v;
    *second = base2_[i] + (second_[i] - base2_[i]) * r;
    return true;
}

void CVoiceLipSync::RestartFade(int length) {
    float v[k_lip_weights];
    float s[k_lip_weights];
    for (int i = 0; i < k_lip_weights - 1; ++i) {
        if (!applied(i, &v[i], &s[i])) {
            v[i] = base_[i];
            s[i] = base2_[i];
        }
    }
    for (int i = 0; i < k_lip_weights - 1; ++i) {
        base_[i] = v[i];
        base2_[i] = s[i];
    }
    fade_length_ = length;
    fade_counter_ = 0;
}

float CVoiceLipSync::AddVowels(float t) {
    const float level = reader_->Level(t);
    const float emphasis = reader_->Value(k_emphasis, t);
    float energy = 0.0f;
    for (int v = 1; v <= 5; ++v) {
        float x = reader_->Value(static_cast<vmk::u32>(v), t);
        // The level sums the vowels, so it is at least x; a reader of
        // another kind that answers no level gives no vowel.
        if (x <= k_vowel_floor || !(level > 0.0f)) {
            continue;
        }
        x *= std::min(emphasis + 1.0f, 2.0f);
        const float f = x * x / level;
        energy += f;
        if (f > 0.0f) {
            const float g = std::min(f, 1.0f);
            const float over = f > 1.0f ? f - 1.0f : 0.0f;
            if (g > 0.0f) {
                morphs_.Add(29 + 2 * v, g);
                morphs_.Add(30 + 2 * v, g);
            }
            if (over > 0.0f) {
                morphs_.Add(39 + 2 * v, over);
                morphs_.Add(40 + 2 * v, over);
            }
        }
    }
    return energy;
}

void CVoiceLipSync::Update() {
    if (fade_counter_ < fade_length_) {
        ++fade_counter_;
    }
    std::fill(std::begin(frame_), std::end(frame_), 0.0f);
    std::fill(std::begin(second_), std::end(second_), 0.0f);
    morphs_.Clear();
    if (reader_ != nullptr) {
        const float t = std::min(reader_->EndTime(), std::max(reader_->StartTime(), time_));
        const float b = AddVowels(t);
        auto add = [&](int channel, int weight) {
            const float h = reader_->Value(static_cast<vmk::u32>(channel), t);
            if (h > 0.0f || h * (1.0f - b) > 0.0f) {
                morphs_.Add(weight, 2.0f * h, 2.0f * h * (1.0f - b));
            }
        };
        for (const channel_weight& m : k_mouth) {
            add(m.channel, m.weight);
        }
        for (int c = k_expression_first; c <= k_expression_last; ++c) {
            add(c, k_expression_weight + (c - k_expression_first));
        }
    }
    for (int i = 0; i < morphs_.count; ++i) {
        const LipMorphList::entry& e = morphs_.entries[i];
        frame_[e.index] = e.weight;
        second_[e.index] = e.second;
    }
    for (int i = 0; i < k_lip_weights; ++i) {
        current_[i] = (1.0f - k_keep) * frame_[i] + k_keep * current_[i];
    }
    static constexpr int k_driven[2][2] = {{51, 52}, {55, 56}};
    for (int n = 0; n < 2; ++n) {
        twitch_[n].Step();
        for (const int w : k_driven[n]) {
            current_[w] = std::max(current_[w], twitch_[n].value);
        }
    }
}

void CVoiceLipSync::Apply(weight_sink sink, void* user) {
    Update();
    for (int i = 0; i < k_lip_weights - 1; ++i) {
        float v = 0.0f;
        float s = 0.0f;
        if (applied(i, &v, &s) && sink != nullptr) {
            sink(user, i, v, s);
        }
    }
}

void CVoiceLipSync::CopyWeights(float out[k_lip_block_floats]) const {
    std::memcpy(out, current_, sizeof current_);
    std::memcpy(out + k_lip_weights, second_, sizeof second_);
}

}  // namespace snd
