// libFuzzer target for the shader set's load: the input is two archive files,
// a 32-bit little-endian length of the scene archive, its bytes, then the
// particle archive's bytes. Both are written under a temporary data root and
// CShaderSet::Load reads, mounts and loads them over a recording device.
// Whatever the input, every non-zero entry names a live shader or program,
// the archives are unmounted afterwards, and destroying the set leaves no
// shader or program behind.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sanitizer/lsan_interface.h>

#include "engine/core/lock.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_stage.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/gs_fuzz_context.h"
#include "platform/gpu/recording.h"
#include "src/render/shader_set.h"

using fuzz::check;
using namespace vmk;

namespace {

cgs_system* g_system = nullptr;
::tvmx::cdevice g_device;
std::string g_root;

void put(const char* path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(g_root + "/" + path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The data root first: the file layer starts in it.
    char pattern[] = "/tmp/vmk_shset_fuzz_XXXXXX";
    check(::mkdtemp(pattern) != nullptr);
    g_root = pattern;
    std::filesystem::create_directories(g_root + "/data/shader");
    check(fs_set_data_root(g_root.c_str()));
    __lsan_disable();
    check(system_init(nullptr) >= 0);
    check(file_initialize(8, nullptr) == k_ok);
    __lsan_enable();
    const u32 capacities[k_gs_slot_table_count] = {4, 4, 1024, 1024, 4, 4, 4, 4, 16, 256};
    g_system = fuzz::start_gs_context(capacities, g_device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > (std::size_t{1} << 20)) {
        return 0;
    }
    std::uint32_t scene = 0;
    std::memcpy(&scene, data, 4);
    data += 4;
    size -= 4;
    scene = static_cast<std::uint32_t>(std::min<std::size_t>(scene, size));
    put(render::k_scene_shader_archive, data, scene);
    put(render::k_particle_shader_archive, data + scene, size - scene);
    {
        CShaderSet set;
        const s32 r = set.Load();
        check(r == 0 || r == 1);
        char member[k_path_max];
        check(!file_exists(
            path_format(member, sizeof member, "data/shader/sh_kelvo_w64/fx_grass_test.fxo")));
        for (u64 h : set.fx) {
            check(h == 0 || gs_program_of_handle(h) != nullptr);
        }
        for (u32 h : set.vs) {
            check(h == 0 || gs_stage_add_ref(gs_shader_stage::vertex, h) > 1);
            if (h != 0) {
                gs_stage_release(gs_shader_stage::vertex, h);
            }
        }
        for (u32 h : set.ps) {
            check(h == 0 || gs_stage_add_ref(gs_shader_stage::pixel, h) > 1);
            if (h != 0) {
                gs_stage_release(gs_shader_stage::pixel, h);
            }
        }
    }
    platform::gpu::recording::clear_trace(g_device.immediate);
    for (avl_hook* root : g_system->shader_trees) {
        check(root == nullptr);
    }
    return 0;
}
