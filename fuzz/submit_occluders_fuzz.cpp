// libFuzzer target for occluder registration and the frame's occlusion pass.
//
// Input: byte 0 picks the frame (bit 0 culling off, bit 1 a story event,
// bit 2 the far event position, bit 3 game mode 14, bits 4-5 the raster
// thread count - 1); bytes 1-64 (when present) are the view matrix's 16
// floats; the rest is an occluder data block handed to the registration as
// it stands (any size). A registered block is updated twice, rasterized,
// merged and queried. Non-finite values are welcome: nothing may read or
// write out of bounds, no record without a sound plane may be selected, and
// the buffer holds only finite values from 0 up.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "fuzz/fuzz_check.h"
#include "src/render/occluder_table.h"

using fuzz::check;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

bool finite(const vec4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

struct aligned {
    explicit aligned(std::size_t n) : p(::operator new (n == 0 ? 16 : n, std::align_val_t{16})) {}
    ~aligned() { ::operator delete (p, std::align_val_t{16}); }
    void* p;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    occlusion_frame frame;
    const float t = culling::half_fov_tangent(frame.fov);
    frame.projection = {{{1.0f / (t * 1.7777778f), 0, 0, 0},
                         {0, 1.0f / t, 0, 0},
                         {0, 0, -1.001f, -1},
                         {0, 0, -0.5f, 0}}};
    std::size_t at = 1;
    if (size >= 65) {
        std::memcpy(&frame.view, data + 1, sizeof(frame.view));
        at = 65;
    }
    frame.story_event = (flags & 2) != 0;
    frame.scenario_position = (flags & 4) != 0 ? 0x10D0014 : 1;
    frame.game_mode = (flags & 8) != 0 ? 14 : 0;
    const u32 threads = 1 + ((flags >> 4) & 3);
    culling::g_enabled.store((flags & 1) != 0 ? 0 : 1);

    const std::size_t work_bytes = threads * csoftware_occlusion::k_buffer_bytes;
    aligned work(work_bytes);
    const std::size_t block_size = size - at;
    aligned block(block_size);
    if (block_size != 0) {
        std::memcpy(block.p, data + at, block_size);
    }
    cview_volume volume;
    volume.setup(frame.fov, 0.5f, 500.0f, 16.0f / 9.0f);
    cocclusion_manager manager(work.p, work_bytes, threads);
    if (culling::register_occluder_file(manager, block.p, block_size, "fuzz")) {
        for (int pass = 0; pass < 2; ++pass) {
            manager.update(volume, frame);
            manager.software().run_jobs();
        }
        check(manager.selected_count <= manager.occluder_count);
        check(manager.table().count <= culling::k_table_capacity);
        for (u32 i = 0; i < manager.selected_count; ++i) {
            const s32 j = manager.selected_list[i];
            check(j >= 0 && static_cast<u32>(j) < manager.occluder_count);
            const occluder_quad& q = manager.occluders[j];
            check(q.usable == 1 && finite(q.plane) && q.plane.w >= 0.0f);
            check(finite(q.edge_x) && finite(q.edge_y) && finite(q.edge_z));
        }
        const float* depths = manager.software().depths();
        for (u32 i = 0; i < csoftware_occlusion::k_width * csoftware_occlusion::k_height; ++i) {
            check(std::isfinite(depths[i]) && depths[i] >= 0.0f);
        }
        const vec4 probes[] = {{0, 0, -20, 1}, {3, -2, -60, 1}, {-40, 10, -100, 1}};
        for (const vec4& c : probes) {
            const s32 a = manager.test_box_visible(c, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0});
            const s32 b = manager.test_sphere_visible(c, 1.0f);
            const s32 p = manager.test_point_visible(c);
            check((a == 0 || a == 1) && (b == 0 || b == 1) && (p == 0 || p == 1));
        }
    }
    culling::g_enabled.store(1);
    return 0;
}
