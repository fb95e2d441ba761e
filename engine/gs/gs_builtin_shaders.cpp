#include "engine/gs/gs_builtin_shaders.h"

#include <memory>

#include "engine/file/sllz.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

// Written by bring-up and teardown only.
u64 g_vertex[k_builtin_vertex_count];
u64 g_pixel[k_builtin_pixel_count];
u64 g_programs[k_builtin_program_count];

struct simple_program {
    u32 entry;
    u32 vertex;  // index into the vertex table
};
constexpr simple_program k_simple[] = {
    {k_builtin_simple_rigid, 7},    // "sys_nvtx"
    {k_builtin_simple_skin, 18},    // "sys_simple_skin"
    {k_builtin_simple_stitch, 19},  // "sys_simple_stitch"
};
constexpr u32 k_simple_pixel = 19;  // "sys_modulatealpha_repeat"

// Loads the stage container of one block: its handle, 0 on failure.
u64 load_stage(gs_shader_stage stage, const gs_builtin_block& block, void* work) {
    const u32 size = gs_builtin_unpack(block, work);
    return size != 0 ? gs_stage_load(stage, work, size, block.name) : 0;
}

}  // namespace

u32 gs_builtin_unpack(const gs_builtin_block& block, void* work) {
    if (block.data == nullptr || sllz_check_header(block.data, block.size) == nullptr) {
        return 0;
    }
    const sllz_header header = sllz_read_header(block.data);
    if (header.raw_size == 0 || header.raw_size > k_builtin_work_bytes ||
        failed(sllz_decompress(work, k_builtin_work_bytes, block.data, block.size))) {
        return 0;
    }
    return header.raw_size;
}

result gs_builtin_shaders_init(u32 skip) {
    if (gs_context() == nullptr) {
        return k_fail;
    }
    const std::unique_ptr<u8[]> work(new (std::nothrow) u8[k_builtin_work_bytes]);
    if (!work) {
        return k_fail;
    }
    bool all = true;
    for (u32 i = 0; i < k_builtin_vertex_count; ++i) {
        g_vertex[i] =
            load_stage(gs_shader_stage::vertex, k_gs_builtin_vertex_blocks[i], work.get());
        all = all && g_vertex[i] != 0;
    }
    for (u32 i = 0; i < k_builtin_pixel_count; ++i) {
        g_pixel[i] = load_stage(gs_shader_stage::pixel, k_gs_builtin_pixel_blocks[i], work.get());
        all = all && g_pixel[i] != 0;
    }
    const u32 first = skip != 0 ? 1 : 0;
    for (u32 i = first; i < k_builtin_effect_count; ++i) {
        const gs_builtin_block& block = k_gs_builtin_effect_blocks[i];
        const u32 size = gs_builtin_unpack(block, work.get());
        g_programs[i] = size != 0 ? gs_effect_program_create(work.get(), size, block.name) : 0;
        all = all && g_programs[i] != 0;
    }
    const cgs_system& system = *gs_context();
    const HashedName* names[] = {&system.simple_rigid_name, &system.simple_skin_name,
                                 &system.simple_stitch_name};
    for (u32 k = 0; k < 3; ++k) {
        const u64 vs = g_vertex[k_simple[k].vertex];
        const u64 ps = g_pixel[k_simple_pixel];
        g_programs[k_simple[k].entry] =
            vs != 0 && ps != 0
                ? gs_program_create(*names[k], static_cast<u32>(vs), static_cast<u32>(ps))
                : 0;
        all = all && g_programs[k_simple[k].entry] != 0;
    }
    return all ? 0 : k_fail;
}

void gs_builtin_shaders_release() {
    for (u32 i : {12u, 13u, 14u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
        if (g_programs[i] != 0) {
            gs_program_release(g_programs[i]);
            g_programs[i] = 0;
        }
    }
    for (u64& h : g_vertex) {
        gs_stage_release(gs_shader_stage::vertex, h);
        h = 0;
    }
    for (u64& h : g_pixel) {
        gs_stage_release(gs_shader_stage::pixel, h);
        h = 0;
    }
}

u64 gs_builtin_program(u32 index) {
    return index < k_builtin_program_count ? g_programs[index] : 0;
}
u64 gs_builtin_vertex_shader(u32 index) {
    return index < k_builtin_vertex_count ? g_vertex[index] : 0;
}
u64 gs_builtin_pixel_shader(u32 index) {
    return index < k_builtin_pixel_count ? g_pixel[index] : 0;
}

}  // namespace vmk
