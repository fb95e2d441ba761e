#include "src/ui/sb_cast.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "src/ui/sb_track.h"

namespace {

using vmk::s32;
using vmk::u32;
using namespace sb_track;

SbDisplay g_display;
CSbDrawState g_own_stack[k_sb_stack_states];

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
