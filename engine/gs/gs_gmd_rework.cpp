// Reworks of a prepared model block before it is instanced: mesh merging
// and the shared skinning table. Both plan everything in work memory first
// and write the block only once every limit has held, so a refused model is
// left exactly as it was.
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

constexpr u16 k_gone = 0xFFFF;
constexpr u32 k_merged_away = 0xFFFFFFFFu;  // mesh number of a mesh joined into its head

isl_allocator* rework_allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : gs_builtin_context().gs_allocator;
}

// One block of work memory from the graphics allocator, freed on scope exit.
class work_block {
public:
    explicit work_block(std::size_t bytes) : a_(rework_allocator()) {
        p_ = static_cast<u8*>(a_->allocate(bytes == 0 ? 16 : bytes, 16));
        if (p_ != nullptr) {
            std::memset(p_, 0, bytes);
        }
    }
    ~work_block() { a_->free(p_); }
    work_block(const work_block&) = delete;
    work_block& operator=(const work_block&) = delete;
    u8* get() const { return p_; }
    // Hands the block over to the caller.
    u8* take() {
        u8* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    isl_allocator* a_;
    u8* p_ = nullptr;
};

constexpr u32 round_up(u32 v, u32 to) { return (v + to - 1) / to * to; }

// A buffer whose vertices start with three position floats, four weight
// bytes and four bone-index bytes: the only layout whose indices are
// rewritten.
bool rewritable(const gmd_vertex_buffer& vb) {
    const u64 f = vb.format();
    return gs_vertex_format_is_skinned4(f) && (f & 0xFu) == 3 && vb.stride >= 20;
}

// Rewrites the used bone indices of a mesh's vertices through `map`
// (palette position -> new index): each slot up to the first zero weight.
void remap_vertices(const gmd_header& h, const gmd_mesh& m, const u8 (&map)[256]) {
    const gmd_vertex_buffer& vb = h.vertex_buffers()[m.vertex_buffer];
    u8* v = h.vertex_data() + vb.data_offset + u64{m.base_vertex + m.min_index} * vb.stride;
    for (u32 i = 0; i < m.vertex_count; ++i, v += vb.stride) {
        for (u32 s = 0; s < 4 && v[12 + s] != 0; ++s) {
            v[16 + s] = map[v[16 + s]];
        }
    }
}

// ---------------------------------------------------------------- merging

struct merge_work {
    const gmd_header* h;
    bool lists_only;
    bool write;  // false: plan only, the block is not touched
    u8* palettes;
    u32 palettes_used, palettes_room;
    u16* indices;
    u32 indices_used, indices_room;
    u32 written[k_gmd_merge_palettes_max];  // offsets of the joined palettes written so far
    u32 written_count;
};

bool same_group(const gmd_header& h, const gmd_mesh& a, const gmd_mesh& b) {
    return a.material == b.material && a.vertex_buffer == b.vertex_buffer &&
           a.base_vertex == b.base_vertex && a.merge_key == b.merge_key && a.has_palette != 0 &&
           b.has_palette != 0 && rewritable(h.vertex_buffers()[a.vertex_buffer]);
}

bool append_indices(merge_work& w, const u16* from, u32 count) {
    if (w.indices_used + u64{count} > w.indices_room) {
        return false;
    }
    std::memcpy(w.indices + w.indices_used, from, std::size_t{count} * 2);
    w.indices_used += count;
    return true;
}

// Joins meshes [first, first + count) into the first: an empty refusal, or
// the limit it passed.
refusal gs_gmd_merge_group(merge_work& w, u32 first, u32 count) {
    const gmd_header& h = *w.h;
    gmd_mesh* meshes = h.meshes();
    gmd_mesh& head = meshes[first];
    if (count > k_gmd_merge_group_max) {
        return {"merge group above 128 meshes", first};
    }
    u8 joined[256];
    u32 joined_count = 0;
    const bool palette = head.has_palette != 0;
    if (palette) {
        joined_count = h.palette_count(head);
        std::memcpy(joined, h.palettes() + head.palette + 1, joined_count);
    }
    for (u32 j = 1; j < count; ++j) {
        gmd_mesh& m = meshes[first + j];
        u8 map[256];
        for (u32 k = 0; k < 256; ++k) {
            map[k] = static_cast<u8>(k);  // indices past the palette stay
        }
        const u32 n = h.palette_count(m);
        for (u32 k = 0; k < n; ++k) {
            const u8 bone = static_cast<u8>(h.palette_bone(m, k));
            u32 at = 0;
            while (at < joined_count && joined[at] != bone) {
                ++at;
            }
            if (at == joined_count) {
                if (joined_count == k_gmd_palette8_bones_max) {
                    return {"joined palette above 255 bones", first + j};
                }
                joined[joined_count++] = bone;
            }
            map[k] = static_cast<u8>(at);
        }
        if (w.write) {
            remap_vertices(h, m, map);
            m.number = k_merged_away;
        }
    }

    u32 palette_at = 0;
    if (palette) {
        u32 i = 0;
        while (i < w.written_count &&
               (w.palettes[w.written[i]] != joined_count ||
                std::memcmp(w.palettes + w.written[i] + 1, joined, joined_count) != 0)) {
            ++i;
        }
        if (i < w.written_count) {
            palette_at = w.written[i];
        } else {
            if (w.written_count == k_gmd_merge_palettes_max) {
                return {"more than 128 joined palettes", first};
            }
            if (w.palettes_used + 1 + joined_count > w.palettes_room) {
                return {"joined palettes outgrow the palette block", first};
            }
            palette_at = w.palettes_used;
            w.written[w.written_count++] = palette_at;
            w.palettes[w.palettes_used] = static_cast<u8>(joined_count);
            std::memcpy(w.palettes + w.palettes_used + 1, joined, joined_count);
            w.palettes_used += 1 + joined_count;
        }
    }

    const u32 start = w.indices_used;
    for (u32 j = 0; j < count; ++j) {
        const gmd_mesh& m = meshes[first + j];
        const bool fits = w.lists_only
                              ? append_indices(w, h.indices() + m.list_first, m.list_count)
                              : (j == 0 || append_indices(w, &k_gmd_restart_index, 1)) &&
                                    append_indices(w, h.indices() + m.strip_first, m.strip_count);
        if (!fits) {
            return {"merged indices outgrow the index array", first + j};
        }
    }
    if (w.write) {
        // The head now draws the whole group's vertices: its used range
        // grows to cover them, so later passes over its vertices (the
        // skinning table's rewrite) reach every one.
        u32 lo = head.min_index;
        u32 hi = head.min_index + head.vertex_count;
        for (u32 j = 1; j < count; ++j) {
            const gmd_mesh& m = meshes[first + j];
            lo = m.min_index < lo ? m.min_index : lo;
            hi = m.min_index + m.vertex_count > hi ? m.min_index + m.vertex_count : hi;
        }
        head.min_index = lo;
        head.vertex_count = hi - lo;
        const u32 total = w.indices_used - start;
        head.list_count = w.lists_only ? total : k_gmd_merge_none;
        head.list_first = w.lists_only ? start : 0;
        head.strip_count = w.lists_only ? k_gmd_merge_none : total;
        head.strip_first = w.lists_only ? 0 : start;
        head.third_count = 0;
        head.third_first = 0;
        if (palette) {
            head.has_palette = joined_count;
            head.palette = palette_at;
        }
    }
    return {};
}

refusal merge_pass(merge_work& w) {
    const u32 n = w.h->mesh_count();
    const gmd_mesh* meshes = w.h->meshes();
    w.palettes_used = 0;
    w.indices_used = 0;
    w.written_count = 0;
    u32 first = 0;
    for (u32 i = 1; i <= n; ++i) {
        if (i == n || !same_group(*w.h, meshes[i - 1], meshes[i])) {
            if (refusal r = gs_gmd_merge_group(w, first, i - first)) {
                return r;
            }
            first = i;
        }
    }
    return {};
}

void report(const char* check, const void* block, u64 at) {
    report_refusal("gsgm: rework", {check, at}, 0, nullptr, block);
}

}  // namespace

