// Effects, their stage sets and the programs made from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/gs/gs_effect.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_program_fixture.h"

namespace {

using namespace vmk;
using fixtures::bytes;
using gs_test::program_fixture;
using gs_test::simple;
using gs_test::stage;

TEST_F(program_fixture, same_effect_twice_shares_one_program) {
    const u64 a = create(simple("Fx_Simple", 1));
    ASSERT_NE(a, 0u);
    EXPECT_EQ(gs_program_vertex_slot(a), 1u);
    EXPECT_EQ(gs_program_pixel_slot(a), 1u);
    EXPECT_EQ(gs_program_slot(a), 1u);
    EXPECT_EQ(gs_program_stage_word(a), 0u) << "no geometry or tessellation part";
    EXPECT_EQ(create(simple("fx_simple", 9)), a) << "found by name, parts not read again";
    cgs_effect_program* p = gs_program_find_object(HashedName("FX_SIMPLE"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->references.load(), 2u);
    EXPECT_EQ(gs_program_of_handle(a), p);
    EXPECT_EQ(gs_program_release(a), 1);
    EXPECT_EQ(gs_program_release(a), 0);
    EXPECT_EQ(gs_program_release(a), 0) << "released twice: names nothing now";
    EXPECT_EQ(gs_program_find(HashedName("fx_simple")), 0u);
    EXPECT_EQ(gs_stage_lookup(*system, gs_shader_stage::vertex, 1), nullptr);
}

TEST_F(program_fixture, effects_with_one_geometry_shader_share_a_stage_set) {
    fixtures::effect_plan first = simple("fx_a", 1);
    first.geometry = stage("GSGS", 7);
    fixtures::effect_plan second = simple("fx_b", 2);
    second.geometry = stage("GSGS", 7);
    const u64 a = create(first);
    const u64 b = create(second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(gs_program_slot(a), gs_program_slot(b));
    EXPECT_EQ(gs_program_stage_word(a), gs_program_stage_word(b));
    const u64 word = gs_program_stage_word(a);
    EXPECT_EQ(word >> 62, 1u) << "geometry present, no hull";
    EXPECT_EQ((word >> 48) & 0x3FFF, 1u);
    cgs_stage_set* set = gs_fx_stages_lookup(*system, word);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->references, 2);
    ASSERT_NE(set->geometry, nullptr);
    EXPECT_EQ(set->geometry->references, 1) << "the set alone holds the geometry shader";
    EXPECT_EQ(set->key, 1u);
    EXPECT_EQ(gs_program_release(a), 0);
    EXPECT_EQ(gs_fx_stages_lookup(*system, word), set) << "the second program keeps it";
    EXPECT_NE(gs_stage_lookup(*system, gs_shader_stage::geometry, 1), nullptr);
    EXPECT_EQ(gs_program_release(b), 0);
    EXPECT_EQ(gs_fx_stages_lookup(*system, word), nullptr);
}

TEST_F(program_fixture, tessellation_block_gives_hull_and_domain) {
    fixtures::effect_plan plan = simple("fx_tess", 1);
    plan.hull = stage("GSHS", 3);
    plan.domain = stage("GSDS", 4);
    const u64 h = create(plan);
    ASSERT_NE(h, 0u);
    const u64 word = gs_program_stage_word(h);
    EXPECT_EQ(word >> 62, 2u) << "hull present, no geometry";
    cgs_stage_set* set = gs_fx_stages_lookup(*system, word);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->key, (u64{1} << 16) | (u64{1} << 32));
    EXPECT_NE(set->hull, nullptr);
    EXPECT_NE(set->domain, nullptr);
    EXPECT_EQ(gs_program_release(h), 0);
}

TEST_F(program_fixture, failing_parts_undo_the_whole_build) {
    // Version 0x50000 passes the effect check; its stage containers need more.
    fixtures::effect_plan old = simple("fx_old", 1);
    old.version = 0x50000;
    old.pixel = stage("GSPS", 1, 0x50000);
    fixtures::effect_plan bad_geometry = simple("fx_geo", 2);
    bad_geometry.geometry = stage("GSPS", 5);  // a pixel container in the geometry part
    fixtures::effect_plan bad_domain = simple("fx_dom", 3);
    bad_domain.geometry = stage("GSGS", 6);
    bad_domain.hull = stage("GSHS", 7);
    bad_domain.domain = stage("GSHS", 8);
    for (const auto* plan : {&old, &bad_geometry, &bad_domain}) {
        EXPECT_EQ(create(*plan), 0u) << plan->name;
    }
    old.pixel = stage("GSPS", 1);
    EXPECT_EQ(create(old), 0x100010001ull) << "first slots free again";
    EXPECT_EQ(gs_program_release(0x100010001ull), 0);
}

TEST_F(program_fixture, corrupt_effects_are_refused) {
    fixtures::effect_plan tess = simple("fx_t", 1);
    tess.geometry = stage("GSGS", 2);
    tess.hull = stage("GSHS", 3);
    tess.domain = stage("GSDS", 4);
    const bytes good = fixtures::write_effect(tess);
    const u32 block = load_le32(good.data() + fixtures::k_effect_tessellation);
    struct corruption {
        const char* name;
        u32 at;  // 0xFFFFFFFF: cut the effect to `value` bytes
        u32 value;
    };
    const corruption cases[] = {
        {"header cut", 0xFFFFFFFF, 79},
        {"wrong magic", 0, 0x47534658},  // "XFSG"
        {"version below 0x50000", fixtures::k_effect_version, 0x4FFFF},
        {"total past the block", fixtures::k_effect_total_size, 0x7FFFFFF0},
        {"total below the header", fixtures::k_effect_total_size, 16},
        {"total cut short", 0xFFFFFFFF, static_cast<u32>(good.size() - 16)},
        {"vertex past the total", fixtures::k_effect_vertex, 0xFFFFFFF0},
        {"pixel size past the total", fixtures::k_effect_pixel + 4, 0x10000},
        {"geometry offset wraps", fixtures::k_effect_geometry, 0xFFFFFFFF},
        {"tessellation block too small", fixtures::k_effect_tessellation + 4, 20},
        {"hull past its block", block + 16, 0x7FFFFFFF},
        {"domain past its block", block + 24, 0xFFFFFFF0},
    };
    for (const corruption& c : cases) {
        bytes bad = good;
        if (c.at == 0xFFFFFFFF) {
            bad.resize(c.value);
        } else {
            store_u32(bad.data() + c.at, c.value, byte_order::little);
        }
        gs_effect_container parsed;
        EXPECT_TRUE(gs_effect_check(bad.data(), bad.size(), parsed)) << c.name;
        EXPECT_EQ(create(bad), 0u) << c.name;
    }
    gs_effect_container parsed;
    ASSERT_FALSE(gs_effect_check(good.data(), good.size(), parsed));
    EXPECT_TRUE(parsed.tessellation);
    EXPECT_EQ(gs_effect_check(nullptr, 100, parsed).check != nullptr, true);
}

TEST_F(program_fixture, programs_from_existing_slots) {
    const u64 vs = gs_vs_load(stage("GSVS", 1).data(), stage("GSVS", 1).size());
    const bytes ps_bytes = stage("GSPS", 1);
    const u64 ps = gs_ps_load(ps_bytes.data(), ps_bytes.size());
    ASSERT_EQ(vs, 1u);
    ASSERT_EQ(ps, 0x10000u);
    const HashedName key("<simple_rigid>");
    const u64 h = gs_program_create(key, static_cast<u32>(vs), static_cast<u32>(ps));
    EXPECT_EQ(h, 0x100010001ull);
    EXPECT_EQ(gs_program_create(key, 5, 5 << 16), h) << "the key decides";
    EXPECT_EQ(gs_stage_lookup(*system, gs_shader_stage::vertex, vs)->references, 2);
    EXPECT_EQ(gs_program_find(key), h);
    EXPECT_EQ(gs_program_addref(key), 4);
    EXPECT_EQ(gs_program_addref(h), 5);
    EXPECT_EQ(gs_program_addref(HashedName("absent")), 0);
    EXPECT_EQ(gs_program_create(HashedName("empty slots"), 3, 0), 0u)
        << "a slot that names no shader makes no program";
    for (s32 left = 4; left >= 0; --left) {
        EXPECT_EQ(gs_program_release(key), left);
    }
    EXPECT_EQ(gs_stage_release(gs_shader_stage::vertex, vs), 0);
    EXPECT_EQ(gs_stage_release(gs_shader_stage::pixel, ps), 0);
}

TEST_F(program_fixture, full_program_table_gives_zero) {
    u64 handles[3];
    for (u32 i = 0; i < 3; ++i) {
        handles[i] = create(simple(("fx" + std::to_string(i)).c_str(), static_cast<u8>(i)));
        ASSERT_NE(handles[i], 0u);
    }
    EXPECT_EQ(create(simple("fx_full", 3)), 0u);
    EXPECT_NE(gs_program_release(handles[1]), 1);
    EXPECT_EQ(gs_program_slot(create(simple("fx_full", 3))), 2u) << "lowest slot reused";
    gs_program_cache_clear(*system);
    EXPECT_EQ(gs_program_of_handle(handles[0]), nullptr);
}

TEST_F(program_fixture, compute_description) {
    fixtures::container_plan plan;
    plan.magic = "GSCS";
    plan.bindings = {1, 2};
    fixtures::blob_plan blob;
    blob.stage = fixtures::shader_stage::compute;
    blob.group[0] = blob.group[1] = blob.group[2] = 1;
    plan.blob = fixtures::write_shader_blob(blob);
    const bytes c = write_shader_container(plan);
    const u64 cs = gs_cs_load(c.data(), c.size());
    ASSERT_NE(cs, 0u);
    gs_program_desc desc;
    EXPECT_EQ(gs_cs_describe(desc, cs), 0);
    EXPECT_EQ(desc.stage_mask, k_program_desc_compute);
    EXPECT_EQ(desc.compute_resource_word, u64{2} << 32);
    EXPECT_EQ(gs_cs_describe(desc, cs + 1), k_fail);
    EXPECT_EQ(desc.stage_mask, 0u);
    gs_stage_release(gs_shader_stage::compute, cs);
}

}  // namespace
