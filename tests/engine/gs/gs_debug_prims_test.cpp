// Debug shapes recorded into a render context over a small arena and
// replayed on a device draw state of the recording backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_debug_prims.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;

constexpr u32 k_test_arena = 1u << 20;

class DebugPrims : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
        ASSERT_TRUE(gs_draw_uploads_create(*system, 1, 256 * 1024, 64 * 1024));
        gs_free_list_push(system->constant_blocks, block.get(), k_constant_block_link);
        ASSERT_TRUE(gs_debug_meshes_init());
        arena_ = static_cast<u8*>(std::aligned_alloc(64, k_test_arena));
        previous_arena_ = g_render_system->arena;
        g_render_system->arena = arena_;
        c = &g_render_contexts[1];
        std::memcpy(saved_, static_cast<const void*>(c), sizeof saved_);
        c->arena_base = arena_;
        c->packet_chunk = c->write = arena_;
        c->packet_capacity = k_test_arena / 2;
        c->scratch_chunk = c->scratch = arena_ + k_test_arena / 2;
        c->scratch_capacity = k_test_arena / 2;
        c->invalidate();
        previous_context_ = gs_current_context();
        gs_set_current_context(c);
        previous_colour_ = gs_set_debug_color(0xFFFFFFFF);
        ds = std::make_unique<cgs_draw_state>();
        ds->construct();
        ASSERT_EQ(ds->create(context), 1);
    }
    void TearDown() override {
        gs_set_debug_color(previous_colour_);
        ds->destroy();
        ds.reset();
        context->ClearState();
        gs_set_current_context(previous_context_);
        std::memcpy(static_cast<void*>(c), saved_, sizeof saved_);
        g_render_system->arena = previous_arena_;
        std::free(arena_);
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
    template <class Shape = cpr_sphere>
    const u8* payload(const cpacket_base* p) const {
        return arena_ + static_cast<const cpacket_primitive_draw<Shape>*>(p)->payload_offset;
    }
    void replay(cpacket_base* first) {
        auto* end = gs_record<cpacket_terminate>(c);
        end->next = 0;
        gs_execute_packets(nullptr, ds.get(), first);
    }

    std::unique_ptr<cgs_constant_block> block = std::make_unique<cgs_constant_block>();
    std::unique_ptr<cgs_draw_state> ds;
    cgs_render_context* c = nullptr;

private:
    u8* arena_ = nullptr;
    u8* previous_arena_ = nullptr;
    cgs_render_context* previous_context_ = nullptr;
    alignas(64) unsigned char saved_[sizeof(cgs_render_context)];  // the block as it was
    u32 previous_colour_ = 0;
};

TEST(DebugColour, ArgbBecomesAlphaZeroAndBgr) {
    struct row {
        u32 argb;
        vec4 v0, v2;
    } const rows[] = {
        {0xFFCC6600, {0, 0, 0, 1}, {0, 0.4f, 0.8f, 0}},
        {0x00000000, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {0x80FF0000, {0, 0, 0, 128 / 255.0f}, {0, 0, 1, 0}},
    };
    for (const row& r : rows) {
        vec4 v[3];
        gs_debug_colour_vectors(r.argb, v);
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_NEAR(v[0][k], r.v0[k], 1e-6f) << std::hex << r.argb;
            EXPECT_EQ(v[1][k], 0.0f);
            EXPECT_NEAR(v[2][k], r.v2[k], 1e-6f) << std::hex << r.argb;
        }
    }
}

TEST_F(DebugPrims, PayloadHoldsMatricesShapeAndTheColourOfTheMoment) {
    mat4 view = mat4::identity();
    view.row[3] = {1, 2, 3, 1};
    gs_view_of(c).view = view;
    const ct_sphere s{{1, 2, 3, 4}};
    gs_set_debug_color(0xFFCC6600);
    cpacket_base* p = gs_debug_sphere(&s);
    ASSERT_NE(p, nullptr);
    gs_set_debug_color(0xFF00FF00);  // later changes leave the packet alone
    EXPECT_EQ(static_cast<cpacket_primitive_draw<cpr_sphere>*>(p)->colour, 0xFFCC6600u);
    mat4 stored;
    std::memcpy(&stored, payload(p) + k_debug_payload_world, sizeof stored);
    EXPECT_EQ(stored, mat4::identity());
    std::memcpy(&stored, payload(p) + k_debug_payload_view, sizeof stored);
    EXPECT_EQ(stored, view);
    EXPECT_EQ(std::memcmp(payload(p) + k_debug_payload_shape, &s, sizeof s), 0);

    mat4 world = mat4::identity();
    world.row[3] = {5, 0, 0, 1};
    const ct_quadrangle q{};
    cpacket_base* pq = gs_debug_quadrangle(&q, &world);
    std::memcpy(&stored, payload<cpr_quadrangle>(pq) + k_debug_payload_world, sizeof stored);
    EXPECT_EQ(stored, world);
}

TEST_F(DebugPrims, StateGoesOnceAndProgramsAreResentAfter) {
    const ct_aabox box{{0, 0, 0, 1}, {1, 1, 1, 0}};
    c->vertex_program = 3;
    c->pixel_program = 4;
    auto* ordinary = gs_record<cpacket_base>(c);
    gs_snapshot_draw_state(c, ordinary, k_groups_buffer_draw);
    ASSERT_NE(ordinary->change_mask & k_dirty_vertex_program, 0u);

    c->rasterizer_key = 0x9E;
    c->dirty |= k_dirty_rasterizer;
    cpacket_base* first = gs_debug_aabox(&box);
    EXPECT_EQ(first->change_mask & 0xF, k_dirty_rasterizer);
    EXPECT_EQ(first->snapshot().rasterizer_key, 0x9Eu);
    EXPECT_EQ(first->snapshot().vertex_program, 0u);  // shapes bring their own programs
    cpacket_base* second = gs_debug_aabox(&box);
    EXPECT_EQ(second->change_mask, 0u);

    // The next ordinary draw binds its programs and layout again.
    auto* again = gs_record<cpacket_base>(c);
    gs_snapshot_draw_state(c, again, k_groups_buffer_draw);
    EXPECT_NE(again->change_mask & k_dirty_vertex_program, 0u);
    EXPECT_NE(again->change_mask & k_dirty_pixel_program, 0u);
    EXPECT_EQ(again->snapshot().vertex_program, 3u);
    EXPECT_EQ(again->snapshot().pixel_program, 4u);
}

TEST_F(DebugPrims, ReplaySetsColourVectorsAndMatrices) {
    const ct_sphere s{{0, 0, -5, 1}};
    gs_set_debug_color(0xFFCC6600);
    mat4 world = mat4::identity();
    world.row[3] = {7, 8, 9, 1};
    cpacket_base* p = gs_debug_sphere(&s, &world);
    replay(p);
    const float* v0 = block->vector(k_cbuffer_general_offset);
    const float* v2 = block->vector(k_cbuffer_general_offset + 2);
    EXPECT_FLOAT_EQ(v0[3], 1.0f);
    EXPECT_NEAR(v2[1], 0.4f, 1e-6f);
    EXPECT_NEAR(v2[2], 0.8f, 1e-6f);
    EXPECT_EQ(block->world[12], 7.0f);
}

}  // namespace
