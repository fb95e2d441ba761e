// Tiny scenes for the scene player's tests and benchmark: a cast tree
// described with children, written by the fixture writer and bound into a
// scene slot.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/ui/sb_player.h"
#include "src/ui/sb_slots.h"
#include "tools/fixtures/sbb_writer.h"

namespace sb_test {

using vmk::s16;
using vmk::s32;
using vmk::s8;
using vmk::u16;
using vmk::u32;
using vmk::u8;

inline u32 fw(float f) { return std::bit_cast<u32>(f); }

struct seg {
    u16 t0 = 0;
    u8 kind = k_sbb_seg_step;
    std::vector<u32> words;  // after the first four bytes: v0, then the kind's words
};

struct track {
    u16 flags = k_sbb_track_constant;
    u16 length = 0;
    u16 loop = 0;
    u32 value = 0;
    std::vector<seg> segs;
};

inline track constant(u32 v, u16 extra_flags = 0) {
    return {static_cast<u16>(k_sbb_track_constant | extra_flags), 0, 0, v, {}};
}
inline track constant_f(float v, u16 extra_flags = 0) { return constant(fw(v), extra_flags); }
inline track keyed(u16 length, std::vector<seg> segs, u16 flags = 0, u16 loop = 0) {
    return {flags, length, loop, 0, std::move(segs)};
}

using tracks = std::array<track, k_sbb_track_count>;

// A visible white w x h sprite at (x, y) showing cell 0 of texture 0.
inline tracks sprite_tracks(float x, float y, float w, float h) {
    tracks t;
    t[k_sbb_track_x] = constant_f(x);
    t[k_sbb_track_y] = constant_f(y);
    t[k_sbb_track_rotation] = constant_f(0);
    t[k_sbb_track_scale_x] = constant_f(1);
    t[k_sbb_track_scale_y] = constant_f(1);
    t[k_sbb_track_width] = constant_f(w);
    t[k_sbb_track_height] = constant_f(h);
    for (u32 i = k_sbb_track_colour_tl; i <= k_sbb_track_colour; ++i) {
        t[i] = constant(0xFFFFFFFFu);
    }
    t[k_sbb_track_colour2] = constant(0xFF000000u);
    t[k_sbb_track_pattern] = constant(0);
    t[k_sbb_track_flags] = constant(0);
    return t;
}

struct cast {
    u32 id = 0;
    u16 flags = 0;
    s8 priority = 0;
    s8 anchor_cell = -1;
    s16 dw = 0;
    s16 dh = 0;
    float px = 0;
    float py = 0;
    u32 event_flag = 0;
    u32 hold = 0;
    u32 kind = 0;
    u32 a = 0;
    u32 b = 0;
    std::string name;     // particle effect of event kind 10001
    std::string target;   // extra block (flag 0x0080) of an event cast
    u16 layout = 0xFFFF;  // extra block of a text cast
    u8 text_size = 0;
    u16 line_spacing = 0;
    u8 edge_mode = 0;
    u8 palette = 0;
    u16 rows = 0;
    u16 columns = 0;
    SbbNineCell cells[9] = {};
    std::vector<tracks> anims;  // one per animation of the class
    std::vector<cast> children;
};

struct klass {
    std::vector<u16> lengths;  // one per animation
    std::vector<u8> ids;       // defaults to 10 + index
    u32 capacity = 64;
    std::vector<cast> roots;  // the root and its siblings
};

struct scene {
    std::vector<std::vector<klass>> groups;
    std::vector<SbbCell> cells = {{0, 0, 1, 1}};
};

// ---- into the fixture writer's form ----

inline fixtures::sbb_track to_fixture(const track& t) {
    fixtures::sbb_track out;
    out.flags = t.flags;
    out.length = t.length;
    out.loop_length = t.loop;
    out.value = t.value;
    out.inv_length = t.length != 0 ? 1.0f / t.length : 0.0f;
    for (const seg& g : t.segs) {
        out.keys.push_back({g.t0, g.kind, g.words});
    }
    return out;
}

// Appends a sibling chain in pre-order; answers the index of its first cast.
inline int flatten(const std::vector<cast>& chain, std::vector<fixtures::sbb_cast>& out) {
    int first = -1;
    int previous = -1;
    for (const cast& c : chain) {
        const int at = static_cast<int>(out.size());
        fixtures::sbb_cast f;
        f.id = c.id;
        f.flags = c.flags;
        f.priority = c.priority;
        f.anchor_cell = c.anchor_cell;
        f.design_w = c.dw;
        f.design_h = c.dh;
        f.pivot_x = c.px;
        f.pivot_y = c.py;
        f.event_flag = c.event_flag;
        f.event_hold = c.hold;
        f.event_kind = c.kind;
        f.event_a = c.a;
        f.event_b = c.b;
        f.target = c.target;
        f.name = c.name;
        f.layout = c.layout;
        f.text_size = c.text_size;
        f.line_spacing = c.line_spacing;
        f.edge_mode = c.edge_mode;
        f.palette = c.palette;
        f.rows = c.rows;
        f.columns = c.columns;
        for (u32 i = 0; i < 9; ++i) {
            const SbbNineCell& k = c.cells[i];
            f.cells[i] = {k.key,   k.fixed_w, k.fixed_h,
                          k.flags, k.colour,  {k.corner[0], k.corner[1], k.corner[2], k.corner[3]}};
        }
        for (const tracks& block : c.anims) {
            std::array<fixtures::sbb_track, 15> b;
            for (u32 i = 0; i < k_sbb_track_count; ++i) {
                b[i] = to_fixture(block[i]);
            }
            f.anims.push_back(b);
        }
        out.push_back(f);
        if (previous >= 0) {
            out[static_cast<std::size_t>(previous)].sibling = at;
        } else {
            first = at;
        }
        if (!c.children.empty()) {
            const int child = flatten(c.children, out);
            out[static_cast<std::size_t>(at)].child = child;
        }
        previous = at;
    }
    return first;
}

inline fixtures::sbb_scene to_fixture(const scene& s) {
    fixtures::sbb_scene out;
    out.flags = k_sbb_flag_no_archive;
    out.texture_count = 1;
    for (const SbbCell& c : s.cells) {
        out.cells.push_back({c.left, c.top, c.right, c.bottom});
    }
    for (const auto& classes : s.groups) {
        fixtures::sbb_group g;
        for (const klass& k : classes) {
            fixtures::sbb_class c;
            c.anim_count = static_cast<u8>(k.lengths.size());
            c.draw_capacity = k.capacity;
            for (std::size_t a = 0; a < k.lengths.size(); ++a) {
                c.anim_lengths[a] = k.lengths[a];
                c.anim_ids[a] = a < k.ids.size() ? k.ids[a] : static_cast<u8>(10 + a);
            }
            flatten(k.roots, c.casts);
            g.classes.push_back(c);
        }
        out.groups.push_back(g);
    }
    return out;
}

// A scene bound into a slot of the player (sb_init must have run) with
// texture handle 7 at index 0; unloaded at the end.
struct bound {
    vmk::u32 index;
    bool bound_ok = false;

