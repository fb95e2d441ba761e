// libFuzzer target for GSGM model files.
//
// The input is a model file. A refused file must never be marked prepared;
// a prepared one must prepare again to 1 without a change and pass the index
// check again, and everything the instance and the draws follow is read in
// place: node links, names, draw lists, palettes, every mesh's index range
// and used vertices. Then a copy is merged (in the mode the input's last
// byte picks) and given a skinning table, and the merged meshes' ranges are
// read again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gs/gs_gmd.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;
using namespace vmk;

volatile u32 g_sink = 0;

void read_meshes(const gmd_header& h, bool lists_only) {
    for (u32 i = 0; i < h.mesh_count(); ++i) {
        const gmd_mesh& m = h.meshes()[i];
        const u32 count = gs_gmd_mesh_index_count(m, false, lists_only);
        const u16* first = gs_gmd_mesh_first_index(&h, m, false, lists_only);
        for (u32 k = 0; k < count; ++k) {
            g_sink = g_sink + first[k];
        }
        const gmd_vertex_buffer& vb = h.vertex_buffers()[m.vertex_buffer];
        const u8* v = h.vertex_data() + vb.data_offset;
        if (m.vertex_count != 0) {
            g_sink =
                g_sink + v[(u64{m.base_vertex + m.min_index} + m.vertex_count) * vb.stride - 1];
        }
        check(m.material < h.material_count());
    }
}

void read_prepared(const gmd_header& h) {
    for (u32 i = 0; i < h.node_count(); ++i) {
        const gmd_node& n = h.nodes()[i];
        check((n.child & 0xFFFF) == 0xFFFF || (n.child & 0xFFFF) < h.node_count());
        if (h.node_names() != nullptr) {
            char text[31];
            gmd_name_text(h.node_names()[n.name], text);
            g_sink = g_sink + static_cast<u8>(text[0]);
        }
    }
    for (u32 i = 0; i < h.object_count(); ++i) {
        const gmd_draw_list* list = h.draw_list(h.objects()[i]);
        for (u32 e = 0; e < list->count; ++e) {
            check(list->entries[e].mesh < h.mesh_count());
        }
    }
    for (u32 i = 0; i < h.mesh_count(); ++i) {
        const gmd_mesh& m = h.meshes()[i];
        if (m.has_palette != 0) {
            const u32 n = h.palette_count(m);
            for (u32 k = 0; k < n; ++k) {
                check(h.palette_bone(m, k) < h.node_count());
            }
        }
    }
    read_meshes(h, false);
    read_meshes(h, true);
    g_sink = g_sink + static_cast<u32>(gs_gmd_gpu_memory_size(&h));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    std::vector<u8> block(data, data + size);
    const u32 n = static_cast<u32>(size);
    const result r = gs_gmd_relocate(block.data(), n, "fuzz");
    if (r != k_ok) {
        if (size >= 8 && data[7] == 0) {
            check(block[7] == 0);
        }
        return 0;
    }
    const std::vector<u8> prepared = block;
    check(gs_gmd_relocate(block.data(), n, "fuzz") == 1);
    check(block == prepared);
    check(!gs_gmd_validate(block.data(), n));
    const gmd_header& h = *gmd_header_of(block.data());
    read_prepared(h);

    const bool lists_only = (data[size - 1] & 1) != 0;
    if (gs_gmd_merge_meshes(block.data(), lists_only) == k_ok) {
        read_meshes(h, lists_only);
    } else {
        check(block == prepared);
    }
    cgs_gmd_skin_table table;
    if (gs_gmd_build_skin_table(block.data(), &table) == k_ok) {
        check(table.table != nullptr);
        gs_gmd_free_skin_table(&table);
    }
    return 0;
}
