// Shared shader stage objects loaded from stage containers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/gs/gs_shader_input.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_vertex_decl.h"
#include "engine/gs/gs_vertex_format.h"
#include "platform/gpu/objects.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tools/fixtures/shader_container_writer.h"

namespace {

using namespace vmk;
using fixtures::bytes;

class stage_fixture : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 2, 4, 4, 4, 4, 4, 4, 4};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
    }
    void TearDown() override {
        gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }

    static bytes container(const char* magic, u8 key, fixtures::shader_stage blob_stage,
                           std::vector<fixtures::blob_semantic> semantics = {}) {
        fixtures::container_plan plan;
        plan.magic = magic;
        plan.key[0] = key;
        fixtures::blob_plan blob;
        blob.stage = blob_stage;
        (blob_stage == fixtures::shader_stage::pixel ? blob.inputs : blob.outputs) = semantics;
        if (blob_stage == fixtures::shader_stage::hull ||
            blob_stage == fixtures::shader_stage::domain) {
            blob.control_points = 3;
        }
        if (blob_stage == fixtures::shader_stage::compute) {
            blob.group[0] = 8;
            blob.group[1] = 4;
            blob.group[2] = 1;
        }
        plan.blob = fixtures::write_shader_blob(blob);
        plan.format_name = std::strcmp(magic, "GSVS") == 0 ? "GSNTDVTX2" : "";
        return write_shader_container(plan);
    }
    static bytes vertex(u8 key) { return container("GSVS", key, fixtures::shader_stage::vertex); }
    static u64 load(gs_shader_stage stage, const bytes& c) {
        return gs_stage_load(stage, c.data(), c.size(), "fixture");
    }
    // A vertex shader of `format` (its descriptors) reading `inputs`, loaded:
    // its object (null when refused), its handle in `handle`.
    cgs_stage_object* load_vertex(u64& handle, std::vector<u32> descriptors, const char* format,
                                  std::vector<fixtures::blob_semantic> inputs) {
        fixtures::container_plan plan;
        plan.descriptors = std::move(descriptors);
        plan.format_name = format;
        fixtures::blob_plan blob;
        blob.inputs = std::move(inputs);
        plan.blob = fixtures::write_shader_blob(blob);
        handle = load(gs_shader_stage::vertex, write_shader_container(plan));
        critical_section_guard hold(system->registry_section);
        return gs_stage_lookup(*system, gs_shader_stage::vertex, handle);
    }
};

TEST_F(stage_fixture, same_key_shares_one_object) {
    const u64 a = load(gs_shader_stage::vertex, vertex(1));
    ASSERT_EQ(a, 1u);
    bytes same_key = container("GSVS", 1, fixtures::shader_stage::vertex, {{"POSITION", 0}});
    EXPECT_EQ(load(gs_shader_stage::vertex, same_key), a);  // equal keys: the same shader
    EXPECT_EQ(gs_stage_add_ref(gs_shader_stage::vertex, a), 3);
    cgs_stage_object* o = gs_stage_lookup(*system, gs_shader_stage::vertex, a);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->decl, nullptr);
    EXPECT_EQ(o->decl->stream_words[0], 0x20E02403u);
    EXPECT_NE(o->signature, nullptr);
    EXPECT_NE(o->shader, nullptr);
    // The packed copy unpacks to the bytecode.
    std::vector<u8> code(o->full_size);
    EXPECT_EQ(gs_unpack_words(code.data(), o->full_size, o->packed, o->packed_size),
              o->full_size & ~3u);
    EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, a), 2);
    EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, a), 1);
    EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, a), 0);
    EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, a), 0);  // names nothing now
    EXPECT_EQ(gs_stage_add_ref(gs_shader_stage::vertex, a), 0);
    EXPECT_EQ(system->shader_trees[k_tree_vertex_shaders], nullptr);
}

TEST_F(stage_fixture, refusals_leave_nothing_behind) {
    bytes old = vertex(1);
    const u32 version = 0x50000;
    std::memcpy(old.data() + 8, &version, 4);
    EXPECT_EQ(load(gs_shader_stage::vertex, old), 0u);
    // A pixel blob in a vertex container: the device refuses it.
    EXPECT_EQ(load(gs_shader_stage::vertex, container("GSVS", 2, fixtures::shader_stage::pixel)),
              0u);
    bytes bad_name = vertex(3);
    std::memcpy(bad_name.data() + fixtures::k_container_format_name, "GSNVT\0", 6);
    EXPECT_EQ(load(gs_shader_stage::vertex, bad_name), 0u);
    EXPECT_EQ(load(gs_shader_stage::pixel, vertex(4)), 0u);  // wrong magic
    EXPECT_EQ(load(gs_shader_stage::vertex, vertex(5)), 1u) << "slot 1 is free again";
    gs_stage_release(gs_shader_stage::vertex, 1);
}

TEST_F(stage_fixture, full_table_and_lowest_slot_reuse) {
    const u64 a = load(gs_shader_stage::vertex, vertex(1));
    const u64 b = load(gs_shader_stage::vertex, vertex(2));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(load(gs_shader_stage::vertex, vertex(3)), 0u);  // capacity 2
    gs_stage_release(gs_shader_stage::vertex, a);
    EXPECT_EQ(load(gs_shader_stage::vertex, vertex(3)), 1u);
    gs_stage_release(gs_shader_stage::vertex, 1);
    gs_stage_release(gs_shader_stage::vertex, b);
}

