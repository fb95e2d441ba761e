#include "engine/gs/gs_debug_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;

// Records what a batch draw asks of its draw state.
class fake_target final : public gs_primitive_target {
public:
    struct draw {
        u32 count, stride, vertices;  // vertices 0: a point draw
    };
    u64 raster = 0x9F;
    u32 cull_word = 0;
    u32 cull_stores = 0;
    u32 topology = 0;
    const cgs_buffer* bound = nullptr;
    u32 binds = 0;
    std::vector<std::string> programs;
    std::vector<draw> draws;

    u64 raster_key() const override { return raster; }
    void select_program(const char* effect) override { programs.push_back(effect); }
    u32 culling_word() const override { return cull_word; }
    void store_culling_word(u32 word) override {
        cull_word = word;
        ++cull_stores;
    }
    u32 applied_topology() const override { return topology; }
    void set_topology(u32 t) override { topology = t; }
    const cgs_buffer* stream0() const override { return bound; }
    u32 stream0_offset() const override { return 0; }
    void bind_stream0(cgs_buffer* mesh, u32) override {
        bound = mesh;
        ++binds;
    }
    void draw_ring_vertices(const void*, u32 count, u32 stride) override {
        draws.push_back({count, stride, 0});
    }
    void draw_ring_instances(const void*, u32 count, u32 stride, u32 vertices) override {
        draws.push_back({count, stride, vertices});
    }
};

TEST(debug_batches, point_kinds_split_and_pick_their_effect) {
    std::vector<u8> records(600 * 80);
    struct row {
        const char* name;
        gs_primitive_kind kind;
        u64 raster;
        u32 count;
        const char* effect;
        std::vector<u32> draws;
        u32 cull_word;  // from 0
    };
    const row rows[] = {
        {"wire boxes, cull back",
         gs_primitive_kind::aabox,
         0x9E,
         300,
         "fx_sys_line_aabox",
         {256, 44},
         1},
        {"solid boxes", gs_primitive_kind::aabox, 0x9F, 300, "fx_sys_prim_aabox", {256, 44}, 0},
        {"wire quads, cull front",
         gs_primitive_kind::quadrangle,
         0x9A,
         103,
         "fx_sys_line_quadrangle",
         {102, 1},
         2},
        {"wire segments keep one effect",
         gs_primitive_kind::segment,
         0x9E,
         170,
         "fx_sys_prim_segment",
         {170},
         0},
        {"no records", gs_primitive_kind::triangle, 0x9F, 0, "fx_sys_prim_triangle", {}, 0},
    };
    for (const row& r : rows) {
        fake_target t;
        t.raster = r.raster;
        gs_draw_primitive_batch(t, r.kind, records.data(), r.count);
        ASSERT_EQ(t.programs.size(), 1u) << r.name;
        EXPECT_EQ(t.programs[0], r.effect) << r.name;
        std::vector<u32> counts;
        for (const auto& d : t.draws) {
            counts.push_back(d.count);
            EXPECT_EQ(d.stride, k_primitive_kinds[static_cast<u32>(r.kind)].record_bytes);
            EXPECT_LE(d.count * d.stride, k_primitive_batch_bytes);
        }
        EXPECT_EQ(counts, r.draws) << r.name;
        EXPECT_EQ(t.cull_word, r.cull_word) << r.name;
        EXPECT_EQ(t.topology, r.count != 0 ? k_topology_point_list : 0u) << r.name;
    }
}

TEST(debug_batches, culling_word_is_stored_only_when_it_changes) {
    std::vector<u8> records(32);
    fake_target t;
    t.raster = 0x9E;
    gs_draw_primitive_batch(t, gs_primitive_kind::orbox, records.data(), 1);
    gs_draw_primitive_batch(t, gs_primitive_kind::orbox, records.data(), 1);
    EXPECT_EQ(t.cull_stores, 1u);
    t.raster = 0x96;  // wireframe, no culling
    gs_draw_primitive_batch(t, gs_primitive_kind::aabox, records.data(), 1);
    EXPECT_EQ(t.cull_word, 0u);
    EXPECT_EQ(t.cull_stores, 2u);
}

