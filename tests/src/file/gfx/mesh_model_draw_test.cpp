// The model objects' draws on the recording backend: pass flags from the
// material groups, parts filtered by pass (and, for human parts, by the
// visibility masks), the blend and depth state they set, meshes handed to a
// callback, and the item preview's target work and quad.
#include "src/file/gfx/mesh_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_state_words.h"
#include "src/file/gfx/file_model_lit.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"
#include "tests/src/file/gfx/model_fakes.h"

namespace {

using namespace vmk;
using model_testing::model_registry;
using model_testing::scene_fake;

// Three meshes over one vertex buffer in two parts: part 0 holds meshes 0
// (node 2) and 1 (bone 1), part 1 holds mesh 2 (a strip, node 1). Index
// ranges are apart, so no draw continues another.
struct small_model {
    cgs_model_node nodes[3];
    cgs_model_mesh meshes[3];
    cgs_model_material materials[2];
    cgs_buffer* buffers[1] = {};
    u16 palette[2] = {1, 1};
    cgs_material_group groups[k_model_group_lists];
    u16 lists[4] = {0, 1, 1, 9};  // group 2: {0, 1}; group 5: {1, 9}
    cgs_model_instance instance;

    small_model(cgs_buffer* vb, cgs_buffer* ib, bool with_groups) {
        buffers[0] = vb;
        struct mesh_plan {
            u16 node, material;
            u32 count, first;
            u8 primitive;
        };
        const mesh_plan plan[3] = {{2, 0, 6, 0, k_model_prim_list},
                                   {2, 0, 3, 12, k_model_prim_list},
                                   {1, 1, 4, 30, k_model_prim_strip}};
        for (u32 i = 0; i < 3; ++i) {
            meshes[i].index = static_cast<u16>(i);
            meshes[i].node = plan[i].node;
            meshes[i].material = plan[i].material;
            meshes[i].first_index = plan[i].first;
            meshes[i].count_primitive = plan[i].count | u32{plan[i].primitive} << 24;
        }
        link(meshes[1].palette, palette);
        materials[0].first_mesh = 0;
        materials[0].mesh_count = 2;
        materials[0].layer = 0;
        materials[1].first_mesh = 2;
        materials[1].mesh_count = 1;
        materials[1].layer = 1;
        if (with_groups) {
            groups[2].count = 2;
            link(groups[2].list, lists);
            groups[5].count = 2;
            link(groups[5].list, lists + 2);
            instance.material_groups = groups;
        }
        instance.nodes = nodes;
        instance.node_count = 3;
        instance.bone_count = 2;
        instance.meshes = meshes;
        instance.mesh_count = 3;
        instance.materials = materials;
        instance.material_count = 2;
        instance.vertex_buffers = buffers;
        instance.vertex_buffer_count = 1;
        instance.index_buffer = ib;
        instance.bounds[0] = {1.0f, 2.0f, 3.0f, 0.0f};
    }
    small_model(const small_model&) = delete;
    small_model& operator=(const small_model&) = delete;

    static void link(s32& field, const void* target) {
        field = static_cast<s32>(reinterpret_cast<const u8*>(target) -
                                 reinterpret_cast<const u8*>(&field));
    }
};

// What a draw may change in the context.
struct state_snapshot {
    u64 dirty, blend_key, depth_key, rasterizer_key, vs_const_dirty;
    u32 depth_index;
    const u8* write;
    explicit state_snapshot(const cgs_render_context& c)
        : dirty(c.dirty),
          blend_key(c.blend_key),
          depth_key(c.depth_key),
          rasterizer_key(c.rasterizer_key),
          vs_const_dirty(c.vs_const_dirty),
          depth_index(c.depth_index),
          write(c.write) {}
    bool operator==(const state_snapshot&) const = default;
};

std::vector<const cgs_model_mesh*> g_handed;
void hand(CMeshModel*, const cgs_model_mesh* mesh) { g_handed.push_back(mesh); }

class MeshModelDrawTest : public gs_test::buffer_draw_test {
protected:
    cgs_render_context& c() { return main(); }
    std::vector<std::string> strip_draw() { return {"DrawIndexed 4 30 0"}; }

