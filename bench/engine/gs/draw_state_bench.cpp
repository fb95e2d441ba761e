// A draw's state application when one pixel texture and the world matrix
// change per draw (the common case of a run of objects with one material),
// against the same draw with every group applied again (what a state layer
// without change tracking sends). The device is the GPU layer's null backend,
// so the figure is the engine's own path plus the backend's bookkeeping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_device_texture.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"
#include "tools/fixtures/shader_container_writer.h"

namespace {

using namespace vmk;
namespace g = platform::gpu;

u64 load(gs_shader_stage stage, const char* magic, fixtures::shader_stage blob_stage,
         std::vector<u32> bindings, u16 mask) {
    fixtures::container_plan plan;
    plan.magic = magic;
    plan.key[0] = static_cast<u8>(blob_stage) + 1;
    plan.bindings = std::move(bindings);
    fixtures::blob_plan blob;
    blob.stage = blob_stage;
    plan.blob = fixtures::write_shader_blob(blob);
    plan.format_name = blob_stage == fixtures::shader_stage::vertex ? "GSNTDVTX2" : "";
    fixtures::bytes c = write_shader_container(plan);
    std::memcpy(c.data() + fixtures::k_container_resource_word, &mask, sizeof mask);
    return gs_stage_load(stage, c.data(), c.size(), "bench");
}

// A context over a null device, a vertex and a pixel program with two
// sampled slots each, and one draw state with its pool, ring and block.
struct apply_setup {
    std::unique_ptr<cgs_system> system = std::make_unique<cgs_system>();
    cgs_system* previous = nullptr;
    gs_device_calls previous_calls;
    tvmx::cdevice device;
    std::unique_ptr<cgs_constant_block> block = std::make_unique<cgs_constant_block>();
    std::unique_ptr<cgs_draw_state> ds = std::make_unique<cgs_draw_state>();
    cgs_device_texture textures[2];
    u64 program = 0;
    bool ok = false;

    apply_setup() {
        previous = g_cgs_system.exchange(system.get());
        g::set_backend(g::backend_kind::null);
        tvmx_device_params params;
        params.buffer_count = 2;
        if (tvmx_create_device(&device, &params, nullptr) != g::S_OK) {
            return;
        }
        gs_device_calls calls;
        calls.d3d_device = []() -> g::ID3D11Device* { return tvmx::g_device; };
        previous_calls = gs_install_device_calls(calls);
        u32 capacities[k_gs_slot_table_count] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
        if (!gs_slot_tables_create(*system, capacities) ||
            !gs_draw_uploads_create(*system, 1, 4096, 4096)) {
            return;
        }
        gs_free_list_push(system->constant_blocks, block.get(), k_constant_block_link);
        const u64 vs = load(gs_shader_stage::vertex, "GSVS", fixtures::shader_stage::vertex,
                            {0x10 | 0x70, 0x11 | 0x70}, 0x3);
        const u64 ps = load(gs_shader_stage::pixel, "GSPS", fixtures::shader_stage::pixel,
                            {0x70, 0x71 | 0x80}, 0x3);
        program = vs | ps;
        textures[0].size1 = 8u << 28;
        textures[1].size1 = 10u << 28;
        ds->construct();
        ok = vs != 0 && ps != 0 && ds->create(device.immediate) == 1;
        ds->program = program;
        ds->apply();
        g_cgs_system.store(previous);
    }
    ~apply_setup() {
        g_cgs_system.store(system.get());
        ds->destroy();
        gs_stage_release(gs_shader_stage::vertex, program);
        gs_stage_release(gs_shader_stage::pixel, program);
        gs_draw_uploads_destroy(*system);
        gs_raster_state_cache_clear(*system);
        gs_blend_state_cache_clear(*system);
        gs_depth_stencil_state_cache_clear(*system);
        gs_sampler_state_cache_clear(*system);
        gs_sampler_state_array_free(*system);
        gs_slot_tables_release(*system);
        tvmx_destroy_device(&device);
        gs_install_device_calls(previous_calls);
        g_cgs_system.store(previous);
    }
};

apply_setup& setup() {
    static apply_setup s;
    return s;
}

// What a draw packet's loader requests for the next object: another texture
// at pixel slot 0 and its world matrix.
void next_object(cgs_draw_state& ds, const apply_setup& s, u32 i) {
    ds.textures[k_textures_pixel] = &s.textures[i & 1];
    ds.texture_handles[k_textures_pixel] = (i & 1) + 1;
    ds.dirty_groups |= u64{1} << 16;
    float world[12] = {1, 0, 0, static_cast<float>(i), 0, 1, 0, 0, 0, 0, 1, 0};
    ds.constants->set(gs_world_descriptor(1) << 16, world, sizeof world);
}

// Forgets everything applied and marks every group and buffer in use.
void forget_applied(cgs_draw_state& ds) {
    ds.dirty_groups |= 0xFF | k_ds_pixel_samplers | k_ds_vertex_samplers;
    ds.applied_raster_key = ds.applied_blend_key = ds.applied_depth_stencil_key = ~u64{0};
    ds.applied_vertex_program = ds.applied_pixel_program = 0;
    ds.applied_layout_key = ~u64{0};
    for (auto& table : ds.applied_samplers) {
        for (gs_sampler_entry& e : table) {
            e.key = ~u64{0};
        }
    }
    std::memset(ds.constant_buffers, 0, sizeof ds.constant_buffers);
    cgs_constant_block& b = *ds.constants;
    for (const u64 d : {k_cbuffer_fifth, k_cbuffer_sixth, k_cbuffer_general, k_cbuffer_camera,
                        k_cbuffer_stage_vector[0], k_cbuffer_stage_vector[1]}) {
        b.descriptors[gs_descriptor_id(d)] = d;
        b.mark(gs_descriptor_id(d));
    }
}

template <bool Everything>
void run(benchmark::State& state) {
    apply_setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    cgs_system* previous = g_cgs_system.exchange(s.system.get());
    cgs_draw_state& ds = *s.ds;
    u32 i = 0;
    for (auto _ : state) {
        next_object(ds, s, i++);
        if constexpr (Everything) {
            forget_applied(ds);
        }
        ds.apply();
        benchmark::ClobberMemory();
    }
    g_cgs_system.store(previous);
}

void BM_DrawStateApply(benchmark::State& state) { run<false>(state); }
BENCHMARK(BM_DrawStateApply);

void BM_DrawStateApply_Baseline(benchmark::State& state) { run<true>(state); }
BENCHMARK(BM_DrawStateApply_Baseline);

}  // namespace
