// The 2D scene file (".sbb") and its converted in-memory image.
//
// A scene file is read whole, checked (sbb_validate) and converted in place
// (sbb_convert); the scene player then works in that image for as long as the
// scene is loaded. After conversion:
// - every multi-byte field is little-endian (a big-endian file is swapped
//   field by field; the byte fields - colours, names, the header words at 72
//   and 76, the class's id bytes - are never swapped);
// - every offset field holds the distance from the field's own address to its
//   target (0 still means none); follow it with sbb_ptr();
// - header flags bit 31 (k_sbb_converted) is set.
//
// Layout of a converted image (all records 4-byte aligned in the file):
//   SbbHeader (152 bytes) at 0
//   group table: group_count x SbbGroup (16 bytes)
//   class records: SbbClass (144 bytes), class k of a group at classes + 144 k
//   cast tree per class: SbbCast head (32 bytes) then SbbPlainCast (tracks at
//     68) or SbbNineCast (flag 0x0100; tracks at 320); one SbbTrackBlock
//     (15 x SbbTrack, 240 bytes) per animation of the class; a plain cast with
//     flag 0x0080 has an 8-byte SbbExtraBlock right after its track blocks
//   keyed track: key index (key_count x SbbKey) followed by its SbbSegments
//   texture-cell table: cell_count x SbbCell (4 floats)
//   texture table: texture_count x 4 bytes (first 16-bit field converted)
//   word tables (32-bit words), preset table (8 words per record), record
//   table (SbbRecord, 4 entries of 8 bytes, each naming SbbRecordItems)
//
// What a validated image guarantees to its readers: every record, table,
// key index and segment the header reaches lies inside the image; no two of
// them overlap (so no cast is reachable twice: no cycles, no shared
// subtrees); groups <= 8; every class has a root cast and 1 to 32
// animations, and every cast of a class holds that many track blocks; the
// header's class count is the groups' sum; cast trees are at most 31 levels
// deep and length / 32 casts in all; a keyed track has at least one key and
// its key index entries name segments inside the image; segment kinds 8,
// 12, 16 and 24 carry 1, 2, 3 and 5 words (any other kind carries 1 and is
// read as a step); an event cast that names a target scene has that name
// terminated inside the image (within 260 bytes); nine-slice grids are at
// most 3 x 3, anchor cells below 9, text layout indexes 0 to 8 or 0xFFFF.
// Texture/cell keys and cell counts are not cross-checked: readers check a
// key against cell_count and the slot's texture handles when they use it.
//
// Threads: the functions here touch only the image they are given; an image
// belongs to one thread at a time (the scene player's: the main thread).
#pragma once

#include <cstddef>

#include "engine/core/types.h"

// ---- constants ----

inline constexpr vmk::u32 k_sbb_header_size = 152;
inline constexpr vmk::u32 k_sbb_max_groups = 8;
inline constexpr vmk::u32 k_sbb_max_animations = 32;
inline constexpr vmk::u32 k_sbb_track_count = 15;
inline constexpr vmk::u32 k_sbb_track_block_size = 240;
inline constexpr vmk::u32 k_sbb_plain_tracks = 68;  // tracks of a plain cast
inline constexpr vmk::u32 k_sbb_nine_tracks = 320;  // tracks of a nine-slice cast
inline constexpr vmk::u32 k_sbb_nine_cells = 9;
inline constexpr vmk::u32 k_sbb_min_cast_bytes = 32;   // cast walk bound: length / 32
inline constexpr vmk::u32 k_sbb_scene_name_max = 260;  // event target names, with NUL
// Deepest cast tree: the player's state stack has 32 entries, the first the
// layer's own transform.
inline constexpr vmk::u32 k_sbb_max_depth = 31;
inline constexpr vmk::s32 k_sbb_fail = static_cast<vmk::s32>(0x80004005u);

