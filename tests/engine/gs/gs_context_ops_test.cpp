#include "engine/gs/gs_context_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/gs/gs_device_fixture.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace {

namespace gpu = platform::gpu;
namespace rec = platform::gpu::recording;
using namespace vmk;

struct vertex {
    float x, y, z, w;
};

class context_ops : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        ASSERT_TRUE(gs_debug_meshes_init());
        ASSERT_TRUE(ring.create(64 * 1024, 8 * 1024, false));
        // A vertex shader that reads no attributes, so draws need no layout.
        fixtures::blob_plan plan;
        plan.stage = fixtures::shader_stage::vertex;
        plan.inputs = {{"SV_VertexID", 0, 6, 1, 0, 1}};
        plan.outputs = {{"SV_Position", 0, 1, 3, 0, 0xF}};
        const auto blob = fixtures::write_shader_blob(plan);
        ASSERT_EQ(::tvmx::g_device->CreateVertexShader(blob.data(), blob.size(), nullptr, &shader),
                  gpu::S_OK);
        context->VSSetShader(shader, nullptr, 0);
        dc.context = context;
        dc.ring = &ring;
        dc.indices = &gs_debug_meshes().indices;
        dc.apply = [](void* user) { ++*static_cast<int*>(user); };
        dc.apply_user = &applies;
        rec::clear_trace(context);
    }
    void TearDown() override {
        context->ClearState();
        shader->Release();
        ring.destroy();
        gs_debug_meshes_release();
        device_fixture::TearDown();
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& e : rec::trace(context)) {
            out.emplace_back(e.op);
        }
        return out;
    }
    // The index counts and base vertices of the indexed draws.
    std::vector<std::pair<u64, s64>> indexed_draws() const {
        std::vector<std::pair<u64, s64>> out;
        for (const auto& e : calls("DrawIndexed")) {
            out.emplace_back(e.args[0], static_cast<s64>(static_cast<s32>(e.args[2])));
        }
        return out;
    }
    u64 warnings() const { return rec::warning_count(context); }

    cgs_geometry_ring ring;
    gpu::ID3D11VertexShader* shader = nullptr;
    cgs_draw_context dc;
    int applies = 0;
};

TEST_F(context_ops, fans_draw_three_indices_per_triangle) {
    struct fan_case {
        u32 vertices;
        std::vector<std::pair<u64, s64>> draws;
    };
    const fan_case cases[] = {
        {3, {{3, 0}}},
        {10, {{24, 0}}},
        {2, {}},
        {300, {{768, 0}}},  // cut to the shared buffer's 256 triangles
    };
    std::vector<vertex> v(300);
    for (const fan_case& c : cases) {
        SCOPED_TRACE(c.vertices);
        rec::clear_trace(context);
        gs_ctx_draw_up_fan(dc, v.data(), c.vertices, sizeof(vertex));
        EXPECT_EQ(indexed_draws(), c.draws);
        EXPECT_EQ(warnings(), 0u) << (rec::warnings(context).empty() ? ""
                                                                     : rec::warnings(context)[0]);
        // The reserved form draws the same.
        rec::clear_trace(context);
        void* p = gs_ctx_begin_list(dc, c.vertices, sizeof(vertex));
        ASSERT_NE(p, nullptr);
        gs_ctx_end_fan(dc);
        EXPECT_EQ(indexed_draws(), c.draws);
    }
}

TEST_F(context_ops, quads_from_caller_memory_draw_in_chunks_of_768) {
    std::vector<vertex> v(1000);
    gs_ctx_draw_up_quads(dc, v.data(), 1000, sizeof(vertex));
    EXPECT_EQ(indexed_draws(), (std::vector<std::pair<u64, s64>>{{1152, 0}, {348, 0}}));
    EXPECT_EQ(calls("IASetVertexBuffers").size(), 2u) << "one copy and binding per chunk";
    EXPECT_EQ(applies, 2);
    // A second quad draw binds the shared quad buffer no more.
    gs_ctx_draw_up_quads(dc, v.data(), 8, sizeof(vertex));
    EXPECT_EQ(calls("IASetIndexBuffer").size(), 1u);
    EXPECT_EQ(warnings(), 0u);

    // Reserved quads: one binding, the base vertex advancing by the chunk.
    rec::clear_trace(context);
    ASSERT_NE(gs_ctx_begin_quads(dc, 1000, sizeof(vertex)), nullptr);
    gs_ctx_end_quads(dc);
    EXPECT_EQ(indexed_draws(), (std::vector<std::pair<u64, s64>>{{1152, 0}, {348, 768}}));
    EXPECT_EQ(calls("IASetVertexBuffers").size(), 1u);
}

