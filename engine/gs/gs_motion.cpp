// Motions: the build from a prepared GSGT block, the key search, the
// interpolators and the evaluation of a row.
#include "engine/gs/gs_motion.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <smmintrin.h>

#include "engine/core/bytes.h"
#include "engine/core/fast_math.h"
#include "engine/core/lock.h"
#include "engine/core/quat.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

constexpr const char* k_what = "gsgt: motion";

isl_allocator* gs_allocator_of() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

constexpr u64 align16(u64 v) { return (v + 15) & ~u64{15}; }

// ---------------------------------------------------------------- keys

inline float f32_at(const u8* p) { return load_unaligned<float>(p); }
inline float i16_at(const u8* p) {
    return static_cast<float>(static_cast<s16>(load_u16(p))) * 0x1p-14f;
}

inline void put(u8* out, const vec4& v, u32 lanes) { std::memcpy(out, &v, 4 * lanes); }

// The 4-lane dot product in every lane (adds and shuffles: the dot-product
// instruction is slow on some processors).
inline __m128 dot4(__m128 a, __m128 b) {
    const __m128 m = _mm_mul_ps(a, b);
    const __m128 pairs = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Divides by the length; the zero quaternion stays zero.
inline __m128 normalised4(__m128 q) {
    const __m128 d = dot4(q, q);
    const __m128 scaled = _mm_div_ps(q, _mm_sqrt_ps(d));
    return _mm_and_ps(scaled, _mm_cmpgt_ps(d, _mm_setzero_ps()));
}
inline vec4 normalised(const vec4& q) { return from_m128(normalised4(to_m128(q))); }

// The square root of max(0, r), without the library's error path.
inline float sqrt_positive(float r) {
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_max_ss(_mm_set_ss(r), _mm_setzero_ps())));
}

inline float rebuilt(float a, float b, float c) {
    return sqrt_positive(1.0f - a * a - b * b - c * c);
}

// Linear then normalised, along the shorter arc.
inline vec4 nlerp_inline(const vec4& q0, const vec4& q1, float t) {
    const __m128 a = to_m128(q0);
    __m128 b = to_m128(q1);
    // Negates the second when the dot product is negative.
    const __m128 negative = _mm_cmplt_ps(dot4(a, b), _mm_setzero_ps());
    b = _mm_xor_ps(b, _mm_and_ps(negative, _mm_set1_ps(-0.0f)));
    const __m128 q = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(t)));
    return from_m128(normalised4(q));
}

vec4 slerp_normalised(const vec4& q0, const vec4& q1, float t) {
    return normalised(math::quat_slerp(q0, q1, t));
}

// Key decoders by storage: each reads the key at `p`.
// x, y, z in one 16-byte load (the key values end 16 bytes before the end
// of the block, so the word past the last key is still inside it).
// The sum of squares is (x² + y²) + z², as the dot-product instruction
// forms it, from a multiply and two scalar adds: the dot-product instruction
// is slow on some processors.
[[gnu::always_inline]] inline vec4 quat_xyz(const u8* p) {
    const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 m = _mm_mul_ps(v, v);
    const __m128 squares = _mm_add_ss(_mm_add_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1))),
                                      _mm_movehl_ps(m, m));
    const __m128 r = _mm_sub_ss(_mm_set_ss(1.0f), squares);
    const __m128 w = _mm_sqrt_ss(_mm_max_ss(r, _mm_setzero_ps()));
    return from_m128(_mm_insert_ps(v, w, 0x30));
}
vec4 quat_i16(const u8* p) {
    return normalised({i16_at(p), i16_at(p + 2), i16_at(p + 4), i16_at(p + 6)});
}
vec4 quat_packed(const u8* p) { return gs_decode_packed_quat(load_u32(p)); }
template <u32 Axis>
vec4 axis_f32(const u8* p) {
    vec4 q{0.0f, 0.0f, 0.0f, f32_at(p + 4)};
    q[Axis] = f32_at(p);
    return q;
}
template <u32 Axis>
vec4 axis_i16(const u8* p) {
    vec4 q{0.0f, 0.0f, 0.0f, i16_at(p + 2)};
    q[Axis] = i16_at(p);
    return normalised(q);
}

using quat_decoder = vec4 (*)(const u8*);

// Rotation kinds: decode key k (and k + 1) and interpolate.
template <quat_decoder Decode, u32 Size, bool Spherical>
[[gnu::always_inline]] inline void interp_quat(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * Size;
    const vec4 q0 = Decode(k);
    if (pos.t == 0.0f) {
        put(out, q0, 4);
        return;
    }
    const vec4 q1 = Decode(k + Size);
    put(out, Spherical ? slerp_normalised(q0, q1, pos.t) : nlerp_inline(q0, q1, pos.t), 4);
}

template <bool Spherical>
void interp_ranged(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* header = ch.keys() - 16;
    const u8* k = ch.keys() + u64{pos.key} * 4;
    const vec4 q0 = gs_decode_ranged_quat(header, load_u32(k));
    if (pos.t == 0.0f) {
        put(out, q0, 4);
        return;
    }
    const vec4 q1 = gs_decode_ranged_quat(header, load_u32(k + 4));
    put(out, Spherical ? slerp_normalised(q0, q1, pos.t) : nlerp_inline(q0, q1, pos.t), 4);
}

