#include "engine/gs/gs_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_mesh_attribute.h"
#include "engine/gs/gs_model_draw.h"
#include "engine/gs/gs_state_words.h"
#include "tests/engine/gs/gs_model_fixture.h"
#include "tools/fixtures/gsgm_writer.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {

using gs_test::buffer_plan;
using gs_test::k_none;
using gs_test::material_plan;
using gs_test::mesh_plan;
using gs_test::model_plan;
using gs_test::node_plan;
using gs_test::object_plan;
using gs_test::prepared_block;
using gs_test::triangle_plan;

namespace g = platform::gpu;

class Models : public gs_test::model_fixture {
protected:
    // The instance's index buffer, read back through a staging copy.
    std::vector<u16> index_data(const cgs_model_instance* m) {
        g::D3D11_BUFFER_DESC d{};
        m->index_buffer->gpu.buffer->GetDesc(&d);
        cgs_device_buffer staging;
        EXPECT_EQ(staging.create(nullptr, d.ByteWidth, 0, k_buffer_kind_staging), g::S_OK);
        immediate->CopyResource(staging.buffer, m->index_buffer->gpu.buffer);
        g::D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_EQ(immediate->Map(staging.buffer, 0, g::D3D11_MAP_READ, 0, &mapped), g::S_OK);
        const u16* p = static_cast<const u16*>(mapped.pData);
        std::vector<u16> out(p, p + m->index_total);
        immediate->Unmap(staging.buffer, 0);
        staging.release();
        return out;
    }
};

TEST_F(Models, TriangleBuildsEveryArray) {
    model_plan plan = triangle_plan("Triangle");
    plan.header_list = {7, 8, 9};
    std::vector<u8> block = prepared_block(plan);
    cgs_model_instance* m = create(block, k_model_public_flags);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->references.load(), 1u);
    EXPECT_EQ(m->handle, 1u);
    EXPECT_EQ(m->name, HashedName("triangle"));
    EXPECT_EQ(m->node_count, 1);
    EXPECT_EQ(m->object_count, 1);
    EXPECT_EQ(m->mesh_count, 1);
    EXPECT_EQ(m->material_count, 1);
    EXPECT_EQ(m->texture_count, 1);
    EXPECT_EQ(m->effect_count, 1);
    EXPECT_EQ(m->vertex_buffer_count, 1);
    EXPECT_EQ(m->header_list_count, 3);
    EXPECT_EQ(m->header_list[2], 9);
    EXPECT_EQ(m->program_words[0], programs[0]);
    ASSERT_NE(m->vertex_buffers[0], nullptr);
    EXPECT_EQ(m->vertex_buffers[0]->count, 3u);
    // The list (3) is shorter than the strip (4).
    EXPECT_EQ(m->meshes[0].primitive(), k_model_prim_list);
    EXPECT_EQ(m->meshes[0].index_count(), 3u);
    ASSERT_NE(m->index_buffer, nullptr);
    EXPECT_EQ(index_data(m), (std::vector<u16>{0, 1, 2}));
    // The texture is missing: the stand-in, with a reference of its own.
    EXPECT_EQ(m->texture_handles[0], k_model_default_texture);
    EXPECT_EQ(m->materials[0].instance, m);
    EXPECT_NE(m->materials[0].material_state, nullptr);
    const u16* list = m->objects[0].draw_list_data();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[3], 0);
    EXPECT_EQ(m->find_node(HashedName("root")).node, 0u);
    EXPECT_EQ(m->bounds[0], (vec4{1, 2, 3, 4}));
    EXPECT_EQ(m->header_words[3], 0x44u);
    EXPECT_EQ(m->body_bytes(),
              cgs_model_instance::body_size(block.data(), nullptr, k_model_public_flags));
    // One user block, zero-filled; sections on 64-byte lines.
    EXPECT_EQ(gs_model_user_blocks(m->flags), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->body) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->meshes) % 64, 0u);
    EXPECT_EQ(gs_model_find(HashedName("triangle"), 0), m);
    EXPECT_EQ(gs_model_release(m), 1u);
    EXPECT_EQ(gs_model_release(m), 0u);
    EXPECT_EQ(gs_model_find(HashedName("triangle"), 0), nullptr);
}

TEST_F(Models, IndexFormChoice) {
    struct row {
        const char* what;
        u32 list;
        u32 strip;
        u32 flags;
        bool lists_only;
        u8 primitive;
        u32 count;
        u32 total;
    };
    const row rows[] = {
        {"equal lengths take the strip", 3, 3, 0, false, k_model_prim_strip, 3, 3},
        {"a shorter list", 3, 4, 0, false, k_model_prim_list, 3, 3},
        {"a shorter strip", 6, 4, 0, false, k_model_prim_strip, 4, 4},
        {"flag 0x2 asks for the list", 6, 4, k_model_lists, false, k_model_prim_list, 6, 6},
        {"lists-only", 6, 4, 0, true, k_model_prim_list, 6, 6},
        {"flag 0x400: strip and restart", 3, 4, k_model_strips, false, k_model_prim_strip, 4, 5},
        {"flag 0x400 with lists-only", 3, 4, k_model_strips, true, k_model_prim_list, 3, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        model_plan plan = triangle_plan();
        plan.meshes[0].list.assign(r.list, 1);
        plan.meshes[0].strip.assign(r.strip, 2);
        std::vector<u8> block = prepared_block(plan);
        gs_context()->lists_only = r.lists_only ? 1 : 0;
        cgs_model_instance* m = create(block, r.flags);
        gs_context()->lists_only = 0;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->meshes[0].primitive(), r.primitive);
        EXPECT_EQ(m->meshes[0].index_count(), r.count);
        EXPECT_EQ(m->index_total, r.total);
        const std::vector<u16> data = index_data(m);
        if (r.total > r.count) {
            EXPECT_EQ(data.back(), k_model_restart_index);
        }
        EXPECT_EQ(data.front(), r.primitive == k_model_prim_list ? 1 : 2);
        EXPECT_EQ(gs_model_release(m), 0u);
    }
}

