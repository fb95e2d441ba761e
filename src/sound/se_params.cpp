#include "src/sound/se_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "engine/core/fast_math.h"
#include "engine/core/parse.h"
#include "src/basic/script/script.h"
#include "src/sound/cue_player.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/scene_choice.h"
#include "src/sound/se_port.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_scene.h"

namespace snd {

namespace {

constexpr float k_min_normal = 1.1754944e-38f;
constexpr float k_degrees_per_unit = 0.0054931640625f;  // 360 / 65536

struct boost_entry {
    int row;
    float boost;
};
constexpr boost_entry k_boosts[] = {
    {14, 0.42f}, {113, 0.56f}, {80, 0.6f},   {10, 0.6f}, {107, 0.5f}, {57, 0.6f}, {66, 0.8f},
    {120, 0.7f}, {58, 0.6f},   {67, 0.6f},   {94, 0.6f}, {65, 0.6f},  {68, 0.6f}, {129, 0.7f},
    {90, 0.6f},  {69, 0.6f},   {105, 0.35f}, {91, 0.6f}, {60, 0.6f},  {93, 0.6f}, {18, 0.7f},
    {61, 0.5f},  {144, 0.7f},  {95, 0.6f},   {96, 0.7f},
};

// Row sets as bit masks over rows 0-159.
struct row_set {
    vmk::u32 words[5] = {};
    constexpr row_set(std::initializer_list<int> rows) {
        for (const int r : rows) {
            words[r >> 5] |= 1u << (r & 31);
        }
    }
    constexpr bool has(int row) const {
        return row >= 0 && row < 160 && (words[row >> 5] & 1u << (row & 31)) != 0;
    }
};
constexpr row_set k_rows_extra_layer{9, 27, 70, 77, 78, 125, 135};
constexpr row_set k_rows_track_send{1, 2, 3, 4, 5, 6, 7, 8, 9, 24, 27, 76, 77, 78, 125, 135};
constexpr row_set k_reverb_scenes{39, 40, 41, 48, 49, 50};

// True (and remembers v) when v differs from what was last sent.
bool changed(float* sent, float v) {
    if (*sent == v) {
        return false;
    }
    *sent = v;
    return true;
}

float length3(const vmk::vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float dot3(const vmk::vec4& a, const vmk::vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

float real_of(const script::value& v) {
    switch (v.kind) {
        case script::value_kind::integer:
            return static_cast<float>(v.integer);
        case script::value_kind::real:
            return v.real;
        case script::value_kind::name:
            break;
    }
    return vmk::str_to_float(v.text);
}

}  // namespace

float se_row_boost(int row) {
    for (const boost_entry& b : k_boosts) {
        if (b.row == row) {
            return b.boost;
        }
    }
    return 1.0f;
}

std::size_t se_user_data_copy(const char* text, char* out) {
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= k_se_user_data_bytes) {
        n = k_se_user_data_bytes - 1;
        // Back up over continuation bytes (at most three: a character has
        // four bytes at most) so the last character is whole; malformed text
        // is cut where it is.
        std::size_t cut = n;
        while (cut > n - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
            --cut;
        }
        if ((static_cast<unsigned char>(text[cut]) & 0xC0u) != 0x80u) {
            n = cut;
        }
    }
    if (n > 0) {
        std::memcpy(out, text, n);
    }
    out[n] = '\0';
    return n;
}

vmk::s32 se_yaw(const vmk::vec4& v) { return vmk::fast_atan2_angle16(v.z, v.x); }

float se_angle_from_yaw(const vmk::vec4& d, vmk::s32 forward_yaw) {
    const auto diff = static_cast<vmk::u16>(se_yaw(d) - forward_yaw);
    return static_cast<float>(diff) * k_degrees_per_unit;
}

float se_angle(const vmk::vec4& d, const vmk::vec4& forward) {
    return se_angle_from_yaw(d, se_yaw(forward));
}

float se_doppler_ratio(const vmk::vec4& u, const vmk::vec4& source_velocity,
                       const vmk::vec4& listener_velocity) {
    constexpr float k_still = 0.001f * 0.001f;  // speeds of 0.001 or less count as 0
    const float vs =
        dot3(source_velocity, source_velocity) > k_still ? dot3(source_velocity, u) : 0.0f;
    const float vl =
        dot3(listener_velocity, listener_velocity) > k_still ? dot3(listener_velocity, u) : 0.0f;
    return (k_se_sound_speed - vl) / (k_se_sound_speed - vs);
}

bool se_doppler_pitch_from_ratio(float ratio, float* pitch) {
    if (!(ratio > 1.1920929e-7f) || !std::isfinite(ratio)) {
        return false;
    }
    *pitch = vmk::fast_logf(ratio) * 0.4342945f * 1200.0f / 0.301f + 1.0f;
    return true;
}

bool se_doppler_pitch(const vmk::vec4& u, const vmk::vec4& source_velocity,
                      const vmk::vec4& listener_velocity, float* pitch) {
    return se_doppler_pitch_from_ratio(se_doppler_ratio(u, source_velocity, listener_velocity),
                                       pitch);
}

se_listener se_current_listener() {
    se_listener l;
    if (CActionSoundManager* m = sound_manager(); m != nullptr) {
        const listener& s = m->listener();
        l.position = s.position;
        l.forward = s.direction;
        l.velocity = s.velocity;
    }
    return l;
}

void se_instance::read_user_data() {
    const char* text = player->user_data();
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    char buffer[k_se_user_data_bytes];
    se_user_data_copy(text, buffer);
    const script::statement_list set = script_text_parse(buffer);
    struct field {
        const char* name;
        float* target;
    };
    const field fields[] = {
        {"near_dist", &lanes.near_dist[slot]}, {"near_vol", &lanes.near_vol[slot]},
        {"far_dist", &lanes.far_dist[slot]},   {"far_vol", &lanes.far_vol[slot]},
        {"reverb_cue", &reverb_cue},           {"reverb_track", &reverb_track}};
    for (const field& f : fields) {
        if (const script::value* v = script_value_find(set, f.name)) {
            *f.target = real_of(*v);
        }
    }
    lanes.moved[slot] = 1;  // the distances may have changed
    if (const script::value* v = script_value_find(set, "category")) {
        char name[48];
        switch (v->kind) {
            case script::value_kind::integer:
                std::snprintf(name, sizeof(name), "%d", v->integer);
                break;
            case script::value_kind::real:
                std::snprintf(name, sizeof(name), "%f", static_cast<double>(v->real));
                break;
            case script::value_kind::name:
                std::snprintf(name, sizeof(name), "%s", v->text);
                break;
        }
        const vmk::s32 found = sound_def().row_find_first(name);
        if (found != -1) {
            row = found;
        }
    }
}

void se_frame_capture(se_frame* f) {
    f->listener = se_current_listener();
    f->forward_yaw = se_yaw(f->listener.forward);
    layer_levels(f->layers);
    std::fill(std::begin(f->mix_known), std::end(f->mix_known), 0u);
    f->se = f->layers[1] * (static_cast<float>(g_se_volume_options.se) / 100.0f);
    f->master = master_level() * (static_cast<float>(g_se_volume_options.master) / 100.0f);
    f->scene = g_sound_def != nullptr && g_sound_def->scene_state != nullptr
                   ? g_sound_def->scene_state->Top()
                   : -1;
}

namespace {

float mix_of(const se_frame& f, vmk::s32 row) {
    float v = f.master * f.se;
    if (row != -1) {
        v *= row_volume(row);
    }
    if (k_rows_extra_layer.has(row)) {
        v *= f.layers[15];
    }
    if (row != 0) {
        v *= f.layers[16];
    }
    return v;
}

}  // namespace

float se_frame::row_mix_read(vmk::s32 r) const {
    const float v = mix_of(*this, r);
    if (r >= 0 && r < 256) {
        mixes[r] = v;
        mix_known[r / 32] |= 1u << (r % 32);
    }
    return v;
}

vmk::vec4 se_instance::position() const {
    return {lanes.px[slot], lanes.py[slot], lanes.pz[slot], lanes.pw[slot]};
}

void se_instance::set_position(const vmk::vec4& p) {
    lanes.px[slot] = p.x;
    lanes.py[slot] = p.y;
    lanes.pz[slot] = p.z;
    lanes.pw[slot] = p.w;
    lanes.moved[slot] = 1;
}

void se_instance::set_distances(float near, float near_volume, float far, float far_volume) {
    lanes.near_dist[slot] = near;
    lanes.near_vol[slot] = near_volume;
    lanes.far_dist[slot] = far;
    lanes.far_vol[slot] = far_volume;
    lanes.moved[slot] = 1;
}

void se_instance::set_velocity(const vmk::vec4& v) {
    lanes.vx[slot] = v.x;
    lanes.vy[slot] = v.y;
    lanes.vz[slot] = v.z;
    lanes.moved[slot] = 1;
}

void se_instance::forget_sent() {
    const float none = std::numeric_limits<float>::quiet_NaN();
    for (float* sent :
         {lanes.sent_interior, lanes.sent_aisac1, lanes.sent_pan3d, lanes.sent_angle,
          lanes.sent_pitch, lanes.sent_ratio, lanes.sent_filter_low, lanes.sent_filter_high,
          lanes.sent_volume, lanes.sent_send_a, lanes.sent_send_b}) {
        sent[slot] = none;
    }
    kit_dirty = 1;
    aisac1 = -1;
}

// ---- The measure: four lanes a step --------------------------------------------
//
// Each step computes, with the same operations in the same order as the
// scalar helpers above (so every value is bit for bit what they give), what
// `apply` needs of four records, then compares it with what their players
// were last sent. Selections are masks: lanes whose flags exclude a part
// compute it anyway and drop the result.

namespace {

inline __m128 pick(__m128 m, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}
inline __m128i pick(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
inline __m128d pick(__m128d m, __m128d a, __m128d b) {
    return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
}
inline __m128 has_bit(__m128i flags, vmk::u32 bit) {
    const __m128i b = _mm_set1_epi32(static_cast<int>(bit));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(flags, b), b));
}
inline __m128 as_ps(__m128i v) { return _mm_castsi128_ps(v); }

// 1 + min(|x|, |y|) / max(|x|, |y|) of two lanes in double, rounded to
// float, with the masks of |x| - |y| above and below the smallest normal.
inline __m128 atan_ratio2(__m128 x, __m128 y, __m128d* above, __m128d* below) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d tiny = _mm_set1_pd(2.2250738585072014e-308);
    const __m128d ax = _mm_andnot_pd(sign, _mm_cvtps_pd(x));
    const __m128d ay = _mm_andnot_pd(sign, _mm_cvtps_pd(y));
    const __m128d diff = _mm_sub_pd(ax, ay);
    *above = _mm_cmpgt_pd(diff, tiny);
    *below = _mm_cmplt_pd(diff, _mm_xor_pd(tiny, sign));
    const __m128d q = _mm_div_pd(pick(*above, ay, ax), pick(*above, ax, ay));
    return _mm_cvtpd_ps(_mm_add_pd(_mm_set1_pd(1.0), q));
}

// vmk::fast_atan2_angle16(y, x) of four lanes.
__m128i atan2_angle16_x4(__m128 y, __m128 x) {
    __m128d above_lo, below_lo, above_hi, below_hi;
    const __m128 r_lo = atan_ratio2(x, y, &above_lo, &below_lo);
    const __m128 r_hi = atan_ratio2(_mm_movehl_ps(x, x), _mm_movehl_ps(y, y), &above_hi, &below_hi);
    const __m128 above =
        _mm_shuffle_ps(_mm_castpd_ps(above_lo), _mm_castpd_ps(above_hi), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 below =
        _mm_shuffle_ps(_mm_castpd_ps(below_lo), _mm_castpd_ps(below_hi), _MM_SHUFFLE(2, 0, 2, 0));
    // Table index: the top 14 mantissa bits of 1 + g, the last entry when
    // 1 + g rounded up to 2 (an unsigned compare, by flipping the sign bits).
    const __m128i bits = _mm_castps_si128(_mm_movelh_ps(r_lo, r_hi));
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i top = _mm_cmpgt_epi32(
        _mm_xor_si128(bits, flip), _mm_set1_epi32(static_cast<int>(0x3FFFFFFFu ^ 0x80000000u)));
    const __m128i index = pick(top, _mm_set1_epi32(static_cast<int>(vmk::k_atan_table_size - 1)),
                               _mm_and_si128(_mm_srli_epi32(bits, 9), _mm_set1_epi32(0x3FFF)));
    alignas(16) vmk::s32 at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    const vmk::u16* table = vmk::atan_table();
    const __m128i f = _mm_setr_epi32(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);

    const __m128 zero = _mm_setzero_ps();
    const __m128i x_ge = _mm_castps_si128(_mm_cmpge_ps(x, zero));
    const __m128i v_above = pick(x_ge, f, _mm_sub_epi32(_mm_set1_epi32(0x8000), f));
    const __m128i v_below = pick(x_ge, _mm_sub_epi32(_mm_set1_epi32(0x4000), f),
                                 _mm_add_epi32(_mm_set1_epi32(0x4000), f));
    const __m128i v_even = pick(x_ge, _mm_set1_epi32(0x2000), _mm_set1_epi32(0x6000));
    __m128i v =
        pick(_mm_castps_si128(above), v_above, pick(_mm_castps_si128(below), v_below, v_even));
    const __m128i y_lt = _mm_castps_si128(_mm_cmplt_ps(y, zero));
    v = pick(y_lt, _mm_sub_epi32(_mm_setzero_si128(), v), v);
    v = pick(_mm_castps_si128(_mm_cmpeq_ps(x, zero)),
             pick(y_lt, _mm_set1_epi32(-0x4000), _mm_set1_epi32(0x4000)), v);
    const __m128i x_lt = _mm_castps_si128(_mm_cmplt_ps(x, zero));
    return pick(_mm_castps_si128(_mm_cmpeq_ps(y, zero)),
                _mm_and_si128(x_lt, _mm_set1_epi32(0x8000)), v);
}

inline __m128 load(const float* p) { return _mm_load_ps(p); }
inline __m128i load(const vmk::u32* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load(const vmk::s32* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

namespace {

constexpr float k_still = 0.001f * 0.001f;  // as se_doppler_ratio
// The flags the geometry depends on.
constexpr vmk::u32 k_geometry_flags =
    k_se_positional | k_se_no_angle | k_se_no_distance | k_se_doppler;

// What one measure holds for every lane.
struct measure_consts {
    explicit measure_consts(const se_frame& frame)
        : lx(_mm_set1_ps(frame.listener.position.x)),
          ly(_mm_set1_ps(frame.listener.position.y)),
          lz(_mm_set1_ps(frame.listener.position.z)),
          lvx(_mm_set1_ps(frame.listener.velocity.x)),
          lvy(_mm_set1_ps(frame.listener.velocity.y)),
          lvz(_mm_set1_ps(frame.listener.velocity.z)),
          forward_yaw(_mm_set1_epi32(frame.forward_yaw)),
          listener_moves(dot3(frame.listener.velocity, frame.listener.velocity) > k_still) {}
    __m128 lx, ly, lz, lvx, lvy, lvz;
    __m128i forward_yaw;
    bool listener_moves;
};

// Distance, interior distance, attenuation, pan volume, angle and Doppler
// ratio of the four lanes at `g` (the lanes of `positional` that use them).
void measure_geometry(se_lanes& L, int g, const measure_consts& c, __m128i flags,
                      __m128 positional) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 dx = _mm_sub_ps(load(L.px + g), c.lx);
    const __m128 dy = _mm_sub_ps(load(L.py + g), c.ly);
    const __m128 dz = _mm_sub_ps(load(L.pz + g), c.lz);
    const __m128 dist = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
    _mm_store_ps(L.dist + g, dist);
    const __m128 near = load(L.near_dist + g);

    // Interior distance, inside the near distance only.
    const __m128 inside = _mm_and_ps(positional, _mm_cmpgt_ps(near, dist));
    if (_mm_movemask_ps(inside) != 0) {
        const __m128 interior = pick(_mm_cmplt_ps(dist, one), zero,
                                     _mm_max_ps(zero, _mm_min_ps(one, _mm_div_ps(dist, near))));
        _mm_store_ps(L.interior + g, pick(inside, interior, load(L.interior + g)));
    }

    // Distance attenuation (se_attenuation) and the pan volume.
    if (_mm_movemask_ps(_mm_andnot_ps(has_bit(flags, k_se_no_distance), positional)) != 0) {
        const __m128 far = load(L.far_dist + g);
        const __m128 range = _mm_sub_ps(far, near);
        const __m128 valid =
            _mm_and_ps(_mm_cmpgt_ps(range, zero), _mm_cmple_ps(range, _mm_set1_ps(3.4028235e38f)));
        const __m128 clamped = pick(_mm_cmplt_ps(dist, near), near, _mm_min_ps(far, dist));
        const __m128 t = _mm_and_ps(valid, _mm_div_ps(_mm_sub_ps(clamped, near), range));
        _mm_store_ps(L.t + g, t);
        _mm_store_ps(L.gain + g, _mm_min_ps(load(L.near_vol + g),
                                            _mm_max_ps(load(L.far_vol + g), _mm_sub_ps(one, t))));
    }

    // Angle against the listener's forward yaw.
    const __m128 turned = _mm_andnot_ps(has_bit(flags, k_se_no_angle), positional);
    if (_mm_movemask_ps(turned) != 0) {
        const __m128i turn = _mm_and_si128(_mm_sub_epi32(atan2_angle16_x4(dz, dx), c.forward_yaw),
                                           _mm_set1_epi32(0xFFFF));
        const __m128 angle =
            _mm_andnot_ps(_mm_cmplt_ps(dist, _mm_set1_ps(k_min_normal)),
                          _mm_mul_ps(_mm_cvtepi32_ps(turn), _mm_set1_ps(k_degrees_per_unit)));
        _mm_store_ps(L.angle + g, pick(turned, angle, load(L.angle + g)));
    }

    // Doppler ratio (se_doppler_ratio) along the unit vector to the listener.
    if (_mm_movemask_ps(_mm_and_ps(positional, has_bit(flags, k_se_doppler))) != 0) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 ux = _mm_div_ps(_mm_xor_ps(dx, sign), dist);
        const __m128 uy = _mm_div_ps(_mm_xor_ps(dy, sign), dist);
        const __m128 uz = _mm_div_ps(_mm_xor_ps(dz, sign), dist);
        const __m128 vx = load(L.vx + g);
        const __m128 vy = load(L.vy + g);
        const __m128 vz = load(L.vz + g);
        const __m128 source_speed2 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
        const __m128 vs = _mm_and_ps(
            _mm_cmpgt_ps(source_speed2, _mm_set1_ps(k_still)),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, ux), _mm_mul_ps(vy, uy)), _mm_mul_ps(vz, uz)));
        const __m128 vl = c.listener_moves
                              ? _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.lvx, ux), _mm_mul_ps(c.lvy, uy)),
                                           _mm_mul_ps(c.lvz, uz))
                              : zero;
        const __m128 speed = _mm_set1_ps(k_se_sound_speed);
        _mm_store_ps(L.ratio + g, _mm_div_ps(_mm_sub_ps(speed, vl), _mm_sub_ps(speed, vs)));
    }
}

}  // namespace

