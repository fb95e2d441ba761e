#include "engine/gs/gs_gmt_export.h"

#include <cmath>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/core/fast_math.h"
#include "engine/core/hashed_name.h"
#include "engine/core/quat.h"
#include "engine/file/file_request.h"
#include "engine/file/path.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_motion.h"

namespace vmk {

namespace {

constexpr u32 k_file_align = 2048;
constexpr u32 k_motion_at = k_gmt_header_size;
constexpr u32 k_time_table_at = k_motion_at + sizeof(gmt_motion);

constexpr u64 round_up(u64 v, u64 to) { return (v + to - 1) / to * to; }

// ---- keys

float f32_at(const u8* p) { return load_unaligned<float>(p); }
void put_f32(u8* p, float v) { store_unaligned<float>(p, v); }
float i16_at(const u8* p) { return static_cast<float>(static_cast<s16>(load_u16(p))) * 0x1p-14f; }
void put_i16(u8* p, float v) {
    const float s = std::nearbyint(v * 16384.0f);
    const float clamped = std::fmin(32767.0f, std::fmax(-32768.0f, s));
    store_u16(p, static_cast<u16>(static_cast<s16>(clamped)));
}

float dot4(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

vec4 normalised(const vec4& q) {
    const float d = dot4(q, q);
    return d > 0.0f ? q * (1.0f / std::sqrt(d)) : q;
}

float rebuilt(float a, float b, float c) {
    return std::sqrt(std::fmax(0.0f, 1.0f - a * a - b * b - c * c));
}

// The rotation between q0 and q1 at t: linear along the shorter arc, or
// spherical; normalised either way.
vec4 blend_quat(const vec4& q0, const vec4& q1, float t, bool spherical) {
    if (spherical) {
        return normalised(math::quat_slerp(q0, q1, t));
    }
    const vec4 b = dot4(q0, q1) < 0.0f ? -q1 : q1;
    return normalised(q0 + (b - q0) * t);
}

// Format 11 stores what format 3 does and plays linearly like it.
bool is_spherical(u32 format) {
    return format == 9 || format == 10 || format == 31 || (format >= 22 && format <= 27);
}

// The axis (0-2) of a single-axis format, or 3 for none.
u32 axis_of(u32 format) {
    if (format >= 16 && format <= 27) {
        return (format - 16) % 3;
    }
    return 3;
}

vec4 decode_rotation(u32 format, const u8* k) {
    switch (format) {
        case 1:
        case 9: {
            const float x = f32_at(k), y = f32_at(k + 4), z = f32_at(k + 8);
            return {x, y, z, rebuilt(x, y, z)};
        }
        case 2:
        case 10:
            return normalised({i16_at(k), i16_at(k + 2), i16_at(k + 4), i16_at(k + 6)});
        case 3:
        case 11:
            return gs_quat_unpack32(load_u32(k));
        default:
            break;
    }
    vec4 q;
    const bool shorts = (format >= 19 && format <= 21) || format >= 25;
    q[axis_of(format)] = shorts ? i16_at(k) : f32_at(k);
    q.w = shorts ? i16_at(k + 2) : f32_at(k + 4);
    return shorts ? normalised(q) : q;
}

void encode_rotation(u32 format, vec4 q, u8* k) {
    switch (format) {
        case 1:
        case 9:
            if (q.w < 0.0f) {
                q = -q;
            }
            put_f32(k, q.x);
            put_f32(k + 4, q.y);
            put_f32(k + 8, q.z);
            return;
        case 2:
        case 10:
            for (u32 i = 0; i < 4; ++i) {
                put_i16(k + 2 * i, q[i]);
            }
            return;
        case 3:
        case 11:
            store_u32(k, gs_quat_pack32(q));
            return;
        default:
            break;
    }
    const float a = q[axis_of(format)];
    if ((format >= 19 && format <= 21) || format >= 25) {
        put_i16(k, a);
        put_i16(k + 2, q.w);
    } else {
        put_f32(k, a);
        put_f32(k + 4, q.w);
    }
}

bool is_rotation_format(u32 format) {
    return (format >= 1 && format <= 3) || (format >= 9 && format <= 11) ||
           (format >= 16 && format <= 27);
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

void lerp_floats(const u8* k0, const u8* k1, u32 lanes, float t, u8* out) {
    for (u32 i = 0; i < lanes; ++i) {
        put_f32(out + 4 * i, lerp(f32_at(k0 + 4 * i), f32_at(k1 + 4 * i), t));
    }
}

// Half floats, read and written as the evaluation reads them.
void lerp_halves(const u8* k0, const u8* k1, u32 lanes, float t, u8* out) {
    for (u32 i = 0; i < lanes; ++i) {
        const float v =
            lerp(half_to_float(load_u16(k0 + 2 * i)), half_to_float(load_u16(k1 + 2 * i)), t);
        store_u16(out + 2 * i, float_to_half(v));
    }
}

void ranged_header(const u8* header, float (&base)[4], float (&range)[4]) {
    for (u32 i = 0; i < 4; ++i) {
        base[i] = static_cast<float>(static_cast<s16>(load_u16(header + 2 * i))) * 0x1p-15f;
        range[i] = static_cast<float>(load_u16(header + 8 + 2 * i)) * 0x1p-15f;
    }
}

void blend_ranged(u32 format, const u8* k0, const u8* k1, const float (&base)[4],
                  const float (&range)[4], float t, u8* out) {
    const vec4 q0 = gs_quat_unpack_ranged(load_u32(k0), base, range);
    const vec4 q1 = gs_quat_unpack_ranged(load_u32(k1), base, range);
    store_u32(out, gs_quat_pack_ranged(blend_quat(q0, q1, t, format == 31), base, range));
}

// The key at t between k0 and k1 into `out` (which may be k0). `header` is
// the channel's 16-byte header for formats 30 and 31.
void blend_key(u32 type, u32 format, const u8* k0, const u8* k1, const u8* header, float t,
               u8* out) {
    const u32 group = type & 0xFFFFu;
    if (gs_gmt_key_size(type, format) == 0 || group == k_gmt_group_state) {
        return;
    }
    if (group == k_gmt_group_rotation) {
        if (format == 30 || format == 31) {
            float base[4];
            float range[4];
            ranged_header(header, base, range);
            blend_ranged(format, k0, k1, base, range, t, out);
        } else if (is_rotation_format(format)) {
            encode_rotation(format,
                            blend_quat(decode_rotation(format, k0), decode_rotation(format, k1), t,
                                       is_spherical(format)),
                            out);
        }
        return;
    }
    switch (format) {
        case 4:
            lerp_floats(k0, k1, 1, t, out);
            break;
        case 6:
            lerp_floats(k0, k1, 3, t, out);
            break;
        case 12:
            lerp_halves(k0, k1, 1, t, out);
            break;
        case 14:
            lerp_halves(k0, k1, 3, t, out);
            break;
        case 29:
            out[0] = static_cast<u8>(std::fmin(
                255.0f,
                std::fmax(0.0f, std::nearbyint(lerp(k0[0] / 255.0f, k1[0] / 255.0f, t) * 255.0f))));
            break;
        default:
            break;
    }
}

// ---- cutting

// How one time track is cut: `count` keys from source key `first`; with a
// start cut the first is interpolated at `at_start` between source keys
// first and first + 1, with an end cut the last at `at_end` between source
// keys last - 1 and last.
struct cut_list {
    u32 first;
    u32 count;
    bool start_cut;
    bool end_cut;
    bool outside;  // the range lies before the first key or after the last
    float at_start;
    float at_end;
};

cut_list cut(const u16* frames, u32 n, u32 a, u32 b) {
    u32 lo = 0;  // the first key at or after a
    while (lo < n && frames[lo] < a) {
        ++lo;
    }
    u32 hi = lo;  // one past the last key at or before b
    while (hi < n && frames[hi] <= b) {
        ++hi;
    }
    cut_list c{};
    if (hi > lo) {
        c.first = lo;
        u32 last = hi - 1;
        if (lo > 0 && frames[lo] > a) {
            c.first = lo - 1;
            c.start_cut = true;
        }
        if (hi < n && frames[last] < b) {
            last = hi;
            c.end_cut = true;
        }
        c.count = last - c.first + 1;
    } else if (lo == 0 || lo == n) {
        // Entirely before the first key or after the last: that key alone.
        c.first = lo == 0 ? 0 : n - 1;
        c.count = 1;
        c.outside = true;
    } else {
        // Between keys lo - 1 and lo: both, cut at both ends (one key for a
        // single frame).
        c.first = lo - 1;
        c.count = a == b ? 1 : 2;
        c.start_cut = true;
        c.end_cut = a != b;
    }
    if (c.start_cut) {
        c.at_start = static_cast<float>(a - frames[c.first]) /
                     static_cast<float>(frames[c.first + 1] - frames[c.first]);
    }
    if (c.end_cut) {
        const u32 last = c.first + c.count - 1;
        c.at_end = static_cast<float>(b - frames[last - 1]) /
                   static_cast<float>(frames[last] - frames[last - 1]);
    }
    return c;
}

// The frame of key i of a cut list, relative to a.
u16 cut_frame(const cut_list& c, const u16* frames, u32 i, u32 a, u32 b) {
    if (i == 0 && (c.start_cut || c.outside)) {
        return 0;
    }
    if (i + 1 == c.count && c.end_cut) {
        return static_cast<u16>(b - a);
    }
    return static_cast<u16>(frames[c.first + i] - a);
}

// A name record: the sum little-endian like every field, then the bytes.
void put_name(u8* at, const HashedName& name) {
    store_le16(at, name.sum);
    std::memcpy(at + 2, name.name, sizeof name.name);
}

struct clip_layout {
    u32 lists;
    u32 rows;
    u32 channels;
    u64 time_at;      // K
    u64 time_bytes;   // the block, rounded up to 128
    u64 names_at;     // N
    u64 set_at;       // S
    u64 rows_at;      // B
    u64 channels_at;  // T
    u64 values_at;    // D
    u64 value_bytes;  // the channels' sizes, each rounded up to 32
    u64 data_size;
    u64 file_size;
};

u64 channel_bytes(const gmt_channel& ch, const cut_list* cuts, u32 lists) {
    const u32 key = gs_gmt_key_size(ch.type, ch.kind);
    if (key == 0 || ch.time_track >= lists) {
        return 0;
    }
    return gs_gmt_header_size(ch.type, ch.kind) + u64{cuts[ch.time_track].count} * key;
}

template <class F>
void for_each_channel(const gmt_header& h, const gmt_motion& m, F&& f) {
    for (u32 r = 0; r < m.row_count; ++r) {
        const gmt_row& row = h.rows()[m.row_first + r];
        for (u32 i = 0; i < row.channel_count; ++i) {
            f(h.channels()[row.first_channel + i]);
        }
    }
}

void write_channel(u8* out, const gmt_channel& ch, const cut_list& c) {
    const u32 key = gs_gmt_key_size(ch.type, ch.kind);
    const u32 header = gs_gmt_header_size(ch.type, ch.kind);
    const u8* source = ch.key_values();
    std::memcpy(out, source, header);
    const u8* keys = source + header;
    u8* to = out + header;
    std::memcpy(to, keys + u64{c.first} * key, u64{c.count} * key);
    if (c.start_cut) {
        const u8* k0 = keys + u64{c.first} * key;
        blend_key(ch.type, ch.kind, k0, k0 + key, source, c.at_start, to);
    }
    if (c.end_cut) {
        const u32 last = c.first + c.count - 1;
        const u8* k1 = keys + u64{last} * key;
        blend_key(ch.type, ch.kind, k1 - key, k1, source, c.at_end, to + u64{c.count - 1} * key);
    }
}

}  // namespace

// ---------------------------------------------------------------- packing

u32 gs_quat_pack32(const vec4& q) {
    u32 largest = 0;
    for (u32 i = 1; i < 4; ++i) {
        if (std::fabs(q[i]) > std::fabs(q[largest])) {
            largest = i;
        }
    }
    const vec4 v = q[largest] < 0.0f ? -q : q;
    u32 word = largest;
    for (u32 i = 0, shift = 2; i < 4; ++i) {
        if (i == largest) {
            continue;
        }
        const float s = std::nearbyint((v[i] + k_gmt_packed_bias) * k_gmt_packed_scale);
        word |= static_cast<u32>(std::fmin(1023.0f, std::fmax(0.0f, s))) << shift;
        shift += 10;
    }
    return word;
}

vec4 gs_quat_unpack32(u32 word) { return gs_decode_packed_quat(word); }

vec4 gs_quat_unpack_ranged(u32 word, const float (&base)[4], const float (&range)[4]) {
    const u32 missing = word & 3u;
    const u32 stored[3] = {word >> 22, (word >> 12) & 0x3FFu, (word >> 2) & 0x3FFu};
    vec4 q;
    float squares = 0.0f;
    for (u32 lane = 0, s = 0; lane < 4; ++lane) {
        if (lane == missing) {
            continue;
        }
        q[lane] = base[lane] + static_cast<float>(stored[s++]) * (1.0f / 1024.0f) * range[lane];
        squares += q[lane] * q[lane];
    }
    q[missing] = std::sqrt(std::fmax(0.0f, 1.0f - squares));
    return q;
}

u32 gs_quat_pack_ranged(const vec4& q, const float (&base)[4], const float (&range)[4]) {
    u32 steps[4];
    for (u32 i = 0; i < 4; ++i) {
        if (range[i] <= 0x1p-23f) {
            steps[i] = 0;
            continue;
        }
        const float s = std::fmax(q[i] - base[i], 0.0f) / range[i] * 1024.0f;
        steps[i] = static_cast<u32>(std::nearbyint(std::fmin(1023.0f, std::fmax(0.0f, s))));
    }
    u32 best_word = 0;
    float best_error = INFINITY;
    for (u32 missing = 0; missing < 4; ++missing) {
        u32 word = missing;
        for (u32 i = 0, shift = 22; i < 4; ++i) {
            if (i != missing) {
                word |= steps[i] << shift;
                shift -= 10;
            }
        }
        const vec4 r = gs_quat_unpack_ranged(word, base, range);
        const float error = std::fabs(r.x - q.x) + std::fabs(r.y - q.y) + std::fabs(r.z - q.z) +
                            std::fabs(r.w - q.w);
        // The higher component wins a tie.
        if (error <= best_error) {
            best_word = word;
            best_error = error;
        }
    }
    return best_word;
}

void gs_gmt_interpolate_key(u32 type, u32 format, u8* pair, float fraction) {
    if (format == 30 || format == 31) {
        return;  // needs the channel's header
    }
    const u32 key = gs_gmt_key_size(type, format);
    blend_key(type, format, pair, pair + key, nullptr, fraction, pair);
}

void gs_gmt_interpolate_packed_key(u32 format, u8* pair, const float (&base)[4],
                                   const float (&range)[4], float fraction) {
    blend_ranged(format, pair, pair + 4, base, range, fraction, pair);
}

// ---------------------------------------------------------------- the clip

result gs_gmt_build_clip(const void* block, const char* name_path, u32 motion, s32 start, s32 end,
                         u8** image, u32* size) {
    *image = nullptr;
    *size = 0;
    if (block == nullptr || start < 0 || end < start || end > 0xFFFF) {
        return k_fail;
    }
    const gmt_header& h = *gmt_header_of(block);
    if (h.magic != k_gmt_magic || !h.is_prepared() || motion >= h.motion_count()) {
        return k_fail;
    }
    const gmt_motion& m = h.motions()[motion];
    const u32 a = static_cast<u32>(start);
    const u32 b = static_cast<u32>(end);

    clip_layout l{};
    l.lists = m.time_track_count;
    l.rows = m.row_count;
    auto* cuts = static_cast<cut_list*>(system_alloc(sizeof(cut_list) * (l.lists + 1), 16));
    if (cuts == nullptr) {
        return k_fail;
    }
    u64 time_bytes = 0;
    for (u32 i = 0; i < l.lists; ++i) {
        const u16* track = h.time_track(m.time_track_first + i);
        cuts[i] = cut(track + 1, track[0], a, b);
        time_bytes += 2 * u64{cuts[i].count} + 4;
    }
    for_each_channel(h, m, [&](const gmt_channel& ch) {
        ++l.channels;
        l.value_bytes += round_up(channel_bytes(ch, cuts, l.lists), 32);
    });
    l.time_at = k_time_table_at + round_up(4 * u64{l.lists}, 64);
    l.time_bytes = round_up(time_bytes, 128);
    l.names_at = l.time_at + l.time_bytes;
    l.set_at = l.names_at + 32 * (u64{l.rows} + 1);
    l.rows_at = l.set_at + 32;
    l.channels_at = l.rows_at + round_up(4 * u64{l.rows}, 8);
    l.values_at = l.channels_at + 16 * u64{l.channels};
    l.data_size = l.values_at + round_up(l.value_bytes, 128);
    l.file_size = round_up(l.data_size, k_file_align);
    u8* out = l.file_size <= 0x7FFFFFFFu ? static_cast<u8*>(system_alloc_zeroed(l.file_size, 32))
                                         : nullptr;
    if (out == nullptr) {
        system_free(cuts);
        return k_fail;
    }

    // Header.
    std::memcpy(out, "GSGT", 4);
    out[4] = k_gmt_export_platform;
    store_le32(out + 0x08, k_gmt_export_version);
    store_le32(out + 0x0C, static_cast<u32>(l.data_size));
    char stem[k_path_max];
    path_part(stem, sizeof stem, name_path != nullptr ? name_path : "", k_path_part_stem);
    put_name(out + 0x10, HashedName(stem));
    const u64 table[8][2] = {{1, k_motion_at},
                             {l.lists, k_time_table_at},
                             {l.time_bytes, l.time_at},
                             {u64{l.rows} + 1, l.names_at},
                             {1, l.set_at},
                             {l.rows, l.rows_at},
                             {l.channels, l.channels_at},
                             {l.value_bytes, l.values_at}};
    for (u32 i = 0; i < 8; ++i) {
        store_le32(out + 0x30 + 8 * i, static_cast<u32>(table[i][0]));
        store_le32(out + 0x34 + 8 * i, static_cast<u32>(table[i][1]));
    }

    // The motion record.
    u8* mr = out + k_motion_at;
    store_le32(mr + 0, m.number);
    store_le32(mr + 4, b - a);
    store_le32(mr + 12, m.extra);
    store_le32(mr + 28, l.rows);
    store_le32(mr + 32, l.channels);
    store_le32(mr + 40, l.lists);
    store_le32(mr + 44, static_cast<u32>(l.value_bytes));
    store_le32(mr + 48, static_cast<u32>(l.values_at));
    store_le32(mr + 52, static_cast<u32>(l.time_bytes));
    store_le32(mr + 56, static_cast<u32>(l.time_at));

    // Time tracks and their offsets.
    u64 at = l.time_at;
    for (u32 i = 0; i < l.lists; ++i) {
        const u16* track = h.time_track(m.time_track_first + i);
        const cut_list& c = cuts[i];
        store_le32(out + k_time_table_at + 4 * i, static_cast<u32>(at));
        store_le16(out + at, static_cast<u16>(c.count));
        for (u32 k = 0; k < c.count; ++k) {
            store_le16(out + at + 2 + 2 * k, cut_frame(c, track + 1, k, a, b));
        }
        store_le16(out + at + 2 + 2 * c.count, 0xFFFF);
        at += 2 * u64{c.count} + 4;
    }

    // Names: the motion's, then its bones'.
    put_name(out + l.names_at, h.names()[m.name]);
    const gmt_bone_set& set = h.bone_sets()[m.bone_set];
    for (u32 r = 0; r < l.rows; ++r) {
        put_name(out + l.names_at + 32 * (u64{r} + 1), h.names()[set.first_name + r]);
    }
    store_le16(out + l.set_at, 1);
    store_le16(out + l.set_at + 2, static_cast<u16>(l.rows));

    // Rows, channels and their key values.
    u32 channel = 0;
    u64 values = l.values_at;
    for (u32 r = 0; r < l.rows; ++r) {
        const gmt_row& row = h.rows()[m.row_first + r];
        store_le16(out + l.rows_at + 4 * r, static_cast<u16>(channel));
        store_le16(out + l.rows_at + 4 * r + 2, row.channel_count);
        for (u32 i = 0; i < row.channel_count; ++i, ++channel) {
            const gmt_channel& ch = h.channels()[row.first_channel + i];
            u8* rec = out + l.channels_at + 16 * u64{channel};
            const u64 bytes = channel_bytes(ch, cuts, l.lists);
            store_le32(rec + 0, ch.time_track);
            store_le32(rec + 4, bytes != 0 ? static_cast<u32>(values) : 0);
            store_le32(rec + 8, ch.kind);
            store_le32(rec + 12, ch.type);
            if (bytes != 0) {
                write_channel(out + values, ch, cuts[ch.time_track]);
                values += round_up(bytes, 32);
            }
        }
    }
    system_free(cuts);
    *image = out;
    *size = static_cast<u32>(l.file_size);
    return k_ok;
}

result gs_gmt_export_clip(const void* block, const char* path, u32 motion, s32 start, s32 end) {
    u8* image = nullptr;
    u32 size = 0;
    if (failed(gs_gmt_build_clip(block, path, motion, start, end, &image, &size))) {
        return k_fail;
    }
    handle file = 0;
    file_create_sync(&file, path);
    bool ok = file != 0;
    if (ok) {
        ok = file_write_sync(file, image, size) == static_cast<s64>(size);
        ok = file_close_sync(file) == k_ok && ok;
    }
    system_free(image);
    return ok ? k_ok : k_fail;
}

}  // namespace vmk