TEST_F(Models, NoIndicesMakeNoIndexBuffer) {
    model_plan plan = triangle_plan();
    plan.meshes[0].list.clear();
    plan.meshes[0].strip.clear();
    std::vector<u8> block = prepared_block(plan);
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->index_total, 0u);
    EXPECT_EQ(m->index_buffer, nullptr);
    gs_model_release(m);
}

class ModelTextures : public Models {
protected:
    void SetUp() override {
        Models::SetUp();
        char pattern[] = "/tmp/model_textures_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = std::string(pattern) + "/";
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        ASSERT_TRUE(fs_set_data_root(pattern));
    }
    void TearDown() override {
        fs_set_data_root(nullptr);
        file_terminate();
        std::filesystem::remove_all(folder);
        Models::TearDown();
    }
    void write_file(const std::string& name, const std::vector<u8>& bytes) {
        std::ofstream(folder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    void write_tga(const std::string& name) {
        fixtures::tga_plan p;
        p.width = 2;
        p.height = 2;
        p.pixels.assign(16, 0x80);
        const fixtures::bytes file = fixtures::tga_file(p);
        std::ofstream(folder + name + ".tga", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
    }
    std::string folder;
};

TEST_F(ModelTextures, BindingRules) {
    // A texture of that name already loaded in the category is shared.
    const u32 cached =
        gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C, k_usage_shader_resource,
                                 HashedName("cached"), 0, nullptr, false, nullptr);
    ASSERT_NE(cached, 0u);
    write_tga("on_disk");
    write_tga("abcdefghijklmnopqrstuvwxyz0123");  // exactly 30 characters
    struct row {
        const char* what;
        const char* texture;
        u32 flags;
        bool expect_default;
        u32 expect;
    };
    const row rows[] = {
        {"flag 0x8: the stand-in, nothing looked up", "cached", k_model_no_textures, true, 0},
        {"cached by name", "cached", 0, false, cached},
        {"a file in the folder", "on_disk", 0, false, 0},
        {"a file of a 30-character name", "abcdefghijklmnopqrstuvwxyz0123", 0, false, 0},
        {"flag 0x10 finds the file", "on_disk", k_model_test_texture_files, false, 0},
        {"missing", "missing", 0, true, 0},
        {"flag 0x10, missing", "missing", k_model_test_texture_files, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        model_plan plan = triangle_plan();
        plan.textures = {r.texture};
        std::vector<u8> block = prepared_block(plan);
        const u32 default_refs = texture_refs(k_model_default_texture);
        cgs_model_instance* m =
            gs_model_create(block.data(), block.size(), folder.c_str(), r.flags);
        ASSERT_NE(m, nullptr);
        const u32 h = m->texture_handles[0];
        if (r.expect_default) {
            EXPECT_EQ(h, k_model_default_texture);
            EXPECT_EQ(texture_refs(k_model_default_texture), default_refs + 1);
        } else if (r.expect != 0) {
            EXPECT_EQ(h, r.expect);
        } else {
            EXPECT_GT(h, 4u);
            EXPECT_NE(h, cached);
        }
        const u32 refs = texture_refs(h);
        EXPECT_EQ(gs_model_release(m), 0u);
        EXPECT_EQ(texture_refs(h), refs - 1) << "the instance gives its reference back";
    }
    gs_texture_release_handle(cached);
}

TEST_F(ModelTextures, LoadByPathSharesAndFindsTexturesBesideIt) {
    write_tga("tex_a");
    write_file("Hero.gmd", gs_test::triangle_file("hero"));
    write_file("prepared.gmd", prepared_block(triangle_plan("prepared")));
    std::ofstream(folder + "junk.gmd", std::ios::binary) << "not a model at all";
    cgs_model_instance* m = gs_model_load((folder + "Hero.gmd").c_str(), nullptr, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->texture_handles[0], 4u) << "the texture beside the model";
    // Found by the path's name before any read: case, folder and extension
    // do not matter.
    EXPECT_EQ(gs_model_load("elsewhere/HERO.bin", nullptr, 0), m);
    EXPECT_EQ(m->references.load(), 2u);
    EXPECT_EQ(gs_model_load((folder + "missing.gmd").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(gs_model_load((folder + "junk.gmd").c_str(), nullptr, 0), nullptr);
    // A file never claims to be prepared: that would skip every check.
    EXPECT_EQ(gs_model_load((folder + "prepared.gmd").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(gs_model_release(m), 1u);
    EXPECT_EQ(gs_model_release(m), 0u);
}

// The completion of a background load: a record registered empty is built
// from the loaded buffer, without a texture folder.
TEST_F(ModelTextures, BuildFromALoadedBuffer) {
    write_file("loaded.gmd", gs_test::triangle_file("loaded"));
    cgs_gmd_buffer* buffer = gs_gmd_load_plain((folder + "loaded.gmd").c_str(), 0, nullptr);
    ASSERT_NE(buffer, nullptr);
    alignas(64) u8 storage[sizeof(cgs_model_instance)];
    cgs_model_instance* m =
        cgs_model_instance::init(reinterpret_cast<cgs_model_instance*>(storage));
    EXPECT_TRUE(std::isinf(m->bounds[0].w));
    EXPECT_EQ(m->bounds[1].x, FLT_MAX);
    EXPECT_EQ(cgs_model_instance::build_from_buffer(m, buffer, 0), k_ok);
    EXPECT_EQ(m->mesh_count, 1);
    EXPECT_EQ(m->texture_handles[0], k_model_default_texture);
    cgs_model_summary summary;
    m->describe(&summary);
    EXPECT_EQ(summary.mesh_count, 1);
    EXPECT_EQ(summary.counts_word, 1u << 10 | 1u << 20 | 1u << 30);
    EXPECT_EQ(summary.body_word & 0xFF, 1u);
    cgs_model_instance::teardown(m);
    cgs_model_instance::detach(m);  // not registered: only the body goes
    EXPECT_EQ(m->body, nullptr);
    csl_buffer::release(buffer);
    m->~cgs_model_instance();
}

TEST_F(Models, TextureSlotsChangeWithTheirReferences) {
    std::vector<u8> block = prepared_block(triangle_plan());
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->texture_handles[0], k_model_default_texture);
    const u32 refs3 = texture_refs(3);
    const u32 refs4 = texture_refs(4);
    m->set_texture(0, 3);
    EXPECT_EQ(texture_refs(3), refs3 + 1);
    EXPECT_EQ(texture_refs(4), refs4 - 1);
    m->set_texture(0, 3);  // unchanged: nothing
    EXPECT_EQ(texture_refs(3), refs3 + 1);
    m->reset_textures(-1);
    EXPECT_EQ(m->texture_handles[0], k_model_default_texture);
    EXPECT_EQ(texture_refs(3), refs3);
    EXPECT_EQ(texture_refs(4), refs4);
    m->reset_textures(-1);  // only 4 in the slots: nothing changes
    EXPECT_EQ(texture_refs(4), refs4);
    gs_texture_handle_add_ref(2);
    const u32 refs2 = texture_refs(2);
    m->adopt_texture(0, 2);  // the caller's reference passes to the instance
    EXPECT_EQ(texture_refs(2), refs2);
    EXPECT_EQ(texture_refs(4), refs4 - 1);
    gs_model_release(m);
    EXPECT_EQ(texture_refs(2), refs2 - 1);
}

// Four bones: 0 is the root of 1 and 3, 1 the parent of 2; then a fifth
// node, a child of 3.
model_plan tree_plan() {
    model_plan plan = triangle_plan("tree");
    plan.nodes.assign(5, node_plan{});
    plan.nodes[0].child = 1;
    plan.nodes[1].child = 2;
    plan.nodes[1].sibling = 3;
    plan.nodes[3].child = 4;
    plan.nodes[0].flags = 1;  // push
    plan.nodes[2].flags = 2;  // pop
    plan.nodes[3].kind = 2;
    plan.nodes[4].kind = 2;
    plan.bones = 4;
    plan.node_names = {"n0", "n1", "n2", "n3", "n4"};
    for (u32 i = 0; i < 5; ++i) {
        plan.nodes[i].name = i;
    }
    plan.meshes[0].palette = {0, 1};
    return plan;
}

TEST_F(Models, HierarchySubtreesAndNames) {
    std::vector<u8> block = prepared_block(tree_plan());
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bone_count, 4);
    EXPECT_EQ(m->kind2_node_count, 2);
    const struct {
        u32 node;
        u16 parent;
        u16 depth;
        u32 stack_depth;
        u32 stack_code;
        u32 subtree;
    } rows[] = {
        {0, k_none, 0, 0, 2, 5},                      // push: code 2, the depth after it 1
        {1, 0, 1, 1, 1, 2},                           // next sibling 3: 3 - 1
        {2, 1, 2, 1, 0, 1},                           // pop: code 0
        {3, 0, 1, 0, 1, 2},      {4, 3, 2, 0, 1, 1},  // past the bones: code 1, depth 0
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.node);
        const cgs_model_node& n = m->nodes[r.node];
        EXPECT_EQ(n.parent, r.parent);
        EXPECT_EQ(n.depth, r.depth);
        EXPECT_EQ(n.stack_depth(), r.stack_depth);
        EXPECT_EQ(n.stack_code(), r.stack_code);
        EXPECT_EQ(m->subtree_size(r.node), r.subtree);
    }
    EXPECT_EQ(m->bone_stack_flags[0], 1);
    EXPECT_EQ(m->bone_stack_flags[2], 2);
    // The subtree of n2 ends at bone 3 (2 + 1): not the last bone.
    const auto n2 = m->find_node(HashedName("n2"));
    EXPECT_EQ(n2.status, 0);
    EXPECT_EQ(n2.node, 2u);
    EXPECT_EQ(n2.size, 1u);
    const auto n1 = m->find_node(HashedName("n1"));
    EXPECT_EQ(n1.status, 0);
    const auto root = m->find_node(HashedName("n0"));
    EXPECT_EQ(root.status, 0);  // 0 + 5 passes the 4 bones
    EXPECT_EQ(m->find_node(HashedName("nope")).status, k_fail);
    // Four bones: the bone table is its own.
    EXPECT_NE(m->bone_names, m->node_names);
    EXPECT_EQ(gs_name_table_find(m->bone_names, HashedName("n4")), -1);
    // Another model over the same names shares both tables.
    model_plan twin_plan = tree_plan();
    twin_plan.name = "twin";
    std::vector<u8> twin_block = prepared_block(twin_plan);
    cgs_model_instance* twin = create(twin_block);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->node_names, m->node_names);
    EXPECT_EQ(twin->bone_names, m->bone_names);
    EXPECT_EQ(m->node_names->references.load(), 2u);
    gs_model_release(twin);

    u32 mask[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    const HashedName names[] = {HashedName("n1"), HashedName("n3"), HashedName("nope")};
    EXPECT_EQ(m->node_mask(mask, 4, names, 3, false), k_ok);
    EXPECT_EQ(mask[0], 0b1010u);
    EXPECT_EQ(mask[1], 0xAAAAAAAAu) << "past the byte size: untouched";
    EXPECT_EQ(m->node_mask(mask, 4, names, 3, true), k_ok);
    EXPECT_EQ(mask[0], ~0b1010u);
    gs_model_release(m);
}

TEST_F(Models, SubtreeEndingAtTheLastBone) {
    model_plan plan = tree_plan();
    plan.bones = 5;
    std::vector<u8> block = prepared_block(plan);
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    const auto n3 = m->find_node(HashedName("n3"));
    EXPECT_EQ(n3.status, 1);
    EXPECT_EQ(n3.size, 2u);
    EXPECT_EQ(m->bone_names, m->node_names) << "every node a bone: one table";
    gs_model_release(m);
}

TEST_F(Models, ModelWithoutMeshesIsSkeletonOnly) {
    model_plan plan = tree_plan();
    plan.meshes.clear();
    plan.materials.clear();
    plan.objects = {object_plan{0, 3, {}}};
    std::vector<u8> block = prepared_block(plan);
    const u32 refs4 = texture_refs(4);
    cgs_model_instance* m = create(block, k_model_merge_meshes | k_model_skin_record);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags & (k_model_skeleton_only | k_model_merge_meshes | k_model_skin_record),
              k_model_skeleton_only);
    EXPECT_EQ(m->mesh_count, 0);
    EXPECT_EQ(m->texture_count, 0);
    EXPECT_EQ(m->effect_count, 0);
    EXPECT_EQ(m->material_count, 0);
    EXPECT_EQ(m->vertex_buffer_count, 0);
    EXPECT_EQ(m->vertex_buffers, nullptr);
    EXPECT_EQ(m->index_buffer, nullptr);
    EXPECT_EQ(m->material_groups, nullptr);
    EXPECT_EQ(texture_refs(4), refs4);
    EXPECT_EQ(m->node_count, 5);
    EXPECT_EQ(m->objects[0].node, 3);
    EXPECT_EQ(m->objects[0].draw_list, 0);
    EXPECT_EQ(m->nodes[3].parent, 0);
    ASSERT_NE(m->bone_records, nullptr);
    gs_model_release(m);
}

TEST_F(Models, ObjectExtrasFromTheirNodes) {
    model_plan plan = triangle_plan();
    plan.nodes[0].extra[0] = 2.5f;
    plan.nodes[0].extra[3] = 7.0f;
    for (u32 version : {0x1000Bu, 0x1000Cu}) {
        for (u32 flags : {0u, k_model_object_extras}) {
            SCOPED_TRACE(version + flags);
            plan.version = version;
            std::vector<u8> block = prepared_block(plan);
            cgs_model_instance* m = create(block, flags);
            ASSERT_NE(m, nullptr);
            const float expect = version >= 0x1000C ? 2.5f : 0.0f;
            const cgs_model_object& o = m->objects[0];
            if (flags != 0) {
                const float* extra =
                    reinterpret_cast<const float*>(reinterpret_cast<const u8*>(&o.extra) + o.extra);
                EXPECT_EQ(extra[0], expect);
                EXPECT_EQ(extra[3], version >= 0x1000C ? 7.0f : 0.0f);
            } else {
                float bits;
                std::memcpy(&bits, &o.extra, 4);
                EXPECT_EQ(bits, expect);
            }
            gs_model_release(m);
        }
    }
}

TEST_F(Models, BoundsBeforeAndAfterTheNewLayout) {
    model_plan plan = triangle_plan();
    const float bounds[12] = {9, 9, 9, 9, 1, 2, 3, 0, 3, 4, 0, 0};
    std::memcpy(plan.bounds, bounds, sizeof bounds);
    plan.version = 0x30001;
    std::vector<u8> old_block = prepared_block(plan);
    cgs_model_instance* m = create(old_block);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bounds[0], (vec4{1, 2, 3, 5}));
    EXPECT_EQ(m->bounds[1], (vec4{3, 4, 0, 0}));
    EXPECT_EQ(m->bounds[2], (vec4{0, 0, 0, 1}));
    gs_model_release(m);
}

TEST_F(Models, MaterialRecords) {
    model_plan plan = triangle_plan();
    material_plan& mat = plan.materials[0];
    mat.byte30 = 64;
    mat.flags = (1u << 3) | (1u << 4);  // slots 0 and 1 animate
    mat.halves[0] = 0x3C00;             // slot 0: a = b = 1, a still slot
    mat.halves[1] = 0x3C00;
    mat.halves[8] = 0x4000;   // slot 1: a = 2
    mat.halves[9] = 0x4400;   // b = 4
    mat.halves[18] = 0x3C00;  // slot 2 (not animated): third value 1
    struct row {
        const char* what;
        u32 version;
        float scale0;
        u32 flags;
        u8 second_pass;
        bool anim;
    };
    const row rows[] = {
        {"zero scales read 1", 0x40002, 0.0f, 1u << 4, 64, true},
        {"a scale that is not 1 sets bit 30", 0x40002, 2.0f, (1u << 4) | k_material_scaled, 64,
         true},
        {"version 0x10008: no flags, pass or animation", 0x10008, 2.0f, 0, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        plan.version = r.version;
        mat.values[0] = r.scale0;
        std::vector<u8> block = prepared_block(plan);
        cgs_model_instance* m = create(block);
        ASSERT_NE(m, nullptr);
        const cgs_model_material& rec = m->materials[0];
        EXPECT_EQ(rec.flags, r.flags);
        EXPECT_EQ(rec.second_pass, r.second_pass);
        EXPECT_EQ(rec.anim_state != nullptr, r.anim);
        ASSERT_NE(rec.material_state, nullptr);
        gs_material_desc desc;
        std::memcpy(&desc, rec.material_state->descriptor, sizeof desc);
        EXPECT_EQ(desc.scale[0], r.scale0 == 0.0f ? 1.0f : r.scale0);
        EXPECT_EQ(desc.scale[1], 1.0f);
        EXPECT_EQ(desc.colour_byte15, 1.0f);
        if (r.anim) {
            const gs_uv_key& anim = rec.anim_state->key;
            EXPECT_EQ(anim.word, 0u);
            EXPECT_EQ(anim.layers[0][2], 1.0f);  // the still slot
            EXPECT_EQ(anim.layers[0][7], FLT_MAX);
            EXPECT_EQ(anim.layers[1][0], 0.5f);  // 1 / a
            EXPECT_EQ(anim.layers[1][1], 0.25f);
            EXPECT_EQ(anim.flags & (1u << 20), 1u << 20) << "slot 2's third value";
            EXPECT_EQ(rec.byte30_32, 2.0f);
        }
        gs_model_release(m);
    }
}

TEST_F(Models, IdenticalMaterialsShareOneState) {
    model_plan plan = triangle_plan();
    plan.materials.push_back(plan.materials[0]);
    plan.materials[1].first_mesh = 0;
    std::vector<u8> block = prepared_block(plan);
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    cgs_mesh_attribute* state = m->materials[0].material_state;
    EXPECT_EQ(state, m->materials[1].material_state);
    // The drawing side finds the same block by the same description.
    cgs_mesh_attribute* drawn = gs_mesh_attribute_get(state->descriptor, 0);
    EXPECT_EQ(drawn, state);
    EXPECT_EQ(gs_mesh_attribute_release(drawn), 2u);
    gs_model_release(m);
    EXPECT_EQ(gs_context()->resource_trees[k_tree_mesh_attributes], nullptr);
}

TEST_F(Models, MaterialGroups) {
    model_plan plan = triangle_plan();
    material_plan base = plan.materials[0];
    plan.materials.clear();
    // layer, byte 28, flags, second pass
    const struct {
        u8 layer;
        u8 byte28;
        u32 flags;
        u8 pass;
    } mats[] = {
        {0, 0, 0, 0},
        {1, 0, 1u << 27, 32},
        {3, 1, 1u << 26, 0},
        {2, 1, (1u << 26) | (1u << 27), 32},
    };
    for (const auto& x : mats) {
        material_plan mp = base;
        mp.layer = x.layer;
        mp.byte28 = x.byte28;
        mp.flags = x.flags;
        mp.byte30 = x.pass;
        plan.materials.push_back(mp);
    }
    const struct {
        const char* what;
        u32 flags;
        std::vector<std::vector<u16>> lists;  // the 16 lists
    } rows[] = {
        {"bit 27, second pass in list + 8",
         0,
         {{0}, {}, {}, {1}, {}, {3}, {2}, {}, {}, {}, {}, {1}, {}, {3}, {}, {}}},
        {"byte 28, second pass in list + 8",
         k_model_group_byte28,
         {{0}, {}, {1}, {}, {}, {3}, {}, {2}, {}, {}, {1}, {}, {}, {3}, {}, {}}},
        {"bit 26 marks: one list each",
         k_model_group_marked,
         {{0}, {}, {}, {1}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {3}, {2}, {}}},
    };
    std::vector<u8> block = prepared_block(plan);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u8> copy = block;
        cgs_model_instance* m = create(copy, r.flags);
        ASSERT_NE(m, nullptr);
        for (u32 g = 0; g < 16; ++g) {
            SCOPED_TRACE(g);
            const cgs_material_group& h = m->material_groups[g];
            const std::vector<u16> got(h.entries(), h.entries() + h.count);
            EXPECT_EQ(got, r.lists[g]);
            EXPECT_EQ(h.layer, (g >> 1) & 3);
            EXPECT_EQ(h.low_bit, g & 1);
            EXPECT_EQ(h.second_pass, (g >= 8 && r.flags != k_model_group_marked) ? 1 : 0);
            EXPECT_EQ(h.marked, (g >= 8 && r.flags == k_model_group_marked) ? 1 : 0);
        }
        gs_model_release(m);
    }
}

// A part given a level joins the second-pass group when the groups are
// built again.
TEST_F(Models, LevelledPartsJoinTheSecondPassGroup) {
    std::vector<u8> block = prepared_block(triangle_plan());
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->material_groups[8].count, 0u);
    gs_model_part_set_level(*m, 0, 10);
    EXPECT_EQ(cgs_model_instance::build_material_groups(m, 0), k_ok);
    EXPECT_EQ(m->material_groups[0].count, 1u);
    ASSERT_EQ(m->material_groups[8].count, 1u);
    EXPECT_EQ(m->material_groups[8].entries()[0], 0);
    gs_model_release(m);
}

TEST_F(Models, PalettesWidenedAndLinked) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        model_plan plan = tree_plan();
        plan.palettes16 = wide;
        plan.meshes.push_back(plan.meshes[0]);
        plan.meshes[1].palette = {3, 2, 1};
        plan.materials[0].mesh_count = 2;
        std::vector<u8> block = prepared_block(plan);
        cgs_model_instance* m = create(block);
        ASSERT_NE(m, nullptr);
        const u16* p0 = m->meshes[0].palette_data();
        const u16* p1 = m->meshes[1].palette_data();
        ASSERT_NE(p0, nullptr);
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ((std::vector<u16>{p0, p0 + 3}), (std::vector<u16>{2, 0, 1}));
        EXPECT_EQ((std::vector<u16>{p1, p1 + 4}), (std::vector<u16>{3, 3, 2, 1}));
        EXPECT_EQ(m->bone_palette_size, 14);
        gs_model_release(m);
    }
}

