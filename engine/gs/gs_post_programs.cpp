#include "engine/gs/gs_post_programs.h"

#include <cstring>

namespace vmk {

namespace {

alignas(16) u8 g_work[k_builtin_work_bytes];

const gs_builtin_block* find_in(const gs_builtin_block* blocks, u32 count, const char* name) {
    for (u32 i = 0; i < count; ++i) {
        if (std::strcmp(blocks[i].name, name) == 0) {
            return &blocks[i];
        }
    }
    return nullptr;
}

}  // namespace

const void* gs_packed_system_shader(const char* name, u64* size) {
    if (name == nullptr) {
        return nullptr;
    }
    const gs_builtin_block* b = find_in(k_gs_post_blocks, k_post_program_count, name);
    if (b == nullptr) {
        b = find_in(k_gs_builtin_vertex_blocks, k_builtin_vertex_count, name);
    }
    if (b == nullptr) {
        b = find_in(k_gs_builtin_pixel_blocks, k_builtin_pixel_count, name);
    }
    const u32 n = b != nullptr ? gs_builtin_unpack(*b, g_work) : 0;
    if (n == 0) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = n;
    }
    return g_work;
}

gs_system_shader_source gs_packed_system_source() {
    gs_system_shader_source s;
    s.find = gs_packed_system_shader;
    return s;
}

}  // namespace vmk