// Header flags.
inline constexpr vmk::u32 k_sbb_flag_records = 0x00000002u;     // record table at 48
inline constexpr vmk::u32 k_sbb_flag_no_archive = 0x00000004u;  // no texture archive
inline constexpr vmk::u32 k_sbb_flag_widgets = 0x00000008u;     // widget tables
inline constexpr vmk::u32 k_sbb_converted = 0x80000000u;        // set by sbb_convert

// Cast flags (16-bit, SbbCast::flags).
inline constexpr vmk::u16 k_sbb_cast_relative = 0x0001;
inline constexpr vmk::u16 k_sbb_cast_inherit_rotation = 0x0002;
inline constexpr vmk::u16 k_sbb_cast_inherit_scale = 0x0004;
inline constexpr vmk::u16 k_sbb_cast_mul_colour = 0x0008;
inline constexpr vmk::u16 k_sbb_cast_mul_colour2 = 0x0010;
inline constexpr vmk::u16 k_sbb_cast_or_flags = 0x0020;
inline constexpr vmk::u16 k_sbb_cast_extra = 0x0080;  // extra block after the tracks
inline constexpr vmk::u16 k_sbb_cast_nine = 0x0100;   // nine-slice cast
inline constexpr vmk::u16 k_sbb_cast_flip_v = 0x0200;
inline constexpr vmk::u16 k_sbb_cast_flip_h = 0x0400;
inline constexpr vmk::u16 k_sbb_cast_alt_blend = 0x0800;
inline constexpr vmk::u16 k_sbb_cast_keep_write = 0x1000;

// Cell flags (SbbNineCell::flags).
inline constexpr vmk::u16 k_sbb_cell_fixed_w = 0x0001;
inline constexpr vmk::u16 k_sbb_cell_fixed_h = 0x0002;

// Track indices within a track block.
enum SbbTrackIndex : vmk::u32 {
    k_sbb_track_x = 0,
    k_sbb_track_y = 1,
    k_sbb_track_rotation = 2,
    k_sbb_track_scale_x = 3,
    k_sbb_track_scale_y = 4,
    k_sbb_track_width = 5,
    k_sbb_track_height = 6,
    k_sbb_track_colour_tl = 7,
    k_sbb_track_colour_bl = 8,
    k_sbb_track_colour_br = 9,
    k_sbb_track_colour_tr = 10,
    k_sbb_track_colour = 11,
    k_sbb_track_colour2 = 12,
    k_sbb_track_pattern = 13,
    k_sbb_track_flags = 14,
};
inline constexpr bool sbb_is_colour_track(vmk::u32 index) { return index >= 7 && index <= 12; }

// Track flags (SbbTrack::flags).
inline constexpr vmk::u16 k_sbb_track_constant = 0x0001;
inline constexpr vmk::u16 k_sbb_track_loop = 0x0002;
inline constexpr vmk::u16 k_sbb_track_keep = 0x0010;

// Segment kinds (SbbSegment::kind); any other code is read as a step.
inline constexpr vmk::u8 k_sbb_seg_step = 8;
inline constexpr vmk::u8 k_sbb_seg_linear = 12;
inline constexpr vmk::u8 k_sbb_seg_blend = 16;
inline constexpr vmk::u8 k_sbb_seg_cubic = 24;
// 32-bit words after the segment's first four bytes.
inline constexpr vmk::u32 sbb_segment_words(vmk::u8 kind) {
    return kind == k_sbb_seg_linear  ? 2
           : kind == k_sbb_seg_blend ? 3
           : kind == k_sbb_seg_cubic ? 5
                                     : 1;
}

// ---- records ----

