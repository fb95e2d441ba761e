#include "engine/gs/gs_gmd.h"

#include <cstdio>
#include <utility>

#include "engine/core/bytes.h"
#include "engine/file/path.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_prepared_buffer.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

namespace {

constexpr const char* k_what = "gsgm: model";

isl_allocator* gmd_allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : gs_builtin_context().gs_allocator;
}

// A table of the header: where its offset word is, where its count is (0:
// the count is not a count of records), the bytes per counted unit and the
// alignment its readers need.
struct table_layout {
    u32 field;
    u32 count_field;
    u32 unit;
    u32 align;
};

constexpr table_layout k_nodes{0x30, 0x34, sizeof(gmd_node), 4};
constexpr table_layout k_objects{0x38, 0x3C, sizeof(gmd_object), 4};
constexpr table_layout k_meshes{0x40, 0x44, sizeof(gmd_mesh), 4};
constexpr table_layout k_materials{0x48, 0x4C, sizeof(gmd_material), 4};
constexpr table_layout k_colours{0x50, 0x54, sizeof(gmd_colour), 4};
constexpr table_layout k_binds{0x58, 0x5C, sizeof(gmd_matrix), 4};
constexpr table_layout k_vertex_buffers{0x60, 0x64, sizeof(gmd_vertex_buffer), 4};
constexpr table_layout k_vertex_data{0x68, 0, 1, 1};
constexpr table_layout k_texture_names{0x70, 0x74, sizeof(gmd_name), 2};
constexpr table_layout k_effect_names{0x78, 0x7C, sizeof(gmd_name), 2};
constexpr table_layout k_node_names{0x80, 0x84, sizeof(gmd_name), 2};
constexpr table_layout k_indices{0x88, 0x8C, 2, 2};
constexpr table_layout k_draw_lists{0x90, 0x94, 1, 2};
constexpr table_layout k_palettes{0x98, 0x9C, 1, 1};
constexpr table_layout k_params{0xD0, 0xD4, sizeof(gmd_material_params), 4};
constexpr table_layout k_list16{0xD8, 0xDC, 2, 2};
constexpr table_layout k_extras{0xE0, 0xD4, sizeof(gmd_material_extra), 4};

constexpr table_layout k_tables[] = {
    k_nodes,          k_objects,     k_meshes,        k_materials,    k_colours,    k_binds,
    k_vertex_buffers, k_vertex_data, k_texture_names, k_effect_names, k_node_names, k_indices,
    k_draw_lists,     k_palettes,    k_params,        k_list16,       k_extras,
};

const char* table_check(u32 field) {
    switch (field) {
        case 0x30:
            return "node table";
        case 0x38:
            return "object table";
        case 0x40:
            return "mesh table";
        case 0x48:
            return "material table";
        case 0x50:
            return "material colour table";
        case 0x58:
            return "inverse bind matrix table";
        case 0x60:
            return "vertex buffer table";
        case 0x68:
            return "vertex data offset";
        case 0x70:
            return "texture name table";
        case 0x78:
            return "effect name table";
        case 0x80:
            return "node name table";
        case 0x88:
            return "index array";
        case 0x90:
            return "draw list block";
        case 0x98:
            return "bone palette block";
        case 0xD0:
            return "material parameter table";
        case 0xD8:
            return "16-bit list";
        default:
            return "material extra table";
    }
}

// A table given by its file offset and count: inside the block, after the
// header and aligned for its readers, or absent and empty.
refusal check_table(const table_layout& t, u64 offset, u32 count, u32 size, u32 align) {
    if (offset == 0) {
        // Absent: nothing may be counted in it (the extra table's count is
        // the parameter table's).
        const bool counted = t.count_field != 0 && t.field != k_extras.field && count != 0;
        return counted ? refusal{table_check(t.field), t.count_field} : refusal{};
    }
    const u64 bytes = t.count_field == 0 ? 0 : u64{count} * t.unit;
    if (offset < k_gmd_header_size || offset % align != 0 || offset + bytes > size) {
        return {table_check(t.field), t.field};
    }
    return {};
}

bool has_extras(u32 version) { return version >= k_gmd_version_material_extra; }