TEST_F(stage_fixture, stages_place_handles_and_keep_their_reflection) {
    const u64 ps = load(gs_shader_stage::pixel,
                        container("GSPS", 1, fixtures::shader_stage::pixel,
                                  {{"TEXCOORD", 3}, {"COLOR", 1}, {"SV_Position", 0, 1}}));
    ASSERT_EQ(ps, u64{1} << 16);
    cgs_stage_object* p = gs_stage_lookup(*system, gs_shader_stage::pixel, ps | 7);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->semantic_count, 2u);  // the last code 1 dropped
    EXPECT_EQ(p->semantic_codes[0], 36);
    EXPECT_EQ(p->semantic_codes[1], 26);
    const u64 only =
        load(gs_shader_stage::pixel,
             container("GSPS", 2, fixtures::shader_stage::pixel, {{"SV_POSITION", 0, 1}}));
    EXPECT_EQ(gs_stage_lookup(*system, gs_shader_stage::pixel, only)->semantic_count, 0u);

    const u64 hs = load(gs_shader_stage::hull, container("GSHS", 1, fixtures::shader_stage::hull));
    EXPECT_EQ(hs, u64{1} << 16);
    EXPECT_EQ(gs_stage_lookup(*system, gs_shader_stage::hull, hs)->control_points, 3u);
    const u64 ds =
        load(gs_shader_stage::domain, container("GSDS", 1, fixtures::shader_stage::domain));
    EXPECT_EQ(ds, u64{1} << 32);
    const u64 cs =
        load(gs_shader_stage::compute, container("GSCS", 1, fixtures::shader_stage::compute));
    EXPECT_EQ(cs, 1u);
    const cgs_stage_object* c = gs_stage_lookup(*system, gs_shader_stage::compute, cs);
    EXPECT_EQ(c->group[0], 7);
    EXPECT_EQ(c->group[1], 3);
    EXPECT_EQ(c->group[2], 0);
    const u64 gs =
        load(gs_shader_stage::geometry, container("GSGS", 1, fixtures::shader_stage::geometry));
    EXPECT_EQ(gs, 1u);

    for (const auto& [stage, h] : {std::pair{gs_shader_stage::pixel, ps},
                                   {gs_shader_stage::pixel, only},
                                   {gs_shader_stage::hull, hs},
                                   {gs_shader_stage::domain, ds},
                                   {gs_shader_stage::compute, cs},
                                   {gs_shader_stage::geometry, gs}}) {
        EXPECT_EQ(gs_stage_release(stage, h), 0);
    }
}

TEST_F(stage_fixture, input_layouts_are_made_once_per_declaration) {
    u64 vs = 0;
    cgs_stage_object* o =
        load_vertex(vs, {1 | 0x5A2u << 7, 13 | 0x5A2u << 7 | 3u << 24}, "GSNTDVTX2",
                    {{"POSITION", 0, 0, 3, 0}, {"NORMAL", 0, 0, 3, 1}});
    ASSERT_NE(vs, 0u);
    ASSERT_NE(o, nullptr);

    cgs_input_layout* a = gs_input_layout_get(o->decl, o);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->layout, nullptr);
    EXPECT_EQ(a->flags, 0x80000000u);
    EXPECT_EQ(a->key, u64{o->signature->id} << 32 | o->decl->id);
    EXPECT_EQ(gs_input_layout_get(o->decl, o), a);

    // A declaration without normals: the missing input reads bytes at slot 0.
    cgs_vertex_decl* plain = gs_vertex_decl_from_text("GSVTX");
    cgs_input_layout* b = gs_input_layout_get(plain, o);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_NE(b->layout, nullptr);
    EXPECT_EQ(b->slot_mask, 1u);
    EXPECT_EQ(gs_vertex_decl_release(plain), 1);                  // the layout keeps its reference
    EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, vs), 0);  // layouts go with the signature
}

// A stream joined by a single "_" steps once per instance; the others, and
// every stream of a one-stream format, step per vertex.
TEST_F(stage_fixture, a_stream_joined_by_one_separator_steps_per_instance) {
    struct layout_case {
        const char* format;
        bool second_per_instance;
    };
    for (const layout_case c :
         {layout_case{"GSVTX0_GS1P4VTX0", true}, layout_case{"GSVTX0__GS1P4VTX0", false}}) {
        SCOPED_TRACE(c.format);
        u32 d[32] = {};
        ASSERT_EQ(gs_vertex_elements_from_text(d, c.format), 2u);
        u64 vs = 0;
        cgs_stage_object* o = load_vertex(vs, {d, d + 32}, c.format,
                                          {{"POSITION", 0, 0, 3, 0}, {"POSITION", 1, 0, 3, 1}});
        ASSERT_NE(vs, 0u);
        ASSERT_NE(o, nullptr);
        cgs_input_layout* l = gs_input_layout_get(o->decl, o);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->layout, nullptr);
        EXPECT_EQ(l->slot_mask, 3u);
        const auto& elements =
            static_cast<platform::gpu::detail::input_layout_impl*>(l->layout)->elements;
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0].slot, 0u);
        EXPECT_FALSE(elements[0].per_instance);
        EXPECT_EQ(elements[1].slot, 1u);
        EXPECT_EQ(elements[1].per_instance, c.second_per_instance);
        EXPECT_EQ(elements[1].step_rate, c.second_per_instance ? 1u : 0u);
        EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, vs), 0);
    }
}

}  // namespace