struct SbbHeader {
    char magic[4];  // "SURB"
    vmk::u8 reserved4;
    vmk::u8 byte_order;  // 0 little-endian, other big-endian (as in the file)
    vmk::u16 reserved6;
    vmk::u32 reserved8;
    vmk::u32 reserved12;
    vmk::u32 flags;
    vmk::u32 group_table;    // offset
    vmk::u32 cell_table;     // offset
    vmk::u32 texture_table;  // offset
    vmk::u32 group_count;
    vmk::u32 cell_count;
    vmk::u32 class_count;  // sum of the groups' class counts
    vmk::u32 reserved44;
    vmk::u32 record_table;  // offset (flags bit 1)
    vmk::u32 record_count;
    vmk::u32 kept56;
    vmk::u32 reserved60;
    vmk::u32 kept64;
    vmk::u32 reserved68;
    vmk::u32 kept72;  // bytes: never converted
    vmk::u32 kept76;  // bytes: never converted
    vmk::u16 reserved80;
    vmk::u16 rt_width;
    vmk::u16 rt_height;
    vmk::u16 texture_count;
    vmk::u32 word_table0;  // offset
    vmk::u32 word_count0;
    vmk::u32 key_table;  // offset
    vmk::u32 key_count;
    vmk::u32 label_table;  // offset
    vmk::u32 label_count;
    vmk::u32 id_list;  // offset
    vmk::u32 id_count;
    vmk::u32 preset_table;  // offset, 32-byte records
    vmk::u32 preset_count;
    vmk::u32 reserved128[6];
};
static_assert(sizeof(SbbHeader) == 152);
static_assert(offsetof(SbbHeader, flags) == 16 && offsetof(SbbHeader, record_table) == 48);
static_assert(offsetof(SbbHeader, kept72) == 72 && offsetof(SbbHeader, rt_width) == 82);
static_assert(offsetof(SbbHeader, texture_count) == 86 && offsetof(SbbHeader, word_table0) == 88);
static_assert(offsetof(SbbHeader, preset_count) == 124);

struct SbbGroup {
    vmk::u32 classes;  // offset of class_count SbbClass records
    vmk::u32 aux;      // offset of aux_count records of 9 words
    vmk::u32 reserved8;
    vmk::u8 class_count;
    vmk::u8 aux_count;
    vmk::u16 reserved14;
};
static_assert(sizeof(SbbGroup) == 16);

struct SbbClass {
    vmk::u32 root_cast;  // offset
    vmk::u8 reserved4;
    vmk::u8 anim_count;  // 1 to 32
    vmk::u8 reserved6;
    vmk::u8 work_anim;       // player's working byte
    vmk::u32 draw_capacity;  // draw records one layer of the class may queue per frame
    vmk::u32 reserved12[4];
    vmk::s32 last_layer;  // player's working word (self-relative address of the last layer)
    vmk::u32 reserved32[4];
    vmk::u8 anim_ids[32];
    vmk::u16 anim_lengths[32];  // frames
};
static_assert(sizeof(SbbClass) == 144);
static_assert(offsetof(SbbClass, last_layer) == 28 && offsetof(SbbClass, anim_ids) == 48);

// Common head of every cast record.
struct SbbCast {
    vmk::u32 child;    // offset of the first child (0 none)
    vmk::u32 sibling;  // offset of the next sibling (0 none)
    vmk::u32 id;       // low 16 bits compared; pre-order numbering
    vmk::u16 flags;    // k_sbb_cast_*
    vmk::s8 priority;
    vmk::s8 anchor_cell;
    vmk::s16 design_w;
    vmk::s16 design_h;
    float pivot_x;
    float pivot_y;
    vmk::u32 event_flag;  // non-zero: the cast has an event
};
static_assert(sizeof(SbbCast) == 32);

struct SbbPlainCast {
    SbbCast head;
    vmk::u16 extra_index;  // 240-byte blocks between 68 and the extra block
    vmk::u16 reserved34;
    vmk::u32 event_hold;  // the event runs only while this is 0
    vmk::u32 event_kind;
    vmk::u32 event_a;
    vmk::u32 event_b;
    char name[16];  // bytes, zero-terminated
};
static_assert(sizeof(SbbPlainCast) == k_sbb_plain_tracks);