TEST_F(Models, BoneBoundsFromSkinnedVertices) {
    model_plan plan = tree_plan();
    buffer_plan& b = plan.buffers[0];
    b.format = gs_test::k_skinned_format;
    b.stride = 20;
    b.vertices.assign(60, 0);
    // Vertex v: position (v, 2v, 0), bone slot 1 (palette {0, 1}: bone 1)
    // with full weight; vertex 2 also moves slot 0.
    for (u32 v = 0; v < 3; ++v) {
        float pos[3] = {static_cast<float>(v), static_cast<float>(2 * v), 0};
        std::memcpy(b.vertices.data() + 20 * v, pos, 12);
        b.vertices[20 * v + 12] = 255;
        b.vertices[20 * v + 16] = 1;
    }
    b.vertices[20 * 2 + 13] = 1;
    b.vertices[20 * 2 + 17] = 0;
    std::vector<u8> block = prepared_block(plan);
    cgs_model_instance* m = create(block, k_model_bone_bounds);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->bone_bounds, nullptr);
    const cgs_bone_bounds& b1 = m->bone_bounds[1];
    EXPECT_EQ(b1.half_extents, (vec4{1, 2, 0, 1}));
    EXPECT_EQ(b1.sphere.x, 1.0f);
    EXPECT_EQ(b1.sphere.y, 2.0f);
    EXPECT_FLOAT_EQ(b1.sphere.w, std::sqrt(5.0f));
    EXPECT_EQ(m->bone_bounds[0].sphere, (vec4{2, 4, 0, 0}));
    EXPECT_EQ(m->bone_bounds[3].sphere, (vec4{}));  // no vertex: all zero
    EXPECT_EQ(m->bone_bounds[3].half_extents, (vec4{}));
    gs_model_release(m);
}