class debug_meshes : public gs_test::device_fixture {
protected:
    void TearDown() override {
        gs_debug_meshes_release();
        device_fixture::TearDown();
    }
};

TEST_F(debug_meshes, spheres_draw_as_instances_of_the_detail_mesh) {
    ASSERT_TRUE(gs_debug_meshes_init());
    const gs_debug_mesh_set& m = gs_debug_meshes();
    const u32 sphere_counts[] = {576, 256, 64};
    for (u32 d = 0; d < 3; ++d) {
        ASSERT_NE(m.spheres[d], nullptr);
        EXPECT_EQ(m.spheres[d]->count, sphere_counts[d]);
        EXPECT_EQ(m.spheres[d]->stride, 12u);
        EXPECT_EQ(m.capsules[d]->stride, 16u);
    }
    EXPECT_EQ(m.indices.quads->count, k_quad_list_indices);
    EXPECT_EQ(m.indices.fan->count, k_triangle_fan_indices);
    EXPECT_EQ(m.indices.strip_quad->count, k_strip_quad_indices);

    std::vector<u8> records(600 * 16);
    fake_target t;
    gs_draw_primitive_batch(t, gs_primitive_kind::sphere, records.data(), 600, 2);
    ASSERT_EQ(t.draws.size(), 2u);
    EXPECT_EQ(t.draws[0].count, 512u);
    EXPECT_EQ(t.draws[1].count, 88u);
    EXPECT_EQ(t.draws[0].vertices, 64u);
    EXPECT_EQ(t.bound, m.spheres[2]);
    EXPECT_EQ(t.topology, k_topology_triangle_strip);
    gs_draw_primitive_batch(t, gs_primitive_kind::sphere, records.data(), 1, 2);
    EXPECT_EQ(t.binds, 1u) << "the mesh already on stream 0 is not bound again";
    gs_draw_primitive_batch(t, gs_primitive_kind::capsule, records.data(), 1, 3);
    EXPECT_EQ(t.draws.size(), 3u) << "detail 3 draws nothing";
}

TEST(debug_mesh_shapes, vertices_lie_on_the_unit_sphere_in_band_order) {
    std::vector<float> s(3 * gs_sphere_vertex_count(8));
    ASSERT_EQ(gs_build_sphere_mesh(s.data(), 8), 64u);
    EXPECT_FLOAT_EQ(s[2], 1.0f) << "the first vertex is the pole";
    // Band 0, column 2: P(a, 2a) with a = 45 degrees.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(s[3 * 5 + 0], h, 1e-6f);
    EXPECT_NEAR(s[3 * 5 + 1], 0.0f, 1e-6f);
    EXPECT_NEAR(s[3 * 5 + 2], h, 1e-6f);

    std::vector<float> c(4 * gs_capsule_vertex_count(8));
    ASSERT_EQ(gs_build_capsule_mesh(c.data(), 8), 80u);
    const u32 equator = 2 * 8 * 2;  // after the upper cap's two bands
    EXPECT_EQ(c[4 * equator + 2], 0.0f);
    EXPECT_EQ(c[4 * equator + 3], 1.0f);
    EXPECT_EQ(c[4 * equator + 7], -1.0f);
    EXPECT_EQ(c[4 * 79 + 3], -1.0f);
    for (u32 v = 0; v < 80; ++v) {
        const float* p = &c[4 * v];
        EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f, 1e-5f) << v;
    }

    u16 quads[k_quad_list_indices];
    gs_fill_quad_list_indices(quads);
    EXPECT_EQ((std::vector<u16>(quads + 6, quads + 12)), (std::vector<u16>{4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(quads[k_quad_list_indices - 1], 767);
    u16 fan[k_triangle_fan_indices];
    gs_fill_triangle_fan_indices(fan);
    EXPECT_EQ((std::vector<u16>(fan + 765, fan + 768)), (std::vector<u16>{0, 256, 257}));
}

}  // namespace