struct SbbNineCell {
    vmk::u16 key;  // cell index (texture 0)
    vmk::s16 fixed_w;
    vmk::s16 fixed_h;
    vmk::u16 flags;      // k_sbb_cell_fixed_*, 0x0200 flip v, 0x0400 flip h
    vmk::u32 colour;     // bytes R, G, B, A
    vmk::u32 corner[4];  // bytes: top-left, bottom-left, bottom-right, top-right
};
static_assert(sizeof(SbbNineCell) == 28);

struct SbbNineCast {
    SbbCast head;
    vmk::u16 rows;
    vmk::u16 columns;
    SbbNineCell cells[9];
    vmk::u32 event_hold;
    vmk::u32 event_kind;
    vmk::u32 event_a;
    vmk::u32 event_b;
    char unused[16];
};
static_assert(sizeof(SbbNineCast) == k_sbb_nine_tracks);
static_assert(offsetof(SbbNineCast, event_hold) == 288);

// Extra block of a plain cast with flag 0x0080: a text style, or, for a cast
// with an event, the zero-terminated name of the target scene from byte 0.
struct SbbExtraBlock {
    vmk::u16 layout;  // 0-8, 0xFFFF none
    vmk::u8 text_size;
    vmk::u8 unused3;
    vmk::u16 line_spacing;  // 0xFFFF read as 0
    vmk::u8 edge_mode;
    vmk::u8 palette;
};
static_assert(sizeof(SbbExtraBlock) == 8);

struct SbbTrack {
    vmk::u16 flags;  // k_sbb_track_*
    vmk::u16 length;
    vmk::u16 key_count;
    vmk::u16 loop_length;  // 0: use the length
    vmk::u32 value;  // constant: the value (colour tracks: bytes); keyed: offset of the key index
    float inv_length;
};
static_assert(sizeof(SbbTrack) == 16);

struct SbbTrackBlock {
    SbbTrack tracks[k_sbb_track_count];
};
static_assert(sizeof(SbbTrackBlock) == k_sbb_track_block_size);

struct SbbKey {
    vmk::u16 time;
    vmk::u16 segment;  // in 4-byte units from the start of the key index
};
static_assert(sizeof(SbbKey) == 4);

struct SbbSegment {
    vmk::u16 t0;
    vmk::u8 kind;  // k_sbb_seg_*
    vmk::u8 reserved3;
    vmk::u32 v0;  // float, or colour bytes / key in colour and pattern tracks
    // linear: slope; blend, cubic: s. blend: v1; cubic: c3. cubic: c2, c1.
    // Only the words sbb_segment_words(kind) names exist.
    vmk::u32 w[4];
};
static_assert(sizeof(SbbSegment) == 24);

struct SbbCell {
    float left;
    float top;
    float right;
    float bottom;
};
static_assert(sizeof(SbbCell) == 16);

struct SbbRecordEntry {
    vmk::u16 value;
    vmk::u16 count;
    vmk::u32 items;  // offset of count SbbRecordItems
};
struct SbbRecord {
    SbbRecordEntry entries[4];
};
struct SbbRecordItem {
    vmk::u32 word;
    vmk::u16 a;
    vmk::u16 b;
};
static_assert(sizeof(SbbRecord) == 32 && sizeof(SbbRecordItem) == 8);

// ---- self-relative offsets of a converted image ----

// The target of the offset field `field` (null for 0).
template <class T = void>
inline T* sbb_ptr(const vmk::u32& field) {
    if (field == 0) {
        return nullptr;
    }
    const auto distance = static_cast<vmk::s32>(field);
    return reinterpret_cast<T*>(
        const_cast<vmk::u8*>(reinterpret_cast<const vmk::u8*>(&field) + distance));
}
// The distance to write into `field` so that it names `target` (0 for null).
inline vmk::u32 sbb_rel(const void* field, const void* target) {
    if (target == nullptr) {
        return 0;
    }
    return static_cast<vmk::u32>(static_cast<vmk::s32>(reinterpret_cast<const vmk::u8*>(target) -
                                                       reinterpret_cast<const vmk::u8*>(field)));
}