// ---------------------------------------------------------------- registry

TEST_F(Models, PathNames) {
    const HashedName a = gs_model_path_name("data/chr/Hero.GMD");
    EXPECT_EQ(a, gs_model_path_name("other\\HERO.gmd"));
    EXPECT_EQ(a, gs_model_path_name("c:hero.bin"));
    EXPECT_EQ(a, HashedName("hero"));
    // The byte after a lead byte keeps its case, also as the 30th byte.
    std::string long_name(28, 'a');
    long_name += "\x82X";
    const HashedName b = gs_model_path_name(("dir/" + long_name + ".gmd").c_str());
    EXPECT_EQ(b.name[28], 0x82);
    EXPECT_EQ(b.name[29], 'X');
    char folder[260];
    gs_model_path_folder("data/chr\\hero.gmd", folder);
    EXPECT_STREQ(folder, "data/chr\\");
    gs_model_path_folder("hero.gmd", folder);
    EXPECT_STREQ(folder, "");
}

TEST_F(Models, SharingByCategoryAndName) {
    std::vector<u8> block = prepared_block(triangle_plan("Shared"));
    cgs_model_instance* a = create(block, 0x30000000);
    cgs_model_instance* b = create(block, 0x30000000);
    cgs_model_instance* c = create(block, 0xF0000000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references.load(), 2u);
    EXPECT_NE(a, c);
    EXPECT_EQ(gs_model_find(HashedName("shared"), 0xF0000000), c);
    EXPECT_EQ(gs_model_find(HashedName("shared"), 0x70000000), nullptr);
    EXPECT_EQ(gs_model_find_handle(HashedName("shared"), 15), static_cast<s32>(c->handle) - 1);
    EXPECT_EQ(gs_model_add_reference(a), 3u);  // two creates and this
    for (u32 left : {2u, 1u, 0u}) {
        EXPECT_EQ(gs_model_release(a), left);
    }
    for (u32 left : {2u, 1u, 0u}) {  // the two finds' references, then its own
        EXPECT_EQ(gs_model_release(c), left);
    }
}

