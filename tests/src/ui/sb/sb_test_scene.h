// Tiny converted scene images for the scene player's tests, written directly
// in the converted form (little-endian, self-relative offsets, bit 31 set),
// and a bound-scene stand-in: slot view, groups and a cast pool.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/ui/sb_player.h"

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
    std::string target;  // extra block (flag 0x0080)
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

class writer {
public:
    std::vector<u8> bytes;

    u32 put(const void* p, u32 n) {
        const u32 at = static_cast<u32>(bytes.size());
        bytes.resize(at + ((n + 3) & ~3u));
        std::memcpy(bytes.data() + at, p, n);
        return at;
    }
    u32 zeros(u32 n) {
        const u32 at = static_cast<u32>(bytes.size());
        bytes.resize(at + ((n + 3) & ~3u));
        return at;
    }
    void link(u32 field, u32 target) { links_.push_back({field, target}); }
    void finish() {
        for (auto [field, target] : links_) {
            const u32 rel = target == 0 ? 0 : static_cast<u32>(static_cast<s32>(target - field));
            std::memcpy(bytes.data() + field, &rel, 4);
        }
    }

private:
    std::vector<std::pair<u32, u32>> links_;
};

inline void write_track(writer& w, u32 at, const track& t) {
    SbbTrack r{};
    r.flags = t.flags;
    r.length = t.length;
    r.key_count = static_cast<u16>(t.segs.size());
    r.loop_length = t.loop;
    r.inv_length = t.length != 0 ? 1.0f / t.length : 0.0f;
    r.value = t.value;
    std::memcpy(w.bytes.data() + at, &r, sizeof r);
    if (t.flags & k_sbb_track_constant) {
        return;
    }
    std::vector<u32> body(t.segs.size());  // key index
    std::vector<u32> segs;
    for (std::size_t k = 0; k < t.segs.size(); ++k) {
        const u32 unit = static_cast<u32>(t.segs.size() + segs.size());
        body[k] = t.segs[k].t0 | unit << 16;
        segs.push_back(t.segs[k].t0 | u32{t.segs[k].kind} << 16);
        segs.insert(segs.end(), t.segs[k].words.begin(), t.segs[k].words.end());
    }
    body.insert(body.end(), segs.begin(), segs.end());
    const u32 keys = w.put(body.data(), static_cast<u32>(body.size() * 4));
    w.link(at + 8, keys);
}

// Writes a sibling chain; answers the offset of its first cast.
inline u32 write_chain(writer& w, const std::vector<cast>& chain) {
    u32 first = 0;
    u32 previous = 0;
    for (const cast& c : chain) {
        const bool nine = (c.flags & k_sbb_cast_nine) != 0;
        const u32 head_size = nine ? k_sbb_nine_tracks : k_sbb_plain_tracks;
        const u32 n = static_cast<u32>(c.anims.size());
        const bool extra = !nine && (c.flags & k_sbb_cast_extra);
        const u32 at = w.zeros(head_size + k_sbb_track_block_size * n + (extra ? 260 : 0));
        u8* p = w.bytes.data() + at;
        SbbCast head{0,    0,    c.id, c.flags, c.priority,  c.anchor_cell,
                     c.dw, c.dh, c.px, c.py,    c.event_flag};
        std::memcpy(p, &head, sizeof head);
        if (nine) {
            SbbNineCast nc{};
            std::memcpy(&nc, p, sizeof head);
            nc.rows = c.rows;
            nc.columns = c.columns;
            std::memcpy(nc.cells, c.cells, sizeof nc.cells);
            std::memcpy(p, &nc, sizeof nc);
        } else {
            SbbPlainCast pc{};
            std::memcpy(&pc, p, sizeof head);
            pc.extra_index = static_cast<u16>(n);
            pc.event_hold = c.hold;
            pc.event_kind = c.kind;
            pc.event_a = c.a;
            pc.event_b = c.b;
            std::memcpy(p, &pc, sizeof pc);
            if (extra) {
                std::memcpy(p + k_sbb_plain_tracks + k_sbb_track_block_size * n, c.target.c_str(),
                            c.target.size() + 1);
            }
        }
        for (u32 a = 0; a < n; ++a) {
            for (u32 i = 0; i < k_sbb_track_count; ++i) {
                write_track(w, at + head_size + k_sbb_track_block_size * a + 16 * i, c.anims[a][i]);
            }
        }
        if (!c.children.empty()) {
            w.link(at + 0, write_chain(w, c.children));
        }
        if (previous != 0) {
            w.link(previous + 4, at);
        } else {
            first = at;
        }
        previous = at;
    }
    return first;
}

