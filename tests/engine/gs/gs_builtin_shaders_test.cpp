// The built-in shaders and programs the program carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gs/builtin/gs_builtin_sources.h"
#include "engine/gs/gs_builtin_shaders.h"
#include "engine/gs/gs_effect.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_container.h"
#include "engine/gs/gs_shader_stage.h"
#include "platform/gpu/shader_blob.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;

class builtin_fixture : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 64, 64, 16, 4, 4, 4, 16, 32};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
    }
    void TearDown() override {
        gs_builtin_shaders_release();
        for (avl_hook* root : system->shader_trees) {
            EXPECT_EQ(root, nullptr) << "a built-in shader or program left behind";
        }
        gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }
};

// The GLSL a packed stage container carries.
std::string glsl_of(const void* container, u32 size, gs_shader_stage stage) {
    gs_stage_container c;
    if (gs_stage_container_check(container, size, stage, c)) {
        return "(container refused)";
    }
    platform::gpu::shader_blob_info info;
    if (platform::gpu::parse_shader_blob(c.bytecode, c.bytecode_size, &info) != 0) {
        return "(blob refused)";
    }
    return info.glsl;
}

TEST(builtin_blocks, carry_the_sources_by_name_and_order) {
    std::vector<u8> work(k_builtin_work_bytes);
    const auto vertex = gs_builtin_vertex_sources();
    const auto pixel = gs_builtin_pixel_sources();
    const auto effects = gs_builtin_effect_sources();
    ASSERT_EQ(vertex.size(), k_builtin_vertex_count);
    ASSERT_EQ(pixel.size(), k_builtin_pixel_count);
    ASSERT_EQ(effects.size(), k_builtin_effect_count);
    for (u32 i = 0; i < k_builtin_vertex_count; ++i) {
        const gs_builtin_block& b = k_gs_builtin_vertex_blocks[i];
        EXPECT_STREQ(b.name, vertex[i].name);
        const u32 size = gs_builtin_unpack(b, work.data());
        EXPECT_EQ(glsl_of(work.data(), size, gs_shader_stage::vertex), vertex[i].glsl) << b.name;
    }
    for (u32 i = 0; i < k_builtin_pixel_count; ++i) {
        const gs_builtin_block& b = k_gs_builtin_pixel_blocks[i];
        EXPECT_STREQ(b.name, pixel[i].name);
        const u32 size = gs_builtin_unpack(b, work.data());
        EXPECT_EQ(glsl_of(work.data(), size, gs_shader_stage::pixel), pixel[i].glsl) << b.name;
    }
    for (u32 i = 0; i < k_builtin_effect_count; ++i) {
        const gs_builtin_block& b = k_gs_builtin_effect_blocks[i];
        EXPECT_STREQ(b.name, effects[i].name);
        gs_effect_container fx;
        ASSERT_FALSE(gs_effect_check(work.data(), gs_builtin_unpack(b, work.data()), fx)) << b.name;
        EXPECT_EQ(fx.version, 0x50001u);
        EXPECT_EQ(fx.name, HashedName(b.name));
        EXPECT_EQ(glsl_of(fx.vertex.data, fx.vertex.size, gs_shader_stage::vertex),
                  effects[i].vertex_glsl);
        EXPECT_EQ(glsl_of(fx.pixel.data, fx.pixel.size, gs_shader_stage::pixel),
                  effects[i].pixel_glsl);
        EXPECT_EQ(fx.geometry.size != 0, effects[i].geometry_glsl != nullptr) << b.name;
        if (fx.geometry.size != 0) {
            EXPECT_EQ(glsl_of(fx.geometry.data, fx.geometry.size, gs_shader_stage::geometry),
                      effects[i].geometry_glsl);
        }
    }
}

TEST(builtin_blocks, refuse_blocks_that_do_not_unpack) {
    std::vector<u8> work(k_builtin_work_bytes);
    std::vector<u8> cut(k_gs_builtin_vertex_blocks[0].data,
                        k_gs_builtin_vertex_blocks[0].data + k_gs_builtin_vertex_blocks[0].size);
    cut.resize(cut.size() / 2);
    EXPECT_EQ(gs_builtin_unpack({"cut", cut.data(), static_cast<u32>(cut.size())}, work.data()),
              0u);
    const u8 plain[40] = {'G', 'S', 'V', 'S'};
    EXPECT_EQ(gs_builtin_unpack({"plain", plain, sizeof plain}, work.data()), 0u);
    EXPECT_EQ(gs_builtin_unpack({"none", nullptr, 0}, work.data()), 0u);
}

TEST_F(builtin_fixture, fill_their_slots_and_programs) {
    struct skip_case {
        u32 skip;
        u32 first_effect;
    };
    for (const skip_case c : {skip_case{0, 0}, skip_case{1, 1}}) {
        ASSERT_EQ(gs_builtin_shaders_init(c.skip), 0) << "skip " << c.skip;
        for (u32 i = 0; i < k_builtin_vertex_count; ++i) {
            EXPECT_EQ(gs_builtin_vertex_shader(i), i + 1u);
        }
        for (u32 i = 0; i < k_builtin_pixel_count; ++i) {
            EXPECT_EQ(gs_builtin_pixel_shader(i), u64{i + 1} << 16);
        }
        EXPECT_EQ(gs_builtin_program(k_builtin_default) != 0, c.skip == 0);
        for (u32 i = c.first_effect; i < k_builtin_effect_count; ++i) {
            const u64 h = gs_builtin_program(i);
            ASSERT_NE(h, 0u) << i;
            const bool geometry =
                i != k_builtin_default && i != k_builtin_prim_capsule && i != k_builtin_prim_sphere;
            EXPECT_EQ(gs_program_stage_word(h) >> 62, geometry ? 1u : 0u) << i;
        }
        const u64 rigid = gs_builtin_program(k_builtin_simple_rigid);
        EXPECT_EQ(gs_program_vertex_slot(rigid), 8u);
        EXPECT_EQ(gs_program_pixel_slot(rigid), 20u);
        EXPECT_EQ(gs_program_find(HashedName("<simple_rigid>")), rigid);
        gs_program_release(rigid);
        EXPECT_EQ(gs_program_vertex_slot(gs_builtin_program(k_builtin_simple_skin)), 19u);
        EXPECT_EQ(gs_program_vertex_slot(gs_builtin_program(k_builtin_simple_stitch)), 20u);
        EXPECT_EQ(gs_program_find_object(HashedName("fx_sys_prim_aabox"))->handle,
                  gs_builtin_program(k_builtin_prim_aabox));
        gs_builtin_shaders_release();
        EXPECT_EQ(gs_builtin_program(k_builtin_font), 0u);
        EXPECT_EQ(system->shader_trees[k_tree_effect_programs], nullptr);
        EXPECT_EQ(system->shader_trees[k_tree_vertex_shaders], nullptr);
    }
}

}  // namespace
