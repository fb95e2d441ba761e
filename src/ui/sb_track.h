// The scene player's keyed-track search and segment formulas, inline for
// the cast evaluation that runs them for every keyed track of every cast in
// every frame. Images must be converted and validated (sb_format.h): key
// indexes and segments are followed without further checks.
// Main thread only (they touch only what they are given and the hint).
#pragma once

#include <bit>
#include <cmath>

#include "engine/core/types.h"
#include "src/ui/sb_format.h"

namespace sb_track {

inline float as_float(vmk::u32 w) { return std::bit_cast<float>(w); }

// The track time of a keyed track (loop or wrap, then held inside the first
// key and the period). A time that is not a number reads as the first key.
inline float track_time(const SbbTrack& track, const SbbKey* keys, float t, bool wrap) {
    float period;
    float inverse;
    if ((track.flags & k_sbb_track_loop) && track.loop_length != 0) {
        period = track.loop_length;
        inverse = 1.0f / period;
    } else {
        period = track.length;
        inverse = track.inv_length;
    }
    if (((track.flags & k_sbb_track_loop) || wrap) && period > 0.0f && !(t >= 0.0f && t < period)) {
        t -= std::floor(t * inverse) * period;
    }
    const float first = keys[0].time;
    if (!(t >= first)) {
        t = first;
    }
    if (!(t <= period)) {
        t = period;
    }
    return t;
}

// The key entry whose segment holds t: the first entry with
// time <= i < next time (unsigned differences); the last takes the rest.
// With a hint (only given for keys in ascending order, where at most one
// entry can hold the time) the hinted entry is tried first and the found one
// stored back.
inline vmk::u32 find_key(const SbbKey* keys, vmk::u32 count, float t, vmk::u8* hint) {
    const vmk::u32 i = static_cast<vmk::u32>(t);
    const auto holds = [&](vmk::u32 k) {
        return k + 1 == count
                   ? i >= keys[k].time
                   : i - keys[k].time < static_cast<vmk::u32>(keys[k + 1].time - keys[k].time);
    };
    if (hint != nullptr && *hint < count && holds(*hint)) {
        return *hint;
    }
    vmk::u32 k = 0;
    while (k + 1 < count && !holds(k)) {
        ++k;
    }
    if (hint != nullptr) {
        *hint = static_cast<vmk::u8>(k);
    }
    return k;
}

inline float segment_float(const SbbSegment& s, float t) {
    const float v0 = as_float(s.v0);
    const float dt = t - static_cast<float>(s.t0);
    switch (s.kind) {
        case k_sbb_seg_linear:
            return v0 + dt * as_float(s.w[0]);
        case k_sbb_seg_blend:
            return v0 + (as_float(s.w[1]) - v0) * (dt * as_float(s.w[0]));
        case k_sbb_seg_cubic: {
            const float u = dt * as_float(s.w[0]);
            return v0 + as_float(s.w[3]) * u + as_float(s.w[2]) * u * u +
                   as_float(s.w[1]) * u * u * u;
        }
        default:
            return v0;  // step, and any kind the player does not know
    }
}

inline const SbbSegment* keyed_segment(const SbbTrack& track, float& t, bool wrap,
                                       const SbbKey** keys_out, vmk::u32* key_out,
                                       vmk::u8* hint = nullptr) {
    const SbbKey* keys = sbb_keys(track);
    if (keys == nullptr || track.key_count == 0) {
        return nullptr;
    }
    t = track_time(track, keys, t, wrap);
    const vmk::u32 k = find_key(keys, track.key_count, t, track.key_count <= 255 ? hint : nullptr);
    if (keys_out != nullptr) {
        *keys_out = keys;
    }
    if (key_out != nullptr) {
        *key_out = k;
    }
    return sbb_segment(keys, k);
}

}  // namespace sb_track