void se_lanes_step_masks(const se_lanes& L, vmk::u32 occupied, vmk::u32* running,
                         vmk::u32* waiting) {
    const __m128i none = _mm_setzero_si128();
    const __m128i paused_bit = _mm_set1_epi32(static_cast<int>(k_se_paused_all));
    const __m128i ready_bit = _mm_set1_epi32(static_cast<int>(k_se_ready_seen));
    const __m128i start_bits = _mm_set1_epi32(static_cast<int>(k_se_start_pending | k_se_launched));
    const __m128i pending = _mm_set1_epi32(static_cast<int>(k_se_start_pending));
    vmk::u32 run = 0;
    vmk::u32 wait = 0;
    for (int g = 0; g < se_lanes::k_count; g += 4) {
        const __m128i flags = load(L.flags + g);
        const __m128i runs = _mm_cmpeq_epi32(_mm_and_si128(flags, paused_bit), none);
        const __m128i unready = _mm_cmpeq_epi32(_mm_and_si128(flags, ready_bit), none);
        const __m128i to_start = _mm_cmpeq_epi32(_mm_and_si128(flags, start_bits), pending);
        run |= static_cast<vmk::u32>(_mm_movemask_ps(as_ps(runs))) << g;
        wait |= static_cast<vmk::u32>(_mm_movemask_ps(as_ps(_mm_or_si128(unready, to_start)))) << g;
    }
    *running = occupied & run;
    *waiting = *running & wait;
}