TEST_F(context_ops, caller_indices_bind_at_their_offset_and_the_shared_buffers_come_back) {
    std::vector<vertex> v(8);
    const u16 idx[6] = {0, 1, 2, 2, 1, 3};
    gs_ctx_draw_up_strip_quad(dc, v.data(), sizeof(vertex));
    gs_ctx_draw_up_indexed(dc, v.data(), 8, idx, 6, sizeof(vertex));
    gs_ctx_draw_up_strip_quad(dc, v.data(), sizeof(vertex));
    EXPECT_EQ(calls("IASetIndexBuffer").size(), 3u);
    EXPECT_EQ(indexed_draws(), (std::vector<std::pair<u64, s64>>{{4, 0}, {6, 0}, {4, 0}}));
    const auto topologies = calls("IASetPrimitiveTopology");
    ASSERT_EQ(topologies.size(), 1u) << "set only when it differs";
    EXPECT_EQ(topologies[0].args[0], k_topology_strip);
    // Too many vertices for the ring: nothing drawn, nothing left mapped.
    rec::clear_trace(context);
    std::vector<vertex> big(8192);
    gs_ctx_draw_up(dc, big.data(), 8192, sizeof(vertex));
    EXPECT_TRUE(ops().empty());
    EXPECT_FALSE(dc.mapped);
}

TEST_F(context_ops, clears_reach_only_the_bound_block_entries) {
    tvmx::target_state* block = gs_target_state_of(context);
    ASSERT_NE(block, nullptr);
    cgs_target a, b;
    const gs_format rgba = gs_format_from_dxgi(28);
    ASSERT_EQ(gs_create_rt_2d(&a, 16, 16, rgba, 1, 0x2800), gpu::S_OK);
    ASSERT_EQ(gs_create_rt_2d(&b, 16, 16, rgba, 1, 0x2800), gpu::S_OK);
    gpu::ID3D11RenderTargetView* views[2] = {a.rtv(), b.rtv()};
    const float colours[2][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    gs_om_block_set(*block, views, 2, colours, device->depth_view, 16, 16, 1.0f);
    EXPECT_EQ(block->colour[2], nullptr);
    EXPECT_EQ(block->clear_colour[1][1], 1.0f);
    block->colour_count = 1;  // entry 1 holds a view but is past the count

    gs_clear_targets(context, nullptr);
    gs_clear_targets_stored(context);
    gs_clear_all(context, 3);
    EXPECT_EQ(ops(), (std::vector<std::string>{"ClearRenderTargetView", "ClearRenderTargetView",
                                               "ClearRenderTargetView", "ClearDepthStencilView"}));
    for (const auto& e : calls("ClearRenderTargetView")) {
        EXPECT_EQ(e.args[0], rec::arg(views[0]));
    }
    rec::clear_trace(context);
    const cgs_target* records[2] = {&a, k_default_target};
    gs_clear_records(context, records, 2, nullptr);
    gs_clear_record_stored(context, k_default_target);  // not taken here
    gs_clear_record_stencil(context, k_default_target, 1);
    const auto cleared = calls("ClearRenderTargetView");
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[1].args[0], rec::arg(device->back_buffer_view));
    ASSERT_EQ(calls("ClearDepthStencilView").size(), 1u);
    EXPECT_EQ(calls("ClearDepthStencilView")[0].args[1], u64{gpu::D3D11_CLEAR_STENCIL});

    gs_om_block_reset(*block, nullptr, 1.0f, 0, 0);
    gs_release_target(&a);
    gs_release_target(&b);
}

TEST_F(context_ops, copies_take_the_back_buffer_for_minus_one) {
    cgs_target copy;
    ASSERT_EQ(gs_create_rt_2d(&copy, device->colour_record.width, device->colour_record.height,
                              gs_format_from_dxgi(87), 1, 0x2800),
              gpu::S_OK);
    gs_copy_or_resolve(context, &copy, k_default_target);
    const auto copies = calls("CopyResource");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args[0], rec::arg(copy.resource));
    gpu::ID3D11Texture2D* back = nullptr;
    ASSERT_EQ(
        device->swap_chain->GetBuffer(0, gpu::IID_ID3D11Texture2D, reinterpret_cast<void**>(&back)),
        gpu::S_OK);
    EXPECT_EQ(copies[0].args[1], rec::arg(static_cast<gpu::ID3D11Resource*>(back)));
    back->Release();
    gs_release_target(&copy);
}

TEST_F(context_ops, viewports_set_one_scissor_and_deferred_contexts_carry_a_block) {
    const gpu::D3D11_RECT rects[3] = {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 10, 10, 20}};
    const gs_offset offsets[3] = {{1, 2}, {0, 0}, {0, 0}};
    gs_set_viewports(context, rects, 3, offsets);
    ASSERT_EQ(calls("RSSetViewports").size(), 1u);
    EXPECT_EQ(calls("RSSetViewports")[0].args[0], 3u);
    EXPECT_EQ(calls("RSSetScissorRects")[0].args[0], 1u);

    cgs_deferred_context_record record;
    ASSERT_EQ(gs_create_deferred_context(record), gpu::S_OK);
    EXPECT_EQ(gs_target_state_of(record.context), &record.block);
    gs_release_deferred_context(record);
    EXPECT_EQ(record.context, nullptr);
}

}  // namespace
