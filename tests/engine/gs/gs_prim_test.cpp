// Immediate-mode primitives recorded into a render context over a small
// arena and replayed on a device draw state of the recording backend: the
// packets' contents and the draw calls of the trace.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;
namespace rec = platform::gpu::recording;

constexpr u32 k_test_arena = 1u << 20;

struct draw_call {
    std::string_view op;
    u64 count;
    u64 base;  // base vertex of an indexed draw
    bool operator==(const draw_call&) const = default;
};

struct vertex {
    float x, y, z;
    u32 colour;
};

class prim_fixture : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
        ASSERT_TRUE(gs_draw_uploads_create(*system, 1, 256 * 1024, 64 * 1024));
        gs_free_list_push(system->constant_blocks, block.get(), k_constant_block_link);
        ASSERT_TRUE(gs_debug_meshes_init());
        previous_indices_ = gs_set_draw_indices(&gs_debug_meshes().indices);

        arena_ = static_cast<u8*>(std::aligned_alloc(64, k_test_arena));
        previous_arena_ = g_render_system->arena;
        g_render_system->arena = arena_;
        c = &g_render_contexts[1];
        saved_ = {c->arena_base, c->packet_chunk,    c->write,           c->scratch_chunk,
                  c->scratch,    c->packet_capacity, c->scratch_capacity};
        c->arena_base = arena_;
        c->packet_chunk = c->write = arena_;
        c->packet_capacity = k_test_arena / 2;
        c->scratch_chunk = c->scratch = arena_ + k_test_arena / 2;
        c->scratch_capacity = k_test_arena / 2;
        c->input_layout = nullptr;
        c->vertex_program = 0;
        previous_context_ = gs_current_context();
        gs_set_current_context(c);

        ds = std::make_unique<cgs_draw_state>();
        ds->construct();
        ASSERT_EQ(ds->create(context), 1);
        // A vertex shader that reads no attributes, so draws need no layout;
        // the draw state's program 0 leaves it bound.
        fixtures::blob_plan plan;
        plan.stage = fixtures::shader_stage::vertex;
        plan.inputs = {{"SV_VertexID", 0, 6, 1, 0, 1}};
        plan.outputs = {{"SV_Position", 0, 1, 3, 0, 0xF}};
        const auto blob = fixtures::write_shader_blob(plan);
        ASSERT_EQ(::tvmx::g_device->CreateVertexShader(blob.data(), blob.size(), nullptr, &shader_),
                  gpu::S_OK);
        context->VSSetShader(shader_, nullptr, 0);
        rec::clear_trace(context);
    }
    void TearDown() override {
        ds->destroy();
        ds.reset();
        context->ClearState();
        shader_->Release();
        gs_set_current_context(previous_context_);
        c->arena_base = saved_.arena_base;
        c->packet_chunk = saved_.packet_chunk;
        c->write = saved_.write;
        c->scratch_chunk = saved_.scratch_chunk;
        c->scratch = saved_.scratch;
        c->packet_capacity = saved_.packet_capacity;
        c->scratch_capacity = saved_.scratch_capacity;
        c->invalidate();
        g_render_system->arena = previous_arena_;
        std::free(arena_);
        gs_set_draw_indices(previous_indices_);
        gs_debug_meshes_release();
        gs_draw_uploads_destroy(*system);
        gs_raster_state_cache_clear(*system);
        gs_blend_state_cache_clear(*system);
        gs_depth_stencil_state_cache_clear(*system);
        gs_sampler_state_cache_clear(*system);
        gs_sampler_state_array_free(*system);
        gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }

    // The packets recorded since the last call, replayed on the draw state.
    void replay() {
        auto* first = reinterpret_cast<cpacket*>(mark_);
        auto* end = gs_record<cpacket_terminate>(c);
        end->next = 0;
        gs_execute_packets(nullptr, ds.get(), first);
        mark_ = c->write;
    }
    template <class P = cpacket_draw_up>
    P* packet_at(u8* at) {
        return reinterpret_cast<P*>(at);
    }
    std::vector<draw_call> draws() const {
        std::vector<draw_call> out;
        for (const auto& e : rec::trace(context)) {
            const std::string_view op = e.op;
            if (op == "Draw") {
                out.push_back({op, e.args[0], 0});
            } else if (op == "DrawIndexed") {
                out.push_back({op, e.args[0], e.args[2]});
            }
        }
        return out;
    }

    std::unique_ptr<cgs_constant_block> block = std::make_unique<cgs_constant_block>();
    std::unique_ptr<cgs_draw_state> ds;
    cgs_render_context* c = nullptr;
    u8* mark_ = nullptr;

