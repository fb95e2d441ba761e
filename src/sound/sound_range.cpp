#include "src/sound/sound_range.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/fast_math.h"
#include "engine/core/rand15.h"
#include "platform/debug_output/refusal.h"
#include "src/entity/entity.h"
#include "src/fighter/fighter_service.h"
#include "src/math/camera_math.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/se_functions.h"
#include "src/sound/se_port.h"
#include "src/sound/situation_inputs.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_link.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace snd {
namespace {

constexpr s32 k_attr_ranges_sound = 25;
constexpr float k_unknown_length_ms = 30.0f * 1000.0f;

// The default SE port, null without the SE manager's port manager.
audio_port* range_port() {
    return g_audio_port_manager != nullptr ? g_audio_port_manager->port() : nullptr;
}

bool player_position(vec4* out) {
    CEntity* player = fighter::seam().player();
    if (player == nullptr) {
        return false;
    }
    player->GetPosition(out);
    return true;
}

// Ranges sound in adventure sequences, in sequence types with attribute 25,
// and on a few stages whatever the sequence.
bool ranges_may_sound() {
    seq::service& s = seq::seam();
    if (s.is_adventure() || s.sequence_type_attr(s.sequence_type(), k_attr_ranges_sound) != 0) {
        return true;
    }
    const s32 stage = stage::seam().current_stage_index();
    for (const s32 st : k_range_stages) {
        if (stage == st) {
            return true;
        }
    }
    return false;
}

float squared_distance(const vec4& p, const vec4& q) {
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    const float dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

// Little-endian loads from a checked block.
float load_f32(const unsigned char* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
u32 load_u32(const unsigned char* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
vec4 load_point(const unsigned char* p) {
    return {load_f32(p), load_f32(p + 4), load_f32(p + 8), 0.0f};
}

bool finite_point(const vec4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The checks of one parameter block; the first that fails writes the line
// and answers false.
struct block_check {
    const char* what;
    const void* block;
    u32 bytes;
    const char* source;
    const unsigned char* p = nullptr;  // the block, once it holds the fields

    bool fail(const char* check, u32 offset) {
        platform::debug_output::report_refusal(what, {check, offset}, bytes, source, block);
        return false;
    }
    bool holds(u32 need) {
        if (block == nullptr) {
            return fail("no block", 0);
        }
        if (bytes < need) {
            return fail("block shorter than its fields", 0);
        }
        p = static_cast<const unsigned char*>(block);
        return true;
    }
    bool point(u32 at, const char* check, vec4* out) {
        *out = load_point(p + at);
        return finite_point(*out) || fail(check, at);
    }
    bool radius(u32 at, float* out) {
        *out = load_f32(p + at);
        return (std::isfinite(*out) && *out >= 0.0f) || fail("radius not finite or negative", at);
    }
};

}  // namespace

float height_factor(const vec4& source) {
    vec4 player;
    if (!player_position(&player) || !(player.y < 0.0f) || !(source.y > -1.0f)) {
        return 1.0f;
    }
    const float y = player.y < -8.0f ? -8.0f : player.y;
    return 1.0f + 0.125f * y;
}

s32 range_resolve_cue(u32 word) {
    if ((word & k_range_voice_cue) == 0) {
        return static_cast<s32>(word & 0x3FFFFFFFu);
    }
    const auto cue = static_cast<s32>(word & 0x0FFFFFFFu);
    const s32 usen = se_resolve_kind(k_range_kind_usen, cue);
    return usen != -1 ? usen : se_resolve_kind(k_range_kind_random, cue);
}

vec4 capsule_nearest(const vec4& a, const vec4& b, const vec4& direction, float length,
                     const vec4& q) {
    const bool point = length == 0.0f;
    const vec4 d = point ? vec4{0.0f, 0.0f, 1.0f, 0.0f} : direction;
    const float t = (q.x - a.x) * d.x + (q.y - a.y) * d.y + (q.z - a.z) * d.z;
    if (t <= 0.0f) {
        return {a.x, a.y, a.z, 0.0f};
    }
    if (t >= length) {
        // Past b, or any point off a degenerate capsule's end: its nearer end.
        return {b.x, b.y, b.z, 0.0f};
    }
    return {a.x + d.x * t, a.y + d.y * t, a.z + d.z * t, 0.0f};
}

bool read_capsule_block(const void* block, u32 bytes, const char* source, capsule_block* out) {
    block_check k{"sound capsule: spawn block", block, bytes, source};
    capsule_block c;
    if (!k.holds(k_capsule_block_bytes) || !k.point(0x00, "base position not finite", &c.base) ||
        !k.radius(0x10, &c.radius) || !k.point(0x20, "end point A not finite", &c.a) ||
        !k.point(0x30, "end point B not finite", &c.b)) {
        return false;
    }
    vmk::s16 yaw;
    std::memcpy(&yaw, k.p + 0x0C, sizeof yaw);
    c.yaw = yaw;
    c.cue = load_u32(k.p + 0x14);
    *out = c;
    return true;
}

bool read_sphere_block(const void* block, u32 bytes, const char* source, sphere_block* out) {
    block_check k{"sound sphere: spawn block", block, bytes, source};
    sphere_block s;
    if (!k.holds(k_sphere_block_bytes) || !k.point(0x00, "centre not finite", &s.centre) ||
        !k.radius(0x10, &s.radius)) {
        return false;
    }
    s.word_a = load_u32(k.p + 0x14);
    s.cue = load_u32(k.p + 0x18);
    s.word_b = load_u32(k.p + 0x1C);
    *out = s;
    return true;
}

u32 sphere_options(u32 word_a, u32 word_b) {
    u32 bits = 0;
    // The times of day: all three when word A names none of its bits.
    bits |= word_a == 0 ? (k_sphere_time0 | k_sphere_time1 | k_sphere_time2) : (word_a & 0x7u);
    // The environment modes: both when word B names neither.
    bits |= (word_b & 0x3u) == 0 ? (k_sphere_mode0 | k_sphere_mode_other) : (word_b & 0x3u) << 3;
    // The sequences: word A's bit 3 hands the choice to word B's bits 2-3;
    // without it the sphere sounds in adventure sequences only.
    if ((word_a & 0x8u) != 0) {
        bits |= (word_b & 0xCu) << 3;
    } else {
        bits |= k_sphere_adventure;
    }
    return bits;
}

}  // namespace snd

// ---- the base range ----

SoundRange::SoundRange(s32 entity, u32 cue_word) : entity_id(entity), cue{cue_word} {
    if (CActionSoundSourceManager* m = snd::sound_source_manager(); m != nullptr) {
        m->Register(this);
    }
}

SoundRange::~SoundRange() {
    if (se_handle != 0) {
        if (snd::audio_port* port = snd::range_port(); port != nullptr) {
            port->stop(se_handle, 0);
        }
        se_handle = 0;
    }
    if (load_handle != -1) {
        cuesheet_unload_handle(load_handle);
        load_handle = -1;
    }
    if (CActionSoundSourceManager* m = snd::sound_source_manager(); m != nullptr) {
        m->Unregister(this);
    }
    cue.id = 0;
}

void SoundRange::Update() {
    inside = 0;
    vec4 player;
    if (snd::ranges_may_sound() && snd::player_position(&player) && enabled != 0 &&
        snd::squared_distance(player, play_point) < radius_sq) {
        inside = 1;
    }
    switch (state) {
        case 0:
            step_idle();
            break;
        case 1:
            step_loading();
            break;
        case 2:
            step_playing();
            break;
        case 3:
            step_stopping();
            break;
        default:
            break;
    }
}

void SoundRange::step_idle() {
    if (!audible() || inside == 0) {
        start_count = 0;
        return;
    }
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    resolved_cue = snd::range_resolve_cue(cue.id);
    const int sheet = se_sheet_of_cue(resolved_cue);
    if (m == nullptr || resolved_cue == -1 || sheet < 0) {
        return;  // tried again next frame
    }
    // Load when the row has room (an empty or released entry) or the sheet
    // is held already; other sheets load only in battle, and not while the
    // shared bank is still reading this one.
    const int row = se_row_of_sheet(sheet);
    bool room = false;
    for (int i = 0; i < m->count() && !room; ++i) {
        const snd::cue_sheet* e = m->at(i);
        room = (e->bank == row && (e->state == snd::k_sheet_state_empty ||
                                   e->state == snd::k_sheet_state_released)) ||
               (e->sheet == sheet && (e->bank == row || row == -1));
    }
    if (!room) {
        if (!seq::seam().is_battle()) {
            return;
        }
        for (int i = 0; i < m->count(); ++i) {
            const snd::cue_sheet* e = m->at(i);
            if (e->bank == snd::k_def_shared_bank && e->sheet == sheet &&
                (e->state == snd::k_sheet_state_requested ||
                 e->state == snd::k_sheet_state_loading)) {
                return;
            }
        }
    }
    const s32 h = m->load_cue_sheet(sheet, snd::k_sheet_mode_bank, -1);
    if (h == -1) {
        return;
    }
    if (load_handle != -1) {
        cuesheet_unload_handle(load_handle);
    }
    load_handle = h;
    state = 1;
}

void SoundRange::step_loading() {
    if (!cuesheet_is_loaded_handle(load_handle)) {
        return;
    }
    snd::audio_port* port = snd::range_port();
    if (port == nullptr) {
        return;
    }
    int offset_ms = 0;
    if (start_count == 0) {
        // The first play after entering starts somewhere in the first three
        // quarters of the cue (the first 30 seconds when its length is not
        // known).
        const float r = static_cast<float>(vmk::game_rand15()) / 32767.0f;
        const int length = se_cue_length(load_handle, resolved_cue & 0xFFFF);
        const float span =
            length >= 0 ? static_cast<float>(length) * 3.0f * 0.25f : snd::k_unknown_length_ms;
        offset_ms = static_cast<int>(r * span);
    }
    const u32 h = port->play(resolved_cue, -1, snd::k_se_no_kind, offset_ms);
    if (h == 0) {
        return;  // refused: tried again next frame
    }
    port->set_position(h, play_point);
    se_handle = h;
    ++start_count;
    state = 2;
    step_playing();
}

void SoundRange::step_playing() {
    snd::audio_port* port = snd::range_port();
    if (!audible() || inside == 0) {
        if (port != nullptr) {
            port->stop(se_handle, 0);
        }
        state = 3;
        return;
    }
    if (se_handle == 0 || port == nullptr) {
        return;
    }
    // Heard from the player, unless the camera of kind 26 speaks for it.
    const snd::se_listener l = snd::se_current_listener();
    snd::se_listener_params q;
    vec4 player;
    const bool has_player = snd::player_position(&player);
    q.position = snd::link().camera_kind() == snd::k_range_listener_camera || !has_player
                     ? l.position
                     : player;
    q.forward = l.forward;
    q.far_dist = radius;
    q.near_dist = 0.0f;
    q.lower_percent = 100.0f;
    q.upper_percent = 0.0f;
    // Ranges of an entity measure the distance over the ground only.
    port->set_listener_relative(se_handle, play_point, q, entity_id == -1 ? 1 : 0);
    port->set_volume(se_handle, snd::height_factor(play_point));
    if (!port->is_playing(se_handle)) {
        state = 0;
    }
}

void SoundRange::step_stopping() {
    snd::audio_port* port = snd::range_port();
    if (port != nullptr && port->is_valid(se_handle)) {
        return;
    }
    se_handle = 0;
    if (load_handle != -1) {
        cuesheet_unload_handle(load_handle);
        load_handle = -1;
    }
    state = 0;
}

// ---- capsules ----

SoundRangeCapsule::SoundRangeCapsule(s32 entity, const snd::capsule_block& block)
    : SoundRange(entity, block.cue) {
    const vec4 wa = block.base + camera::rotate_y16(block.a, block.yaw);
    const vec4 wb = block.base + camera::rotate_y16(block.b, block.yaw);
    radius = block.radius;
    radius_sq = block.radius * block.radius;
    a = {wa.x, wa.y, wa.z, block.radius};
    const vec4 d{wb.x - wa.x, wb.y - wa.y, wb.z - wa.z, 0.0f};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    direction = length > 0.0f ? d * (1.0f / length) : vec4{};
    direction.w = 0.0f;
    b = {wb.x, wb.y, wb.z, length};
}

void SoundRangeCapsule::Update() {
    vec4 player;
    if (snd::player_position(&player)) {
        play_point = snd::capsule_nearest(a, b, direction, b.w, player);
    }
    SoundRange::Update();
}

// ---- spheres ----

SoundRangeSphere::SoundRangeSphere(s32 entity, const snd::sphere_block& block)
    : SoundRange(entity, block.cue) {
    play_point = {block.centre.x, block.centre.y, block.centre.z, 0.0f};
    options = snd::sphere_options(block.word_a, block.word_b);
    radius = block.radius;
    radius_sq = vmk::fast_powf(block.radius, 2.0f);
    word = 0;
}

bool SoundRangeSphere::audible() {
    snd::situation_inputs& w = snd::situation();
    const s32 t = w.time_of_day();
    if (t < 0 || t > 2 || (options & (1u << t)) == 0) {
        return false;
    }
    if (w.time_word() == 0 && (options & snd::k_sphere_mode0) == 0) {
        return false;
    }
    seq::service& s = seq::seam();
    return ((options & snd::k_sphere_adventure) != 0 && s.is_adventure()) ||
           ((options & snd::k_sphere_battle) != 0 && s.is_battle());
}
