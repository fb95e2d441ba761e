// The device draw state: what apply sends to its context, read from the
// recording backend's trace, and what the resets and the deferred row leave.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_device_texture.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tools/fixtures/shader_container_writer.h"

namespace {

using namespace vmk;
using fixtures::bytes;
namespace gpu = platform::gpu;
namespace rec = platform::gpu::recording;

constexpr u64 k_vs = 1;
constexpr u64 k_ps = u64{1} << 16;
constexpr u64 k_ps2 = u64{2} << 16;

// Bind record: slot, filter (bit 0 mip, 1 mag, 2 min linear), address U/V/W.
constexpr u32 bind_record(u32 slot, u32 filter, u32 address) {
    return slot | filter << 4 | address << 7 | address << 10 | address << 13;
}

cgs_stage_program_set g_sets[2];
const cgs_stage_program_set* find_set(u32 slot) {
    return slot >= 1 && slot <= 2 ? &g_sets[slot - 1] : nullptr;
}

class draw_state_fixture : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
        ASSERT_TRUE(gs_draw_uploads_create(*system, 1, 4096, 4096));
        gs_free_list_push(system->constant_blocks, block.get(), k_constant_block_link);
        previous_lookup_ = gs_set_stage_program_lookup(find_set);

        load(gs_shader_stage::vertex, "GSVS", fixtures::shader_stage::vertex, 1,
             {bind_record(0, 7, 1), bind_record(1, 7, 1), bind_record(3, 7, 1)}, 0xB);
        load(gs_shader_stage::pixel, "GSPS", fixtures::shader_stage::pixel, 2,
             {bind_record(0, 6, 3)}, 0x1);
        load(gs_shader_stage::pixel, "GSPS", fixtures::shader_stage::pixel, 3, {}, 0);
        const u64 g =
            load(gs_shader_stage::geometry, "GSGS", fixtures::shader_stage::geometry, 4, {}, 0);
        const u64 h = load(gs_shader_stage::hull, "GSHS", fixtures::shader_stage::hull, 5, {}, 0);
        const u64 d =
            load(gs_shader_stage::domain, "GSDS", fixtures::shader_stage::domain, 6, {}, 0);
        g_sets[0] = {k_stage_set_geometry | k_stage_set_hull_domain,
                     lookup(gs_shader_stage::geometry, g), lookup(gs_shader_stage::hull, h),
                     lookup(gs_shader_stage::domain, d)};
        g_sets[1] = {k_stage_set_geometry, lookup(gs_shader_stage::geometry, g), nullptr, nullptr};

        ds = std::make_unique<cgs_draw_state>();
        ds->construct();
        ASSERT_EQ(ds->create(context), 1);
        ASSERT_NE(ds->constants, nullptr);
        ASSERT_NE(ds->cbuffer_pool, nullptr);
        rec::clear_trace(context);
    }
    void TearDown() override {
        ds->destroy();
        ds.reset();
        gs_set_stage_program_lookup(previous_lookup_);
        for (const auto& [stage, handle] : loaded_) {
            gs_stage_release(stage, handle);
        }
        gs_draw_uploads_destroy(*system);
        gs_raster_state_cache_clear(*system);
        gs_blend_state_cache_clear(*system);
        gs_depth_stencil_state_cache_clear(*system);
        gs_sampler_state_cache_clear(*system);
        gs_sampler_state_array_free(*system);
        gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }

    u64 load(gs_shader_stage stage, const char* magic, fixtures::shader_stage blob_stage, u8 key,
             std::vector<u32> bindings, u16 mask) {
        fixtures::container_plan plan;
        plan.magic = magic;
        plan.key[0] = key;
        plan.bindings = std::move(bindings);
        fixtures::blob_plan blob;
        blob.stage = blob_stage;
        if (blob_stage == fixtures::shader_stage::hull ||
            blob_stage == fixtures::shader_stage::domain) {
            blob.control_points = 3;
        }
        if (blob_stage == fixtures::shader_stage::compute) {
            blob.group[0] = blob.group[1] = blob.group[2] = 1;
        }
        plan.blob = fixtures::write_shader_blob(blob);
        plan.format_name = blob_stage == fixtures::shader_stage::vertex ? "GSNTDVTX2" : "";
        bytes c = write_shader_container(plan);
        std::memcpy(c.data() + fixtures::k_container_resource_word, &mask, sizeof mask);
        const u64 h = gs_stage_load(stage, c.data(), c.size(), "fixture");
        EXPECT_NE(h, 0u);
        loaded_.emplace_back(stage, h);
        return h;
    }
    cgs_stage_object* lookup(gs_shader_stage stage, u64 handle) {
        return gs_stage_lookup(*system, stage, handle);
    }

    // The state calls of the trace since the last clear (uploads left out).
    std::vector<std::string> state_calls() const {
        std::vector<std::string> out;
        for (const auto& e : rec::trace(context)) {
            const std::string op = e.op;
            if (op != "Map" && op != "Unmap") {
                out.push_back(op);
            }
        }
        return out;
    }
    // A draw that requests what the loader would for program `handle`.
    void draw(u64 handle) {
        ds->program = handle;
        ds->dirty_groups |= 0xFF;
        ds->apply();
    }

    std::unique_ptr<cgs_constant_block> block = std::make_unique<cgs_constant_block>();
    std::unique_ptr<cgs_draw_state> ds;

