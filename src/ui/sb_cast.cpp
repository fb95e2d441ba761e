#include "src/ui/sb_cast.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {

using vmk::s32;
using vmk::u32;

SbDisplay g_display;
CSbDrawState g_own_stack[k_sb_stack_states];

float as_float(u32 w) { return std::bit_cast<float>(w); }

// The track time of a keyed track (loop or wrap, then held inside the first
// key and the period). A time that is not a number reads as the first key.
float track_time(const SbbTrack& track, const SbbKey* keys, float t, bool wrap) {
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
u32 find_key(const SbbKey* keys, u32 count, float t, vmk::u8* hint) {
    const u32 i = static_cast<u32>(t);
    const auto holds = [&](u32 k) {
        return k + 1 == count
                   ? i >= keys[k].time
                   : i - keys[k].time < static_cast<u32>(keys[k + 1].time - keys[k].time);
    };
    if (hint != nullptr && *hint < count && holds(*hint)) {
        return *hint;
    }
    u32 k = 0;
    while (k + 1 < count && !holds(k)) {
        ++k;
    }
    if (hint != nullptr) {
        *hint = static_cast<vmk::u8>(k);
    }
    return k;
}

float segment_float(const SbbSegment& s, float t) {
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

u32 blend_colour(u32 c0, u32 c1, float u) {
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        const float a = static_cast<float>((c0 >> shift) & 0xFF);
        const float b = static_cast<float>((c1 >> shift) & 0xFF);
        float v = std::round(a + (b - a) * u);
        v = std::clamp(v, 0.0f, 255.0f);  // NaN stays NaN here: caught below
        out |= (v >= 0.0f ? static_cast<u32>(v) : 0u) << shift;
    }
    return out;
}

const SbbSegment* keyed_segment(const SbbTrack& track, float& t, bool wrap, const SbbKey** keys_out,
                                u32* key_out, vmk::u8* hint = nullptr) {
    const SbbKey* keys = sbb_keys(track);
    if (keys == nullptr || track.key_count == 0) {
        return nullptr;
    }
    t = track_time(track, keys, t, wrap);
    const u32 k = find_key(keys, track.key_count, t, track.key_count <= 255 ? hint : nullptr);
    if (keys_out != nullptr) {
        *keys_out = keys;
    }
    if (key_out != nullptr) {
        *key_out = k;
    }
    return sbb_segment(keys, k);
}

}  // namespace

namespace sb {
SbDisplay& display() { return g_display; }
CSbDrawState* state_stack() {
    CSbDrawState* stack = sb_state_stack();
    return stack != nullptr ? stack : g_own_stack;
}

u32 colour_mul(u32 a, u32 b) {
    if (a == 0xFFFFFFFFu) {
        return b;
    }
    if (b == 0xFFFFFFFFu) {
        return a;
    }
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        const u32 x = (a >> shift) & 0xFF;
        const u32 y = (b >> shift) & 0xFF;
        out |= ((x * y + 127) / 255) << shift;
    }
    return out;
}
}  // namespace sb

// ---------------------------------------------------------------- tracks

float sb_track_float(const SbbTrack& track, float t, bool wrap, bool* keep, vmk::u8* hint) {
    *keep = false;
    if (track.flags & k_sbb_track_constant) {
        *keep = (track.flags & k_sbb_track_keep) != 0;
        return as_float(track.value);
    }
    const SbbSegment* s = keyed_segment(track, t, wrap, nullptr, nullptr, hint);
    return s != nullptr ? segment_float(*s, t) : 0.0f;
}

u32 sb_track_color(const SbbTrack& track, float t, bool wrap, bool* keep, vmk::u8* hint) {
    *keep = false;
    if (track.flags & k_sbb_track_constant) {
        *keep = (track.flags & k_sbb_track_keep) != 0;
        return track.value;
    }
    const SbbSegment* s = keyed_segment(track, t, wrap, nullptr, nullptr, hint);
    if (s == nullptr) {
        return 0;
    }
    if (s->kind == k_sbb_seg_blend) {
        const float u = (t - static_cast<float>(s->t0)) * as_float(s->w[0]);
        return blend_colour(s->v0, s->w[1], std::isfinite(u) ? u : 0.0f);
    }
    return s->v0;
}

s32 sb_track_int(const SbbTrack& track, float t, bool wrap, bool* keep) {
    *keep = false;
    if (track.flags & k_sbb_track_constant) {
        *keep = (track.flags & k_sbb_track_keep) != 0;
        return static_cast<s32>(track.value);
    }
    const SbbSegment* s = keyed_segment(track, t, wrap, nullptr, nullptr);
    return s != nullptr ? static_cast<s32>(s->v0) : 0;
}