void se_lanes_count_down(se_lanes& L, vmk::u32 mask) {
    const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
    for (int g = 0; g < se_lanes::k_count; g += 4) {
        const __m128i on = _mm_cmpeq_epi32(
            _mm_and_si128(_mm_set1_epi32(static_cast<int>(mask >> g & 0xFu)), lane_bits),
            lane_bits);
        __m128i* const at = reinterpret_cast<__m128i*>(L.recent_start + g);
        const __m128i v = _mm_load_si128(at);
        // Adding the all-ones mask of a lane above 0 takes one off.
        _mm_store_si128(
            at, _mm_add_epi32(v, _mm_and_si128(on, _mm_cmpgt_epi32(v, _mm_setzero_si128()))));
    }
}

vmk::u32 se_measure(se_lanes& L, const se_frame& frame, vmk::u32 mask) {
    // Each lane's row mix; a step per lane keeps the lanes independent.
    for (int n = 0; n < se_lanes::k_count; ++n) {
        if ((mask >> n & 1u) != 0) {
            L.mix[n] = frame.row_mix(L.row[n]);
        }
    }
    // A lane's geometry depends only on its position, velocity, distances,
    // flags and the listener: while none of them changed since the lane was
    // last measured, the values it holds stand. A listener that changed
    // starts a new epoch, so every lane measured before is measured again.
    if (std::memcmp(&L.seen_listener, &frame.listener, sizeof(se_listener)) != 0 ||
        L.seen_forward_yaw != frame.forward_yaw) {
        L.seen_listener = frame.listener;
        L.seen_forward_yaw = frame.forward_yaw;
        ++L.epoch;
    }
    const measure_consts c(frame);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 min_normal = _mm_set1_ps(k_min_normal);
    const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i epoch = _mm_set1_epi32(L.epoch);
    const __m128i geometry_flags = _mm_set1_epi32(static_cast<int>(k_geometry_flags));
    const bool reverb_scene = k_reverb_scenes.has(frame.scene);
    vmk::u32 visit = 0;
    for (int g = 0; g < se_lanes::k_count; g += 4) {
        const vmk::u32 bits4 = mask >> g & 0xFu;
        if (bits4 == 0) {
            continue;
        }
        const __m128 on = as_ps(_mm_cmpeq_epi32(
            _mm_and_si128(_mm_set1_epi32(static_cast<int>(bits4)), lane_bits), lane_bits));
        const __m128i flags = load(L.flags + g);
        const __m128 positional = _mm_and_ps(on, has_bit(flags, k_se_positional));
        __m128 changes = zero;

        if (_mm_movemask_ps(positional) != 0) {
            const __m128i geometry = _mm_and_si128(flags, geometry_flags);
            const __m128 stands = _mm_and_ps(
                _mm_and_ps(as_ps(_mm_cmpeq_epi32(load(L.moved + g), _mm_setzero_si128())),
                           as_ps(_mm_cmpeq_epi32(load(L.seen_epoch + g), epoch))),
                as_ps(_mm_cmpeq_epi32(load(L.seen_flags + g), geometry)));
            if ((_mm_movemask_ps(_mm_andnot_ps(stands, on))) != 0) {
                measure_geometry(L, g, c, flags, positional);
                const __m128i on_i = _mm_castps_si128(on);
                const __m128i* const moved = reinterpret_cast<const __m128i*>(L.moved + g);
                _mm_store_si128(reinterpret_cast<__m128i*>(L.moved + g),
                                _mm_andnot_si128(on_i, _mm_load_si128(moved)));
                _mm_store_si128(reinterpret_cast<__m128i*>(L.seen_flags + g),
                                pick(on_i, geometry, load(L.seen_flags + g)));
                _mm_store_si128(reinterpret_cast<__m128i*>(L.seen_epoch + g),
                                pick(on_i, epoch, load(L.seen_epoch + g)));
            }

            // What differs from what the players were last sent. A lane that
            // stands, with no setting made outside the step since its last
            // visit (kit_dirty clear), told its player everything already:
            // each measure is followed by a visit of the lanes it names, and
            // every other writer of the sent values sets kit_dirty.
            const __m128 quiet = _mm_and_ps(
                stands, as_ps(_mm_cmpeq_epi32(load(L.kit_dirty + g), _mm_setzero_si128())));
            if (_mm_movemask_ps(_mm_andnot_ps(quiet, positional)) != 0) {
                const __m128 dist = load(L.dist + g);
                const __m128 inside =
                    _mm_and_ps(positional, _mm_cmpgt_ps(load(L.near_dist + g), dist));
                changes = _mm_and_ps(
                    inside, _mm_cmpneq_ps(load(L.interior + g), load(L.sent_interior + g)));
                const __m128 attenuated =
                    _mm_andnot_ps(has_bit(flags, k_se_no_distance), positional);
                const __m128i aisac = load(L.aisac1 + g);
                const __m128i none = _mm_setzero_si128();
                const __m128 unasked = as_ps(_mm_cmplt_epi32(aisac, none));
                const __m128 by_aisac =
                    _mm_and_ps(as_ps(_mm_cmpgt_epi32(aisac, none)),
                               _mm_cmpneq_ps(load(L.t + g), load(L.sent_aisac1 + g)));
                const __m128 by_pan =
                    _mm_and_ps(as_ps(_mm_cmpeq_epi32(aisac, none)),
                               _mm_cmpneq_ps(load(L.gain + g), load(L.sent_pan3d + g)));
                changes = _mm_or_ps(
                    changes,
                    _mm_and_ps(attenuated, _mm_or_ps(unasked, _mm_or_ps(by_aisac, by_pan))));
                const __m128 turned = _mm_andnot_ps(has_bit(flags, k_se_no_angle), positional);
                changes = _mm_or_ps(
                    changes,
                    _mm_and_ps(turned, _mm_cmpneq_ps(load(L.angle + g), load(L.sent_angle + g))));
                const __m128 doppler =
                    _mm_and_ps(_mm_and_ps(positional, has_bit(flags, k_se_doppler)),
                               _mm_cmpge_ps(dist, min_normal));
                changes = _mm_or_ps(
                    changes,
                    _mm_and_ps(doppler, _mm_cmpneq_ps(load(L.ratio + g), load(L.sent_ratio + g))));
            }
        }

        // Volume: the row's mix x the factor, clamped, x the boost.
        const __m128 factor =
            pick(has_bit(flags, k_se_fixed_volume), one, load(L.volume_factor + g));
        const __m128 volume =
            _mm_mul_ps(_mm_min_ps(_mm_set1_ps(k_se_volume_max),
                                  _mm_max_ps(zero, _mm_mul_ps(factor, load(L.mix + g)))),
                       load(L.boost + g));
        _mm_store_ps(L.last_volume + g, pick(on, volume, load(L.last_volume + g)));
        changes = _mm_or_ps(changes, _mm_cmpneq_ps(volume, load(L.sent_volume + g)));

        // Sends, the row 70 filter, a pending update.
        const __m128 cue_send = load(L.reverb_cue + g);
        const __m128 track_send = load(L.reverb_track + g);
        changes = _mm_or_ps(changes, _mm_and_ps(_mm_cmpge_ps(cue_send, zero),
                                                _mm_cmpneq_ps(cue_send, load(L.sent_send_a + g))));
        changes =
            _mm_or_ps(changes, _mm_and_ps(_mm_cmpge_ps(track_send, zero),
                                          _mm_cmpneq_ps(track_send, load(L.sent_send_b + g))));
        const __m128i row = load(L.row + g);
        changes = _mm_or_ps(changes, as_ps(_mm_cmpeq_epi32(row, _mm_set1_epi32(70))));
        changes = _mm_or_ps(
            changes,
            as_ps(_mm_xor_si128(_mm_cmpeq_epi32(load(L.kit_dirty + g), _mm_setzero_si128()),
                                _mm_set1_epi32(-1))));
        if (reverb_scene) {
            changes = on;  // the scene may override the sends
        }
        visit |= static_cast<vmk::u32>(_mm_movemask_ps(_mm_and_ps(on, changes))) << g;
    }
    return visit;
}