inline std::vector<u8> build(const scene& s) {
    writer w;
    w.zeros(k_sbb_header_size);
    const u32 groups = w.zeros(16 * static_cast<u32>(s.groups.size()));
    u32 class_total = 0;
    for (std::size_t g = 0; g < s.groups.size(); ++g) {
        const auto& classes = s.groups[g];
        const u32 records = w.zeros(144 * static_cast<u32>(classes.size()));
        SbbGroup gr{};
        gr.class_count = static_cast<u8>(classes.size());
        std::memcpy(w.bytes.data() + groups + 16 * g, &gr, sizeof gr);
        w.link(groups + 16 * static_cast<u32>(g), records);
        for (std::size_t k = 0; k < classes.size(); ++k) {
            const klass& c = classes[k];
            SbbClass r{};
            r.anim_count = static_cast<u8>(c.lengths.size());
            r.draw_capacity = c.capacity;
            for (std::size_t a = 0; a < c.lengths.size(); ++a) {
                r.anim_lengths[a] = c.lengths[a];
                r.anim_ids[a] = a < c.ids.size() ? c.ids[a] : static_cast<u8>(10 + a);
            }
            const u32 at = records + 144 * static_cast<u32>(k);
            std::memcpy(w.bytes.data() + at, &r, sizeof r);
            w.link(at, write_chain(w, c.roots));
            ++class_total;
        }
    }
    const u32 cells = w.put(s.cells.data(), static_cast<u32>(s.cells.size() * sizeof(SbbCell)));
    SbbHeader h{};
    std::memcpy(h.magic, "SURB", 4);
    h.flags = k_sbb_converted | k_sbb_flag_no_archive;
    h.group_count = static_cast<u32>(s.groups.size());
    h.cell_count = static_cast<u32>(s.cells.size());
    h.class_count = class_total;
    h.texture_count = 1;
    std::memcpy(w.bytes.data(), &h, sizeof h);
    w.link(20, groups);
    w.link(24, cells);
    w.finish();
    return std::move(w.bytes);
}

// A bound scene for the player: the image, its slot view, one runtime group
// per group and a cast pool installed for the test's lifetime.
struct bound {
    std::vector<u8> image;
    std::vector<u32> textures;
    SbSlotView view;
    std::vector<std::unique_ptr<CSbGroup>> groups;
    std::vector<CSbCast> storage;
    SbCastPool pool;
    SbCastPool* previous_pool;

    explicit bound(const scene& s, u32 casts = 256, std::vector<u32> handles = {7})
        : image(build(s)), textures(std::move(handles)), storage(casts) {
        const auto* h = reinterpret_cast<const SbbHeader*>(image.data());
        view.image = h;
        view.cells = sbb_cells(*h);
        view.cell_count = h->cell_count;
        view.textures = textures.data();
        view.texture_count = static_cast<u32>(textures.size());
        view.index = 0;
        view.name = "scene";
        for (u32 g = 0; g < h->group_count; ++g) {
            groups.push_back(std::make_unique<CSbGroup>(&view, sbb_groups(*h) + g, g));
        }
        pool.Init(storage.data(), casts);
        previous_pool = sb::cast_pool();
        sb::set_cast_pool(&pool);
    }
    ~bound() { sb::set_cast_pool(previous_pool); }
    bound(const bound&) = delete;
    bound& operator=(const bound&) = delete;

    // A cast node on class k of group g, started as the player starts one.
    std::unique_ptr<CSbCastNode> node(u32 g, u32 k, u32 flags = 1) {
        auto n = std::make_unique<CSbCastNode>();
        n->Init(&view, groups[g].get(), k, flags);
        return n;
    }
};

}  // namespace sb_test