private:
    gs_stage_program_lookup previous_lookup_ = nullptr;
    std::vector<std::pair<gs_shader_stage, u64>> loaded_;
};

TEST_F(draw_state_fixture, reset_then_apply_sends_everything_requested) {
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(block->vector(k_cbuffer_general_offset)[i], FLT_MAX);
        EXPECT_EQ(block->vector(k_cbuffer_world_offset)[i], FLT_MAX);
    }
    draw(k_vs | k_ps);
    for (const char* op : {"VSSetShader", "PSSetShader", "IASetInputLayout", "RSSetState",
                           "OMSetBlendState", "OMSetDepthStencilState"}) {
        EXPECT_EQ(calls(op).size(), 1u) << op;
    }
    // Every sampler slot of both stages in one call each.
    const auto samplers = calls("SetSamplers");
    ASSERT_EQ(samplers.size(), 2u);
    for (const auto& e : samplers) {
        EXPECT_EQ(e.args[1], 0u);
        EXPECT_EQ(e.args[2], 16u);
    }
    // Buffers 5 and 6 on the vertex and pixel stages, then each stage's 13,
    // in ascending id order.
    using s = gpu::stage;
    const std::vector<std::pair<s, u64>> expected = {
        {s::vertex, 5}, {s::pixel, 5},     {s::vertex, 6},   {s::pixel, 6}, {s::vertex, 13},
        {s::pixel, 13}, {s::geometry, 13}, {s::compute, 13}, {s::hull, 13}, {s::domain, 13}};
    std::vector<std::pair<s, u64>> bound;
    for (const auto& e : calls("SetConstantBuffers")) {
        bound.emplace_back(static_cast<s>(e.args[0]), e.args[1]);
    }
    EXPECT_EQ(bound, expected);
    EXPECT_EQ(calls("Map").size(), 8u);
}

TEST_F(draw_state_fixture, repeated_identical_draw_sends_nothing) {
    draw(k_vs | k_ps);
    rec::clear_trace(context);
    ds->dirty_groups = ~u64{0} & ~k_ds_pixel_list;  // every group, the lists unchanged
    ds->program = k_vs | k_ps;
    ds->apply();
    EXPECT_TRUE(rec::trace(context).empty()) << rec::trace(context).front().op;
}

// Each case: a first draw, a change, and the calls the second apply makes.
struct change_case {
    const char* name;
    void (*change)(cgs_draw_state& ds);
    std::vector<std::string> calls;
};

const change_case k_change_cases[] = {
    {"same vertex program", [](cgs_draw_state& ds) { ds.dirty_groups |= k_ds_vertex_program; }, {}},
    {"vertex extra list re-merges without the shader",
     [](cgs_draw_state& ds) {
         const u32 r = bind_record(1, 0, 3);
         gs_sampler_list_build(ds.extra_lists[k_samplers_vertex], &r, 1);
         ds.dirty_groups |= k_ds_vertex_list;
     },
     {"SetSamplers"}},
    {"same pixel program with its list",
     [](cgs_draw_state& ds) { ds.dirty_groups |= k_ds_pixel_program | k_ds_pixel_list; },
     {"PSSetShader"}},
    {"stencil reference alone",
     [](cgs_draw_state& ds) {
         ds.stencil_ref = 9;
         ds.dirty_groups |= k_ds_stencil_ref;
     },
     {"OMSetDepthStencilState"}},
    {"raster key from a packet keeps the multisample bit",
     [](cgs_draw_state& ds) {
         ds.request_raster(0x9F | 0x20, 0, 0);  // the targets are not multisampled
         ds.dirty_groups |= k_ds_raster;
     },
     {}},
    {"shader reload sends the same programs again",
     [](cgs_draw_state& ds) { ds.forget_programs(); },
     {"VSSetShader", "PSSetShader"}},
    {"stage-program set naming nothing binds none",
     [](cgs_draw_state& ds) {
         ds.program = k_vs | k_ps | u64{0x4003} << 48;
         ds.dirty_groups |= k_ds_stage_programs;
     },
     {}},
};