// Lanes of floats, lerped.
template <u32 Lanes>
[[gnu::always_inline]] inline void interp_floats(const gs_anim_channel& ch, u8* out,
                                                 gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * 4 * Lanes;
    if (pos.t == 0.0f) {
        std::memcpy(out, k, 4 * Lanes);
        return;
    }
    for (u32 i = 0; i < Lanes; ++i) {
        const float a = f32_at(k + 4 * i), b = f32_at(k + 4 * (Lanes + i));
        const float v = a + (b - a) * pos.t;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

// Lanes of IEEE halves, widened and lerped.
template <u32 Lanes>
void interp_halves(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * 2 * Lanes;
    for (u32 i = 0; i < Lanes; ++i) {
        float v = half_to_float(load_u16(k + 2 * i));
        if (pos.t != 0.0f) {
            const float b = half_to_float(load_u16(k + 2 * (Lanes + i)));
            v += (b - v) * pos.t;
        }
        std::memcpy(out + 4 * i, &v, 4);
    }
}

void interp_colour(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * 4;
    if (pos.t == 0.0f) {
        std::memcpy(out, k, 4);
        return;
    }
    for (u32 i = 0; i < 4; ++i) {
        const float a = k[i] * 0.003921569f, b = k[4 + i] * 0.003921569f;
        const float v = std::nearbyint((a + (b - a) * pos.t) * 255.0f);
        out[i] = static_cast<u8>(std::fmin(255.0f, std::fmax(0.0f, v)));
    }
}

// A Hermite segment per key: p0, m0, m1, p1 and one unread word.
void interp_hermite(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * 20;
    const float p0 = f32_at(k), m0 = f32_at(k + 4), m1 = f32_at(k + 8), p1 = f32_at(k + 12);
    const float t = pos.t, t2 = t * t, t3 = t2 * t;
    const float v = (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 +
                    (t3 - t2) * m1;
    std::memcpy(out, t == 0.0f ? &p0 : &v, 4);
}

// Two 16-bit states held from key to key, with the weight of the change.
void interp_states(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * 4;
    const u16 a = load_u16(k), b = load_u16(k + 2);
    const float w = a == b ? 0.0f : pos.t;
    store_u16(out, a);
    store_u16(out + 2, b);
    std::memcpy(out + 4, &w, 4);
}

void interp_byte(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const u8* k = ch.keys() + pos.key;
    float v = k[0] * (1.0f / 255.0f);
    if (pos.t != 0.0f) {
        v += (k[1] * (1.0f / 255.0f) - v) * pos.t;
    }
    std::memcpy(out, &v, 4);
}

// The as-authored set, by kind.
constexpr gs_track_interp_fn k_authored[k_anim_kind_count] = {
    interp_colour,
    interp_quat<quat_xyz, 12, false>,
    interp_quat<quat_i16, 8, false>,
    interp_quat<quat_packed, 4, false>,
    interp_floats<1>,
    interp_floats<2>,
    interp_floats<3>,
    interp_floats<4>,
    interp_hermite,
    interp_quat<quat_xyz, 12, true>,
    interp_quat<quat_i16, 8, true>,
    interp_quat<quat_packed, 4, false>,
    interp_halves<1>,
    interp_halves<2>,
    interp_halves<3>,
    interp_halves<4>,
    interp_quat<axis_f32<0>, 8, false>,
    interp_quat<axis_f32<1>, 8, false>,
    interp_quat<axis_f32<2>, 8, false>,
    interp_quat<axis_i16<0>, 4, false>,
    interp_quat<axis_i16<1>, 4, false>,
    interp_quat<axis_i16<2>, 4, false>,
    interp_quat<axis_f32<0>, 8, true>,
    interp_quat<axis_f32<1>, 8, true>,
    interp_quat<axis_f32<2>, 8, true>,
    interp_quat<axis_i16<0>, 4, true>,
    interp_quat<axis_i16<1>, 4, true>,
    interp_quat<axis_i16<2>, 4, true>,
    interp_states,
    interp_byte,
    interp_ranged<false>,
    interp_ranged<true>,
};

// The spherical set: every rotation kind but 3 (whose partner 11 is linear
// too) takes its spherical partner.
constexpr u8 k_spherical_source[k_anim_kind_count] = {
    0,  9,  10, 11, 4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    22, 23, 24, 25, 26, 27, 22, 23, 24, 25, 26, 27, 28, 29, 31, 31,
};

constexpr u8 k_output_size[k_anim_kind_count] = {
    4,  16, 16, 16, 4,  8,  12, 16, 4,  16, 16, 16, 4, 8, 12, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 8, 4, 16, 16,
};

}  // namespace

std::atomic<gs_track_interp_fn> gs_track_interpolators[k_anim_kind_count] = {
#define VMK_SPHERICAL(i) k_authored[k_spherical_source[i]]
    VMK_SPHERICAL(0),  VMK_SPHERICAL(1),  VMK_SPHERICAL(2),  VMK_SPHERICAL(3),  VMK_SPHERICAL(4),
    VMK_SPHERICAL(5),  VMK_SPHERICAL(6),  VMK_SPHERICAL(7),  VMK_SPHERICAL(8),  VMK_SPHERICAL(9),
    VMK_SPHERICAL(10), VMK_SPHERICAL(11), VMK_SPHERICAL(12), VMK_SPHERICAL(13), VMK_SPHERICAL(14),
    VMK_SPHERICAL(15), VMK_SPHERICAL(16), VMK_SPHERICAL(17), VMK_SPHERICAL(18), VMK_SPHERICAL(19),
    VMK_SPHERICAL(20), VMK_SPHERICAL(21), VMK_SPHERICAL(22), VMK_SPHERICAL(23), VMK_SPHERICAL(24),
    VMK_SPHERICAL(25), VMK_SPHERICAL(26), VMK_SPHERICAL(27), VMK_SPHERICAL(28), VMK_SPHERICAL(29),
    VMK_SPHERICAL(30), VMK_SPHERICAL(31),
#undef VMK_SPHERICAL
};

void gs_track_interp_select(u32 mode) {
    if (mode > 1) {
        return;
    }
    for (u32 i = 0; i < k_anim_kind_count; ++i) {
        const u32 source = mode == 0 ? i : k_spherical_source[i];
        gs_track_interpolators[i].store(k_authored[source], std::memory_order_relaxed);
    }
}

u32 gs_track_key_size(u32 kind) { return k_gmt_kind_key_bytes[kind & 31u]; }
u32 gs_track_output_size(u32 kind) { return k_output_size[kind & 31u]; }

vec4 gs_decode_packed_quat(u32 key) {
    // Each field is (v - 512) x 0.875552773 / 512.
    constexpr float k_step = k_gmt_packed_step;
    const float c0 = static_cast<float>(static_cast<s32>((key >> 2) & 0x3FFu) - 512) * k_step;
    const float c1 = static_cast<float>(static_cast<s32>((key >> 12) & 0x3FFu) - 512) * k_step;
    const float c2 = static_cast<float>(static_cast<s32>((key >> 22) & 0x3FFu) - 512) * k_step;
    const float r = rebuilt(c0, c1, c2);
    switch (key & 3u) {
        case 0:
            return {r, c0, c1, c2};
        case 1:
            return {c0, r, c1, c2};
        case 2:
            return {c0, c1, r, c2};
        default:
            return {c0, c1, c2, r};
    }
}

vec4 gs_decode_ranged_quat(const u8* header, u32 key) {
    const u32 missing = key & 3u;
    // The three stored components in x, y, z, w order (the missing one
    // skipped), the first in the highest bits.
    const u32 stored[3] = {key >> 22, (key >> 12) & 0x3FFu, (key >> 2) & 0x3FFu};
    vec4 q;
    float squares = 0.0f;
    for (u32 lane = 0, s = 0; lane < 4; ++lane) {
        if (lane == missing) {
            continue;
        }
        const float base = static_cast<float>(static_cast<s16>(load_u16(header + 2 * lane)));
        const float range = static_cast<float>(load_u16(header + 8 + 2 * lane));
        const float c = static_cast<float>(stored[s++]) * (1.0f / 1024.0f) * (range * 0x1p-15f) +
                        base * 0x1p-15f;
        q[lane] = c;
        squares += c * c;
    }
    q[missing] = sqrt_positive(1.0f - squares);
    return q;
}

vec4 gs_quat_nlerp(const vec4& q0, const vec4& q1, float t) { return nlerp_inline(q0, q1, t); }

// ---------------------------------------------------------------- search

namespace {

// The key interval of x (x >= 0) on the track.
inline gs_key_pos find_key(const gs_time_track* track, float x) {
    const u32 n = track->count;
    if (n == 0) {
        return {0, 0.0f};
    }
    const u16* t = track->frames;
    const s32 f = static_cast<s32>(x);
    const s32 first = t[0];
    if (static_cast<u32>(f - first) >= static_cast<u32>(t[n - 1] - first)) {
        return {f - first >= 0 ? n - 1 : 0, 0.0f};
    }
    // t[0] <= f < t[n - 1]: the interval is the last key k in 0 ... n - 2 with
    // t[k] <= f (for ascending frames the one key with t[k] <= f < t[k + 1]).
    // The answer lies in [k, k + len); each step keeps the upper part when
    // its first frame is <= f, else the lower part widened to the same
    // length, so the only choice is a conditional move and random times cost
    // no mispredictions.
    const u16* k_at = t;
    u32 len = n - 1;
    while (len > 1) {
        const u32 half = len / 2;
        k_at = k_at[half] <= f ? k_at + half : k_at;
        len -= half;
    }
    const u32 k = static_cast<u32>(k_at - t);
    const s32 a = k_at[0], b = k_at[1];
    return {k, (x - static_cast<float>(a)) / static_cast<float>(b - a)};
}

// Lanes kept of the last group of eight frames: 8 - r ones then zeroes,
// read from k_tail_lanes + r.
alignas(16) constexpr u16 k_tail_lanes[16] = {
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0};

// As find_key for a track of a motion's block, counting the frames at or
// before x eight at a time: the loads do not wait on one another as a
// binary search's do. Reads up to 14 bytes past the last frame, which the
// block holds (the key values and 16 bytes follow the time data). Tracks of
// more than 64 keys take the binary search.
[[gnu::always_inline]] inline gs_key_pos find_key_in_block(const gs_time_track* track, float x) {
    const u32 n = track->count;
    if (n == 0 || n > 64) {
        return find_key(track, x);
    }
    const u16* t = track->frames;
    const s32 f = static_cast<s32>(x);
    const s32 first = t[0];
    if (static_cast<u32>(f - first) >= static_cast<u32>(t[n - 1] - first)) {
        return {f - first >= 0 ? n - 1 : 0, 0.0f};
    }
    // t[0] <= f < t[n - 1], so f fits in 16 bits and the count c of frames
    // <= f is 1 ... n - 1: the interval is key c - 1 (the last key <= f).
    const __m128i fv = _mm_set1_epi16(static_cast<short>(f));
    __m128i count = _mm_setzero_si128();
    u32 i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        // Lanes of -1 where the frame is <= f (unsigned), taken away.
        count = _mm_sub_epi16(count, _mm_cmpeq_epi16(_mm_max_epu16(v, fv), fv));
    }
    if (i < n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i kept =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_tail_lanes + 8 - (n - i)));
        count =
            _mm_sub_epi16(count, _mm_and_si128(kept, _mm_cmpeq_epi16(_mm_max_epu16(v, fv), fv)));
    }
    // Each lane holds its count (at most 8, its high byte 0): the byte sums
    // of the two halves, added.
    __m128i sum = _mm_sad_epu8(count, _mm_setzero_si128());
    sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
    const u32 k = static_cast<u32>(_mm_cvtsi128_si32(sum)) - 1;
    const s32 a = t[k], b = t[k + 1];
    return {k, (x - static_cast<float>(a)) / static_cast<float>(b - a)};
}

}  // namespace