result gs_gmd_merge_meshes(void* block, bool lists_only) {
    gmd_header& h = *gmd_header_of(block);
    if (!h.prepared()) {
        report("block not prepared", block, 7);
        return k_fail;
    }
    const u32 n = h.mesh_count();
    gmd_mesh* meshes = h.meshes();
    // 16-bit palettes are never merged.
    if (h.palettes_table.count == 0 || h.palettes16()) {
        return k_ok;
    }
    bool any = false;
    for (u32 i = 1; i < n && !any; ++i) {
        any = same_group(h, meshes[i - 1], meshes[i]);
    }
    if (!any) {
        return k_ok;
    }

    const u32 palette_room = round_up(h.palettes_table.count, 128);
    const u32 index_room = round_up(h.indices_table.count * 2, 128);
    const u32 remap_room = round_up(n * 2, 128);
    work_block work(std::size_t{palette_room} + index_room + remap_room);
    if (work.get() == nullptr) {
        report("no memory for mesh merging", block, 0);
        return k_fail;
    }
    merge_work w{};
    w.h = &h;
    w.lists_only = lists_only;
    w.palettes = work.get();
    w.palettes_room = h.palettes_table.count;
    w.indices = reinterpret_cast<u16*>(work.get() + palette_room);
    w.indices_room = h.indices_table.count;
    u16* remap = reinterpret_cast<u16*>(work.get() + palette_room + index_room);

    if (refusal r = merge_pass(w)) {
        report(r.check, block, r.offset);
        return k_fail;
    }
    w.write = true;
    merge_pass(w);

    // Survivors move down; remap is indexed by old position.
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i) {
        if (meshes[i].number == k_merged_away) {
            remap[i] = k_gone;
            continue;
        }
        remap[i] = static_cast<u16>(kept);
        if (kept != i) {
            meshes[kept] = meshes[i];
        }
        meshes[kept].number = kept;
        ++kept;
    }
    h.meshes_table.count = kept;

    for (u32 i = 0; i < h.material_count(); ++i) {
        gmd_material& m = h.materials()[i];
        u32 first = 0;
        u32 count = 0;
        for (u32 k = m.first_mesh; k < m.first_mesh + m.mesh_count; ++k) {
            if (remap[k] != k_gone) {
                first = count == 0 ? remap[k] : first;
                ++count;
            }
        }
        m.first_mesh = first;
        m.mesh_count = count;
    }
    for (u32 i = 0; i < h.object_count(); ++i) {
        gmd_draw_list* list = h.draw_list(h.objects()[i]);
        u16 kept_entries = 0;
        for (u32 e = 0; e < list->count; ++e) {
            const u16 to = remap[list->entries[e].mesh];
            if (to != k_gone) {
                list->entries[kept_entries] = list->entries[e];
                list->entries[kept_entries].mesh = to;
                ++kept_entries;
            }
        }
        list->count = kept_entries;
    }
    std::memcpy(h.indices(), w.indices, std::size_t{w.indices_used} * 2);
    h.indices_table.count = w.indices_used;
    std::memcpy(h.palettes(), w.palettes, w.palettes_used);
    return k_ok;
}