private:
    u8* arena_ = nullptr;
    gpu::ID3D11VertexShader* shader_ = nullptr;
    u8* previous_arena_ = nullptr;
    cgs_render_context* previous_context_ = nullptr;
    struct {
        u8* arena_base;
        u8* packet_chunk;
        u8* write;
        u8* scratch_chunk;
        u8* scratch;
        u32 packet_capacity;
        u32 scratch_capacity;
    } saved_{};
    const gs_shared_indices* previous_indices_ = nullptr;

public:
    void start() { mark_ = c->write; }
    void draw_indexed_quads(const void* v, u32 n, const u16* i, u32 m) {
        // Quad lists have no indexed call of their own; the packet is the
        // same as a fan's with the quad topology.
        u8* at = c->write;
        gs_draw_indexed_fan_up(v, n, i, m, sizeof(vertex));
        packet_at<cpacket_draw_indexed_up>(at)->topology = k_prim_quads;
    }
};

std::vector<vertex> vertices(u32 n) {
    std::vector<vertex> v(n);
    for (u32 i = 0; i < n; ++i) {
        v[i] = {static_cast<float>(i), 2.0f * i, 0.5f, 0xFF000000u | i};
    }
    return v;
}

TEST_F(prim_fixture, array_draws_replay_as_their_topology_asks) {
    struct row {
        const char* what;
        u32 (*draw)(const void*, u32, u32);
        u32 count;
        std::vector<draw_call> expected;
    } const rows[] = {
        {"quads split in chunks of 768 vertices",
         gs_draw_quads_up,
         1000,
         {{"DrawIndexed", 1152, 0}, {"DrawIndexed", 348, 0}}},
        {"a fan of five is three triangles", gs_draw_fan_up, 5, {{"DrawIndexed", 9, 0}}},
        {"a list draws its vertices", gs_draw_triangles_up, 6, {{"Draw", 6, 0}}},
        {"a line strip draws its vertices", gs_draw_line_strip_up, 4, {{"Draw", 4, 0}}},
    };
    for (const row& r : rows) {
        start();
        rec::clear_trace(context);
        const auto v = vertices(r.count);
        u8* at = c->write;
        r.draw(v.data(), r.count, sizeof(vertex));
        // The caller's array may be reused at once: the packet owns a copy.
        auto* p = packet_at(at);
        EXPECT_EQ(p->vertex_count, r.count) << r.what;
        EXPECT_EQ(p->stride, sizeof(vertex)) << r.what;
        EXPECT_EQ(p->vertex_offset % 64, 0u) << r.what;
        EXPECT_EQ(
            std::memcmp(c->arena_base + p->vertex_offset, v.data(), v.size() * sizeof(vertex)), 0)
            << r.what;
        replay();
        EXPECT_EQ(draws(), r.expected) << r.what;
    }
}

TEST_F(prim_fixture, an_indexed_fan_expands_to_plain_vertices) {
    const auto v = vertices(4);
    const u16 fan[] = {0, 1, 2, 3, 1, 0};
    start();
    u8* at = c->write;
    gs_draw_indexed_fan_up(v.data(), 4, fan, 6, sizeof(vertex));
    auto* p = packet_at<cpacket_draw_indexed_up>(at);
    EXPECT_EQ(p->index_count, 6u);
    EXPECT_EQ(std::memcmp(c->arena_base + p->index_offset, fan, sizeof fan), 0);
    replay();
    EXPECT_EQ(draws(), (std::vector<draw_call>{{"DrawIndexed", 12, 0}}));
}

TEST_F(prim_fixture, indexed_quads_draw_in_chunks_and_bad_indices_draw_nothing) {
    const auto v = vertices(8);
    std::vector<u16> quads(1000);
    for (u32 k = 0; k < quads.size(); ++k) {
        quads[k] = static_cast<u16>(k % 8);
    }
    start();
    // An indexed quad list goes through the same expansion as the fan.
    draw_indexed_quads(v.data(), 8, quads.data(), 1000);
    replay();
    EXPECT_EQ(draws(),
              (std::vector<draw_call>{{"DrawIndexed", 1152, 0}, {"DrawIndexed", 348, 768}}));

    rec::clear_trace(context);
    const u16 past[] = {0, 1, 2, 9};
    gs_draw_indexed_fan_up(v.data(), 8, past, 4, sizeof(vertex));
    replay();
    EXPECT_TRUE(draws().empty());
}

TEST_F(prim_fixture, begin_and_end_record_the_reserved_block) {
    start();
    auto* room = static_cast<vertex*>(gs_quads_begin(8, sizeof(vertex)));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % 64, 0u);
    const auto v = vertices(8);
    std::memcpy(room, v.data(), sizeof(vertex) * 8);
    u8* at = c->write;
    gs_quads_end();
    auto* p = packet_at(at);
    EXPECT_EQ(c->arena_base + p->vertex_offset, reinterpret_cast<u8*>(room));
    EXPECT_EQ(p->vertex_count, 8u);
    EXPECT_EQ(p->topology, k_prim_quads);
    replay();
    EXPECT_EQ(draws(), (std::vector<draw_call>{{"DrawIndexed", 12, 0}}));

    // A second end has no begin to close: nothing is recorded.
    at = c->write;
    gs_quads_end();
    EXPECT_EQ(c->write, at);
}