gs_key_pos gs_track_find_key(const gs_time_track* track, float x) { return find_key(track, x); }

namespace {

// Negative times (and NaN) evaluate at 0; frames are 16-bit, so clamping far
// times keeps the truncation defined without changing a result.
inline float clamp_time(float x) {
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    return x < 131072.0f ? x : 131072.0f;
}

}  // namespace

gs_key_pos* gs_motion_find_keys(const gs_motion* m, gs_key_pos* out, float x) {
    x = clamp_time(x);
    for (u32 i = 0; i < m->track_count; ++i) {
        out[i] = find_key(m->track(i), x);
    }
    return out;
}

// ---------------------------------------------------------------- evaluation

namespace {

// Eight plain stores: a string store or a call would cost more than the
// clearing itself.
inline void clear_record(gs_anim_values* out) {
    static_assert(k_anim_values_cleared == 128);
    float* p = reinterpret_cast<float*>(out);
    const __m128 zero = _mm_setzero_ps();
    _mm_store_ps(p, zero);
    _mm_store_ps(p + 4, zero);
    _mm_store_ps(p + 8, zero);
    _mm_store_ps(p + 12, zero);
    _mm_store_ps(p + 16, zero);
    _mm_store_ps(p + 20, zero);
    _mm_store_ps(p + 24, zero);
    _mm_store_ps(p + 28, zero);
}

// Runs the channel's interpolator. The ones motions use most (positions as
// three floats, rotations as three floats, linear or spherical) are called
// inline when the table holds them, which lets the work of a row's channels
// overlap; any other entry is called through the table.
inline void interpolate(const gs_anim_channel& ch, u8* out, gs_key_pos pos) {
    const gs_track_interp_fn fn = gs_track_interpolator(ch.kind());
    if (fn == &interp_floats<3>) {
        interp_floats<3>(ch, out, pos);
    } else if (fn == &interp_quat<quat_xyz, 12, false>) {
        interp_quat<quat_xyz, 12, false>(ch, out, pos);
    } else if (fn == &interp_quat<quat_xyz, 12, true>) {
        interp_quat<quat_xyz, 12, true>(ch, out, pos);
    } else {
        fn(ch, out, pos);
    }
}

// Three floats lerped into the translation, its fourth lane 0 as the
// cleared record holds it. The 16-byte loads stay inside the block: the key
// values end 16 bytes before its end.
[[gnu::always_inline]] inline void translation_of(const gs_anim_channel& ch, gs_anim_values* out,
                                                  gs_key_pos pos) {
    const u8* k = ch.keys() + u64{pos.key} * 12;
    __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(k));
    if (pos.t != 0.0f) {
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(k + 12));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(b, v), _mm_set1_ps(pos.t)));
    }
    // Zeroes lane 3.
    _mm_store_ps(reinterpret_cast<float*>(&out->translation), _mm_insert_ps(v, v, 0x08));
}

