// libFuzzer target for shader archives: an archive image parsed into
// programs over a recording device, every effect member through the effect,
// stage container and blob readers. Whatever the input, the archive lists
// only live programs, and destroying it leaves no program, stage set or
// shader behind.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_archive.h"
#include "engine/gs/gs_system.h"
#include "engine/tvmx/device.h"
#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "platform/gpu/recording.h"

using fuzz::check;
using namespace vmk;

namespace {

cgs_system* g_system = nullptr;
::tvmx::cdevice g_device;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine and one context over a recording device stay up for the
    // whole run; the engine's page records keep tagged addresses, which the
    // leak checker cannot follow.
    __lsan_disable();
    check(system_init(nullptr) >= 0);
    check(file_initialize(8, nullptr) == k_ok);
    __lsan_enable();
    g_system = new cgs_system;
    u32 capacities[k_gs_slot_table_count] = {4, 4, 64, 64, 64, 64, 64, 4, 64, 64};
    check(gs_slot_tables_create(*g_system, capacities));
    platform::gpu::set_backend(platform::gpu::backend_kind::recording);
    ::tvmx_device_params params;
    params.buffer_count = 2;
    check(::tvmx_create_device(&g_device, &params, nullptr) == platform::gpu::S_OK);
    gs_device_calls calls;
    calls.d3d_device = []() -> platform::gpu::ID3D11Device* { return ::tvmx::g_device; };
    gs_install_device_calls(calls);
    g_cgs_system.store(g_system);
    // Refused inputs are the common case here: their lines would only slow
    // the run down.
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (std::size_t{1} << 20)) {
        return 0;
    }
    cgs_system& system = *g_system;
    // A copy of exactly the input's size (the parse prepares it in place).
    std::vector<std::uint8_t> image(data, data + size);
    auto* archive =
        new (system.gs_allocator->allocate(sizeof(cgs_shader_archive), 16)) cgs_shader_archive{};
    const result r = gs_shader_archive_parse(archive, image.data(), image.size());
    check(gs_shader_archive_is_done(archive));
    check((r < 0) == (gs_shader_archive_failed(archive) == 1));
    for (u32 i = 0; i < gs_shader_archive_count(archive); ++i) {
        check(gs_program_of_handle(gs_shader_archive_program(archive, i)) != nullptr);
    }
    gs_shader_archive_destroy(archive);
    platform::gpu::recording::clear_trace(g_device.immediate);
    for (avl_hook* root : system.shader_trees) {
        check(root == nullptr);
    }
    return 0;
}