u32 table_align(const table_layout& t, u32 flags) {
    return t.field == k_palettes.field && (flags & k_gmd_flag_palette16) != 0 ? 2u : t.align;
}

// ---- swapping ----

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

// The file offset of a relocated table, 0 when absent.
u64 file_offset(const u8* block, u32 field) {
    const u32 rel = load_u32(block + field);
    return rel == 0 ? 0 : u64{field} + rel;
}

// A vertex buffer record (native order) against the vertex data that starts
// at `data` (a file offset) and runs to the block's end.
refusal check_vertex_buffer(const gmd_vertex_buffer& vb, u64 data, u32 size, u64 record_offset) {
    const u64 span = u64{vb.data_offset} + vb.data_size;
    if ((vb.data_size != 0 || vb.vertex_count != 0) && data == 0) {
        return {"vertex buffer without vertex data", record_offset};
    }
    if (data + span > size) {
        return {"vertex buffer data range", record_offset + 16};
    }
    const u64 packed = u64{vb.vertex_count} * gs_vertex_size(vb.format());
    const u64 strided = u64{vb.vertex_count} * vb.stride;
    if (packed > vb.data_size || strided > vb.data_size) {
        return {"vertex buffer vertex count", record_offset + 4};
    }
    return {};
}

void swap_record(gmd_vertex_buffer* vb) {
    swap32s(vb, 2);
    const u64 format = byte_swap(load_u64(vb->format_words));
    std::memcpy(vb->format_words, &format, sizeof format);
    swap32s(&vb->data_offset, 3);
}

gmd_vertex_buffer read_vertex_buffer(const u8* p, bool big) {
    gmd_vertex_buffer vb;
    std::memcpy(&vb, p, sizeof vb);
    if (big) {
        swap_record(&vb);
    }
    return vb;
}

// Everything checked on the stored values before the block is written.
refusal check_stored(const u8* b, u32 size) {
    if (size < k_gmd_header_size) {
        return {"header size", 0};
    }
    const bool big = b[5] != 0;
    const byte_order order = big ? byte_order::big : byte_order::little;
    const u32 version = load_u32(b + 8, order);
    if (version < k_gmd_min_version) {
        return {"version", 8};
    }
    const u32 flags = load_u32(b + 0xFC, order);
    for (const table_layout& t : k_tables) {
        if (t.field == k_extras.field && !has_extras(version)) {
            continue;
        }
        const u32 offset = load_u32(b + t.field, order);
        const u32 count = t.count_field == 0 ? 0 : load_u32(b + t.count_field, order);
        if (refusal r = check_table(t, offset, count, size, table_align(t, flags))) {
            return r;
        }
    }
    const u32 vb_offset = load_u32(b + k_vertex_buffers.field, order);
    const u32 vb_count = load_u32(b + k_vertex_buffers.count_field, order);
    const u32 data = load_u32(b + k_vertex_data.field, order);
    for (u32 i = 0; i < vb_count && vb_offset != 0; ++i) {
        const u64 at = u64{vb_offset} + u64{i} * sizeof(gmd_vertex_buffer);
        const gmd_vertex_buffer vb = read_vertex_buffer(b + at, big);
        if (refusal r = check_vertex_buffer(vb, data, size, at)) {
            return r;
        }
    }
    return {};
}

void swap_header(u8* b) {
    swap32s(b + 0x08, 2);
    swap16s(b + 0x10, 1);
    swap32s(b + 0x30, 52);
}

