// Small helpers the free camera's sources share: 16-bit angle wrapping,
// horizontal lengths and directions, truncation to angle units and the
// sphere cast and sweep answers with 10 for "nothing hit".
//
// Pure functions; any thread may call.
#pragma once

#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "src/camera/camera_probe.h"
#include "src/camera/camera_vec.h"
#include "src/math/camera_math.h"

namespace camera::free_math {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

inline constexpr float k_no_hit = 10.0f;
inline constexpr u32 k_mask_focus = 4;
inline constexpr u32 k_mask_eye = 32;

inline s32 wrap16(s32 a) { return static_cast<vmk::s16>(static_cast<vmk::u16>(a)); }
// The heading of d seen from above (0 along +z, 0x4000 along +x).
inline s32 yaw_of(const vec4& d) { return vmk::fast_atan2_angle16(d.x, d.z); }
inline float length3(const vec4& v) { return std::sqrt(dot3(v, v)); }
inline float hlength(const vec4& v) { return std::sqrt(v.x * v.x + v.z * v.z); }
inline vec4 hunit(const vec4& v) { return normalize3({v.x, 0.0f, v.z, 0.0f}); }
inline vec4 facing(s32 a) { return {vmk::angle_sin(a), 0.0f, vmk::angle_cos(a), 0.0f}; }
inline s32 sign_of(s32 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
inline s32 trunc_int(float v) { return float_to_angle16(v); }
template <class T>
T clamp_to(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A sphere cast: *centre is the centre at the hit (or `to`); answers the
// hit fraction, 10 without a hit.
inline float cast(vec4* centre, const vec4& from, const vec4& to, float radius, u32 mask) {
    vec4 normal;
    vec4 fraction;
    *centre = sphere_cast(&normal, &fraction, from, to, radius, mask);
    return fraction.x;
}

// The sweep's contact fraction, 10 without a contact.
inline float fraction_of(const sweep_result& r) { return r.hit != 0 ? r.fraction.x : k_no_hit; }

}  // namespace camera::free_math