// ---------------------------------------------------------------- skinning table

namespace {

// The table of one window record per palette (or object), the zero buffer
// slot, the slot count and the slot list; its size as the instance expects.
u32 table_size(u32 records, u32 slots) {
    const u32 tail = slots < 4 ? 31 : 2 * slots + 25;
    return (records * 8 + tail) & ~15u;
}

u8* write_table(u32 records, const u16* slots, u32 slot_count, u32 size) {
    u8* table = static_cast<u8*>(rework_allocator()->allocate(size, 16));
    if (table != nullptr) {
        std::memset(table, 0, size);
        const u32 at = records * 8 + 8;
        std::memcpy(table + at, &slot_count, 2);
        std::memcpy(table + at + 2, slots, std::size_t{slot_count} * 2);
    }
    return table;
}

void set_window(u8* table, u32 index, u32 records, u32 first, u32 length) {
    const gmd_skin_window r{0, static_cast<u16>(records - index), static_cast<u16>(first),
                            static_cast<u16>(length)};
    std::memcpy(table + 8 * index, &r, sizeof r);
}

result skin_table_per_object(gmd_header& h, cgs_gmd_skin_table* out) {
    const u32 objects = h.object_count();
    if (objects > k_gmd_skin_slots_max) {
        report("more than 1023 skinning slots", &h, 0);
        return k_fail;
    }
    work_block slots(std::size_t{objects} * 2);
    if (slots.get() == nullptr) {
        report("no memory for the skinning table", &h, 0);
        return k_fail;
    }
    auto* list = reinterpret_cast<u16*>(slots.get());
    for (u32 l = 0; l < objects; ++l) {
        list[l] = static_cast<u16>(h.objects()[l].node);
    }
    // One window of one slot per object.
    const u32 size = (10 * objects + 29) & ~15u;
    u8* table = write_table(objects, list, objects, size);
    if (table == nullptr) {
        report("no memory for the skinning table", &h, 0);
        return k_fail;
    }
    for (u32 l = 0; l < objects; ++l) {
        set_window(table, l, objects, l, 1);
        const gmd_draw_list* dl = h.draw_list(h.objects()[l]);
        for (u32 e = 0; e < dl->count; ++e) {
            gmd_mesh& m = h.meshes()[dl->entries[e].mesh];
            m.has_palette = 1;
            m.palette = 8 * l;
        }
    }
    *out = {table, size, objects, objects, nullptr, 0};
    return k_ok;
}

// A distinct palette of the model.
struct palette_entry {
    u32 offset;  // in the palette block
    u32 length;  // bones
    u32 slots;   // where its slot list starts in the palette slot lists
    u32 first;   // window
    u32 window_length;
};

}  // namespace

