// Model drawing on the recording backend: what the materials put into the
// render context, the palettes and world matrices each mesh loads, the draws
// that reach the device, and instances whose indices point outside their
// tables.
#include "engine/gs/gs_model_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_model_mesh_draw.h"
#include "engine/gs/gs_screen.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"

namespace {

using namespace vmk;

// A small instance: three nodes (two bones), three meshes over one vertex
// buffer, two materials, two textures and one object drawing every mesh.
struct test_model {
    cgs_model_node nodes[3];
    u8 flags[2] = {1, 3};
    cgs_model_mesh meshes[3];
    cgs_model_material materials[2];
    u32 textures[2] = {10, 11};
    u64 programs[2] = {0x00020001, 0x00040003};
    // Draws apply their material's programs; programs 0 keep the shader the
    // fixture bound, so the replay shows the draws themselves.
    void keep_fixture_shader() { programs[0] = programs[1] = 0; }
    cgs_buffer* buffers[1] = {};
    u16 palette[2] = {1, 1};  // one bone: bone 1
    cgs_model_object objects[1];
    u16 draw_list[8] = {3, 0, 0, 0, 0, 1, 1, 2};
    cgs_model_instance instance;

    test_model(cgs_buffer* vb, cgs_buffer* ib) {
        buffers[0] = vb;
        struct mesh_plan {
            u16 node, material;
            u32 count, first;
            u8 primitive;
        };
        const mesh_plan plan[3] = {{2, 0, 6, 0, k_model_prim_list},
                                   {2, 0, 3, 6, k_model_prim_list},
                                   {1, 1, 4, 9, k_model_prim_strip}};
        for (u32 i = 0; i < 3; ++i) {
            meshes[i].index = static_cast<u16>(i);
            meshes[i].node = plan[i].node;
            meshes[i].material = plan[i].material;
            meshes[i].first_index = plan[i].first;
            meshes[i].count_primitive = plan[i].count | u32{plan[i].primitive} << 24;
        }
        link(meshes[0].palette, palette);
        materials[0].first_mesh = 0;
        materials[0].mesh_count = 2;
        materials[0].effect = 0;
        materials[0].texture_count = 2;
        materials[0].texture_indices[0] = 0;
        materials[0].texture_indices[1] = 0xFFFF;
        materials[1].first_mesh = 2;
        materials[1].mesh_count = 1;
        materials[1].effect = 1;
        materials[1].texture_count = 1;
        materials[1].texture_indices[0] = 1;
        link(objects[0].draw_list, draw_list);

        instance.nodes = nodes;
        instance.node_count = 3;
        instance.bone_count = 2;
        instance.bone_stack_flags = flags;
        instance.meshes = meshes;
        instance.mesh_count = 3;
        instance.materials = materials;
        instance.material_count = 2;
        instance.texture_handles = textures;
        instance.texture_count = 2;
        instance.program_words = programs;
        instance.effect_count = 2;
        instance.vertex_buffers = buffers;
        instance.vertex_buffer_count = 1;
        instance.index_buffer = ib;
        instance.objects = objects;
        instance.object_count = 1;
    }
    test_model(const test_model&) = delete;
    test_model& operator=(const test_model&) = delete;

