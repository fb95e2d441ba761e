// The four-lane vector and the 4x4 matrix the engine and the game share.
//
// vec4: four single-precision lanes x, y, z, w (lane 0 to 3), 16 bytes,
// 16-byte aligned, so that one SSE load or store moves it (to_m128 and
// from_m128). mat4: four vec4 rows (row-major), 64 bytes, 16-byte aligned.
// Both are aggregates ({x, y, z, w}; {{row0, row1, row2, row3}}) that start at
// zero, trivially copyable, and usable in constant expressions.
//
// Equality compares lane by lane as floats: -0 equals 0 and a NaN lane is
// never equal. A lane index past 3 is a programming fault (asserted in debug
// builds; it reads lane 3). No state: any thread may call.
#pragma once

#include <xmmintrin.h>

#include <cassert>

#include "engine/core/types.h"

namespace vmk {

struct alignas(16) vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    // The same value in every lane.
    static constexpr vec4 splat(float v) { return {v, v, v, v}; }

    constexpr float operator[](u32 lane) const {
        assert(lane < 4);
        return lane == 0 ? x : lane == 1 ? y : lane == 2 ? z : w;
    }
    constexpr float& operator[](u32 lane) {
        assert(lane < 4);
        return lane == 0 ? x : lane == 1 ? y : lane == 2 ? z : w;
    }

    friend constexpr bool operator==(const vec4&, const vec4&) = default;

    friend constexpr vec4 operator+(const vec4& a, const vec4& b) {
        return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
    }
    friend constexpr vec4 operator-(const vec4& a, const vec4& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
    }
    friend constexpr vec4 operator-(const vec4& a) { return {-a.x, -a.y, -a.z, -a.w}; }
    friend constexpr vec4 operator*(const vec4& a, float s) {
        return {a.x * s, a.y * s, a.z * s, a.w * s};
    }
    friend constexpr vec4 operator*(float s, const vec4& a) { return a * s; }

    constexpr vec4& operator+=(const vec4& b) { return *this = *this + b; }
    constexpr vec4& operator-=(const vec4& b) { return *this = *this - b; }
    constexpr vec4& operator*=(float s) { return *this = *this * s; }
};
static_assert(sizeof(vec4) == 16 && alignof(vec4) == 16);

struct alignas(16) mat4 {
    vec4 row[4];

    static constexpr mat4 identity() {
        return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    }

    constexpr const vec4& operator[](u32 r) const {
        assert(r < 4);
        return row[r < 4 ? r : 3];
    }
    constexpr vec4& operator[](u32 r) {
        assert(r < 4);
        return row[r < 4 ? r : 3];
    }

    friend constexpr bool operator==(const mat4&, const mat4&) = default;

    friend constexpr mat4 operator+(const mat4& a, const mat4& b) {
        return {
            {a.row[0] + b.row[0], a.row[1] + b.row[1], a.row[2] + b.row[2], a.row[3] + b.row[3]}};
    }
    friend constexpr mat4 operator-(const mat4& a, const mat4& b) {
        return {
            {a.row[0] - b.row[0], a.row[1] - b.row[1], a.row[2] - b.row[2], a.row[3] - b.row[3]}};
    }
    friend constexpr mat4 operator*(const mat4& a, float s) {
        return {{a.row[0] * s, a.row[1] * s, a.row[2] * s, a.row[3] * s}};
    }
    friend constexpr mat4 operator*(float s, const mat4& a) { return a * s; }
};
static_assert(sizeof(mat4) == 64 && alignof(mat4) == 16);

// The lanes of a vector in an SSE register, and back.
inline __m128 to_m128(const vec4& v) { return _mm_load_ps(&v.x); }
inline vec4 from_m128(__m128 m) {
    vec4 v;
    _mm_store_ps(&v.x, m);
    return v;
}

}  // namespace vmk