// A row of one translation and one rotation of three floats each, the
// rotation linear or spherical as `Spherical` says.
template <bool Spherical>
[[gnu::always_inline]] inline void evaluate_translation_rotation(const gs_motion* m,
                                                                 gs_anim_values* out,
                                                                 const gs_anim_channel& tc,
                                                                 const gs_anim_channel& rc,
                                                                 float x) {
    const gs_key_pos tp = find_key_in_block(m->track(tc.track), x);
    const gs_key_pos rp = rc.track == tc.track ? tp : find_key_in_block(m->track(rc.track), x);
    // The cleared record but for the two values written next, with the
    // bits of groups 0 and 1.
    float* p = reinterpret_cast<float*>(out);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_cvtsi32_si128(3));
    for (u32 i = 12; i < k_anim_values_cleared / 4; i += 4) {
        _mm_store_ps(p + i, _mm_setzero_ps());
    }
    translation_of(tc, out, tp);
    interp_quat<quat_xyz, 12, Spherical>(rc, reinterpret_cast<u8*>(&out->rotation), rp);
}

// Out of line: its call to the spherical interpolation would make the
// linear path save registers.
[[gnu::noinline]] void evaluate_translation_rotation_spherical(const gs_motion* m,
                                                               gs_anim_values* out,
                                                               const gs_anim_channel& tc,
                                                               const gs_anim_channel& rc, float x) {
    evaluate_translation_rotation<true>(m, out, tc, rc, x);
}