    model_registry models_;
    scene_fake scene_;
};

TEST_F(MeshModelDrawTest, PassFlagsComeFromTheMaterialGroups) {
    struct flags_case {
        const char* name;
        bool groups;
        u16 part0, part1;
        u32 pass_mask;
    };
    const flags_case cases[] = {
        {"group lists (an entry past the materials ignored)", true, 1u << 2, 1u << 2 | 1u << 5,
         1u << 2 | 1u << 5},
        {"no group lists: the layer", false, 1, 2, 3},
    };
    for (const flags_case& k : cases) {
        SCOPED_TRACE(k.name);
        small_model m(&vb, &ib, k.groups);
        models_.lend(1, &m.instance);
        {
            CMeshModel model(1);
            EXPECT_EQ(model.MaterialFlags(0), k.part0);
            EXPECT_EQ(model.MaterialFlags(1), k.part1);
            EXPECT_EQ(model.MaterialFlags(2), 0);
            EXPECT_EQ(model.PassMask(), k.pass_mask);
            EXPECT_EQ(m.instance.references.load(), 2u);
            CMeshModel other(1);
            EXPECT_EQ(other.DrawId() - model.DrawId(), 4096u);
        }
        EXPECT_EQ(m.instance.references.load(), 1u);
    }
}

TEST_F(MeshModelDrawTest, APassMaskSharingNoBitChangesNoState) {
    small_model m(&vb, &ib, false);
    models_.lend(1, &m.instance);
    CMeshModel mesh(1);
    CHumanPartModel human(1);
    replay();
    const state_snapshot before(c());
    mesh.DrawParts(4, 3, 5, nullptr, 0, 2);
    human.DrawParts(4, 3, 5, nullptr, 0, 2);
    mesh.DrawPartsWithCallback(hand, 0x10, 3, 5, nullptr, 0, 2);
    EXPECT_TRUE(state_snapshot(c()) == before);
    EXPECT_TRUE(g_handed.empty());
    EXPECT_TRUE(replay().empty());
}

TEST_F(MeshModelDrawTest, PartsDrawWhenTheirMaterialSharesThePass) {
    small_model m(&vb, &ib, false);
    models_.lend(1, &m.instance);
    CMeshModel model(1);
    std::vector<mat4> bones(3, mat4::identity());
    struct draw_case {
        const char* name;
        u32 pass;
        u32 first, end;
        std::vector<std::string> draws;
    };
    const draw_case cases[] = {
        {"part 0", 1, 0, 2, {"DrawIndexed 6 0 0", "DrawIndexed 3 12 0"}},
        {"part 1", 2, 0, 2, strip_draw()},
        {"both", 3, 0, 2, {"DrawIndexed 6 0 0", "DrawIndexed 3 12 0", strip_draw()[0]}},
        {"the range cut to the parts", 3, 1, 99, strip_draw()},
        {"an empty range", 3, 2, 1, {}},
    };
    for (const draw_case& k : cases) {
        SCOPED_TRACE(k.name);
        c().blend_key = 0x08F1F2F3F4F5F6FEull;  // mode 14 uses the other targets' bytes
        c().dirty = 0;
        model.DrawParts(k.pass, 3, 5, bones.data(), k.first, k.end);
        EXPECT_EQ(c().blend_key, 0x08F0F0F0F0F0F0F3ull);
        if (k.draws.empty()) {  // a draw's packet carries the blend and clears the bit
            EXPECT_NE(c().dirty & k_dirty_blend, 0u);
        }
        EXPECT_EQ(gs_get_depth_state(), 5);
        EXPECT_EQ(replay(), k.draws);
    }
}

TEST_F(MeshModelDrawTest, HumanPartsHonourTheVisibilityMasks) {
    small_model m(&vb, &ib, false);
    models_.lend(1, &m.instance);
    CHumanPartModel model(1);
    struct visibility_case {
        const char* name;
        u64 global;
        u64 part0, mesh1, part1;
        u32 blend_override;
        std::vector<std::string> draws;
        u32 blend_nibble;
    };
    const std::string mesh0 = "DrawIndexed 6 0 0";
    const std::string mesh1 = "DrawIndexed 3 12 0";
    const visibility_case cases[] = {
        {"nothing asked", 0, 0, 0, 0, 15, {mesh0, mesh1, strip_draw()[0]}, 3},
        {"every bit held", 0x5, 0x7, 0x5, 0xD, 15, {mesh0, mesh1, strip_draw()[0]}, 3},
        {"a part lacking a bit", 0x5, 0x4, ~u64{0}, ~u64{0}, 15, {strip_draw()[0]}, 3},
        {"a mesh lacking a bit", 0x5, ~u64{0}, 0x1, 0x5, 9, {mesh0, strip_draw()[0]}, 9},
    };
    for (const visibility_case& k : cases) {
        SCOPED_TRACE(k.name);
        scene_.visible = k.global;
        scene_.blend = k.blend_override;
        model.part_visibility[0] = k.part0;
        model.part_visibility[1] = k.part1;
        model.mesh_visibility[0] = ~u64{0};
        model.mesh_visibility[1] = k.mesh1;
        model.mesh_visibility[2] = ~u64{0};
        model.DrawParts(3, 3, 0, nullptr, 0, 2);
        EXPECT_EQ(c().blend_key & 0xF, k.blend_nibble);
        EXPECT_EQ(replay(), k.draws);
    }
}

TEST_F(MeshModelDrawTest, CallbacksReceiveTheMeshesInsteadOfDraws) {
    small_model m(&vb, &ib, false);
    models_.lend(1, &m.instance);
    CMeshModel model(1);
    std::vector<mat4> bones(3, mat4::identity());
    bones[2].row[3] = {7.0f, 8.0f, 9.0f, 1.0f};
    g_handed.clear();
    model.DrawPartsWithCallback(hand, 1, 0, 0, bones.data(), 0, 2);
    model.DrawPartWithCallback(hand, 3, 0, 0, bones.data(), 1);
    model.DrawPartWithCallback(hand, 3, 0, 0, bones.data(), 7);  // no such part
    EXPECT_EQ(g_handed,
              (std::vector<const cgs_model_mesh*>{&m.meshes[0], &m.meshes[1], &m.meshes[2]}));
    EXPECT_EQ(gs_view_of(&c()).world_t, bones[1]);  // the last mesh's node
    EXPECT_TRUE(replay().empty());
    g_handed.clear();
}

TEST_F(MeshModelDrawTest, MaterialSlotsHandTheRendererTheirSteps) {
    small_model m(&vb, &ib, false);
    models_.lend(1, &m.instance);
    CMeshModel mesh(1);
    CStageMeshModel stage(1);
    CHumanPartModel human(1);
    using call = scene_fake::material_call;
    const u32 alpha =
        render::k_step_alpha_reference | render::k_step_constants | render::k_step_sampler;
    const u32 texture = render::k_step_texture_alpha | render::k_step_second_texture;
    struct slot_case {
        const char* name;
        std::function<void()> run;
        std::vector<call> calls;
    };
    const slot_case cases[] = {
        {"mesh 3", [&] { mesh.SetupMaterial(1); }, {{&mesh, 1, texture}}},
        {"stage 3",
         [&] { stage.SetupMaterial(0); },
         {{&stage, 0, texture}, {&stage, 0, render::k_step_stage_alpha}}},
        {"human 1",
         [&] { human.ApplyMeshMaterial(&m.meshes[2]); },
         {{&human, 1, render::k_step_material_value}}},
        {"human 2", [&] { human.ApplyMaterial(0); }, {{&human, 0, render::k_step_alpha_reference}}},
        {"human 3", [&] { human.SetupMaterial(1); }, {{&human, 1, alpha}}},
        {"human 7", [&] { human.ApplyConstantsAlpha(0); }, {{&human, 0, alpha}}},
        {"outside the materials",
         [&] {
             mesh.SetupMaterial(2);
             human.ApplyConstantsAlpha(9);
             human.ApplyMeshMaterial(nullptr);
         },
         {}},
    };
    for (const slot_case& k : cases) {
        SCOPED_TRACE(k.name);
        scene_.material_calls.clear();
        k.run();
        EXPECT_EQ(scene_.material_calls, k.calls);
    }
    // Slot 7 applies no material: the context is left alone.
    replay();
    const state_snapshot before(c());
    human.ApplyConstantsAlpha(1);
    EXPECT_TRUE(state_snapshot(c()) == before);
    // The renderer's alpha override leaves the stage alpha alone.
    scene_.alpha_overridden = true;
    scene_.material_calls.clear();
    stage.SetupMaterial(1);
    EXPECT_EQ(scene_.material_calls, (std::vector<call>{{&stage, 1, texture}}));
    scene_.material_calls.clear();
}

TEST(PreviewQuad, IsFiveTwelveByTwoFiftySixAtTheRectanglesCentre) {
    struct quad_case {
        float x, y, width, height, screen_width, screen_height;
    };
    const quad_case cases[] = {
        {0, 0, 1280, 720, 1280, 720},
        {100, 50, 10, 20, 1280, 720},
        {600, 300, 400, 100, 1920, 1080},
    };
    for (const quad_case& k : cases) {
        ui::vertex_2d v[4];
        preview_quad(k.x, k.y, k.width, k.height, k.screen_width, k.screen_height, v);
        const float sx = k.screen_width / 1280.0f;
        const float sy = k.screen_height / 720.0f;
        const float cx = k.x + k.width / 2;
        const float cy = k.y + k.height / 2;
        const ui::vertex_2d expected[4] = {
            {(cx - 256) * sx, (cy - 128) * sy, 0, 0xFFFFFFFFu, 0, 0},
            {(cx - 256) * sx, (cy + 128) * sy, 0, 0xFFFFFFFFu, 0, 1},
            {(cx + 256) * sx, (cy + 128) * sy, 0, 0xFFFFFFFFu, 1, 1},
            {(cx + 256) * sx, (cy - 128) * sy, 0, 0xFFFFFFFFu, 1, 0},
        };
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v[i], expected[i]) << i;
        }
    }
}