    explicit bound(const scene& s, vmk::u32 slot = 0,
                   fixtures::byte_order order = fixtures::byte_order::little)
        : index(slot) {
        const fixtures::bytes file = fixtures::sbb_write(to_fixture(s), order);
        sb_slot(index)->flags = k_sb_slot_loading;
        // The name opening the slot gives it (the file name less ".sbb").
        std::strcpy(const_cast<char*>(sb_slot_name(index)), "scene");
        bound_ok = sb_bind_image(index, "scene.sbb", nullptr, file.data(),
                                 static_cast<vmk::u32>(file.size())) == 0;
        if (bound_ok) {
            sb_slot(index)->textures[0] = 7;
        }
    }
    ~bound() {
        if (bound_ok) {
            sb_slot(index)->textures[0] = 0;  // not a real texture: nothing to release
        }
        sb_unload_slot(static_cast<vmk::s32>(index));
    }
    bound(const bound&) = delete;
    bound& operator=(const bound&) = delete;

    CSbSlot& slot() const { return *sb_slot(index); }
    CSbGroup* group(vmk::u32 g) const { return slot().groups[g]; }

    // A cast node on class k of group g, started as the player starts one.
    std::unique_ptr<CSbCastNode> node(vmk::u32 g, vmk::u32 k, vmk::u32 flags = 1) const {
        auto n = std::make_unique<CSbCastNode>();
        n->Init(&slot(), group(g), k, flags);
        return n;
    }
};

}  // namespace sb_test
