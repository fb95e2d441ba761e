// libFuzzer target for GSGT motion files.
//
// The input is a motion file. A refused file must never be marked prepared;
// a prepared one must prepare again to 1 without a change and pass the range
// check again, and everything a motion's reader follows is read in place:
// names, bone sets, rows, channels, every channel's time track (at least one
// key, frames ascending) and the last byte of its key values. Each motion's
// bone names then become a shared name table, every row name is found in it
// and a node map of the table onto itself maps each node to a row of its
// name (or to none, for a name listed twice whose other place the search
// found).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_node_map.h"
#include "engine/gs/gs_system.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;
using namespace vmk;

volatile u32 g_sink = 0;

void read_motion(const gmt_header& h, const gmt_motion& m) {
    g_sink = g_sink + h.names()[m.name].sum;
    const HashedName* bones = h.bone_names(m);
    for (u32 r = 0; r < m.row_count; ++r) {
        g_sink = g_sink + bones[r].name[0];
        const gmt_row& row = h.rows()[m.row_first + r];
        for (u32 c = 0; c < row.channel_count; ++c) {
            const gmt_channel& channel = h.channels()[row.first_channel + c];
            if (gs_gmt_key_size(channel.type, channel.kind) == 0) {
                continue;
            }
            check(channel.time_track < m.time_track_count);
            const u16* track = h.time_track(m, channel);
            const u32 n = track[0];
            check(n != 0);
            for (u32 k = 1; k < n; ++k) {
                check(track[k] <= track[k + 1]);
            }
            const u64 span = gs_gmt_key_span(channel.type, channel.kind, n);
            const u8* keys = channel.key_values();
            check(keys >= m.values() && keys + span <= m.values() + m.value_size);
            g_sink = g_sink + keys[span - 1];
        }
    }
    g_sink = g_sink + gs_gmt_clip_size(&h, 0);
}

void name_motion(const gmt_header& h, const gmt_motion& m) {
    const HashedName* bones = h.bone_names(m);
    gs_name_table* table = gs_name_table_acquire(bones, m.row_count);
    if (table == nullptr) {
        return;
    }
    for (u32 r = 0; r < m.row_count; ++r) {
        const s32 at = gs_name_table_find(table, bones[r]);
        check(at >= 0 && static_cast<u32>(at) < m.row_count && bones[at] == bones[r]);
    }
    if (cgs_node_map* map = gs_node_map_get(table, table)) {
        for (u32 i = 0; i < map->node_count; ++i) {
            // A name listed twice is found at one of its places: the
            // other node of that name maps to no row.
            const s16 row = map->group_of(i);
            check(row >= 0 ? bones[row] == bones[i]
                           : gs_name_table_find(table, bones[i]) != static_cast<s32>(i));
        }
        check(gs_node_map_release(map) == 0);
    }
    check(gs_name_table_release(table) == 0);
}

// Builds every motion (at most 64) of a block and evaluates each row at a few
// times: every read an evaluation makes must stay inside the motion's block,
// and a time past the end must give exactly the last keys.
void evaluate_motions(const void* block, u32 size, u32 count) {
    for (u32 i = 0; i < count && i < 64; ++i) {
        gs_motion* m = gs_motion_create(block, size, i);
        if (m == nullptr) {
            continue;
        }
        gs_anim_values v, w;
        for (u32 r = 0; r < m->row_count; ++r) {
            for (float x : {-1.0f, 0.0f, 1.5f, 17.25f, 70000.0f}) {
                gs_anim_evaluate(m, &v, r, x, ~0u);
                g_sink = g_sink + v.groups;
            }
            gs_anim_evaluate(m, &w, r, 65535.0f, ~0u);
            check(std::memcmp(&v, &w, k_anim_values_cleared) == 0);
        }
        check(gs_resource_release(m) == 0);
    }
}

// The graphics context whose allocator the motions come from.
void install_context() {
    static const std::unique_ptr<cgs_system> system = [] {
        auto s = std::make_unique<cgs_system>();
        g_cgs_system.store(s.get());
        return s;
    }();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    std::vector<u8> block(data, data + size);
    const u32 n = static_cast<u32>(size);
    const result r = gs_gmt_relocate(block.data(), n, "fuzz");
    install_context();
    if (size > k_gmt_header_size) {
        std::vector<u8> raw(data, data + size);
        raw[7] = k_gmt_prepared;
        evaluate_motions(raw.data(), n, load_u32(raw.data() + 0x30));
    }
    if (r != k_ok) {
        if (size >= 8 && data[7] == 0) {
            check(block[7] == 0);
        }
        return 0;
    }
    const std::vector<u8> prepared = block;
    check(gs_gmt_relocate(block.data(), n, "fuzz") == 1);
    check(block == prepared);
    check(!gs_gmt_validate(block.data(), n));
    const gmt_header& h = *gmt_header_of(block.data());
    for (u32 i = 0; i < h.motion_count(); ++i) {
        read_motion(h, h.motions()[i]);
        name_motion(h, h.motions()[i]);
    }
    evaluate_motions(block.data(), n, h.motion_count());
    // The prepared block with one word changed (where and how the input's
    // last eight bytes say): the motion build checks what it follows itself.
    std::vector<u8> changed = prepared;
    const u32 where = (load_u32(data + size - 4) % (n - 3)) & ~3u;
    store_u32(changed.data() + where, load_u32(changed.data() + where) ^ load_u32(data + size - 8));
    evaluate_motions(changed.data(), n, h.motion_count());
    return 0;
}
