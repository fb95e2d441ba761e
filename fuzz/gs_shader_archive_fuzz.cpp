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
#include "fuzz/fuzz_check.h"
#include "fuzz/gs_fuzz_context.h"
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
    const u32 capacities[k_gs_slot_table_count] = {4, 4, 64, 64, 64, 64, 64, 4, 64, 64};
    g_system = fuzz::start_gs_context(capacities, g_device);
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
