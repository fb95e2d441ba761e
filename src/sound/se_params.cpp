#include "src/sound/se_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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
    const field fields[] = {{"near_dist", &near_dist},   {"near_vol", &near_vol},
                            {"far_dist", &far_dist},     {"far_vol", &far_vol},
                            {"reverb_cue", &reverb_cue}, {"reverb_track", &reverb_track}};
    for (const field& f : fields) {
        if (const script::value* v = script_value_find(set, f.name)) {
            *f.target = real_of(*v);
        }
    }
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
    std::fill(std::begin(f->rows), std::end(f->rows), std::numeric_limits<float>::quiet_NaN());
    f->se = f->layers[1] * (static_cast<float>(g_se_volume_options.se) / 100.0f);
    f->master = master_level() * (static_cast<float>(g_se_volume_options.master) / 100.0f);
    f->scene = g_sound_def != nullptr && g_sound_def->scene_state != nullptr
                   ? g_sound_def->scene_state->Top()
                   : -1;
}

float se_frame::row_level(vmk::s32 r) const {
    if (r < 0 || r >= 256) {
        return row_volume(r);
    }
    float& v = rows[r];
    if (v != v) {
        v = row_volume(r);
    }
    return v;
}

void se_instance::forget_sent() {
    const float none = std::numeric_limits<float>::quiet_NaN();
    sent = {none, none, none, none, none, none, none, none, none, none, none};
    kit_dirty = true;
    aisac1 = -1;
}

void se_instance::apply() {
    se_frame f;
    se_frame_capture(&f);
    apply(f);
}

void se_instance::apply(const se_frame& frame) {
    bool send = kit_dirty;
    if ((flags & k_se_positional) != 0) {
        const se_listener& l = frame.listener;
        const vmk::vec4 d{position.x - l.position.x, position.y - l.position.y,
                          position.z - l.position.z, 0.0f};
        const float dist = length3(d);
        if (near_dist > dist) {
            interior = dist < 1.0f ? 0.0f : std::clamp(dist / near_dist, 0.0f, 1.0f);
            if (changed(&sent.interior, interior)) {
                player->set_interior_distance(interior);
                send = true;
            }
        }
        if ((flags & k_se_no_distance) == 0) {
            const float t = se_attenuation(dist, near_dist, far_dist);
            if (aisac1 < 0) {
                aisac1 = player->has_aisac(1) ? 1 : 0;
            }
            if (aisac1 != 0) {
                if (changed(&sent.aisac1, t)) {
                    player->set_aisac(1, t);
                    send = true;
                }
            } else {
                const float g = std::min(std::max(1.0f - t, far_vol), near_vol);
                if (changed(&sent.pan3d_volume, g)) {
                    player->set_pan3d_volume(g);
                    send = true;
                }
            }
        }
        if ((flags & k_se_no_angle) == 0) {
            angle = dist < k_min_normal ? 0.0f : se_angle_from_yaw(d, frame.forward_yaw);
            if (changed(&sent.angle, angle)) {
                player->set_pan3d_angle(angle);
                send = true;
            }
        }
        if ((flags & k_se_doppler) != 0 && dist >= k_min_normal) {
            const vmk::vec4 u{-d.x / dist, -d.y / dist, -d.z / dist, 0.0f};
            // The pitch follows from the ratio alone: an unchanged ratio
            // keeps the pitch already sent and skips the logarithm.
            const float ratio = se_doppler_ratio(u, velocity, l.velocity);
            float pitch = 0.0f;
            if (changed(&sent.doppler_ratio, ratio) && se_doppler_pitch_from_ratio(ratio, &pitch) &&
                changed(&sent.pitch, pitch)) {
                player->set_pitch(pitch);
                send = true;
            }
        }
    }
    if (row == 70) {
        const bool low = changed(&sent.filter_low, frame.layers[11]);
        const bool high = changed(&sent.filter_high, frame.layers[12]);
        if (low || high) {
            player->set_filter(frame.layers[11], frame.layers[12]);
            send = true;
        }
    }
    float v = frame.master * frame.se;
    if (row != -1) {
        v *= frame.row_level(row);
    }
    if (k_rows_extra_layer.has(row)) {
        v *= frame.layers[15];
    }
    if (row != 0) {
        v *= frame.layers[16];
    }
    const float f = (flags & k_se_fixed_volume) != 0 ? 1.0f : volume_factor;
    last_volume = std::min(std::max(f * v, 0.0f), k_se_volume_max) * boost;
    if (changed(&sent.volume, last_volume)) {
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
    if (reverb_cue >= 0.0f && changed(&sent.send_a, reverb_cue)) {
        player->set_send_a(1, reverb_cue);
        send = true;
    }
    if (reverb_track >= 0.0f && changed(&sent.send_b, reverb_track)) {
        player->set_send_b(1, reverb_track);
        send = true;
    }
    if (send) {
        player->update();
        kit_dirty = false;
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
    if (r->player->has_aisac(1)) {
        r->player->set_aisac(1, t);
        r->sent.aisac1 = t;
    } else {
        r->sent.pan3d_volume = std::min(std::max(1.0f - t, r->far_vol), r->near_vol);
        r->player->set_pan3d_volume(r->sent.pan3d_volume);
    }
    r->angle = angle;
    r->player->set_pan3d_angle(angle);
    r->sent.angle = angle;
    r->kit_dirty = true;
    r->apply();
}

}  // namespace snd
