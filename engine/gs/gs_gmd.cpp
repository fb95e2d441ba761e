#include "engine/gs/gs_gmd.h"

#include <cstdio>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

bool gs_vertex_format_is_skinned4(u64 word) {
    return ((word >> 4) & 0x1Fu) == 0x1Cu && (word & (1u << 9)) != 0;
}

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

u32 gs_gmd_vertex_buffer_name(char (&out)[64], const gmd_vertex_buffer* record, const void* block) {
    char name[31];
    gmd_name_text(gmd_header_of(block)->name, name);
    const int n =
        std::snprintf(out, sizeof out, "%s<VB:%d>", name, static_cast<int>(record->number));
    return n < 0 ? 0u : static_cast<u32>(n);
}

result gs_gmd_relocate(void*, u32, const char*) { return k_fail; }
refusal gs_gmd_validate(const void*, u32) { return {"not built", 0}; }
void gs_gmd_prepare_vertex_buffer(gmd_vertex_buffer*, const gmd_header*) {}
u64 gs_gmd_gpu_memory_size(const void*) { return 0; }
cgs_buffer* gs_gmd_create_vertex_buffer(const gmd_vertex_buffer*, const void*, u32) {
    return nullptr;
}
cgs_buffer* gs_gmd_create_vertex_buffer_as(const gmd_vertex_buffer*, const void*, u64, u32) {
    return nullptr;
}
result gs_gmd_merge_meshes(void*, bool) { return k_fail; }
result gs_gmd_build_skin_table(void*, cgs_gmd_skin_table*) { return k_fail; }
void gs_gmd_free_skin_table(cgs_gmd_skin_table* table) { *table = {}; }

cgs_gmd_buffer::cgs_gmd_buffer(u32 flags, isl_allocator* allocator, gs_gmd_callback callback,
                               cgs_async_resource_mesh* owner)
    : csl_buffer(flags, allocator), callback_(callback), owner_(owner) {}

result gs_gmd_load(cgs_gmd_buffer** slot, const char*, u32, isl_allocator*, gs_gmd_callback,
                   cgs_async_resource_mesh*) {
    *slot = nullptr;
    return k_fail;
}
cgs_gmd_buffer* gs_gmd_load_plain(const char*, u32, isl_allocator*) { return nullptr; }
s32 gs_gmd_on_loaded(s32, csl_buffer*) { return -1; }
result gs_gmd_finish(cgs_gmd_buffer*) { return k_fail; }
result gs_gmd_check(cgs_gmd_buffer*) { return k_fail; }

}  // namespace vmk
