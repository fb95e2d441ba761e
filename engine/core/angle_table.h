// The shared angle tables: sine and cosine of the first quarter turn in
// 16-bit angle units, and the tangent from 0 to a quarter turn.
//
// sincos_table: 16,384 (sine, cosine) pairs for the angles i * 2pi / 65536,
// i = 0 ... 16,383. tan_table: 0x4001 tangents for i = 0 ... 0x4000; the last
// (a quarter turn) is FLT_MAX. Both are computed in double precision at
// compile time and rounded to float; no entry is negative.
//
// Angles are integers of which only the low 16 bits count (0x4000 a quarter
// turn). angle_sin / angle_cos read the table as the cameras, the entities and
// the matrix stack do: index a & 0x3FFF, the pair member chosen by bit 14, and
// the sign OR-ed in from bit 15 (of a for the sine, of a + 0x4000 for the
// cosine), so 0x8000 gives a sine of -0.0 and a cosine of -1.
//
// Constant tables: any thread may read them, before and after main.
#pragma once

#include <bit>

#include "engine/core/types.h"

namespace vmk {

struct sincos_pair {
    float sine;
    float cosine;
};

inline constexpr u32 k_sincos_table_size = 16384;
inline constexpr u32 k_tan_table_size = 0x4001;

// The tables, reached through one global pointer each.
extern const sincos_pair* const sincos_table;
extern const float* const tan_table;

namespace angle_detail {
// `magnitude` (not negative) with bit 15 of `sign_from` as its sign.
inline float with_sign(float magnitude, u32 sign_from) {
    return std::bit_cast<float>(std::bit_cast<u32>(magnitude) | ((sign_from & 0x8000u) << 16));
}
}  // namespace angle_detail

inline float angle_sin(s32 a) {
    const u32 u = static_cast<u32>(a);
    const sincos_pair& p = sincos_table[u & 0x3FFFu];
    return angle_detail::with_sign((u & 0x4000u) ? p.cosine : p.sine, u);
}

inline float angle_cos(s32 a) {
    const u32 u = static_cast<u32>(a);
    const sincos_pair& p = sincos_table[u & 0x3FFFu];
    return angle_detail::with_sign((u & 0x4000u) ? p.sine : p.cosine, u + 0x4000u);
}

// The tangent of a 16-bit angle: period of a half turn, odd about 0;
// 0x4000 and -0x4000 give +FLT_MAX and -FLT_MAX.
inline float angle_tan(s32 a) {
    const u32 u = static_cast<u32>(a) & 0x7FFFu;
    return u <= 0x4000u ? tan_table[u] : -tan_table[0x8000u - u];
}

}  // namespace vmk
