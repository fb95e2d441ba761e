// libFuzzer target for GSGM model files.
//
// The input is a model file. A refused file must never be marked prepared;
// a prepared one must prepare again to 1 without a change and pass the index
// check again, and everything the instance and the draws follow is read in
// place: node links, names, draw lists, palettes, every mesh's index range
// and used vertices. Then a copy is merged (in the mode the input's last
// byte picks) and given a skinning table, and the merged meshes' ranges are
// read again. Last, a model instance is built from a fresh prepared copy on
// the recording backend, with creation flags the last byte picks, and
// released again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_system.h"
#include "engine/tvmx/device.h"
#include "fuzz/fuzz_check.h"
#include "platform/gpu/gpu.h"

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

// The graphics context on a recording device, made once.
bool instance_world() {
    static const bool ready = [] {
        platform::gpu::set_backend(platform::gpu::backend_kind::recording);
        static tvmx::cdevice device;
        tvmx_device_params params;
        params.buffer_count = 2;
        if (tvmx_create_device(&device, &params, nullptr) != platform::gpu::S_OK) {
            return false;
        }
        gs_context_params context;
        context.release_thread = false;
        return gs_context_start(context) == k_ok;
    }();
    return ready;
}

// Builds and releases an instance of the prepared block, every effect name
// given a program (without shaders) for the build to find.
void build_instance(std::vector<u8> block, u8 pick) {
    if (!instance_world()) {
        return;
    }
    const gmd_header& h = *gmd_header_of(block.data());
    std::vector<u64> programs;
    for (u32 i = 0; h.effect_names() != nullptr && i < h.effect_names_table.count; ++i) {
        HashedName key;
        std::memcpy(static_cast<void*>(&key), &h.effect_names()[i], sizeof key);
        programs.push_back(gs_program_create(key, 0, 0));
    }
    static constexpr u32 k_picked[] = {
        k_model_lists,        k_model_strips,      k_model_object_extras, k_model_bone_bounds,
        k_model_merge_meshes, k_model_skin_record, k_model_group_marked};
    u32 flags = k_model_no_textures;
    for (u32 b = 0; b < 7; ++b) {
        flags |= (pick >> (b + 1) & 1) != 0 ? k_picked[b] : 0;
    }
    cgs_model_instance* m = gs_model_create(block.data(), block.size(), "", flags);
    if (m != nullptr) {
        check(m->mesh_count == h.mesh_count());
        check(gs_model_release(m) == 0);
    }
    for (u64 p : programs) {
        gs_program_release(p);
    }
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
    build_instance(prepared, data[size - 1]);
    return 0;
}