TEST_F(MeshModelDrawTest, ThePreviewDrawsIntoItsTargetUnderItsOwnLight) {
    small_model m(&vb, &ib, false);
    models_.lend(1, &m.instance);
    ASSERT_EQ(gs_create_matrix_stacks(4), 0u);
    {
        CFileModelLit lit("data/none.gmd", 0);
        EXPECT_EQ(lit.light_id, 21);
        ASSERT_EQ(scene_.light_description.size(), 272u);
        const float light[4] = {1.0f, 1.0f, -93.0f, 0.0f};
        EXPECT_EQ(std::memcmp(scene_.light_description.data() + 16, light, 16), 0);
        const float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        lit.DrawPreview(0, 0, 100, 100, rotation);  // no model yet: nothing
        EXPECT_TRUE(scene_.calls.empty());

        lit.model = new CMeshModel(1);  // radius 0: drawn at scale 1
        u8* from = c().write;
        lit.DrawPreview(10, 20, 100, 60, rotation);
        // The quad, on the layout screen (the graphics seam knows no screen).
        std::vector<const cpacket_draw_up*> quads;
        for (cpacket* p : gs_test::packets_since(c(), from)) {
            const auto* up = dynamic_cast<const cpacket_draw_up*>(p);
            if (up != nullptr && up->topology == k_prim_quads) {
                quads.push_back(up);
            }
        }
        ASSERT_EQ(quads.size(), 1u);
        ASSERT_EQ(quads[0]->vertex_count, 4u);
        ui::vertex_2d expected[4];
        preview_quad(10, 20, 100, 60, 1280, 720, expected);
        EXPECT_EQ(std::memcmp(c().arena_base + quads[0]->vertex_offset, expected, sizeof(expected)),
                  0);
        lit.RenderPreviewClear(0, 0, 100, 100, rotation);
        EXPECT_EQ(scene_.calls,
                  (std::vector<std::string>{"bind 60", "clear 7 4278190080", "rebind", "bind 60",
                                            "clear 7 0", "rebind", "bind 60", "clear 7 0", "rebind",
                                            "bind 60", "clear 7 0", "rebind"}));
        EXPECT_EQ(c().blend_key & 0xF0, 0xF0u);  // all four channels again
        EXPECT_EQ(gs_current_matrix_stack()->depth(), 1u);
        const std::vector<std::string> drawn = replay();
        EXPECT_FALSE(drawn.empty());
    }
    gs_destroy_matrix_stacks();
    EXPECT_EQ(scene_.removed_lights, (std::vector<s32>{21}));
    EXPECT_EQ(m.instance.references.load(), 1u);
}

}  // namespace