TEST_F(draw_state_fixture, second_apply_sends_only_the_change) {
    for (const change_case& c : k_change_cases) {
        SCOPED_TRACE(c.name);
        ds->reset();
        draw(k_vs | k_ps);
        rec::clear_trace(context);
        c.change(*ds);
        ds->apply();
        EXPECT_EQ(state_calls(), c.calls);
    }
}

TEST_F(draw_state_fixture, program_naming_no_live_shader_binds_none) {
    draw(k_vs | k_ps);
    rec::clear_trace(context);
    ds->program = 4 | u64{4} << 16;  // slot 4 is empty in both tables
    ds->dirty_groups |= k_ds_vertex_program | k_ds_pixel_program;
    ds->apply();
    for (const char* op : {"VSSetShader", "PSSetShader", "IASetInputLayout"}) {
        const auto e = calls(op);
        ASSERT_EQ(e.size(), 1u) << op;
        EXPECT_EQ(e[0].args[0], 0u) << op;
    }
    EXPECT_EQ(ds->vertex_record, nullptr);
}

TEST_F(draw_state_fixture, compute_program_and_its_samplers) {
    const u64 cs =
        load(gs_shader_stage::compute, "GSCS", fixtures::shader_stage::compute, 7, {}, 0);
    ds->compute_program = 2;
    ds->dirty_compute |= k_ds_compute_program;
    ds->apply_compute();
    const auto shader = calls("CSSetShader");
    ASSERT_EQ(shader.size(), 1u);
    EXPECT_EQ(shader[0].args[0], 0u) << "compute slot 2 holds nothing";
    EXPECT_EQ(calls("SetSamplers").size(), 1u) << "every compute slot after the reset";
    rec::clear_trace(context);
    ds->dirty_compute |= k_ds_compute_program | k_ds_compute_list;
    ds->apply_compute();
    EXPECT_TRUE(state_calls().empty());
    // A reset switches a current compute program off.
    ds->compute_program = static_cast<u32>(cs);
    ds->dirty_compute |= k_ds_compute_program;
    ds->apply_compute();
    ASSERT_NE(ds->compute_record, nullptr);
    rec::clear_trace(context);
    ds->reset_programs();
    EXPECT_EQ(calls("CSSetShader").size(), 1u);
    EXPECT_EQ(ds->compute_record, nullptr);
}

TEST_F(draw_state_fixture, changed_sampler_slots_go_in_consecutive_runs) {
    draw(k_vs | k_ps);
    rec::clear_trace(context);
    gs_sampler_entry* vs = ds->samplers(k_samplers_vertex);
    for (const u32 slot : {0u, 1u, 3u}) {
        vs[slot].key ^= u64{1} << 40;  // another LOD: a new key
        ds->dirty_groups |= u64{1} << (32 + slot);
    }
    ds->apply();
    const auto runs = calls("SetSamplers");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args[0], u64(gpu::stage::vertex));
    EXPECT_EQ(runs[0].args[1], 0u);
    EXPECT_EQ(runs[0].args[2], 2u);
    EXPECT_EQ(runs[1].args[1], 3u);
    EXPECT_EQ(runs[1].args[2], 1u);
}

TEST_F(draw_state_fixture, one_mip_texture_drops_anisotropy) {
    // Pixel slot 0 asks for 8x anisotropy; its bind record says min and mag
    // linear, mip point.
    gs_sampler_entry& e = ds->samplers(k_samplers_pixel)[0];
    e.key = (e.key & ~u64{0x1F}) | 0x10 | u64{7} << 21;
    cgs_device_texture one_mip;
    one_mip.size1 = 1u << 28;
    cgs_device_texture mips;
    mips.size1 = 6u << 28;
    struct {
        const cgs_device_texture* texture;
        u64 filter_and_anisotropy;
    } const cases[] = {
        {&one_mip, 0x3},               // the record's filter, key bit 0 = min linear
        {&mips, 0x10 | u64{7} << 21},  // the key as it is
    };
    for (const auto& c : cases) {
        ds->textures[k_textures_pixel] = c.texture;
        draw(k_vs | k_ps);
        const u64 applied = ds->applied_samplers[k_samplers_pixel][0].key;
        EXPECT_EQ(applied & (0x17 | u64{0xF} << 21), c.filter_and_anisotropy);
        ds->dirty_groups |= u64{1} << 16;
    }
}