TEST_F(Models, HandlesOfTheRenderCore) {
    std::vector<u8> block = prepared_block(triangle_plan("handled"));
    const s32 h = gs_model_create_handle(block.data(), block.size(), 0, 2);
    ASSERT_EQ(h, 0);
    cgs_model_instance* m = gs_model_handle_get(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(gs_model_category(m->flags), 2u);
    EXPECT_EQ(m->flags & k_model_public_flags, k_model_public_flags);
    EXPECT_EQ(gs_model_handle_add_reference(h), 3u);
    EXPECT_EQ(gs_model_handle_get(2), nullptr) << "a free slot";
    EXPECT_EQ(gs_model_handle_get(1000), nullptr) << "past the table";
    EXPECT_EQ(gs_model_handle_release(1000), 0u);
    EXPECT_EQ(gs_model_handle_release(h), 2u);
    EXPECT_EQ(gs_model_handle_release(h), 1u);
    EXPECT_EQ(gs_model_handle_release(h), 0u);
    EXPECT_EQ(gs_model_handle_get(h), nullptr);
}

// The render core's entries put a model's textures from id 27 up through
// the texture preparation: their sampler words come from their own hints;
// lower ids keep theirs.
TEST_F(Models, HandleEntriesPrepareTexturesFromId27) {
    constexpr u32 k_category = 2u << k_model_category_shift;
    const auto make = [](const char* name) {
        return gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C,
                                        k_usage_shader_resource, HashedName(name), k_category,
                                        nullptr, false, nullptr);
    };
    std::vector<u32> made = {make("tex_low")};
    while (made.back() < k_model_prepared_textures_from) {
        made.push_back(make(nullptr));  // unnamed: not shared
    }
    const u32 high = make("tex_high");
    ASSERT_EQ(high - 1, k_model_prepared_textures_from);
    made.push_back(high);
    constexpr u32 k_hint = 0x10 << 8 | 0x01 << 16;  // filter byte 1, address byte 2
    for (u32 h : {made[0], high}) {
        gs_texture_object(h)->sampler_hint = k_hint;
        g_render_system->sampler_words[h - 1] = 0x7777;
    }
    model_plan plan = triangle_plan("hinted");
    plan.textures = {"tex_high", "tex_low"};
    std::vector<u8> block = prepared_block(plan);
    const s32 number = gs_model_create_handle(block.data(), block.size(), 0, 2);
    ASSERT_GE(number, 0);
    cgs_model_instance* m = gs_model_handle_get(number);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->texture_handles[0], high);
    EXPECT_EQ(m->texture_handles[1], made[0]);
    EXPECT_EQ(g_render_system->sampler_words[high - 1], gs_sampler_word_from_hints(0x10, 0x01));
    EXPECT_EQ(g_render_system->sampler_words[made[0] - 1], 0x7777);
    EXPECT_EQ(gs_model_release(m), 1u);
    EXPECT_EQ(gs_model_handle_release(number), 0u);
    for (u32 h : made) {
        gs_texture_release_handle(h);
    }
}