inline bool sbb_is_nine(const SbbCast& c) { return (c.flags & k_sbb_cast_nine) != 0; }
// The track block of animation `anim` of cast `c` (at 68, or 320 for nine-slice).
inline SbbTrackBlock* sbb_tracks(const SbbCast& c, vmk::u32 anim) {
    auto* base = const_cast<vmk::u8*>(reinterpret_cast<const vmk::u8*>(&c));
    return reinterpret_cast<SbbTrackBlock*>(
        base + (sbb_is_nine(c) ? k_sbb_nine_tracks : k_sbb_plain_tracks) +
        static_cast<std::size_t>(k_sbb_track_block_size) * anim);
}
// The extra block of a plain cast with flag 0x0080 (null otherwise).
inline SbbExtraBlock* sbb_extra(const SbbCast& c) {
    if (sbb_is_nine(c) || (c.flags & k_sbb_cast_extra) == 0) {
        return nullptr;
    }
    const auto& plain = reinterpret_cast<const SbbPlainCast&>(c);
    auto* base = const_cast<vmk::u8*>(reinterpret_cast<const vmk::u8*>(&c));
    return reinterpret_cast<SbbExtraBlock*>(base + k_sbb_plain_tracks +
                                            static_cast<std::size_t>(k_sbb_track_block_size) *
                                                plain.extra_index);
}
inline SbbCast* sbb_child(const SbbCast& c) { return sbb_ptr<SbbCast>(c.child); }
inline SbbCast* sbb_sibling(const SbbCast& c) { return sbb_ptr<SbbCast>(c.sibling); }
inline SbbCast* sbb_root(const SbbClass& k) { return sbb_ptr<SbbCast>(k.root_cast); }
inline SbbClass* sbb_class(const SbbGroup& g, vmk::u32 k) {
    return sbb_ptr<SbbClass>(g.classes) + k;
}
inline SbbGroup* sbb_groups(const SbbHeader& h) { return sbb_ptr<SbbGroup>(h.group_table); }
inline SbbCell* sbb_cells(const SbbHeader& h) { return sbb_ptr<SbbCell>(h.cell_table); }
// Key index of a keyed track, and segment of key entry `k` of it.
inline SbbKey* sbb_keys(const SbbTrack& t) { return sbb_ptr<SbbKey>(t.value); }
inline SbbSegment* sbb_segment(const SbbKey* keys, vmk::u32 k) {
    auto* base = const_cast<vmk::u8*>(reinterpret_cast<const vmk::u8*>(keys));
    return reinterpret_cast<SbbSegment*>(base + 4u * keys[k].segment);
}

// ---- checking and converting ----

// Why an image was refused: the check's text and the byte it concerns.
struct SbbRefusal {
    const char* check = nullptr;
    vmk::u64 offset = 0;
    explicit operator bool() const { return check != nullptr; }
};

// Checks `size` bytes of a scene file as read (either byte order, not yet
// converted) against everything the header promises above. Reads only; the
// walk is iterative and visits at most size / 32 casts. True when valid;
// otherwise `*why` (when given) names the first failing check.
bool sbb_validate(const void* data, vmk::u32 size, SbbRefusal* why = nullptr);

// Converts a validated image in place (see the top of this file) and sets
// k_sbb_converted. Only call it on an image sbb_validate accepted.
void sbb_convert(void* data, vmk::u32 size);

// sbb_validate then sbb_convert; on refusal writes one line ("sbb: scene
// file refused: <check> (byte N of SIZE, <name>)") and leaves the bytes as
// they were. 0, or k_sbb_fail. `data` must be 4-byte aligned.
vmk::s32 sbb_load_image(void* data, vmk::u32 size, const char* name);