void se_instance::apply() {
    se_frame f;
    se_frame_capture(&f);
    apply(f);
}

void se_instance::apply(const se_frame& frame) {
    if (se_measure(lanes, frame, 1u << slot) != 0) {
        send(frame);
    }
}

void se_instance::send(const se_frame& frame) {
    const int s = slot;
    bool send = kit_dirty != 0;
    if ((flags & k_se_positional) != 0) {
        const float dist = lanes.dist[s];
        if (near_dist > dist && changed(&lanes.sent_interior[s], interior)) {
            player->set_interior_distance(interior);
            send = true;
        }
        if ((flags & k_se_no_distance) == 0) {
            if (aisac1 < 0) {
                aisac1 = player->has_aisac(1) ? 1 : 0;
            }
            if (aisac1 != 0) {
                if (changed(&lanes.sent_aisac1[s], lanes.t[s])) {
                    player->set_aisac(1, lanes.t[s]);
                    send = true;
                }
            } else if (changed(&lanes.sent_pan3d[s], lanes.gain[s])) {
                player->set_pan3d_volume(lanes.gain[s]);
                send = true;
            }
        }
        if ((flags & k_se_no_angle) == 0 && changed(&lanes.sent_angle[s], angle)) {
            player->set_pan3d_angle(angle);
            send = true;
        }
        if ((flags & k_se_doppler) != 0 && dist >= k_min_normal) {
            // The pitch follows from the ratio alone: an unchanged ratio
            // keeps the pitch already sent and skips the logarithm.
            const float ratio = lanes.ratio[s];
            float pitch = 0.0f;
            if (changed(&lanes.sent_ratio[s], ratio) &&
                se_doppler_pitch_from_ratio(ratio, &pitch) &&
                changed(&lanes.sent_pitch[s], pitch)) {
                player->set_pitch(pitch);
                send = true;
            }
        }
    }
    if (row == 70) {
        const bool low = changed(&lanes.sent_filter_low[s], frame.layers[11]);
        const bool high = changed(&lanes.sent_filter_high[s], frame.layers[12]);
        if (low || high) {
            player->set_filter(frame.layers[11], frame.layers[12]);
            send = true;
        }
    }
    if (changed(&lanes.sent_volume[s], last_volume)) {
        player->set_volume(last_volume);
        send = true;
    }
    if (k_reverb_scenes.has(frame.scene)) {
        if (k_rows_track_send.has(row)) {
            reverb_track = frame.layers[14];
        } else if (row == 54 || row == 137) {
            reverb_cue = frame.layers[13];
        }
    }
    if (reverb_cue >= 0.0f && changed(&lanes.sent_send_a[s], reverb_cue)) {
        player->set_send_a(1, reverb_cue);
        send = true;
    }
    if (reverb_track >= 0.0f && changed(&lanes.sent_send_b[s], reverb_track)) {
        player->set_send_b(1, reverb_track);
        send = true;
    }
    if (send) {
        player->update();
        kit_dirty = 0;
    }
}