void swap_tables(u8* b, const gmd_header& h) {
    if (gmd_node* n = h.nodes()) {
        swap32s(n, u64{h.nodes_table.count} * 32);
    }
    if (gmd_object* o = h.objects()) {
        swap32s(o, u64{h.objects_table.count} * 16);
    }
    if (gmd_mesh* m = h.meshes()) {
        swap32s(m, u64{h.meshes_table.count} * 16);
    }
    if (gmd_material* m = h.materials()) {
        for (u32 i = 0; i < h.materials_table.count; ++i) {
            swap32s(&m[i], 7);
            swap32s(m[i].words, 24);
        }
    }
    if (gmd_material_params* p = h.params()) {
        for (u32 i = 0; i < h.params_table.count; ++i) {
            swap32s(p[i].values, 16);
            swap16s(p[i].halves, 30);
            swap32s(&p[i].last, 1);
        }
    }
    if (has_extras(h.version)) {
        if (gmd_material_extra* e = h.extras()) {
            for (u32 i = 0; i < h.params_table.count; ++i) {
                swap16s(e[i].halves, 8);
                swap32s(&e[i].word16, 1);
            }
        }
    }
    if (gmd_colour* c = h.colours()) {
        for (u32 i = 0; i < h.colours_table.count; ++i) {
            swap16s(&c[i], 2);
        }
    }
    if (gmd_matrix* m = h.inverse_binds()) {
        swap32s(m, u64{h.binds_table.count} * 16);
    }
    const std::pair<gmd_name*, u32> name_tables[] = {
        {h.texture_names(), h.texture_names_table.count},
        {h.effect_names(), h.effect_names_table.count},
        {h.node_names(), h.node_names_table.count},
    };
    for (const auto& [names, count] : name_tables) {
        for (u32 i = 0; names != nullptr && i < count; ++i) {
            swap16s(&names[i].checksum, 1);
        }
    }
    if (u16* idx = h.indices()) {
        swap16s(idx, h.indices_table.count);
    }
    if (u8* dl = h.draw_lists()) {
        swap16s(dl, h.draw_lists_table.count / 2);
    }
    if (u16* l = h.list16()) {
        swap16s(l, h.list16_table.count);
    }
    if (h.palettes16()) {
        if (u8* p = h.palettes()) {
            swap16s(p, h.palettes_table.count / 2);
        }
    }
    (void)b;
}