TEST_F(draw_state_fixture, switching_to_a_geometry_set_turns_hull_and_domain_off) {
    draw(k_vs | k_ps | u64{0xC001} << 48);
    EXPECT_EQ(ds->stage_set, &g_sets[0]);
    rec::clear_trace(context);
    draw(k_vs | k_ps | u64{0x4002} << 48);
    EXPECT_EQ(state_calls(),
              (std::vector<std::string>{"GSSetShader", "HSSetShader", "DSSetShader"}));
    EXPECT_NE(calls("GSSetShader")[0].args[0], 0u);
    EXPECT_EQ(calls("HSSetShader")[0].args[0], 0u);
    EXPECT_EQ(calls("DSSetShader")[0].args[0], 0u);
    // Back to no set: the geometry shader goes off too.
    rec::clear_trace(context);
    draw(k_vs | k_ps);
    EXPECT_EQ(state_calls(), std::vector<std::string>{"GSSetShader"});
    EXPECT_EQ(ds->stage_set, nullptr);
}

TEST_F(draw_state_fixture, camera_buffer_set_twice_uploads_once_at_the_second_size) {
    draw(k_vs | k_ps);
    rec::clear_trace(context);
    float v[4 * 31];
    for (u32 i = 0; i < 4 * 31; ++i) {
        v[i] = static_cast<float>(i);
    }
    ASSERT_TRUE(block->set(gs_cbuffer_descriptor(12, 0x27, 31, 6) << 16, v, sizeof v));
    ASSERT_TRUE(block->set(gs_cbuffer_descriptor(12, 0x27, 13, 6) << 16, v, 13 * 16));
    ds->apply();
    const auto maps = calls("Map");
    ASSERT_EQ(maps.size(), 1u);
    cgs_constant_buffer* second = ds->cbuffer_pool->get(12, 13);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(maps[0].args[0], rec::arg(second->gpu.buffer));
    // The 13 vectors arrived, the streamed blocks and the rest.
    gpu::D3D11_BUFFER_DESC desc{13 * 16, gpu::D3D11_USAGE_STAGING, 0, gpu::D3D11_CPU_ACCESS_READ, 0,
                                0};
    gpu::ID3D11Buffer* staging = nullptr;
    ASSERT_EQ(::tvmx::g_device->CreateBuffer(&desc, nullptr, &staging), gpu::S_OK);
    context->CopyResource(staging, second->gpu.buffer);
    gpu::D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(staging, 0, gpu::D3D11_MAP_READ, 0, &mapped), gpu::S_OK);
    EXPECT_EQ(std::memcmp(mapped.pData, v, 13 * 16), 0);
    context->Unmap(staging, 0);
    staging->Release();
    // Vertex, pixel, geometry and domain: mask 0x27.
    EXPECT_EQ(calls("SetConstantBuffers").size(), 4u);
    // A write reaching past the data area is refused.
    EXPECT_FALSE(
        block->set(gs_cbuffer_descriptor(12, 0x27, 31, k_constant_vectors - 1) << 16, v, sizeof v));
}

TEST_F(draw_state_fixture, descriptor_past_the_data_area_is_not_uploaded) {
    draw(k_vs | k_ps);
    rec::clear_trace(context);
    block->descriptors[8] = gs_cbuffer_descriptor(8, 0x07, 8, k_constant_vectors - 4);
    block->mark(8);
    block->descriptors[14] = gs_cbuffer_descriptor(14, 0x01, 1, 0);  // slot 14: no stage has it
    block->mark(14);
    ds->apply();
    EXPECT_TRUE(rec::trace(context).empty());
    EXPECT_EQ(block->dirty[0], 0u);
}

TEST_F(draw_state_fixture, raster_key_packs_its_fields) {
    struct {
        u32 fill, cull, multisample;
        s32 bias;
        float clamp, slope;
        u64 key;
    } const cases[] = {
        {3, 3, 0, 0, 0.0f, 0.0f, 0x9F},
        {3, 3, 1, 0, 0.0f, 0.0f, 0xBF},
        {2, 1, 0, -1, 1.0f, 2.0f, 0x4000'3F80'FFFF'FF96ull},
        {7, 7, 3, 16, 0.0f, 0.0f, 0x10BF},  // fields cut to their widths
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gs_make_raster_key(c.fill, c.cull, c.multisample, c.bias, c.clamp, c.slope),
                  c.key);
    }
}