void audio_port::set_listener_relative(vmk::u32 h, const vmk::vec4& p, const se_listener_params& q,
                                       int three_d) {
    std::lock_guard<std::recursive_mutex> g(lock());
    se_instance* r = find(h);
    if (r == nullptr) {
        return;
    }
    r->flags &= ~k_se_positional;
    const vmk::vec4 c{p.x - q.position.x, three_d != 0 ? p.y - q.position.y : 0.0f,
                      p.z - q.position.z, 0.0f};
    const float dist = length3(c);
    const float angle = dist < k_min_normal ? 0.0f : se_angle(c, q.forward);
    float t = se_attenuation(dist, q.near_dist, q.far_dist);
    t = std::max(t, 1.0f - q.lower_percent / 100.0f);
    t = std::min(t, 1.0f - q.upper_percent / 100.0f);
    se_lanes& lanes = r->lanes;
    if (r->player->has_aisac(1)) {
        r->player->set_aisac(1, t);
        lanes.sent_aisac1[r->slot] = t;
    } else {
        lanes.sent_pan3d[r->slot] = std::min(std::max(1.0f - t, r->far_vol), r->near_vol);
        r->player->set_pan3d_volume(lanes.sent_pan3d[r->slot]);
    }
    r->angle = angle;
    r->player->set_pan3d_angle(angle);
    lanes.sent_angle[r->slot] = angle;
    r->kit_dirty = 1;
    r->apply();
}

}  // namespace snd
