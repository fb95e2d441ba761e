#include "engine/gs/gs_gmt.h"

#include "engine/core/bytes.h"
#include "engine/file/path.h"
#include "engine/gs/gs_prepared_buffer.h"

namespace vmk {

// ---------------------------------------------------------------- key sizes

namespace {

bool is_axis_float(u32 kind) { return (kind >= 16 && kind <= 18) || (kind >= 22 && kind <= 24); }
bool is_axis_short(u32 kind) { return (kind >= 19 && kind <= 21) || (kind >= 25 && kind <= 27); }
bool is_ranged(u32 kind) {
    return kind == k_gmt_kind_quat_ranged || kind == k_gmt_kind_quat_ranged_s;
}

// The stored key: its bytes and the unit its components swap in.
struct key_layout {
    u32 bytes = 0;
    u32 unit = 1;
};

key_layout layout_of(u32 type, u32 kind) {
    const u32 group = type & 0xFFFFu;
    const u32 sub = type >> 16;
    switch (group) {
        case k_gmt_group_rotation:
            if (sub == 0) {
                switch (kind) {
                    case 1:
                    case 9:
                        return {12, 4};
                    case 2:
                    case 10:
                        return {8, 2};
                    case 3:
                    case 11:
                    case 30:
                    case 31:
                        return {4, 4};
                    default:
                        return {};
                }
            }
            if (sub <= 3) {
                if (is_axis_float(kind)) {
                    return {8, 4};
                }
                if (is_axis_short(kind)) {
                    return {4, 2};
                }
            }
            return {};
        case k_gmt_group_translation:
            if (sub == 0) {
                return kind == 6 ? key_layout{12, 4} : kind == 14 ? key_layout{6, 2} : key_layout{};
            }
            if (sub == 1 || sub == 2 || sub == 4) {
                return kind == 4 ? key_layout{4, 4} : kind == 12 ? key_layout{2, 2} : key_layout{};
            }
            return {};
        case k_gmt_group_state:
            return sub <= 3 ? key_layout{4, 2} : key_layout{};
        case k_gmt_group_scalar5:
        case k_gmt_group_scalar6:
            switch (kind) {
                case 4:
                    return {4, 4};
                case 12:
                    return {2, 2};
                case 29:
                    return {1, 1};
                default:
                    return {};
            }
        default:
            return {};
    }
}

}  // namespace

u32 gs_gmt_key_size(u32 type, u32 kind) { return layout_of(type, kind).bytes; }

u32 gs_gmt_component_size(u32 type, u32 kind) {
    const key_layout l = layout_of(type, kind);
    return l.bytes == 0 ? 1 : l.unit;
}

u32 gs_gmt_header_size(u32 type, u32 kind) {
    return type == 0 && is_ranged(kind) ? k_gmt_ranged_header_size : 0;
}

u64 gs_gmt_key_span(u32 type, u32 kind, u32 n) {
    const u32 stored = gs_gmt_key_size(type, kind);
    if (stored == 0) {
        return 0;
    }
    const u32 read = k_gmt_kind_key_bytes[kind & 31];
    return gs_gmt_header_size(type, kind) + u64{n} * (stored > read ? stored : read);
}

// ---------------------------------------------------------------- preparation

namespace {

constexpr const char* k_what = "gsgt: motion";
constexpr u32 k_max_size = 0x80000000u;

// A table of the header: its count word, its offset word, the bytes per
// counted unit and the alignment its readers need.
struct table_layout {
    u32 count_field;
    u32 field;
    u32 unit;
    u32 align;
    const char* check;
};

constexpr table_layout k_motions{0x30, 0x34, sizeof(gmt_motion), 4, "motion table"};
constexpr table_layout k_time_tracks{0x38, 0x3C, 4, 4, "time track table"};
constexpr table_layout k_time_data{0x40, 0x44, 1, 2, "time data"};
constexpr table_layout k_names{0x48, 0x4C, sizeof(HashedName), 2, "name table"};
constexpr table_layout k_bone_sets{0x50, 0x54, sizeof(gmt_bone_set), 2, "bone set table"};
constexpr table_layout k_rows{0x58, 0x5C, sizeof(gmt_row), 2, "row table"};
constexpr table_layout k_channels{0x60, 0x64, sizeof(gmt_channel), 4, "channel table"};
constexpr table_layout k_value_data{0x68, 0x6C, 1, 4, "value data"};

constexpr table_layout k_tables[] = {k_motions,   k_time_tracks, k_time_data, k_names,
                                     k_bone_sets, k_rows,        k_channels,  k_value_data};

// A table given by its file offset and count: inside the block, after the
// header and aligned for its readers, or absent and empty.
refusal check_table(const table_layout& t, u32 offset, u32 count, u32 size) {
    if (offset == 0) {
        return count != 0 ? refusal{t.check, t.count_field} : refusal{};
    }
    const u64 bytes = u64{count} * t.unit;
    if (offset < k_gmt_header_size || offset % t.align != 0 || offset + bytes > size) {
        return {t.check, t.field};
    }
    return {};
}

void swap16s(void* p, u64 count) {
    u8* b = static_cast<u8*>(p);
    for (u64 i = 0; i < count; ++i) {
        store_u16(b + 2 * i, byte_swap(load_u16(b + 2 * i)));
    }
}

void swap32s(void* p, u64 count) {
    u8* b = static_cast<u8*>(p);
    for (u64 i = 0; i < count; ++i) {
        store_u32(b + 4 * i, byte_swap(load_u32(b + 4 * i)));
    }
}

// The value data apart from every other table: the keys are swapped in place
// after the pass, which must not change anything it checked.
refusal check_value_data_apart(const u8* b, byte_order order) {
    const u64 begin = load_u32(b + k_value_data.field, order);
    const u64 end = begin + load_u32(b + k_value_data.count_field, order);
    if (begin == end) {
        return {};
    }
    for (const table_layout& t : k_tables) {
        const u64 at = load_u32(b + t.field, order);
        const u64 bytes = u64{load_u32(b + t.count_field, order)} * t.unit;
        if (t.field != k_value_data.field && bytes != 0 && at < end && begin < at + bytes) {
            return {"value data overlaps a table", k_value_data.field};
        }
    }
    return {};
}

// Everything checked on the stored values before the block is written.
refusal check_stored(const u8* b, u32 size) {
    if (size <= k_gmt_header_size) {
        return {"header size", 0};
    }
    if (size >= k_max_size) {
        return {"block size", 0};
    }
    const byte_order order = b[5] != 0 ? byte_order::big : byte_order::little;
    for (const table_layout& t : k_tables) {
        const u32 count = load_u32(b + t.count_field, order);
        const u32 offset = load_u32(b + t.field, order);
        if (refusal r = check_table(t, offset, count, size)) {
            return r;
        }
    }
    return check_value_data_apart(b, order);
}

// Rewrites a file offset word into self-relative form (0 stays 0).
void make_relative(u8* b, u64 at) {
    const u32 offset = load_u32(b + at);
    if (offset != 0) {
        store_u32(b + at, offset - static_cast<u32>(at));
    }
}

// The file offset a self-relative word at `at` designates (0: absent). A
// target outside the block comes back outside it, as stored.
u32 file_offset(const u8* b, u64 at) {
    const u32 rel = load_u32(b + at);
    return rel == 0 ? 0 : static_cast<u32>(at) + rel;
}

// A byte range [begin, begin + bytes) of the block.
struct span {
    u64 begin = 0;
    u64 end = 0;
    bool holds(u64 at, u64 bytes) const { return at >= begin && at + bytes <= end; }
};

span table_span(const u8* b, const table_layout& t) {
    const u32 at = file_offset(b, t.field);
    return {at, at + u64{load_u32(b + t.count_field)} * t.unit};
}

// The ranges every reader of one motion follows.
struct motion_view {
    const u8* b;
    const gmt_motion& motion;
    span times;   // the motion's time data
    span values;  // the motion's value data
};

// The file offset of time track `entry` (its slot in the table checked).
u64 time_track_at(const u8* b, u32 entry) {
    return file_offset(b, file_offset(b, k_time_tracks.field) + u64{entry} * 4);
}

// A time track inside its motion's time data: at least one key, frames
// ascending (the key search reads past no key when they are).
refusal check_time_track(const motion_view& v, u32 entry) {
    const u64 at = time_track_at(v.b, entry);
    if (at % 2 != 0 || !v.times.holds(at, 2)) {
        return {"time track offset", file_offset(v.b, k_time_tracks.field) + u64{entry} * 4};
    }
    const u16 n = load_u16(v.b + at);
    if (n == 0) {
        return {"time track key count", at};
    }
    if (!v.times.holds(at, 2 + u64{n} * 2)) {
        return {"time track size", at};
    }
    u16 last = 0;
    for (u32 i = 0; i < n; ++i) {
        const u16 frame = load_u16(v.b + at + 2 + 2 * i);
        if (frame < last) {
            return {"time track frame order", at + 2 + 2 * i};
        }
        last = frame;
    }
    return {};
}

// A channel's key values against its motion's value data. `keys` gets the
// span its keys take and `n` their count (an empty span when the channel
// stores nothing). The channel's time track must have been checked.
refusal check_channel(const motion_view& v, const gmt_channel& c, u64 at, span* keys, u32* n) {
    *keys = {};
    *n = 0;
    if (gs_gmt_key_size(c.type, c.kind) == 0) {
        return {};
    }
    if (c.time_track >= v.motion.time_track_count) {
        return {"channel time track index", at};
    }
    const u16 count = load_u16(v.b + time_track_at(v.b, v.motion.time_track_first + c.time_track));
    const u64 start = file_offset(v.b, at + 4);
    const u64 bytes = gs_gmt_key_span(c.type, c.kind, count);
    if (start % gs_gmt_component_size(c.type, c.kind) != 0 || !v.values.holds(start, bytes)) {
        return {"channel key values range", at + 4};
    }
    *keys = {start, start + bytes};
    *n = count;
    return {};
}

refusal check_motion(const gmt_header& h, const u8* b, u32 index) {
    const u64 m = file_offset(b, k_motions.field) + u64{index} * sizeof(gmt_motion);
    const gmt_motion& motion = h.motions()[index];
    if (motion.name >= h.names_table.count) {
        return {"motion name index", m + 16};
    }
    if (motion.bone_set >= h.bone_sets_table.count) {
        return {"motion bone set index", m + 20};
    }
    const gmt_bone_set& set = h.bone_sets()[motion.bone_set];
    if (u32{set.first_name} + set.name_count > h.names_table.count) {
        return {"bone set name range",
                file_offset(b, k_bone_sets.field) + u64{motion.bone_set} * sizeof set};
    }
    if (motion.row_count > set.name_count) {
        return {"motion bones beyond its bone set", m + 28};
    }
    if (u64{motion.row_first} + motion.row_count > h.rows_table.count) {
        return {"motion row range", m + 24};
    }
    if (u64{motion.time_track_first} + motion.time_track_count > h.time_tracks_table.count) {
        return {"motion time track range", m + 36};
    }
    const span time_data = table_span(b, k_time_data);
    const span value_data = table_span(b, k_value_data);
    const u32 times = file_offset(b, m + 56);
    const u32 values = file_offset(b, m + 48);
    if ((times != 0 || motion.time_size != 0) &&
        (times % 2 != 0 || !time_data.holds(times, motion.time_size))) {
        return {"motion time data range", m + 52};
    }
    if ((values != 0 || motion.value_size != 0) && !value_data.holds(values, motion.value_size)) {
        return {"motion value data range", m + 44};
    }
    const motion_view v{b,
                        motion,
                        {times, u64{times} + motion.time_size},
                        {values, u64{values} + motion.value_size}};
    for (u32 i = 0; i < motion.time_track_count; ++i) {
        if (refusal r = check_time_track(v, motion.time_track_first + i)) {
            return r;
        }
    }
    const u64 channels = file_offset(b, k_channels.field);
    const u64 rows = file_offset(b, k_rows.field);
    u64 channel_total = 0;
    for (u32 r = 0; r < motion.row_count; ++r) {
        const gmt_row& row = h.rows()[motion.row_first + r];
        const u64 row_at = rows + u64{motion.row_first + r} * sizeof row;
        if (u32{row.first_channel} + row.channel_count > h.channels_table.count) {
            return {"row channel range", row_at};
        }
        channel_total += row.channel_count;
        for (u32 c = 0; c < row.channel_count; ++c) {
            const u32 index_c = row.first_channel + c;
            span keys;
            u32 n = 0;
            if (refusal why =
                    check_channel(v, h.channels()[index_c],
                                  channels + u64{index_c} * sizeof(gmt_channel), &keys, &n)) {
                return why;
            }
        }
    }
    if (channel_total > motion.channel_count) {
        return {"motion channel count", m + 32};
    }
    return {};
}

// Swaps the key values of every channel of every motion of a validated
// block. The values lie in the value data, which no table overlaps, so no
// swap changes what the pass checked.
void swap_keys(u8* b) {
    const gmt_header& h = *gmt_header_of(b);
    const u64 channels = file_offset(b, k_channels.field);
    for (u32 i = 0; i < h.motions_table.count; ++i) {
        const u64 m = file_offset(b, k_motions.field) + u64{i} * sizeof(gmt_motion);
        const gmt_motion& motion = h.motions()[i];
        const u32 times = file_offset(b, m + 56);
        const u32 values = file_offset(b, m + 48);
        const motion_view v{b,
                            motion,
                            {times, u64{times} + motion.time_size},
                            {values, u64{values} + motion.value_size}};
        for (u32 r = 0; r < motion.row_count; ++r) {
            const gmt_row& row = h.rows()[motion.row_first + r];
            for (u32 c = 0; c < row.channel_count; ++c) {
                const u32 index = row.first_channel + c;
                const gmt_channel& channel = h.channels()[index];
                span keys;
                u32 n = 0;
                check_channel(v, channel, channels + u64{index} * sizeof channel, &keys, &n);
                if (n == 0) {
                    continue;
                }
                const key_layout l = layout_of(channel.type, channel.kind);
                const u32 header = gs_gmt_header_size(channel.type, channel.kind);
                u8* p = b + keys.begin;
                swap16s(p, header / 2);
                const u64 units = u64{n} * l.bytes / l.unit;
                if (l.unit == 4) {
                    swap32s(p + header, units);
                } else if (l.unit == 2) {
                    swap16s(p + header, units);
                }
            }
        }
    }
}

void relocate_tables(u8* b) {
    auto& h = *gmt_header_of(b);
    const bool big = b[5] != 0;
    if (big) {
        swap32s(b + 0x08, 2);
        swap16s(b + 0x10, 1);
        swap32s(b + 0x30, 19);
    }
    for (const table_layout& t : k_tables) {
        make_relative(b, t.field);
    }
    if (gmt_motion* motions = h.motions()) {
        const u64 table = file_offset(b, k_motions.field);
        for (u32 i = 0; i < h.motions_table.count; ++i) {
            if (big) {
                swap32s(&motions[i], 16);
            }
            make_relative(b, table + u64{i} * sizeof(gmt_motion) + 56);
            make_relative(b, table + u64{i} * sizeof(gmt_motion) + 48);
        }
    }
    if (u32* tracks = h.time_tracks()) {
        if (big) {
            swap32s(tracks, h.time_tracks_table.count);
            if (u16* data = h.time_data()) {
                swap16s(data, h.time_data_table.count / 2);
            }
        }
        const u64 table = file_offset(b, k_time_tracks.field);
        for (u32 i = 0; i < h.time_tracks_table.count; ++i) {
            make_relative(b, table + u64{i} * 4);
        }
    }
    if (big) {
        if (HashedName* names = h.names()) {
            for (u32 i = 0; i < h.names_table.count; ++i) {
                swap16s(&names[i].sum, 1);
            }
        }
        if (gmt_bone_set* sets = h.bone_sets()) {
            swap16s(sets, u64{h.bone_sets_table.count} * 2);
        }
        if (gmt_row* rows = h.rows()) {
            swap16s(rows, u64{h.rows_table.count} * 2);
        }
        if (gmt_channel* channels = h.channels()) {
            swap32s(channels, u64{h.channels_table.count} * 4);
        }
    }
    if (h.channels() != nullptr) {
        const u64 table = file_offset(b, k_channels.field);
        for (u32 i = 0; i < h.channels_table.count; ++i) {
            make_relative(b, table + u64{i} * sizeof(gmt_channel) + 4);
        }
    }
}

}  // namespace

refusal gs_gmt_validate(const void* block, u32 size) {
    const auto* b = static_cast<const u8*>(block);
    if (size <= k_gmt_header_size) {
        return {"header size", 0};
    }
    if (size >= k_max_size) {
        return {"block size", 0};
    }
    for (const table_layout& t : k_tables) {
        if (refusal r =
                check_table(t, file_offset(b, t.field), load_u32(b + t.count_field), size)) {
            return r;
        }
    }
    const gmt_header& h = *gmt_header_of(block);
    for (u32 i = 0; i < h.motions_table.count; ++i) {
        if (refusal r = check_motion(h, b, i)) {
            return r;
        }
    }
    return {};
}

result gs_gmt_relocate(void* block, u32 size, const char* source) {
    auto* b = static_cast<u8*>(block);
    if (block == nullptr || size < 8 || load_le32(b) != k_gmt_magic) {
        report_refusal(k_what, {"magic", 0}, size, source, block);
        return k_fail;
    }
    if (b[7] == k_gmt_prepared) {
        return 1;
    }
    refusal why = check_stored(b, size);
    if (!why) {
        relocate_tables(b);
        why = gs_gmt_validate(b, size);
    }
    if (!why && b[5] != 0) {
        swap_keys(b);
    }
    if (why) {
        report_refusal(k_what, why, size, source, block);
        return k_fail;
    }
    store_u16(b + 4, static_cast<u16>(k_gmt_native_platform));
    b[7] = k_gmt_prepared;
    return k_ok;
}

u32 gs_gmt_clip_size(const void* block, u32 motion) {
    const gmt_header& h = *gmt_header_of(block);
    if (motion >= h.motions_table.count) {
        return 0;
    }
    const gmt_motion& m = h.motions()[motion];
    const u64 d = (8 * u64{m.row_count} + 8 * u64{m.time_track_count}) & ~u64{15};
    const u64 a = (8 * u64{m.channel_count} + 8 * u64{m.row_count} + d + 31) & ~u64{15};
    const u64 bsz = (u64{m.time_size} + 15) & ~u64{15};
    const u64 c = (u64{m.value_size} + 15) & ~u64{15};
    const u64 total = a + bsz + c;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(total);
}

// ---------------------------------------------------------------- motion buffer

cgs_gmt_buffer::cgs_gmt_buffer(u32 flags, isl_allocator* allocator, gs_gmt_callback callback,
                               void* owner)
    : csl_buffer(flags, allocator), callback_(callback), owner_(owner) {}

result gs_gmt_check(cgs_gmt_buffer* buffer) {
    void* block = buffer->data();
    const u32 size = buffer->size();
    if (block != nullptr && size > k_gmt_header_size && load_le32(block) == k_gmt_magic &&
        static_cast<const u8*>(block)[7] == k_gmt_prepared && !buffer->prepared_) {
        // A file is stored with byte 7 clear; one that claims to be prepared
        // would skip every check.
        report_refusal(k_what, {"prepared flag set in the file", 7}, size, buffer->source_, block);
        return k_fail;
    }
    const result r = gs_gmt_relocate(block, size, buffer->source_);
    if (r == k_ok) {
        buffer->prepared_ = true;
    }
    return r;
}

result gs_gmt_finish(cgs_gmt_buffer* buffer) {
    return gs_prepared_buffer_finish(buffer, &gs_gmt_check);
}

s32 gs_gmt_on_loaded(s32 status, csl_buffer* buffer) {
    return gs_prepared_buffer_loaded(status, static_cast<cgs_gmt_buffer*>(buffer), &gs_gmt_check);
}

result gs_gmt_load(cgs_gmt_buffer** slot, const char* path, u32 flags, isl_allocator* allocator,
                   gs_gmt_callback callback, void* owner) {
    *slot = nullptr;
    const bool async = (flags & k_buffer_async) != 0;
    // Callback and owner are kept only for a background load.
    auto* buffer = new cgs_gmt_buffer((flags & ~k_buffer_detached) | k_buffer_no_path, allocator,
                                      async ? callback : nullptr, async ? owner : nullptr);
    return gs_prepared_buffer_start(buffer, slot, path, async, &gs_gmt_on_loaded, &gs_gmt_finish);
}

cgs_gmt_buffer* gs_gmt_load_plain(const char* path, u32 flags, isl_allocator* allocator) {
    cgs_gmt_buffer* buffer = nullptr;
    gs_gmt_load(&buffer, path, flags, allocator, nullptr, nullptr);
    return buffer;
}

}  // namespace vmk