TEST_F(draw_state_fixture, reset_follows_the_targets) {
    struct {
        u32 samples;
        s32 colours;
        u32 flags;
        u64 raster;
        u64 depth_low6;
        u32 word;
    } const cases[] = {
        {1, 1, 0x10000, 0x9F, 0x13, 0},
        {4, 2, 0, 0xBF, 0x20, 3},
        {1, 1, 0x100000, 0x9F, 0x11, 1},
    };
    for (const auto& c : cases) {
        ds->target_samples = c.samples;
        ds->colour_count = c.colours;
        ds->target_flags = c.flags;
        ds->reset();
        EXPECT_EQ(ds->raster_key, c.raster);
        EXPECT_EQ(ds->depth_stencil_key & 0x3F, c.depth_low6);
        EXPECT_EQ(ds->depth_stencil_word, c.word);
        EXPECT_EQ(ds->blend_key >> 59 & 7, u64(c.colours));
        EXPECT_EQ(ds->applied_topology, 0u);
    }
    ds->colour_count = 0;
}

// ---------------------------------------------------------------- deferred rows

u32 list_length(cgs_tagged_head& head, u32 link) {
    std::vector<void*> items;
    while (void* p = gs_free_list_pop(head, link)) {
        items.push_back(p);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        gs_free_list_push(head, *it, link);
    }
    return static_cast<u32>(items.size());
}

TEST_F(draw_state_fixture, deferred_row_borrows_and_gives_back) {
    ASSERT_TRUE(gs_draw_uploads_create(*system, 1, 4096, 4096));
    auto second = std::make_unique<cgs_constant_block>();
    gs_free_list_push(system->constant_blocks, second.get(), k_constant_block_link);
    auto counts = [&] {
        return std::vector<u32>{list_length(system->cbuffer_pools, k_cbuffer_pool_link),
                                list_length(system->geometry_rings, k_geometry_ring_link),
                                list_length(system->constant_blocks, k_constant_block_link)};
    };
    const std::vector<u32> before = counts();
    ASSERT_EQ(before, (std::vector<u32>{1, 1, 1}));

    auto row = std::make_unique<cgs_draw_state>();
    row->construct();
    ASSERT_EQ(row->create(nullptr), gpu::S_OK);
    ASSERT_NE(row->owner, nullptr);
    EXPECT_EQ(row->owner->clear_depth(), 1.0f);
    const void* attached = nullptr;
    gpu::UINT size = sizeof attached;
    ASSERT_EQ(row->owner->context->GetPrivateData(k_target_record_guid, &size, &attached),
              gpu::S_OK);
    EXPECT_EQ(attached, row->owner->target_record);

    system->draw_state_word = 0x55;
    for (int frame = 0; frame < 2; ++frame) {
        row->begin_deferred();
        EXPECT_EQ(counts(), (std::vector<u32>{0, 0, 0}));
        EXPECT_EQ(row->context, row->owner->context);
        EXPECT_EQ(row->row_word, 0x55u);
        row->end_deferred();
        EXPECT_EQ(row->context, nullptr);
        EXPECT_NE(row->owner->list, nullptr) << "the row's commands are in the owner's list";
        EXPECT_EQ(counts(), before);
    }
    row->destroy();
    EXPECT_EQ(row->owner, nullptr);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(list_length(system->constant_blocks, k_constant_block_link), 1u);
    // The second block dies with this test: off the list with it.
    gs_free_list_pop(system->constant_blocks, k_constant_block_link);
}

TEST_F(draw_state_fixture, frame_queries_read_the_old_ones_only) {
    gs_frame_query_ring ring;
    ASSERT_EQ(gs_frame_query_init(ring, k_query_timestamp, 0), gpu::S_OK);
    EXPECT_EQ(ring.depth, 2u);
    EXPECT_EQ(ring.pool.count, k_frame_queries);
    for (int frame = 1; frame <= 3; ++frame) {
        gs_frame_query_end(ring, context);
        gs_frame_query_poll(ring);
        EXPECT_FALSE(ring.have_value) << "frame " << frame << " is too recent";
    }
    gs_frame_query_end(ring, context);
    gs_frame_query_poll(ring);
    EXPECT_TRUE(ring.have_value);
    EXPECT_EQ(ring.pool.entries[1].state, k_query_done);
    EXPECT_EQ(ring.pool.entries[2].state, k_query_ended);
    // Depth 7: polling does nothing.
    ring.depth = 7;
    ring.have_value = false;
    for (int frame = 0; frame < 8; ++frame) {
        gs_frame_query_end(ring, context);
        gs_frame_query_poll(ring);
    }
    EXPECT_FALSE(ring.have_value);
    gs_frame_query_release(ring);
    EXPECT_EQ(ring.pool.entries, nullptr);
    gs_frame_query_poll(ring);     // a released ring reads nothing
    gs_frame_query_release(ring);  // and releases once
}

}  // namespace
