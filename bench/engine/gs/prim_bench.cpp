// Immediate quads: 10,000 quads recorded into a render context and replayed
// on a draw state of the recording GPU backend (snapshot, scratch copy,
// loader, ring copies in chunks of 768 vertices and the draw calls), against
// the two copies of the vertex bytes that such a path cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/recording.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace {

using namespace vmk;
namespace g = platform::gpu;

constexpr u32 k_quads = 10000;
constexpr u32 k_vertices = 4 * k_quads;
constexpr u32 k_arena = 8u << 20;

struct vertex {
    float x, y, z;
    float u, v;
    u32 colour;
};

// A recording device, a draw state with a ring able to take a whole chunk,
// and render context 1 over a private arena.
struct prim_setup {
    std::unique_ptr<cgs_system> system = std::make_unique<cgs_system>();
    cgs_system* previous = nullptr;
    gs_device_calls previous_calls;
    tvmx::cdevice device;
    std::unique_ptr<cgs_constant_block> block = std::make_unique<cgs_constant_block>();
    std::unique_ptr<cgs_draw_state> ds = std::make_unique<cgs_draw_state>();
    g::ID3D11VertexShader* shader = nullptr;
    u8* arena = nullptr;
    std::vector<vertex> quads = std::vector<vertex>(k_vertices);
    bool ok = false;

    prim_setup() {
        previous = g_cgs_system.exchange(system.get());
        g::set_backend(g::backend_kind::recording);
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
            !gs_draw_uploads_create(*system, 1, 1u << 20, 64 * 1024) || !gs_debug_meshes_init()) {
            return;
        }
        gs_set_draw_indices(&gs_debug_meshes().indices);
        gs_free_list_push(system->constant_blocks, block.get(), k_constant_block_link);
        ds->construct();
        if (ds->create(device.immediate) != 1) {
            return;
        }
        fixtures::blob_plan plan;
        plan.stage = fixtures::shader_stage::vertex;
        plan.inputs = {{"SV_VertexID", 0, 6, 1, 0, 1}};
        plan.outputs = {{"SV_Position", 0, 1, 3, 0, 0xF}};
        const auto blob = fixtures::write_shader_blob(plan);
        if (tvmx::g_device->CreateVertexShader(blob.data(), blob.size(), nullptr, &shader) !=
            g::S_OK) {
            return;
        }
        device.immediate->VSSetShader(shader, nullptr, 0);
        arena = static_cast<u8*>(std::aligned_alloc(64, k_arena));
        g_render_system->arena = arena;
        for (u32 i = 0; i < k_vertices; ++i) {
            quads[i] = {static_cast<float>(i & 1),
                        static_cast<float>(i >> 1 & 1),
                        0.5f,
                        0.0f,
                        1.0f,
                        0xFF000000u | i};
        }
        ok = arena != nullptr;
    }
    ~prim_setup() {
        g_cgs_system.store(system.get());
        ds->destroy();
        device.immediate->ClearState();
        if (shader != nullptr) {
            shader->Release();
        }
        gs_set_draw_indices(nullptr);
        gs_debug_meshes_release();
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
        g_render_system->arena = nullptr;
        std::free(arena);
    }

    // Context 1 over the arena, emptied for the next frame.
    cgs_render_context* frame() {
        cgs_render_context* c = &g_render_contexts[1];
        c->arena_base = arena;
        c->packet_chunk = c->write = arena;
        c->packet_capacity = k_arena / 4;
        c->scratch_chunk = c->scratch = arena + k_arena / 4;
        c->scratch_capacity = k_arena / 4 * 3;
        return c;
    }
};

prim_setup& setup() {
    static prim_setup s;
    return s;
}

void BM_DrawQuadsUp(benchmark::State& state) {
    prim_setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    cgs_system* previous = g_cgs_system.exchange(s.system.get());
    cgs_render_context* saved = gs_current_context();
    for (auto _ : state) {
        cgs_render_context* c = s.frame();
        gs_set_current_context(c);
        auto* first = reinterpret_cast<cpacket*>(c->write);
        gs_draw_quads_up(s.quads.data(), k_vertices, sizeof(vertex));
        gs_record<cpacket_terminate>(c)->next = 0;
        gs_execute_packets(nullptr, s.ds.get(), first);
        g::recording::clear_trace(s.device.immediate);
        benchmark::ClobberMemory();
    }
    // One more frame to show that every chunk reached the device.
    cgs_render_context* c = s.frame();
    gs_set_current_context(c);
    auto* first = reinterpret_cast<cpacket*>(c->write);
    gs_draw_quads_up(s.quads.data(), k_vertices, sizeof(vertex));
    gs_record<cpacket_terminate>(c)->next = 0;
    gs_execute_packets(nullptr, s.ds.get(), first);
    double draws = 0;
    for (const auto& e : g::recording::trace(s.device.immediate)) {
        draws += std::strcmp(e.op, "DrawIndexed") == 0 ? 1 : 0;
    }
    g::recording::clear_trace(s.device.immediate);
    state.counters["draws"] = draws;
    gs_set_current_context(saved);
    g_cgs_system.store(previous);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k_vertices * sizeof(vertex));
}
BENCHMARK(BM_DrawQuadsUp);

void BM_DrawQuadsUp_Baseline(benchmark::State& state) {
    prim_setup& s = setup();
    std::vector<vertex> scratch(k_vertices);
    std::vector<vertex> ring(k_vertices);
    for (auto _ : state) {
        std::memcpy(scratch.data(), s.quads.data(), k_vertices * sizeof(vertex));
        benchmark::ClobberMemory();
        std::memcpy(ring.data(), scratch.data(), k_vertices * sizeof(vertex));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k_vertices * sizeof(vertex));
}
BENCHMARK(BM_DrawQuadsUp_Baseline);

}  // namespace