// Every channel of the row whose group is in the mask, one by one, in row
// order. A channel on the time track of the channel before it (the single
// axes of one part share theirs) reuses that search; the search depends on
// the track and the time alone, so a repeat further apart only costs its
// time. Kept out of line so the marked rows' path saves no registers.
[[gnu::noinline]] void evaluate_channels(const gs_motion* m, gs_anim_values* out,
                                         const gs_anim_row* r, float x, u32 mask) {
    const gs_anim_channel* ch = r->channels();
    const u32 c = r->channel_count;
    u32 last_track = ~0u;
    gs_key_pos pos{0, 0.0f};
    u8* const base = reinterpret_cast<u8*>(out);
    for (u32 i = 0; i < c; ++i) {
        const u32 group = ch[i].group();
        if (((mask >> group) & 1u) == 0) {
            continue;
        }
        const u32 track = ch[i].track;
        if (track != last_track) {
            pos = find_key(m->track(track), x);
            last_track = track;
        }
        out->groups |= 1u << group;
        if (group == 6) {
            out->group6 |= u64{1} << (ch[i].slot() - k_anim_values_cleared / 4);
        }
        interpolate(ch[i], base + 4 * ch[i].slot(), pos);
    }
}

}  // namespace

void gs_anim_evaluate(const gs_motion* m, gs_anim_values* out, u32 row, float x, u32 mask) {
    if (row >= m->row_count) {
        clear_record(out);
        return;
    }
    x = clamp_time(x);
    const gs_anim_row* r = m->row(row);
    if (r->shape != k_anim_row_general && (mask & 3u) == 3u &&
        gs_track_interpolator(6) == &interp_floats<3>) {
        // The shape says which channel is which; the rotation's interpolator
        // is the one the table holds now.
        const gs_anim_channel* ch = r->channels();
        const gs_anim_channel& tc = ch[r->shape - 1];
        const gs_anim_channel& rc = ch[2 - r->shape];
        const gs_track_interp_fn fn = gs_track_interpolator(rc.kind());
        if (fn == &interp_quat<quat_xyz, 12, false>) {
            evaluate_translation_rotation<false>(m, out, tc, rc, x);
            return;
        }
        if (fn == &interp_quat<quat_xyz, 12, true>) {
            evaluate_translation_rotation_spherical(m, out, tc, rc, x);
            return;
        }
    }
    clear_record(out);
    evaluate_channels(m, out, r, x, mask);
}

void gs_anim_cache_reset(gs_anim_cache& cache, const gs_motion* m, float x) {
    cache.motion = m;
    cache.time = clamp_time(x);
    cache.frame = static_cast<s32>(cache.time);
    std::memset(cache.searched, 0, sizeof cache.searched);
}

void gs_anim_evaluate_cached(gs_anim_values* out, u32 row, gs_anim_cache& cache, u32 mask) {
    clear_record(out);
    const gs_motion* m = cache.motion;
    if (m == nullptr || row >= m->row_count) {
        return;
    }
    const gs_anim_row* r = m->row(row);
    const gs_anim_channel* ch = r->channels();
    u8* const base = reinterpret_cast<u8*>(out);
    for (u32 i = 0; i < r->channel_count; ++i) {
        const u32 group = ch[i].group();
        if (((mask >> group) & 1u) == 0) {
            continue;
        }
        const u32 track = ch[i].track;
        u64& word = cache.searched[track / 64];
        const u64 bit = u64{1} << (track % 64);
        if ((word & bit) == 0) {
            cache.keys[track] = find_key(m->track(track), cache.time);
            word |= bit;
        }
        out->groups |= 1u << group;
        if (group == 6) {
            out->group6 |= u64{1} << (ch[i].slot() - k_anim_values_cleared / 4);
        }
        interpolate(ch[i], base + 4 * ch[i].slot(), cache.keys[track]);
    }
}

// ---------------------------------------------------------------- build