    static void link(s32& field, const void* target) {
        field = static_cast<s32>(reinterpret_cast<const u8*>(target) -
                                 reinterpret_cast<const u8*>(&field));
    }
};

class model_draw_test : public gs_test::buffer_draw_test {
protected:
    void SetUp() override {
        buffer_draw_test::SetUp();
        // The render contexts outlive a test: draws that set no program of
        // their own keep the fixture's shader only with no program selected.
        c().vertex_program = 0;
        c().pixel_program = 0;
        c().input_layout = nullptr;
        c().dirty |= k_dirty_vertex_program | k_dirty_pixel_program | k_dirty_input_layout;
    }
    cgs_render_context& c() { return main(); }
    vec4 vs(u32 reg) {
        vec4 v;
        std::memcpy(&v, c().vs_constants + reg * 16, 16);
        return v;
    }
    std::vector<mat4> matrices() const {
        std::vector<mat4> m(3);
        for (u32 i = 0; i < 3; ++i) {
            for (u32 r = 0; r < 4; ++r) {
                const float f = static_cast<float>(i * 16 + r * 4);
                m[i].row[r] = {f, f + 1, f + 2, f + 3};
            }
        }
        return m;
    }
};

TEST_F(model_draw_test, one_bone_marks_unit_26_only_and_meshes_without_bones_take_their_node) {
    test_model m(&vb, &ib);
    const std::vector<mat4> mats = matrices();
    c().vs_const_dirty = 0;
    gs_model_draw_range(m.instance, gs_draw_range::material_meshes, gs_draw_material::none,
                        gs_draw_matrices::m4x4, mats.data(), 0, 0, 1);
    EXPECT_EQ(c().vs_const_dirty, u64{1} << 26);
    EXPECT_EQ(vs(104), mats[1].row[0]);
    EXPECT_EQ(vs(106), mats[1].row[2]);

    // The second mesh has no bones: its node's matrix from the scratch palette.
    gs_scratch_palette(&c())[2] = mats[0];
    gs_model_draw_range(m.instance, gs_draw_range::material_meshes, gs_draw_material::none,
                        gs_draw_matrices::m4x4, nullptr, 0, 1, 5);
    EXPECT_EQ(gs_view_of(&c()).world_t, mats[0]);
    // Only constants changed between the two, which the bound program does
    // not read: the second draw continues the first.
    EXPECT_EQ(replay(), (std::vector<std::string>{"DrawIndexed 9 0 0"}));
}

TEST_F(model_draw_test, ranges_are_cut_to_what_is_left) {
    test_model m(&vb, &ib);
    m.keep_fixture_shader();
    struct range_case {
        const char* name;
        gs_draw_range range;
        u32 part, first, count;
        std::vector<std::string> draws;
    };
    const std::vector<std::string> all = {"DrawIndexed 9 0 0", "DrawIndexed 4 9 0"};
    const range_case cases[] = {
        {"materials past the end", gs_draw_range::materials, 0, 3, 8, {}},
        {"materials cut", gs_draw_range::materials, 0, 0, 100, all},
        {"the second material", gs_draw_range::materials, 0, 1, 1, {"DrawIndexed 4 9 0"}},
        {"meshes of a material", gs_draw_range::material_meshes, 0, 1, 9, {"DrawIndexed 3 6 0"}},
        {"a material past the end", gs_draw_range::material_meshes, 7, 0, 9, {}},
        {"objects", gs_draw_range::objects, 0, 0, 4, all},
        {"objects past the end", gs_draw_range::objects, 0, 1, 4, {}},
    };
    for (const range_case& k : cases) {
        SCOPED_TRACE(k.name);
        gs_model_draw_range(m.instance, k.range, gs_draw_material::full, gs_draw_matrices::none,
                            nullptr, k.part, k.first, k.count);
        EXPECT_EQ(replay(), k.draws);
    }
}

TEST_F(model_draw_test, materials_set_only_what_changed) {
    test_model m(&vb, &ib);
    c().pixel_textures[1][0] = 77;
    c().dirty = 0;
    gs_model_apply_part_material(m.instance, 0);
    EXPECT_EQ(c().vertex_program, 1);
    EXPECT_EQ(c().pixel_program, 2);
    EXPECT_EQ(c().pixel_textures[0][0], 9);
    EXPECT_EQ(c().pixel_textures[1][0], 77) << "index 0xFFFF leaves the slot";
    EXPECT_EQ(c().dirty & k_dirty_pixel_textures, u64{1} << 12);
    c().dirty = 0;
    gs_model_apply_part_material(m.instance, 0);
    EXPECT_EQ(c().dirty, 0u);
    gs_model_apply_part_material(m.instance, 1);
    EXPECT_EQ(c().pixel_textures[0][0], 10);
    EXPECT_EQ(c().dirty & (k_dirty_vertex_program | k_dirty_pixel_program | (u64{1} << 12)),
              k_dirty_vertex_program | k_dirty_pixel_program | (u64{1} << 12));
    replay();
}

TEST_F(model_draw_test, texture_animation_writes_vectors_60_and_61_when_they_change) {
    gs_uv_key flip;
    flip.flags = 1u << 3;
    const float layer[8] = {0.25f, 0.5f, 8, 0, 4, 0.25f, 10, 0};
    std::memcpy(flip.layers[0], layer, sizeof layer);
    gs_invalidate_texture_animation();
    gs_set_time(0.65f);
    c().vs_const_dirty = 0;
    gs_model_apply_texture_animation(&flip);
    EXPECT_EQ(vs(60), (vec4{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(vs(61), (vec4{0, 0, 1, 1}));
    EXPECT_EQ(c().vs_const_dirty, u64{1} << 15);
    c().vs_const_dirty = 0;
    gs_model_apply_texture_animation(&flip);
    EXPECT_EQ(c().vs_const_dirty, 0u);
    gs_model_apply_texture_animation(nullptr);
    EXPECT_EQ(vs(60), vec4{});
    EXPECT_EQ(c().vs_const_dirty, u64{1} << 15);
    gs_reset_time();
}

// Simple parts: the model's first program word, one texture (the first
// index's, none for 0x7FFF) into slot 0, channel 0 of the animation into
// vector 60's first half; the programs-kept form leaves the programs alone.
TEST_F(model_draw_test, simple_parts_take_one_program_one_texture_and_channel_0) {
    test_model m(&vb, &ib);
    cgs_uv_animation record;               // the draw only reads the record's key
    record.key.flags = 1u << 0 | 1u << 1;  // channels 0 and 1 scroll
    record.key.layers[0][0] = 0.25f;
    record.key.layers[1][0] = 0.5f;
    m.materials[1].anim_state = &record;
    m.materials[1].texture_indices[0] = 0x7FFF;
    gs_invalidate_texture_animation();
    gs_set_time(5.0f);
    gs_model_apply_simple_part(m.instance, 0);
    EXPECT_EQ(c().vertex_program, 1);
    EXPECT_EQ(c().pixel_program, 2);
    EXPECT_EQ(c().pixel_textures[0][0], 9) << "texture 10, the first index's";
    EXPECT_EQ(vs(60), (vec4{0, 0, 0, 0}));
    c().dirty = 0;
    c().vertex_program = 7;
    gs_model_apply_simple_part_textures(m.instance, 1);
    EXPECT_EQ(c().vertex_program, 7) << "programs kept";
    EXPECT_EQ(c().pixel_textures[0][0], 0xFFFF) << "no texture";
    EXPECT_EQ(c().dirty & (k_dirty_vertex_program | k_dirty_pixel_program), 0u);
    EXPECT_NE(c().dirty & k_dirty_input_layout, 0u);
    EXPECT_NE(c().dirty & (u64{1} << 12), 0u);
    // U0 = 5 x 0.25; channel 1 stays as it was.
    EXPECT_EQ(vs(60), (vec4{0.25f, 0, 0, 0}));
    gs_reset_time();
}

// A part's level is cut to 100 and gives the base alpha level / 32, which
// the second pulse scales when flag 0x100 is set; a level puts the part into
// the second-pass material groups.
TEST_F(model_draw_test, part_level_and_alpha) {
    test_model m(&vb, &ib);
    gs_model_part_set_level(m.instance, 0, 0x1FF);
    EXPECT_EQ(m.materials[0].second_pass, 100);
    EXPECT_EQ(gs_model_part_alpha(m.instance, 0), 3.125f);
    gs_model_part_set_level(m.instance, 0, 16);
    EXPECT_EQ(gs_model_part_alpha(m.instance, 0), 0.5f);
    cgs_uv_animation pulse;
    pulse.key.flags = 0x100;
    const float second[4] = {0.25f, 0.25f, 0, 0};  // amplitude, base, no frequency: 0.5
    std::memcpy(pulse.key.oscillators[1], second, sizeof second);
    m.materials[0].anim_state = &pulse;
    EXPECT_EQ(gs_model_part_alpha(m.instance, 0), 0.25f);
    EXPECT_EQ(gs_model_part_alpha(m.instance, 5), 0.0f) << "no such part";
}

TEST_F(model_draw_test, indices_outside_their_tables_skip_the_mesh) {
    struct corrupt_case {
        const char* name;
        void (*spoil)(test_model&);
        std::vector<std::string> draws;  // of every material, 4x4 matrices
    };
    const corrupt_case cases[] = {
        {"a bone past the bones",
         [](test_model& t) { t.palette[1] = 2; },
         {"DrawIndexed 3 6 0", "DrawIndexed 4 9 0"}},
        {"a node past the nodes",
         [](test_model& t) { t.meshes[1].node = 3; },
         {"DrawIndexed 6 0 0", "DrawIndexed 4 9 0"}},
        {"a vertex buffer past the buffers",
         [](test_model& t) { t.meshes[2].vertex_buffer = 1; },
         {"DrawIndexed 9 0 0"}},
        {"a first mesh past the meshes",
         [](test_model& t) { t.materials[1].first_mesh = 3; },
         {"DrawIndexed 9 0 0"}},
        {"an effect and a texture past their tables",
         [](test_model& t) {
             t.materials[0].effect = 2;
             t.materials[0].texture_indices[0] = 2;
         },
         {"DrawIndexed 9 0 0", "DrawIndexed 4 9 0"}},
    };
    const std::vector<mat4> mats = matrices();
    for (const corrupt_case& k : cases) {
        SCOPED_TRACE(k.name);
        test_model m(&vb, &ib);
        m.keep_fixture_shader();
        k.spoil(m);
        gs_model_draw_parts(m.instance, mats.data(), 0, 2);
        EXPECT_EQ(replay(), k.draws);
    }
}

}  // namespace

namespace {

// The calls of one kind in the immediate context's trace, with their first
// arguments.
std::vector<std::string> calls(platform::gpu::ID3D11DeviceContext* context, std::string_view op,
                               u32 args) {
    std::vector<std::string> out;
    for (const auto& e : platform::gpu::recording::trace(context)) {
        if (!e.warning() && e.op == op) {
            std::string s(op);
            for (u32 i = 0; i < args && i < e.arg_count; ++i) {
                s += " " + std::to_string(static_cast<s64>(e.args[i]));
            }
            out.push_back(s);
        }
    }
    return out;
}

TEST_F(model_draw_test, device_draws_bind_only_what_changed) {
    test_model m(&vb, &ib);
    // Program words of no program keep the fixture's vertex shader bound.
    m.programs[0] = m.programs[1] = 0;
    m.materials[1].effect = 0;
    replay();  // the render side is idle: its draw state is ours for the test
    cgs_draw_state& ds = *g_render_system->immediate;
    // Between frames the draw state holds no constant block: lend it one.
    auto block = std::make_unique<cgs_constant_block>();
    cgs_constant_block* const lent = ds.constants;
    if (ds.constants == nullptr) {
        ds.constants = block.get();
    }
    ds.applied_topology = 0;
    ds.vertex_buffers[0] = 0;
    ds.index_buffer = 0;
    std::vector<vec4> palette(9);
    for (u32 i = 0; i < palette.size(); ++i) {
        palette[i] = vec4::splat(static_cast<float>(i));
    }
    platform::gpu::recording::clear_trace(immediate);
    gs_draw_materials(ds, m.instance, palette.data(), 0, 9);
    EXPECT_EQ(
        calls(immediate, "DrawIndexed", 3),
        (std::vector<std::string>{"DrawIndexed 6 0 0", "DrawIndexed 3 6 0", "DrawIndexed 4 9 0"}));
    EXPECT_EQ(calls(immediate, "IASetVertexBuffers", 2).size(), 1u);
    EXPECT_EQ(calls(immediate, "IASetIndexBuffer", 0).size(), 1u);
    EXPECT_EQ(calls(immediate, "IASetPrimitiveTopology", 1),
              (std::vector<std::string>{"IASetPrimitiveTopology 4", "IASetPrimitiveTopology 5"}));
    EXPECT_EQ(ds.texture_handles[16], 11u);

    // A material's attribute block is bound to slot 7 of both stages.
    cgs_constant_buffer buffer;
    cgs_mesh_attribute block_state;  // the draw only reads its buffer
    block_state.buffer = &buffer;
    m.materials[0].material_state = &block_state;
    gs_draw_material_meshes(ds, m.instance, 0, palette.data(), 0, 1);
    EXPECT_EQ(ds.constant_buffers[k_cbuffers_vertex][k_mesh_attribute_slot], &buffer);
    EXPECT_EQ(ds.constant_buffers[k_cbuffers_pixel][k_mesh_attribute_slot], &buffer);
    m.materials[0].material_state = nullptr;

    // Corrupt indices draw nothing of the mesh they spoil.
    m.palette[1] = 9;
    m.meshes[2].node = 40;
    platform::gpu::recording::clear_trace(immediate);
    gs_draw_objects(ds, m.instance, palette.data(), 0, 1);
    EXPECT_EQ(calls(immediate, "DrawIndexed", 3), (std::vector<std::string>{"DrawIndexed 3 6 0"}));
    ds.constants = lent;
    gs_mesh_attribute_bind(nullptr, ds);
}

}  // namespace