refusal relocate(u8* b, u32 size) {
    auto* h = reinterpret_cast<gmd_header*>(b);
    const bool big = b[5] != 0;
    if (big) {
        swap_header(b);
    }
    for (const table_layout& t : k_tables) {
        if (t.field == k_extras.field && !has_extras(h->version)) {
            continue;
        }
        const u32 offset = load_u32(b + t.field);
        if (offset != 0) {
            store_u32(b + t.field, offset - t.field);
        }
    }
    if (big) {
        swap_tables(b, *h);
    }
    const u64 data = file_offset(b, k_vertex_data.field);
    gmd_vertex_buffer* vbs = h->vertex_buffers();
    for (u32 i = 0; i < h->vertex_buffers_table.count; ++i) {
        // Checked again here: a table laid over the records may have changed
        // them since the stored values were read.
        const u8* record = reinterpret_cast<const u8*>(&vbs[i]);
        if (refusal r = check_vertex_buffer(read_vertex_buffer(record, big), data, size,
                                            static_cast<u64>(record - b))) {
            return r;
        }
        gs_gmd_prepare_vertex_buffer(&vbs[i], h);
    }
    if (h->version < k_gmd_version_min_index) {
        gmd_mesh* meshes = h->meshes();
        for (u32 i = 0; i < h->meshes_table.count; ++i) {
            if (meshes[i].strip_first >= h->indices_table.count) {
                return {"mesh strip first index",
                        file_offset(b, k_meshes.field) + u64{i} * sizeof(gmd_mesh) + 36};
            }
            meshes[i].min_index = h->indices()[meshes[i].strip_first];
        }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- validation

namespace {

bool link_ok(u32 link, u32 count) {
    const u32 low = link & 0xFFFFu;
    return low == k_gmd_no_node || low < count;
}

// Texture index words: 0x7FFF or above means none.
bool texture_ok(u32 word, u32 count) {
    const u32 low = word & 0xFFFFu;
    return low >= 0x7FFF || low < count;
}

// The node links form a forest: every node is reached at most once, and
// every node is reached from a root (a node nobody links to).
refusal check_hierarchy(const gmd_header& h, u64 table) {
    const u32 n = h.nodes_table.count;
    const gmd_node* nodes = h.nodes();
    if (n == 0) {
        return {};
    }
    isl_allocator* a = gmd_allocator();
    auto* seen = static_cast<u16*>(a->allocate(std::size_t{n} * 2 * sizeof(u16), 16));
    if (seen == nullptr) {
        return {"memory for the node check", table};
    }
    u16* stack = seen + n;
    std::memset(seen, 0, std::size_t{n} * sizeof(u16));
    refusal why;
    for (u32 i = 0; i < n && !why; ++i) {
        for (u32 link : {nodes[i].child & 0xFFFFu, nodes[i].sibling & 0xFFFFu}) {
            if (link != k_gmd_no_node && ++seen[link] > 1) {
                why = {"node linked twice", table + u64{i} * sizeof(gmd_node) + 4};
                break;
            }
        }
    }
    u32 reached = 0;
    u32 top = 0;
    for (u32 i = 0; i < n && !why; ++i) {
        if (seen[i] != 0) {
            continue;
        }
        stack[top++] = static_cast<u16>(i);
        while (top != 0) {
            const gmd_node& node = nodes[stack[--top]];
            ++reached;
            for (u32 link : {node.child & 0xFFFFu, node.sibling & 0xFFFFu}) {
                if (link != k_gmd_no_node) {
                    stack[top++] = static_cast<u16>(link);
                }
            }
        }
    }
    if (!why && reached != n) {
        why = {"node link cycle", table};
    }
    a->free(seen);
    return why;
}

refusal check_palette(const gmd_header& h, const gmd_mesh& m, u64 at) {
    const u32 unit = h.palettes16() ? 2 : 1;
    const u32 block = h.palettes_table.count;
    if (h.palettes() == nullptr || m.palette % unit != 0 || u64{m.palette} + unit > block) {
        return {"mesh palette offset", at + 44};
    }
    const u32 count = h.palette_count(m);
    if (u64{m.palette} + u64{count + 1} * unit > block) {
        return {"mesh palette size", at + 44};
    }
    for (u32 i = 0; i < count; ++i) {
        if (h.palette_bone(m, i) >= h.nodes_table.count) {
            return {"palette bone index", at + 44};
        }
    }
    return {};
}

// The indices of one range: every one but the restart index names a vertex
// of the mesh's buffer.
bool indices_ok(const u16* idx, u32 first, u32 count, u64 base, u32 vertices) {
    for (u32 i = 0; i < count; ++i) {
        const u16 v = idx[first + i];
        if (v != k_gmd_restart_index && base + v >= vertices) {
            return false;
        }
    }
    return true;
}

refusal check_meshes(const gmd_header& h, u64 table) {
    const gmd_mesh* meshes = h.meshes();
    const u32 index_count = h.indices_table.count;
    for (u32 i = 0; i < h.meshes_table.count; ++i) {
        const gmd_mesh& m = meshes[i];
        const u64 at = table + u64{i} * sizeof(gmd_mesh);
        if (m.material >= h.materials_table.count) {
            return {"mesh material index", at + 4};
        }
        if (m.vertex_buffer >= h.vertex_buffers_table.count) {
            return {"mesh vertex buffer index", at + 8};
        }
        if (u64{m.list_first} + m.list_count > index_count) {
            return {"mesh list range", at + 16};
        }
        if (u64{m.strip_first} + m.strip_count > index_count) {
            return {"mesh strip range", at + 32};
        }
        if (m.has_palette != 0) {
            if (refusal r = check_palette(h, m, at)) {
                return r;
            }
        } else if (m.bone_node >= h.nodes_table.count) {
            return {"mesh node index", at + 48};
        }
        const gmd_vertex_buffer& vb = h.vertex_buffers()[m.vertex_buffer];
        if (u64{m.base_vertex} + m.min_index + m.vertex_count > vb.vertex_count) {
            return {"mesh vertex range", at + 12};
        }
        const u16* idx = h.indices();
        if (!indices_ok(idx, m.list_first, m.list_count, m.base_vertex, vb.vertex_count) ||
            !indices_ok(idx, m.strip_first, m.strip_count, m.base_vertex, vb.vertex_count)) {
            return {"mesh index outside its vertex buffer", at + 20};
        }
    }
    return {};
}

refusal check_objects(const gmd_header& h, u64 table) {
    const gmd_object* objects = h.objects();
    const u32 block = h.draw_lists_table.count;
    for (u32 i = 0; i < h.objects_table.count; ++i) {
        const gmd_object& o = objects[i];
        const u64 at = table + u64{i} * sizeof(gmd_object);
        if (o.node >= h.nodes_table.count) {
            return {"object node index", at + 4};
        }
        if (h.draw_lists() == nullptr || o.draw_list % 2 != 0 || u64{o.draw_list} + 4 > block) {
            return {"object draw list offset", at + 12};
        }
        const gmd_draw_list* list = h.draw_list(o);
        if (u64{o.draw_list} + 4 + u64{list->count} * 4 > block) {
            return {"object draw list size", at + 12};
        }
        for (u32 e = 0; e < list->count; ++e) {
            if (list->entries[e].mesh >= h.meshes_table.count) {
                return {"draw list mesh index", at + 12};
            }
        }
    }
    return {};
}

refusal check_materials(const gmd_header& h, u64 table) {
    const gmd_material* materials = h.materials();
    const u32 count = h.materials_table.count;
    if (count != 0 && h.params_table.count < count) {
        return {"material parameter table", k_params.count_field};
    }
    if (count != 0 && has_extras(h.version) && h.extras() == nullptr) {
        return {"material extra table", k_extras.field};
    }
    for (u32 i = 0; i < count; ++i) {
        const gmd_material& m = materials[i];
        const u64 at = table + u64{i} * sizeof(gmd_material);
        if (u64{m.first_mesh} + m.mesh_count > h.meshes_table.count) {
            return {"material mesh range", at + 12};
        }
        if (m.effect >= h.effect_names_table.count) {
            return {"material effect name index", at + 8};
        }
        if (m.word1 >= h.colours_table.count) {
            return {"material colour index", at + 4};
        }
        const u32 textures = h.texture_names_table.count;
        for (u32 w = 0; w < 7; ++w) {
            if (!texture_ok(m.words[w], textures)) {
                return {"material texture index", at + 32 + 4 * w};
            }
        }
        if (!texture_ok(m.word15, textures)) {
            return {"material texture index", at + 60};
        }
    }
    return {};
}

}  // namespace

refusal gs_gmd_validate(const void* block, u32 size) {
    const auto* b = static_cast<const u8*>(block);
    if (size < k_gmd_header_size) {
        return {"header size", 0};
    }
    const gmd_header& h = *gmd_header_of(block);
    for (const table_layout& t : k_tables) {
        if (t.field == k_extras.field && !has_extras(h.version)) {
            continue;
        }
        const u64 offset = file_offset(b, t.field);
        const u32 count = t.count_field == 0 ? 0 : load_u32(b + t.count_field);
        if (refusal r = check_table(t, offset, count, size, table_align(t, h.flags))) {
            return r;
        }
    }
    const u64 data = file_offset(b, k_vertex_data.field);
    const u64 vb_table = file_offset(b, k_vertex_buffers.field);
    for (u32 i = 0; i < h.vertex_buffers_table.count; ++i) {
        const u64 at = vb_table + u64{i} * sizeof(gmd_vertex_buffer);
        if (refusal r = check_vertex_buffer(h.vertex_buffers()[i], data, size, at)) {
            return r;
        }
    }
    if (h.nodes_table.count > k_gmd_no_node) {
        return {"node count", k_nodes.count_field};
    }
    if (h.binds_table.count > h.nodes_table.count) {
        return {"bone count above the node count", k_binds.count_field};
    }
    const u64 node_table = file_offset(b, k_nodes.field);
    for (u32 i = 0; i < h.nodes_table.count; ++i) {
        const gmd_node& n = h.nodes()[i];
        const u64 at = node_table + u64{i} * sizeof(gmd_node);
        if (!link_ok(n.child, h.nodes_table.count)) {
            return {"node child link", at + 4};
        }
        if (!link_ok(n.sibling, h.nodes_table.count)) {
            return {"node sibling link", at + 8};
        }
        if (h.node_names() != nullptr && n.name >= h.node_names_table.count) {
            return {"node name index", at + 24};
        }
    }
    if (refusal r = check_hierarchy(h, node_table)) {
        return r;
    }
    if (refusal r = check_objects(h, file_offset(b, k_objects.field))) {
        return r;
    }
    if (refusal r = check_meshes(h, file_offset(b, k_meshes.field))) {
        return r;
    }
    return check_materials(h, file_offset(b, k_materials.field));
}

result gs_gmd_relocate(void* block, u32 size, const char* source) {
    auto* b = static_cast<u8*>(block);
    if (block == nullptr || size < 8 || load_le32(b) != k_gmd_magic) {
        report_refusal(k_what, {"magic", 0}, size, source, block);
        return k_fail;
    }
    if (b[7] != 0) {
        return 1;
    }
    refusal why = check_stored(b, size);
    if (!why) {
        why = relocate(b, size);
    }
    if (!why) {
        why = gs_gmd_validate(b, size);
    }
    if (why) {
        report_refusal(k_what, why, size, source, block);
        return k_fail;
    }
    store_u16(b + 4, static_cast<u16>(k_gmd_native_platform));
    b[7] = 0xFF;
    return k_ok;
}

void gs_gmd_prepare_vertex_buffer(gmd_vertex_buffer* record, const gmd_header* header) {
    if (header->big_endian != 0) {
        swap_record(record);
    }
    gs_vertex_swap(header->vertex_data() + record->data_offset, record->format(),
                   record->vertex_count, header->platform, k_gmd_native_platform);
}

bool gs_vertex_format_is_skinned4(u64 word) {
    return ((word >> 4) & 0x1Fu) == 0x1Cu && (word & (1u << 9)) != 0;
}

u64 gs_gmd_gpu_memory_size(const void* block) {
    const gmd_header& h = *gmd_header_of(block);
    auto round = [](u64 v) { return (v + 4095) & ~u64{4095}; };
    u64 total = 0;
    for (u32 i = 0; i < h.vertex_buffers_table.count; ++i) {
        total += round(h.vertex_buffers()[i].data_size);
    }
    u64 indices = 0;
    for (u32 i = 0; i < h.meshes_table.count; ++i) {
        const gmd_mesh& m = h.meshes()[i];
        u32 largest = m.list_count > m.third_count ? m.list_count : m.third_count;
        largest = largest > m.strip_count ? largest : m.strip_count;
        indices += largest;
    }
    return total + round(2 * indices + 2);
}

// ---------------------------------------------------------------- vertex buffers

u32 gs_gmd_vertex_buffer_name(char (&out)[64], const gmd_vertex_buffer* record, const void* block) {
    char name[31];
    gmd_name_text(gmd_header_of(block)->name, name);
    const int n =
        std::snprintf(out, sizeof out, "%s<VB:%d>", name, static_cast<int>(record->number));
    return n < 0 ? 0u : static_cast<u32>(n);
}

namespace {
constexpr u32 k_model_vertex_usage = 0x101;
constexpr u32 k_heap_bits = 0xF0000000u;
}  // namespace

cgs_buffer* gs_gmd_create_vertex_buffer(const gmd_vertex_buffer* record, const void* block,
                                        u32 flags) {
    const u8* vertices = gmd_header_of(block)->vertex_data() + record->data_offset;
    return gs_buffer_create(record->format(), record->vertex_count, k_model_vertex_usage,
                            flags & k_heap_bits, vertices);
}

cgs_buffer* gs_gmd_create_vertex_buffer_as(const gmd_vertex_buffer* record, const void* block,
                                           u64 target_format, u32 flags) {
    if (target_format == 0 || target_format == record->format()) {
        return gs_gmd_create_vertex_buffer(record, block, flags);
    }
    const u64 bytes = u64{gs_vertex_size(target_format)} * record->vertex_count;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        return nullptr;
    }
    isl_allocator* a = gmd_allocator();
    void* copy = a->allocate(bytes, 16);
    if (copy == nullptr) {
        return nullptr;
    }
    const u8* vertices = gmd_header_of(block)->vertex_data() + record->data_offset;
    cgs_buffer* buffer = nullptr;
    if (gs_vertex_convert(copy, target_format, vertices, record->format(), record->vertex_count) ==
        record->vertex_count) {
        buffer = gs_buffer_create(target_format, record->vertex_count, k_model_vertex_usage,
                                  flags & k_heap_bits, copy);
    }
    a->free(copy);
    return buffer;
}

// ---------------------------------------------------------------- index selection

bool gs_gmd_lists_only() {
    const cgs_system* s = gs_context();
    return s != nullptr && s->lists_only != 0;
}

u32 gs_gmd_mesh_topology(const gmd_mesh& mesh, bool lists_only) {
    return lists_only || mesh.list_count < mesh.strip_count ? 4u : 5u;
}

u32 gs_gmd_mesh_index_count(const gmd_mesh& mesh, bool explicit_list, bool lists_only) {
    if (explicit_list || lists_only) {
        return mesh.list_count;
    }
    return mesh.list_count < mesh.strip_count ? mesh.list_count : mesh.strip_count;
}

const u16* gs_gmd_mesh_first_index(const gmd_header* header, const gmd_mesh& mesh,
                                   bool explicit_list, bool lists_only) {
    const bool list = explicit_list || lists_only || mesh.list_count < mesh.strip_count;
    return header->indices() + (list ? mesh.list_first : mesh.strip_first);
}

u32 gs_gmd_mesh_draw_count(const gmd_mesh& mesh, bool lists_only) {
    return lists_only ? mesh.list_count : mesh.strip_count;
}

u32 gs_gmd_mesh_draw_count_plus(const gmd_mesh& mesh, bool lists_only) {
    return lists_only ? mesh.list_count : mesh.strip_count + 1;
}

const u16* gs_gmd_mesh_draw_first(const gmd_header* header, const gmd_mesh& mesh, bool lists_only) {
    return header->indices() + (lists_only ? mesh.list_first : mesh.strip_first);
}

// ---------------------------------------------------------------- model buffer

cgs_gmd_buffer::cgs_gmd_buffer(u32 flags, isl_allocator* allocator, gs_gmd_callback callback,
                               cgs_async_resource_mesh* owner)
    : csl_buffer(flags, allocator), callback_(callback), owner_(owner) {}

result gs_gmd_check(cgs_gmd_buffer* buffer) {
    void* block = buffer->data();
    const u32 size = buffer->size();
    if (block != nullptr && size >= 8 && load_le32(block) == k_gmd_magic &&
        static_cast<const u8*>(block)[7] != 0 && !buffer->prepared_) {
        // A file is stored with byte 7 clear; one that claims to be prepared
        // would skip every check.
        report_refusal(k_what, {"relocated flag set in the file", 7}, size, buffer->source_, block);
        return k_fail;
    }
    const result r = gs_gmd_relocate(block, size, buffer->source_);
    if (r == k_ok) {
        buffer->prepared_ = true;
    }
    return r;
}

result gs_gmd_finish(cgs_gmd_buffer* buffer) {
    return gs_prepared_buffer_finish(buffer, &gs_gmd_check);
}

s32 gs_gmd_on_loaded(s32 status, csl_buffer* buffer) {
    return gs_prepared_buffer_loaded(status, static_cast<cgs_gmd_buffer*>(buffer), &gs_gmd_check);
}

result gs_gmd_load(cgs_gmd_buffer** slot, const char* path, u32 flags, isl_allocator* allocator,
                   gs_gmd_callback callback, cgs_async_resource_mesh* owner) {
    *slot = nullptr;
    auto* buffer = new cgs_gmd_buffer(flags & ~k_buffer_detached, allocator, callback, owner);
    if (buffer == nullptr) {
        return k_fail;
    }
    // The callback is called by this buffer's hook, not by a listener.
    return gs_prepared_buffer_start(buffer, slot, path, (flags & k_buffer_async) != 0,
                                    &gs_gmd_on_loaded, &gs_gmd_finish);
}

cgs_gmd_buffer* gs_gmd_load_plain(const char* path, u32 flags, isl_allocator* allocator) {
    cgs_gmd_buffer* buffer = nullptr;
    gs_gmd_load(&buffer, path, flags, allocator, nullptr, nullptr);
    return buffer;
}

}  // namespace vmk