TEST_F(Models, FullSlotTableRegistersNothing) {
    std::vector<std::vector<u8>> blocks;
    std::vector<cgs_model_instance*> live;
    for (const char* name : {"one", "two", "three", "four"}) {
        blocks.push_back(prepared_block(triangle_plan(name)));
    }
    for (u32 i = 0; i < 3; ++i) {
        live.push_back(create(blocks[i]));
        ASSERT_NE(live.back(), nullptr);
        EXPECT_EQ(live.back()->handle, i + 1);
    }
    const u32 refs4 = texture_refs(4);
    EXPECT_EQ(create(blocks[3]), nullptr);
    EXPECT_EQ(gs_model_find(HashedName("four"), 0), nullptr);
    EXPECT_EQ(texture_refs(4), refs4);
    // A freed slot is reused, lowest first.
    gs_model_release(live[1]);
    cgs_model_instance* again = create(blocks[3]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->handle, 2u);
    gs_model_release(again);
    gs_model_release(live[0]);
    gs_model_release(live[2]);
}

TEST_F(Models, TeardownCallbackAndHooks) {
    static int built = 0;
    static int torn = 0;
    static int called = 0;
    built = torn = called = 0;
    gs_model_settings& config = gs_model_config();
    config.post_build = [](cgs_model_instance*, const void*, u32) { ++built; };
    config.teardown = [](cgs_model_instance*) { ++torn; };
    std::vector<u8> block = prepared_block(triangle_plan());
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    m->set_teardown_callback([](cgs_model_instance*) { ++called; });
    gs_model_release(m);
    config = gs_model_settings{};
    EXPECT_EQ(built, 1);
    EXPECT_EQ(torn, 1);
    EXPECT_EQ(called, 1);
}