s32 sb_track_pattern(const SbbTrack& track, float t, bool wrap, const CSbSlot& slot, float* rect,
                     bool* keep) {
    *keep = false;
    s32 texture;
    if (track.flags & k_sbb_track_constant) {
        *keep = (track.flags & k_sbb_track_keep) != 0;
        texture = slot.GetCell(rect, track.value);
    } else if (const SbbSegment* s = keyed_segment(track, t, wrap, nullptr, nullptr)) {
        texture = slot.GetCell(rect, s->v0);
        if (s->kind == k_sbb_seg_blend) {
            float to[4];
            slot.GetCell(to, s->w[1]);
            float u = (t - static_cast<float>(s->t0)) * as_float(s->w[0]);
            u = std::isfinite(u) ? u : 0.0f;
            for (u32 i = 0; i < 4; ++i) {
                rect[i] += (to[i] - rect[i]) * u;
            }
        }
    } else {
        texture = slot.GetCell(rect, 0xFFFFFFFFu);
    }
    return texture < 0 ? 0 : texture;
}

void sb_track_segment_ends(const SbbTrack& track, float t, bool wrap, float* start, float* end) {
    if (track.flags & k_sbb_track_constant) {
        *start = *end = as_float(track.value);
        return;
    }
    const SbbKey* keys = nullptr;
    u32 k = 0;
    const SbbSegment* s = keyed_segment(track, t, wrap, &keys, &k);
    if (s == nullptr) {
        *start = *end = 0.0f;
        return;
    }
    const float next = k + 1 < track.key_count ? keys[k + 1].time : track.length;
    *start = segment_float(*s, static_cast<float>(s->t0));
    *end = segment_float(*s, next);
}

// ---------------------------------------------------------------- trees

namespace {

vmk::u16 keyed_mask(const SbbTrackBlock& block) {
    u32 mask = 0;
    for (u32 i = 0; i < k_sbb_track_count; ++i) {
        if (!(block.tracks[i].flags & k_sbb_track_constant)) {
            mask |= 1u << i;
        }
    }
    return static_cast<vmk::u16>(mask);
}

// Keyed tracks whose key times strictly ascend (their key hint is exact).
vmk::u16 ascending_mask(const SbbTrackBlock& block) {
    u32 mask = 0;
    for (u32 i = 0; i < k_sbb_track_count; ++i) {
        const SbbTrack& t = block.tracks[i];
        const SbbKey* keys = (t.flags & k_sbb_track_constant) ? nullptr : sbb_keys(t);
        if (keys == nullptr) {
            continue;
        }
        bool up = true;
        for (u32 k = 1; k < t.key_count && up; ++k) {
            up = keys[k].time > keys[k - 1].time;
        }
        mask |= up ? 1u << i : 0u;
    }
    return static_cast<vmk::u16>(mask);
}

void point(CSbCast& c, u32 anim) {
    c.tracks = sbb_tracks(*c.record, anim);
    c.keyed_mask = keyed_mask(*c.tracks);
    c.ascending_mask = ascending_mask(*c.tracks);
    c.primed = 0;
    for (vmk::u8& h : c.key_hint) {
        h = 0;
    }
}

CSbCast* build_chain(const SbbClass& klass, CSbLayer* layer, const SbbCast* record, u32 depth) {
    CSbCast* first = nullptr;
    CSbCast** link = &first;
    for (; record != nullptr; record = sbb_sibling(*record)) {
        void* block = sb_take_cast();
        if (block == nullptr) {
            break;  // left out, with everything reached through it
        }
        CSbCast* c = new (block) CSbCast{};
        c->flags = record->flags;
        c->klass = &klass;
        c->layer = layer;
        c->record = record;
        point(*c, 0);
        *link = c;
        link = &c->sibling;
        if (depth < k_sb_max_depth) {
            c->child = build_chain(klass, layer, sbb_child(*record), depth + 1);
        }
    }
    return first;
}

// The pool counts the casts of the slot that is current while they are
// taken and returned.
struct current_slot_scope {
    explicit current_slot_scope(s32 slot) : previous(sb_current_slot()) {
        sb_set_current_slot(slot);
    }
    ~current_slot_scope() { sb_set_current_slot(previous); }
    s32 previous;
};

void free_chain(CSbCast* c) {
    while (c != nullptr) {
        CSbCast* next = c->sibling;
        free_chain(c->child);  // depth is bounded by the build
        c->~CSbCast();
        sb_return_cast(c);
        c = next;
    }
}

}  // namespace

CSbCast* sb_build_tree(const SbbClass& klass, CSbLayer* layer, s32 slot) {
    const SbbCast* root = sbb_root(klass);
    if (root == nullptr) {
        return nullptr;
    }
    current_slot_scope scope(slot);
    return build_chain(klass, layer, root, 0);
}

void sb_free_tree(CSbCast* root, s32 slot) {
    current_slot_scope scope(slot);
    free_chain(root);
}

void sb_point_tree(CSbCast* root, u32 anim) {
    for (; root != nullptr; root = root->sibling) {
        point(*root, anim);
        sb_point_tree(root->child, anim);
    }
}

CSbCast* sb_find_cast(CSbCast* root, u32 id) {
    id &= 0xFFFF;
    CSbCast* c = root;
    while (c != nullptr && c->Id() != id) {
        c = c->sibling != nullptr && id >= c->sibling->Id() ? c->sibling : c->child;
    }
    return c;
}