namespace {

// The value record slot, in 4-byte units, of a (group, sub-index).
u32 slot_of(u32 group, u32 sub) {
    switch (group) {
        case 0:
            return 32 / 4;
        case 1:
            return (sub == 2 ? 20 : sub == 4 ? 24 : 16) / 4;
        case 4:
            return (64 + 8 * u64{sub}) / 4 > 0xFF ? 0xFF : (64 + 8 * sub) / 4;
        case 5:
            return (96 + 4 * u64{sub}) / 4 > 0xFF ? 0xFF : (96 + 4 * sub) / 4;
        case 6:
            return (128 + 4 * u64{sub}) / 4 > 0xFF ? 0xFF : (128 + 4 * sub) / 4;
        default:
            return 0;
    }
}

// The shape of a row's kept channels.
u16 row_shape(const gs_anim_channel* ch, u32 count) {
    if (count != 2) {
        return k_anim_row_general;
    }
    auto translation = [](const gs_anim_channel& c) {
        return c.kind() == 6 && c.group() == 1 && c.slot() == 16 / 4;
    };
    auto rotation = [](const gs_anim_channel& c) {
        return (c.kind() == 1 || c.kind() == 9) && c.group() == 0 && c.slot() == 32 / 4;
    };
    if (translation(ch[0]) && rotation(ch[1])) {
        return k_anim_row_translation_rotation;
    }
    if (rotation(ch[0]) && translation(ch[1])) {
        return k_anim_row_rotation_translation;
    }
    return k_anim_row_general;
}

// A view of the block for the build: every read is checked against its size.
struct block_view {
    const u8* p;
    u64 size;
    const char* check = nullptr;
    u64 at = 0;

    bool fail(const char* what, u64 where) {
        if (check == nullptr) {
            check = what;
            at = where;
        }
        return false;
    }
    u32 u32_at(u64 o) const { return load_u32(p + o); }
    // The target of the self-relative offset word at `o`, which must hold
    // `bytes` bytes inside the block.
    bool target(u64 o, u64 bytes, u64& out, const char* what) {
        if (o + 4 > size) {
            return fail(what, o);
        }
        const s64 t = static_cast<s64>(o) + static_cast<s32>(u32_at(o));
        if (t < 0 || static_cast<u64>(t) > size || bytes > size - static_cast<u64>(t)) {
            return fail(what, o);
        }
        out = static_cast<u64>(t);
        return true;
    }
    // A table of `count` entries of `entry` bytes from the header pair at `o`.
    bool table(u64 o, u64 entry, u64& at_out, u64& count, const char* what) {
        count = u32_at(o);
        return target(o + 4, count * entry, at_out, what);
    }
};

struct source_track {
    u64 at;     // in the block
    u32 count;  // keys
};

}  // namespace