TEST_F(Models, ReleaseGivesEverythingBack) {
    std::vector<u8> block = prepared_block(triangle_plan());
    const u32 refs4 = texture_refs(4);
    const s32 program_refs = gs_program_addref(programs[0]) - 1;
    gs_program_release(programs[0]);
    cgs_model_instance* m = create(block);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(gs_program_addref(programs[0]), program_refs + 2);
    gs_program_release(programs[0]);
    gs_model_release(m);
    EXPECT_EQ(texture_refs(4), refs4);
    EXPECT_EQ(gs_program_addref(programs[0]), program_refs + 1);
    gs_program_release(programs[0]);
}

// ---------------------------------------------------------------- refused models

// Each corruption of a prepared block: the creation fails, nothing stays
// registered and every reference goes back.
TEST_F(Models, CorruptModelsAreRefused) {
    const model_plan tree = tree_plan();
    const std::vector<u8> good = prepared_block(tree);
    const gmd_header* gh = gmd_header_of(good.data());
    const auto offset_of = [&](const void* p) {
        return static_cast<size_t>(static_cast<const u8*>(p) - good.data());
    };
    const size_t mesh = offset_of(gh->meshes());
    const size_t material = offset_of(gh->materials());
    const size_t node = offset_of(gh->nodes());
    const size_t object = offset_of(gh->objects());
    const struct {
        const char* what;
        size_t at;
        u32 value;
    } rows[] = {
        {"not a model", 0, 0x12345678},
        {"mesh list range past the indices", mesh + 20, 1000},
        {"mesh vertex buffer", mesh + 8, 1},
        {"mesh material", mesh + 4, 1},
        {"mesh palette offset", mesh + 44, 200},
        {"material colour", material + 4, 1},
        {"material effect", material + 8, 1},
        {"material mesh range", material + 16, 2},
        {"material texture index", material + 32, 1},
        {"material layer", material + 28, 0x00000400},
        {"node child past the table", node + 4, 5},
        {"node siblings in a cycle", node + 128 * 3 + 8, 1},
        {"node name index", node + 128 * 2 + 24, 9},
        {"object node", object + 4, 5},
        {"object draw list offset", object + 12, 1000},
        {"object draw list odd", object + 12, 1},
        {"node count above 65,535", 0x34, 0x10000},
        {"more bones than nodes", 0x5C, 6},
        {"effect names with a count and no offset", 0x78, 0},
    };
    const u32 refs4 = texture_refs(4);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u8> bad = good;
        std::memcpy(bad.data() + r.at, &r.value, 4);
        cgs_model_instance* m = create(bad);
        EXPECT_EQ(m, nullptr);
        if (m != nullptr) {
            gs_model_release(m);
        }
        for (avl_hook* root : gs_context()->model_trees) {
            EXPECT_EQ(root, nullptr);
        }
        EXPECT_EQ(texture_refs(4), refs4);
    }
    // An effect name no program has.
    model_plan unknown = tree;
    unknown.effects = {"fx_none"};
    std::vector<u8> bad = prepared_block(unknown);
    EXPECT_EQ(create(bad), nullptr);
    EXPECT_EQ(texture_refs(4), refs4);
}

}  // namespace
}  // namespace vmk