TEST_F(prim_fixture, batch_sprites_replay_through_the_shared_quad_indices) {
    ASSERT_TRUE(gs_sprite_batch_create(256));
    gs_sprite sprite;
    sprite.width = 10;
    sprite.height = 20;
    for (u32 i = 0; i < 200; ++i) {
        gs_sprite_batch_draw(0, sprite, gs_sprite_at(float(i), 0, i), 0, 0);
    }
    start();
    gs_sprite_batch_submit();
    replay();
    gs_sprite_batch_destroy();
    // 800 vertices: a chunk of 768 (192 quads, 1,152 indices) and one of 32.
    EXPECT_EQ(draws(), (std::vector<draw_call>{{"DrawIndexed", 1152, 0}, {"DrawIndexed", 48, 0}}));
}

TEST_F(prim_fixture, draw_state_box_batches_stream_points_through_the_ring) {
    // Wireframe fill with back-face culling: the line effect and bit 0 of
    // the geometry stage's culling word.
    ds->raster_key = (ds->raster_key & ~u64{0xF}) | 2 | 3 << 2;
    std::vector<u8> boxes(300 * 32);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        boxes[k] = static_cast<u8>(k);
    }
    ds->draw_aabox_batch(boxes.data(), 300);
    EXPECT_EQ(draws(), (std::vector<draw_call>{{"Draw", 256, 0}, {"Draw", 44, 0}}));
    EXPECT_EQ(ds->applied_topology, k_topology_point_list);
    u32 word;
    std::memcpy(&word, ds->constants->vector(2), 4);
    EXPECT_EQ(word, k_cull_word_back);
    EXPECT_EQ(ds->constants->descriptors[k_cull_word_id], k_cull_word_descriptor);
}

TEST_F(prim_fixture, stride_zero_takes_the_current_vertex_format) {
    cgs_program_record& record = g_render_system->vertex_programs[3];
    const cgs_program_record saved = record;
    record.mask_word = u64{20} << 55;
    c->vertex_program = 3;
    const auto v = vertices(4);  // 64 bytes: room for three 20-byte vertices
    u8* at = c->write;
    gs_draw_triangles_up(v.data(), 3, 0);
    EXPECT_EQ(packet_at(at)->stride, 20u) << "the vertex program's size without a layout";
    record = saved;
}

TEST_F(prim_fixture, a_second_draw_without_changes_carries_no_state) {
    const auto v = vertices(3);
    c->invalidate();
    u8* first = c->write;
    gs_draw_triangles_up(v.data(), 3, sizeof(vertex));
    u8* second = c->write;
    gs_draw_triangles_up(v.data(), 3, sizeof(vertex));
    EXPECT_NE(packet_at(first)->change_mask, 0u);
    // Vertex and index buffers stay dirty for the next buffer draw but an
    // immediate draw never carries them.
    EXPECT_EQ(packet_at(second)->change_mask, 0u);
    EXPECT_NE(c->dirty & (k_dirty_vertex_buffer | k_dirty_index_buffer), 0u);
}

TEST_F(prim_fixture, loader_fits_the_depth_key_to_the_bound_depth_target) {
    constexpr u64 test_and_write = 0x8111811100FFFF13ull;  // test, write, less-equal, stencil
    struct row {
        const char* what;
        u32 target_flags;
        u64 expected_low6;
        u32 expected_word;
    } const rows[] = {
        {"writable depth keeps the key", 0x10000 | k_target_has_stencil, 0x13, 0},
        {"read-only depth clears the write bit", 0x100000 | k_target_has_stencil, 0x11, 0},
        {"no depth target switches the test off", 0, 0x20, 3},
    };
    for (const row& r : rows) {
        ds->target_flags = r.target_flags;
        gs_draw_snapshot s{};
        s.depth_key = test_and_write;
        gs_executor_state(gs_executor_index()) = {};
        gs_apply_draw_snapshot(*ds, k_dirty_depth_stencil, s);
        EXPECT_EQ(ds->depth_stencil_key & 0x3F, r.expected_low6) << r.what;
        EXPECT_EQ(ds->depth_stencil_word, r.expected_word) << r.what;
        EXPECT_NE(ds->dirty_groups & 0x4, 0u) << r.what;
        // The flags follow what the packet asked for, not the adjusted key.
        EXPECT_EQ(gs_executor_state(gs_executor_index()).written, 1u) << r.what;
    }
}

}  // namespace