result gs_motion_build(gs_motion& out, const void* block_in, u64 size, u32 index) {
    if (block_in == nullptr || size <= 128) {
        report_refusal(k_what, {"block of 128 bytes or less", 0}, size, nullptr, block_in);
        return k_fail;
    }
    block_view b{static_cast<const u8*>(block_in), size};
    auto refuse = [&]() {
        report_refusal(k_what, {b.check, b.at}, size, nullptr, block_in);
        return k_fail;
    };
    if (b.u32_at(0) != 0x54475347u || b.p[7] != 0xFF) {
        b.fail("not a prepared GSGT block", 0);
        return refuse();
    }
    u64 motions, motion_count, lists, list_count, names, name_count, sets, set_count, bones,
        bone_count, tracks, track_count;
    if (!b.table(0x30, 64, motions, motion_count, "motion table past the block") ||
        !b.table(0x38, 4, lists, list_count, "key-list table past the block") ||
        !b.table(0x48, 32, names, name_count, "name table past the block") ||
        !b.table(0x50, 4, sets, set_count, "bone-set table past the block") ||
        !b.table(0x58, 4, bones, bone_count, "bone track-list table past the block") ||
        !b.table(0x60, 16, tracks, track_count, "track table past the block")) {
        return refuse();
    }
    if (index >= motion_count) {
        b.fail("motion index past the motion table", 0x30);
        return refuse();
    }
    const u64 rec = motions + 64 * u64{index};
    const u32 first_set = b.u32_at(rec + 20);
    const u64 first_bone = b.u32_at(rec + 24), row_count = b.u32_at(rec + 28);
    const u64 first_list = b.u32_at(rec + 36), time_count = b.u32_at(rec + 40);
    const u64 value_size = b.u32_at(rec + 44), time_size = b.u32_at(rec + 52);
    u64 values = 0, times = 0;
    if (!b.target(rec + 48, value_size, values, "motion track data past the block") ||
        !b.target(rec + 56, time_size, times, "motion key-frame data past the block")) {
        return refuse();
    }
    if (time_count > k_motion_max_time_tracks) {
        b.fail("more than 1,024 key lists in a motion", rec + 40);
        return refuse();
    }
    if (row_count > 0xFFFF || first_bone + row_count > bone_count) {
        b.fail("motion bones past the bone track-list table", rec + 24);
        return refuse();
    }
    if (first_list + time_count > list_count) {
        b.fail("motion key lists past the key-list table", rec + 36);
        return refuse();
    }
    // Row names: the motion's bone set.
    u64 name_first = 0, name_n = 0;
    if (row_count > 0) {
        if (first_set >= set_count) {
            b.fail("bone set past the bone-set table", rec + 20);
            return refuse();
        }
        name_first = load_u16(b.p + sets + 4 * u64{first_set});
        name_n = load_u16(b.p + sets + 4 * u64{first_set} + 2);
        if (name_first + name_n > name_count ||
            (reinterpret_cast<std::uintptr_t>(b.p + names) & 1) != 0) {
            b.fail("bone names past the name table", sets + 4 * u64{first_set});
            return refuse();
        }
    }
    // Time tracks: each inside the motion's key-frame data, ascending.
    source_track time[k_motion_max_time_tracks];
    for (u64 i = 0; i < time_count; ++i) {
        const u64 entry = lists + 4 * (first_list + i);
        u64 at = 0;
        if (!b.target(entry, 2, at, "key list past the block")) {
            return refuse();
        }
        const u32 n = load_u16(b.p + at);
        if (at < times || ((at - times) & 1) != 0 || at + 2 + 2 * u64{n} > times + time_size) {
            b.fail("key list outside its motion's key-frame data", entry);
            return refuse();
        }
        for (u32 k = 1; k < n; ++k) {
            if (load_u16(b.p + at + 2 * k) > load_u16(b.p + at + 2 + 2 * k)) {
                b.fail("key list frames not ascending", at);
                return refuse();
            }
        }
        time[i] = {at, n};
    }
    // Channel count, for the row area.
    u64 channel_total = 0;
    for (u64 r = 0; r < row_count; ++r) {
        const u64 e = bones + 4 * (first_bone + r);
        const u64 first = load_u16(b.p + e), n = load_u16(b.p + e + 2);
        if (first + n > track_count) {
            b.fail("bone tracks past the track table", e);
            return refuse();
        }
        channel_total += n;
    }

    // The block: pointers, rows, time data, key values.
    const u64 pointer_bytes = 8 * (time_count + 1 + row_count);
    const u64 rows_at = align16(pointer_bytes);
    const u64 times_at = rows_at + align16(8 * (row_count + channel_total));
    const u64 values_at = times_at + align16(time_size);
    // 16 bytes past the key values: a reader may load a whole vector at the
    // last key.
    const u64 total = values_at + align16(value_size) + 16;
    if (total > 0x7FFFFFF0u) {
        b.fail("motion larger than 2 GiB", rec);
        return refuse();
    }
    isl_allocator* a = gs_allocator_of();
    u8* copy = a != nullptr ? static_cast<u8*>(a->allocate(total, 16)) : nullptr;
    if (copy == nullptr) {
        b.fail("no memory for the motion", rec);
        return refuse();
    }
    std::memset(copy, 0, total);
    std::memcpy(copy + times_at, b.p + times, time_size);
    std::memcpy(copy + values_at, b.p + values, value_size);
    auto** track_ptr = reinterpret_cast<const gs_time_track**>(copy);
    for (u64 i = 0; i < time_count; ++i) {
        track_ptr[i] =
            reinterpret_cast<const gs_time_track*>(copy + times_at + (time[i].at - times));
    }
    track_ptr[time_count] = time_count == 0
                                ? reinterpret_cast<const gs_time_track*>(copy + times_at)
                                : reinterpret_cast<const gs_time_track*>(
                                      reinterpret_cast<const u8*>(track_ptr[time_count - 1]) +
                                      2 * (u64{time[time_count - 1].count} + 2));
    auto** row_ptr = reinterpret_cast<const gs_anim_row**>(copy + 8 * (time_count + 1));
    u8* row_at = copy + rows_at;
    bool ok = true;
    for (u64 r = 0; r < row_count && ok; ++r) {
        const u64 e = bones + 4 * (first_bone + r);
        const u64 first = load_u16(b.p + e), n = load_u16(b.p + e + 2);
        auto* row = reinterpret_cast<gs_anim_row*>(row_at);
        auto* ch = reinterpret_cast<gs_anim_channel*>(row + 1);
        row_ptr[r] = row;
        row->number = static_cast<u32>(r);
        u32 kept = 0;
        u16 distinct[k_motion_max_row_tracks];
        u32 distinct_count = 0;
        for (u64 j = 0; j < n; ++j) {
            const u64 t = tracks + 16 * (first + j);
            const u32 list = b.u32_at(t), format = b.u32_at(t + 8), type = b.u32_at(t + 12);
            const u32 kind = format & 31u, group = type & 7u, sub = type >> 16;
            if (gs_gmt_key_size(type, format) == 0) {
                continue;  // a combination the format does not define
            }
            const u32 slot = slot_of(group, sub);
            if (4 * slot + gs_track_output_size(kind) > k_anim_values_bytes) {
                continue;  // a slot past the value record
            }
            if (list >= time_count) {
                ok = b.fail("track key list past the motion's key lists", t);
                break;
            }
            const source_track& st = time[list];
            if (st.count == 0) {
                continue;  // no key to read
            }
            const u64 header = kind == 30 || kind == 31 ? 16 : 0;
            const u64 bytes = header + u64{st.count} * gs_track_key_size(kind);
            u64 at = 0;
            if (!b.target(t + 4, bytes, at, "track keys past the block")) {
                ok = false;
                break;
            }
            if (at < values || at + bytes > values + value_size) {
                ok = b.fail("track keys outside their motion's track data", t + 4);
                break;
            }
            bool seen = false;
            for (u32 d = 0; d < distinct_count; ++d) {
                seen = seen || distinct[d] == list;
            }
            if (!seen) {
                if (distinct_count == k_motion_max_row_tracks) {
                    ok = b.fail("more than 128 key lists in one bone", e);
                    break;
                }
                distinct[distinct_count++] = static_cast<u16>(list);
            }
            gs_anim_channel& c = ch[kept++];
            c.descriptor = static_cast<u16>(slot | (kind << 8) | (group << 13));
            c.track = static_cast<u16>(list);
            const u8* keys = copy + values_at + (at - values) + header;
            c.values = static_cast<s32>(keys - reinterpret_cast<const u8*>(&c.values));
        }
        row->channel_count = static_cast<u16>(kept);
        row->shape = row_shape(ch, kept);
        row_at += 8 * (1 + u64{kept});
    }
    if (!ok) {
        a->free(copy);
        return refuse();
    }
    gs_name_table* table = nullptr;
    if (name_n > 0) {
        table = gs_name_table_acquire(
            reinterpret_cast<const HashedName*>(b.p + names + 32 * name_first),
            static_cast<u32>(name_n));
        if (table == nullptr) {
            a->free(copy);
            b.fail("no memory for the bone names", sets + 4 * u64{first_set});
            return refuse();
        }
    }
    out.id = b.u32_at(rec) & 0xFFFFu;
    out.track_count = static_cast<u32>(time_count);
    out.row_count = static_cast<u32>(row_count);
    out.frame_count = static_cast<s32>(b.u32_at(rec + 4));
    out.extra = b.u32_at(rec + 12);
    out.names = table;
    out.block = copy;
    out.rows = row_ptr;
    return k_ok;
}

