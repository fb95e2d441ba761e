// Prepared GSGT blocks for the motion tests: one block in its in-place form
// (self-relative offsets, prepared flag set), built from a list of motions,
// each with its key lists and its bones' tracks.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace gs_test {

struct gmt_track {
    vmk::u32 type = 0;          // kind in the low 16 bits, channel in the high 16
    vmk::u32 format = 0;        // key format
    vmk::u32 list = 0;          // key list, relative to the motion's first
    std::vector<vmk::u8> keys;  // the key data, with its header
};

struct gmt_bone {
    std::string name;
    std::vector<gmt_track> tracks;
};

struct gmt_motion {
    std::string name = "motion";
    vmk::u32 number = 7;
    vmk::u32 frames = 30;
    vmk::u32 extra = 0;
    std::vector<std::vector<vmk::u16>> lists;
    std::vector<gmt_bone> bones;
};

// Where the builder put each part, for corruption tests.
struct gmt_layout {
    vmk::u64 motions = 0, lists = 0, names = 0, sets = 0, bones = 0, tracks = 0;
    vmk::u64 key_frames = 0, track_data = 0;
};

template <typename T>
std::vector<vmk::u8> key_bytes(std::initializer_list<T> values) {
    std::vector<vmk::u8> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

inline std::vector<vmk::u8> make_gmt_block(const std::vector<gmt_motion>& motions,
                                           gmt_layout* layout = nullptr) {
    using vmk::u16;
    using vmk::u32;
    using vmk::u64;
    using vmk::u8;
    u64 list_total = 0, bone_total = 0, track_total = 0, name_total = motions.size();
    u64 frame_bytes = 0, data_bytes = 0;
    for (const gmt_motion& m : motions) {
        list_total += m.lists.size();
        bone_total += m.bones.size();
        name_total += m.bones.size();
        for (const auto& l : m.lists) {
            frame_bytes += 2 * (l.size() + 1);
        }
        for (const gmt_bone& b : m.bones) {
            track_total += b.tracks.size();
            for (const gmt_track& t : b.tracks) {
                data_bytes += (t.keys.size() + 3) & ~u64{3};
            }
        }
    }
    gmt_layout l;
    l.motions = 128;
    l.lists = l.motions + 64 * motions.size();
    l.names = l.lists + 4 * list_total;
    l.sets = l.names + 32 * name_total;
    l.bones = l.sets + 4 * motions.size();
    l.tracks = l.bones + 4 * bone_total;
    l.key_frames = l.tracks + 16 * track_total;
    l.track_data = (l.key_frames + frame_bytes + 3) & ~u64{3};
    const u64 size = l.track_data + data_bytes + 4;
    std::vector<u8> b(size, 0);
    u8* p = b.data();
    const auto rel = [&](u64 at, u64 target) {
        vmk::store_u32(p + at,
                       static_cast<u32>(static_cast<vmk::s64>(target) - static_cast<vmk::s64>(at)));
    };
    const auto pair = [&](u64 at, u64 count, u64 target) {
        vmk::store_u32(p + at, static_cast<u32>(count));
        rel(at + 4, target);
    };
    std::memcpy(p, "GSGT", 4);
    p[4] = 32;
    p[7] = 0xFF;
    vmk::store_u32(p + 8, 0x20002);
    vmk::store_u32(p + 12, static_cast<u32>(size));
    pair(0x30, motions.size(), l.motions);
    pair(0x38, list_total, l.lists);
    pair(0x40, frame_bytes, l.key_frames);
    pair(0x48, name_total, l.names);
    pair(0x50, motions.size(), l.sets);
    pair(0x58, bone_total, l.bones);
    pair(0x60, track_total, l.tracks);
    pair(0x68, data_bytes, l.track_data);
    u64 list_at = 0, bone_at = 0, track_at = 0, name_at = motions.size();
    u64 frame_at = l.key_frames, data_at = l.track_data;
    for (u64 mi = 0; mi < motions.size(); ++mi) {
        const gmt_motion& m = motions[mi];
        const vmk::HashedName motion_name(m.name.c_str());
        std::memcpy(p + l.names + 32 * mi, &motion_name, 32);
        const u64 rec = l.motions + 64 * mi;
        const u64 frames_start = frame_at, data_start = data_at;
        vmk::store_u32(p + rec, m.number);
        vmk::store_u32(p + rec + 4, m.frames);
        vmk::store_u32(p + rec + 12, m.extra);
        vmk::store_u32(p + rec + 16, static_cast<u32>(mi));
        vmk::store_u32(p + rec + 20, static_cast<u32>(mi));
        vmk::store_u32(p + rec + 24, static_cast<u32>(bone_at));
        vmk::store_u32(p + rec + 28, static_cast<u32>(m.bones.size()));
        vmk::store_u32(p + rec + 36, static_cast<u32>(list_at));
        vmk::store_u32(p + rec + 40, static_cast<u32>(m.lists.size()));
        vmk::store_u16(p + l.sets + 4 * mi, static_cast<u16>(name_at));
        vmk::store_u16(p + l.sets + 4 * mi + 2, static_cast<u16>(m.bones.size()));
        for (const auto& list : m.lists) {
            rel(l.lists + 4 * list_at++, frame_at);
            vmk::store_u16(p + frame_at, static_cast<u16>(list.size()));
            for (u64 k = 0; k < list.size(); ++k) {
                vmk::store_u16(p + frame_at + 2 + 2 * k, list[k]);
            }
            frame_at += 2 * (list.size() + 1);
        }
        for (const gmt_bone& bone : m.bones) {
            const vmk::HashedName bone_name(bone.name.c_str());
            std::memcpy(p + l.names + 32 * name_at++, &bone_name, 32);
            vmk::store_u16(p + l.bones + 4 * bone_at, static_cast<u16>(track_at));
            vmk::store_u16(p + l.bones + 4 * bone_at + 2, static_cast<u16>(bone.tracks.size()));
            ++bone_at;
            for (const gmt_track& t : bone.tracks) {
                const u64 at = l.tracks + 16 * track_at++;
                vmk::store_u32(p + at, t.list);
                rel(at + 4, data_at);
                vmk::store_u32(p + at + 8, t.format);
                vmk::store_u32(p + at + 12, t.type);
                if (!t.keys.empty()) {
                    std::memcpy(p + data_at, t.keys.data(), t.keys.size());
                }
                data_at += (t.keys.size() + 3) & ~u64{3};
            }
        }
        vmk::store_u32(p + rec + 44, static_cast<u32>(data_at - data_start));
        rel(rec + 48, data_start);
        vmk::store_u32(p + rec + 52, static_cast<u32>(frame_at - frames_start));
        rel(rec + 56, frames_start);
    }
    if (layout != nullptr) {
        *layout = l;
    }
    return b;
}

}  // namespace gs_test
