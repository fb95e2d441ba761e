// Constants shared by many units of the game: the empty two-word value, the
// frame-rate pair and the bowling lane geometry.
//
// All of them are constant-initialised, so every unit reads them (also before
// main, and in the first frame) without a call or a check. Values that must
// match stored data bit for bit are given by their bit patterns.
#pragma once

#include <bit>

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace core {

// Two 64-bit words.
struct word_pair {
    vmk::u64 first = 0;
    vmk::u64 second = 0;

    friend constexpr bool operator==(const word_pair&, const word_pair&) = default;
};

namespace detail {
constexpr float from_bits(vmk::u32 bits) { return std::bit_cast<float>(bits); }
constexpr vmk::vec4 bits4(vmk::u32 x, vmk::u32 y, vmk::u32 z) {
    return {from_bits(x), from_bits(y), from_bits(z), 0.0f};
}
}  // namespace detail

}  // namespace core

// ---- The empty two-word value -------------------------------------------------

// The empty value of fields that hold two 64-bit words: copied into such a field
// when a record is made, returned for an entry of index -1 or past the end, and
// compared word by word (both words equal means empty).
inline constexpr core::word_pair kZeroPair{0, 0};

constexpr bool is_zero_pair(const core::word_pair& value) { return value == kZeroPair; }

// ---- The frame-rate pair -------------------------------------------------------

// A per-frame quantity times kFrameRateVec is per second; a per-second quantity
// times kFrameTimeVec is per frame (the single-precision value nearest 1/60).
inline constexpr vmk::vec4 kFrameRateVec{
    core::detail::from_bits(0x42700000u), core::detail::from_bits(0x42700000u),
    core::detail::from_bits(0x42700000u), core::detail::from_bits(0x42700000u)};
inline constexpr vmk::vec4 kFrameTimeVec{
    core::detail::from_bits(0x3c888889u), core::detail::from_bits(0x3c888889u),
    core::detail::from_bits(0x3c888889u), core::detail::from_bits(0x3c888889u)};

// ---- Bowling lane geometry -----------------------------------------------------

// Coordinates of one lane: x along the lane from the foul line towards the
// pins, y up from the lane surface, z across the lane; w is 0.
inline constexpr vmk::vec4 kLaneEdgePosZ = core::detail::bits4(0, 0, 0x3f08729fu);
inline constexpr vmk::vec4 kGutterNearPosZ =
    core::detail::bits4(0xbd40010cu, 0xbde147aeu, 0x3f171760u);
inline constexpr vmk::vec4 kGutterFarPosZ =
    core::detail::bits4(0x418eb775u, 0xbde147aeu, 0x3f4b02c0u);
inline constexpr vmk::vec4 kLaneEdgeNegZ = core::detail::bits4(0, 0, 0xbf08729fu);
inline constexpr vmk::vec4 kGutterNearNegZ =
    core::detail::bits4(0xbd40010cu, 0xbde147aeu, 0xbf171760u);
inline constexpr vmk::vec4 kGutterFarNegZ =
    core::detail::bits4(0x418eb775u, 0xbde147aeu, 0xbf4b02c0u);
inline constexpr vmk::vec4 kPinDeckOffsetA = core::detail::bits4(0x4194950du, 0x3f000000u, 0);
inline constexpr vmk::vec4 kPinDeckOffsetB = core::detail::bits4(0x4190c840u, 0x3f333333u, 0);

namespace core {

inline constexpr vmk::u32 k_bowling_lane_count = 16;

// The bowling lanes' origins: the lanes stand in pairs 1.926 apart, the pairs
// 3.6 apart, from z = -26.163 (lane 0) to z = 0.963 (lane 15); each value is the
// single-precision number nearest the decimal result.
struct bowling_lane_table {
    vmk::vec4 origin[k_bowling_lane_count];
};

constexpr bowling_lane_table make_bowling_lane_table() {
    bowling_lane_table table{};
    for (vmk::u32 i = 0; i < k_bowling_lane_count; ++i) {
        const double z =
            -26.163 + 3.6 * static_cast<double>(i / 2) + 1.926 * static_cast<double>(i % 2);
        table.origin[i] = {static_cast<float>(0.07722), 0.0f, static_cast<float>(z), 0.0f};
    }
    return table;
}

inline constexpr bowling_lane_table k_bowling_lanes = make_bowling_lane_table();

// The origin of lane `index`; the zero vector for an index of 16 or more.
constexpr vmk::vec4 bowling_lane_origin(vmk::u32 index) {
    return index < k_bowling_lane_count ? k_bowling_lanes.origin[index] : vmk::vec4{};
}

// The two pin-end positions of lane `index` (origin + kPinDeckOffsetA and
// origin + kPinDeckOffsetB); both are the zero vector for an index of 16 or more.
struct pin_deck_positions {
    vmk::vec4 a;
    vmk::vec4 b;
};
constexpr pin_deck_positions bowling_pin_deck(vmk::u32 index) {
    if (index >= k_bowling_lane_count) {
        return {};
    }
    const vmk::vec4 origin = k_bowling_lanes.origin[index];
    return {origin + kPinDeckOffsetA, origin + kPinDeckOffsetB};
}

}  // namespace core