void gs_motion_parts_release(gs_motion* m) {
    if (m == nullptr) {
        return;
    }
    if (m->names != nullptr) {
        gs_name_table_release(m->names);
        m->names = nullptr;
    }
    if (m->block != nullptr) {
        if (isl_allocator* a = gs_allocator_of()) {
            a->free(m->block);
        }
        m->block = nullptr;
    }
    m->rows = nullptr;
    m->track_count = 0;
    m->row_count = 0;
}

void gs_motion_assign(gs_motion* target, gs_motion* source) {
    gs_motion_parts_release(target);
    target->id = source->id;
    target->track_count = source->track_count;
    target->row_count = source->row_count;
    target->frame_count = source->frame_count;
    target->extra = source->extra;
    target->names = source->names;
    target->block = source->block;
    target->rows = source->rows;
    source->names = nullptr;
    source->block = nullptr;
    source->rows = nullptr;
    source->track_count = 0;
    source->row_count = 0;
}

result gs_motion_rebuild(gs_motion* m, const void* block, u64 size, u32 index) {
    gs_motion built;
    const result r = gs_motion_build(built, block, size, index);
    if (failed(r)) {
        return r;
    }
    gs_motion_assign(m, &built);
    return k_ok;
}

void gs_motion_rebase(gs_motion* m, void* new_block) {
    const std::ptrdiff_t d = static_cast<u8*>(new_block) - static_cast<u8*>(m->block);
    auto** tracks = static_cast<const u8**>(new_block);
    for (u32 i = 0; i <= m->track_count; ++i) {
        tracks[i] += d;
    }
    auto** rows = reinterpret_cast<const u8**>(tracks + m->track_count + 1);
    for (u32 r = 0; r < m->row_count; ++r) {
        rows[r] += d;
    }
    m->block = new_block;
    m->rows = reinterpret_cast<const gs_anim_row**>(rows);
}

gs_motion* gs_motion_create(const void* block, u64 size, u32 index) {
    isl_allocator* a = gs_allocator_of();
    if (a == nullptr) {
        return nullptr;
    }
    void* memory = a->allocate(sizeof(gs_motion), alignof(gs_motion));
    if (memory == nullptr) {
        return nullptr;
    }
    gs_motion* m = new (memory) gs_motion();
    gs_motion built;
    if (failed(gs_motion_build(built, block, size, index))) {
        gs_resource_release(m);
        return nullptr;
    }
    gs_motion_assign(m, &built);
    return m;
}

namespace {

void motion_ring_release(void* object) { gs_resource_release(static_cast<gs_motion*>(object)); }

void install_ring_release() {
    static const bool installed = [] {
        gs_set_ring_release(k_ring_motion, motion_ring_release);
        return true;
    }();
    (void)installed;
}

}  // namespace

u32 gs_motion_add_ref(gs_motion* m) {
    cgs_system* s = gs_context();
    if (s == nullptr || m == nullptr) {
        return 0;
    }
    lock_word& lock = s->registry_lock(k_lock_motions);
    owner_lock_shared(lock);
    const s32 n = m->refs.fetch_add(1, std::memory_order_relaxed) + 1;
    owner_unlock(lock);
    return static_cast<u32>(n);
}

s32 gs_resource_release(gs_motion* m) {
    cgs_system* s = gs_context();
    if (s == nullptr || m == nullptr) {
        return 0;
    }
    install_ring_release();
    if (gs_queue_release(k_ring_motion, m)) {
        return 1;
    }
    lock_word& lock = s->registry_lock(k_lock_motions);
    owner_lock_exclusive(lock);
    const s32 left = m->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        gs_motion_parts_release(m);
        m->~gs_motion();
        s->gs_allocator->free(m);
    }
    owner_unlock_exclusive(lock);
    return left;
}

u64 gs_motion_block_size(const gs_motion* m) {
    isl_allocator* a = gs_allocator_of();
    return m != nullptr && m->block != nullptr && a != nullptr ? a->block_size(m->block) : 0;
}

s32 gs_motion_find_row(const gs_motion* m, const HashedName& name) {
    return m != nullptr && m->names != nullptr ? gs_name_table_find(m->names, name) : -1;
}

}  // namespace vmk