result gs_gmd_build_skin_table(void* block, cgs_gmd_skin_table* out) {
    *out = {};
    gmd_header& h = *gmd_header_of(block);
    if (!h.prepared()) {
        report("block not prepared", block, 7);
        return k_fail;
    }
    if (h.palettes_table.count == 0) {
        return skin_table_per_object(h, out);
    }
    const u32 meshes = h.mesh_count();
    const bool wide = h.palettes16();
    const u32 block_size = h.palettes_table.count;

    // Work memory: each mesh's palette number, the distinct palettes and
    // their order, each palette's slot list, the slot list and the first
    // slot of each bone.
    u64 entries_total = 0;
    for (u32 i = 0; i < meshes; ++i) {
        if (h.meshes()[i].has_palette != 0) {
            entries_total += h.palette_count(h.meshes()[i]);
        }
    }
    const u32 nodes = h.node_count();
    const u64 bytes = u64{meshes} * 4 + u64{meshes} * sizeof(palette_entry) + u64{meshes} * 4 +
                      entries_total * 2 + (k_gmd_skin_slots_max + 1) * 2 + u64{nodes} * 2 + 64;
    work_block work(static_cast<std::size_t>(bytes));
    if (bytes > 0xFFFFFFFFu || work.get() == nullptr) {
        report("no memory for the skinning table", block, 0);
        return k_fail;
    }
    u8* cursor = work.get();
    auto carve = [&cursor](u64 n) {
        u8* p = cursor;
        cursor += (n + 15) & ~u64{15};
        return p;
    };
    auto* number = reinterpret_cast<u32*>(carve(u64{meshes} * 4));
    auto* pals = reinterpret_cast<palette_entry*>(carve(u64{meshes} * sizeof(palette_entry)));
    auto* order = reinterpret_cast<u32*>(carve(u64{meshes} * 4));
    auto* pal_slots = reinterpret_cast<u16*>(carve(entries_total * 2));
    auto* slots = reinterpret_cast<u16*>(carve((k_gmd_skin_slots_max + 1) * 2));
    auto* first_slot = reinterpret_cast<u16*>(carve(u64{nodes} * 2));
    std::memset(first_slot, 0xFF, std::size_t{nodes} * 2);

    // Distinct palettes by offset, numbered in order of first use.
    u32 distinct = 0;
    u32 used_entries = 0;
    for (u32 i = 0; i < meshes; ++i) {
        const gmd_mesh& m = h.meshes()[i];
        number[i] = k_merged_away;
        if (m.has_palette == 0) {
            continue;
        }
        u32 p = 0;
        while (p < distinct && pals[p].offset != m.palette) {
            ++p;
        }
        if (p == distinct) {
            pals[p] = {m.palette, h.palette_count(m), used_entries, 0, 0};
            used_entries += pals[p].length;
            ++distinct;
        }
        number[i] = p;
    }
    // Longest first, first use breaking ties (a stable insertion sort).
    for (u32 p = 0; p < distinct; ++p) {
        u32 at = p;
        while (at > 0 && pals[order[at - 1]].length < pals[p].length) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = p;
    }
    // Slots: each bone once, in the sorted palettes' order.
    u32 slot_count = 0;
    for (u32 s = 0; s < distinct; ++s) {
        palette_entry& pal = pals[order[s]];
        gmd_mesh probe{};
        probe.palette = pal.offset;
        for (u32 k = 0; k < pal.length; ++k) {
            const u32 bone = h.palette_bone(probe, k);
            if (first_slot[bone] == 0xFFFF) {
                if (slot_count == k_gmd_skin_slots_max) {
                    report("more than 1023 skinning slots", block, 0);
                    return k_fail;
                }
                first_slot[bone] = static_cast<u16>(slot_count);
                slots[slot_count++] = static_cast<u16>(bone);
            }
            pal_slots[pal.slots + k] = first_slot[bone];
        }
    }
    const u32 first_time = slot_count;
    // Windows of at most 256 slots; a palette spanning more takes duplicate
    // slots for its lowest entries until it fits.
    for (u32 s = 0; s < distinct; ++s) {
        palette_entry& pal = pals[order[s]];
        u16* ps = pal_slots + pal.slots;
        u32 lo = 0xFFFF;
        u32 hi = 0;
        for (u32 k = 0; k < pal.length; ++k) {
            lo = ps[k] < lo ? ps[k] : lo;
            hi = ps[k] > hi ? ps[k] : hi;
        }
        if (pal.length == 0) {
            lo = 0;
        }
        if (hi <= 255) {
            lo = 0;
        }
        while (hi - lo >= 256) {
            u32 k = 0;
            while (ps[k] != lo) {
                ++k;
            }
            const u16 bone = slots[ps[k]];
            u32 dup = first_time;
            while (dup < slot_count && !(slots[dup] == bone && dup > lo && dup + 255 >= hi)) {
                ++dup;
            }
            if (dup == slot_count) {
                if (slot_count == k_gmd_skin_slots_max) {
                    report("more than 1023 skinning slots", block, 0);
                    return k_fail;
                }
                slots[slot_count++] = bone;
            }
            ps[k] = static_cast<u16>(dup);
            hi = dup > hi ? dup : hi;
            lo = 0xFFFF;
            for (u32 e = 0; e < pal.length; ++e) {
                lo = ps[e] < lo ? ps[e] : lo;
            }
        }
        pal.first = lo;
        pal.window_length = hi - lo + 1;
    }

    // Everything fits: the two blocks, then the block's meshes and vertices.
    const u32 offsets_size = 4 * meshes + (wide ? block_size : 2 * block_size);
    work_block offsets(offsets_size);
    const u32 size = table_size(distinct, slot_count);
    u8* table = write_table(distinct, slots, slot_count, size);
    if (offsets.get() == nullptr || table == nullptr) {
        rework_allocator()->free(table);
        report("no memory for the skinning table", block, 0);
        return k_fail;
    }
    for (u32 p = 0; p < distinct; ++p) {
        set_window(table, p, distinct, pals[p].first, pals[p].window_length);
    }
    auto* wide_copy = reinterpret_cast<u16*>(offsets.get() + 4 * meshes);
    if (wide) {
        std::memcpy(wide_copy, h.palettes(), block_size);
    } else {
        for (u32 i = 0; i < block_size; ++i) {
            wide_copy[i] = h.palettes()[i];
        }
    }
    for (u32 i = 0; i < meshes; ++i) {
        gmd_mesh& m = h.meshes()[i];
        const u32 at = m.has_palette == 0 ? 0 : 4 * meshes + m.palette * (wide ? 1 : 2);
        std::memcpy(offsets.get() + 4 * i, &at, 4);
        if (number[i] == k_merged_away) {
            continue;
        }
        const palette_entry& pal = pals[number[i]];
        m.palette = 8 * number[i];
        const gmd_vertex_buffer& vb = h.vertex_buffers()[m.vertex_buffer];
        if (!rewritable(vb)) {
            continue;
        }
        u8 map[256] = {};
        for (u32 k = 0; k < pal.length && k < 256; ++k) {
            map[k] = static_cast<u8>(pal_slots[pal.slots + k] - pal.first);
        }
        u8* v = h.vertex_data() + vb.data_offset + u64{m.base_vertex + m.min_index} * vb.stride;
        for (u32 n = 0; n < m.vertex_count; ++n, v += vb.stride) {
            if (v[12] == 0) {
                continue;
            }
            v[16] = map[v[16]];
            u32 s = 1;
            for (; s < 4 && v[12 + s] != 0; ++s) {
                v[16 + s] = map[v[16 + s]];
            }
            for (; s < 4; ++s) {
                v[16 + s] = v[16];
            }
        }
    }
    *out = {table, size, distinct, slot_count, offsets.take(), offsets_size};
    return k_ok;
}

void gs_gmd_free_skin_table(cgs_gmd_skin_table* table) {
    isl_allocator* a = rework_allocator();
    a->free(table->table);
    a->free(table->palette_offsets);
    *table = {};
}

}  // namespace vmk