// ---------------------------------------------------------------- model files

namespace vmk {
namespace {

class ModelFiles : public Models {
protected:
    void SetUp() override {
        Models::SetUp();
        for (const char* name : {"skinned", "rigid"}) {
            const fixtures::bytes effect =
                fixtures::write_effect(gs_test::simple(name, static_cast<u8>(programs.size() + 1)));
            programs.push_back(gs_effect_program_create(effect.data(), effect.size(), name));
            ASSERT_NE(programs.back(), 0u) << name;
        }
    }
};

// What an instance holds, without its addresses.
struct instance_summary {
    std::vector<u32> words;

    explicit instance_summary(const cgs_model_instance& m) {
        const auto add = [&](const void* p, size_t bytes) {
            const u8* b = static_cast<const u8*>(p);
            for (size_t i = 0; i + 4 <= bytes; i += 4) {
                u32 w;
                std::memcpy(&w, b + i, 4);
                words.push_back(w);
            }
        };
        add(&m.node_count, 2 * 9);
        add(&m.bounds, sizeof m.bounds);
        add(m.header_words, 16);
        for (u32 i = 0; i < m.node_count; ++i) {
            const cgs_model_node& n = m.nodes[i];
            add(&n.index, 12);
            add(&n.translation, 16 * 2 + 12 + 4);
        }
        for (u32 i = 0; i < m.mesh_count; ++i) {
            const cgs_model_mesh& r = m.meshes[i];
            add(&r.index, 24);
            const u16* p = r.palette_data();
            words.push_back(p != nullptr ? p[0] : 0xFFFFFFFFu);
            for (u32 k = 0; p != nullptr && k < p[0]; ++k) {
                words.push_back(p[1 + k]);
            }
        }
        for (u32 i = 0; i < m.material_count; ++i) {
            const cgs_model_material& r = m.materials[i];
            words.push_back(r.number | u32{r.effect} << 16);
            words.push_back(r.first_mesh | u32{r.mesh_count} << 16);
            words.push_back(r.flags);
            words.push_back(static_cast<u32>(r.byte28) | u32{r.layer} << 8 |
                            u32{r.second_pass} << 16);
            add(r.texture_indices, 16);
            add(&r.float31, 4 * 6);
            add(r.material_state->descriptor, k_mesh_attribute_bytes);
        }
        for (u32 g = 0; m.material_groups != nullptr && g < 16; ++g) {
            const cgs_material_group& h = m.material_groups[g];
            words.push_back(h.count);
            for (u32 k = 0; k < h.count; ++k) {
                words.push_back(h.entries()[k]);
            }
        }
        for (u32 i = 0; i < m.object_count; ++i) {
            const cgs_model_object& o = m.objects[i];
            words.push_back(o.number | u32{o.node} << 16);
            add(&o.sphere, 48);
            const u16* list = o.draw_list_data();
            for (u32 k = 0; list != nullptr && k < 2 + 2u * list[0]; ++k) {
                words.push_back(list[k]);
            }
        }
        add(m.inverse_bind, sizeof(mat4) * (m.inverse_bind != nullptr ? m.bone_count : 0));
    }
};

std::vector<u8> sample_file(u32 version, bool big_endian, bool wide) {
    return gs_test::model_file(fixtures::gsgm_sample(version, big_endian, wide));
}

// Every version in both byte orders, with each rework: the big-endian file
// builds the instance its little-endian twin builds.
TEST_F(ModelFiles, BothByteOrdersBuildTheSameInstance) {
    for (u32 version : {0x10008u, 0x20004u, 0x30002u, 0x30007u, 0x40002u}) {
        for (bool wide : {false, true}) {
            for (u32 flags : {0u, k_model_merge_meshes, k_model_skin_record,
                              k_model_strips | k_model_bone_bounds}) {
                if (wide && (flags & k_model_merge_meshes) != 0) {
                    continue;  // 16-bit palettes are never merged
                }
                SCOPED_TRACE(testing::Message()
                             << std::hex << version << " wide " << wide << " flags " << flags);
                std::vector<u8> le = sample_file(version, false, wide);
                std::vector<u8> be = sample_file(version, true, wide);
                cgs_model_instance* a = gs_model_create(le.data(), le.size(), "", flags);
                cgs_model_instance* b =
                    gs_model_create(be.data(), be.size(), "", flags | 0x10000000);
                ASSERT_NE(a, nullptr);
                ASSERT_NE(b, nullptr);
                EXPECT_NE(a, b);
                EXPECT_GT(a->mesh_count, 0);
                EXPECT_EQ(instance_summary(*a).words, instance_summary(*b).words);
                EXPECT_EQ(index_data(a), index_data(b));
                if ((flags & k_model_skin_record) != 0) {
                    ASSERT_NE(a->skin_record, nullptr);
                    cgs_constant_buffer* buffer = nullptr;
                    std::memcpy(&buffer, a->skin_record, sizeof buffer);
                    EXPECT_NE(buffer, nullptr);
                    EXPECT_NE(a->object_extras, nullptr) << "the palette offsets taken over";
                    EXPECT_NE(a->extra_entry(0), nullptr);
                }
                EXPECT_EQ(gs_model_release(a), 0u);
                EXPECT_EQ(gs_model_release(b), 0u);
            }
        }
    }
}

}  // namespace
}  // namespace vmk
