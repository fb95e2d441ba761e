#include "engine/gs/gs_system_shaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/core/bytes.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tools/fixtures/shader_container_writer.h"

namespace {

using namespace vmk;
using fixtures::bytes;

class pixel_constants : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = gs_current_context();
        context = std::make_unique<cgs_render_context>();
        gs_set_current_context(context.get());
    }
    void TearDown() override { gs_set_current_context(previous_); }
    const float* reg(u32 r) const {
        return reinterpret_cast<const float*>(context->ps_constants + 16 * r);
    }

    std::unique_ptr<cgs_render_context> context;

private:
    cgs_render_context* previous_ = nullptr;
};

TEST_F(pixel_constants, writes_stay_inside_their_slot) {
    float data[8 * 4];
    for (u32 i = 0; i < 32; ++i) {
        data[i] = static_cast<float>(i + 1);
    }
    struct row {
        const char* name;
        u32 slot, count, first;
        u64 units;  // 0: refused, nothing written
        u32 first_register;
    };
    const row rows[] = {
        {"slot 1, elements 3-4", 1, 2, 3, 3ull << 52, 211},
        {"slot 0, one 4-register element", 0, 1, 0, 1ull << 4, 16},
        {"slot 6 spans two units", 6, 8, 0, 3ull << 5, 20},
        {"past the slot's elements", 1, 2, 15, 0, 0},
        {"first past the slot", 3, 1, 1, 0, 0},
        {"slot past the table", 12, 1, 0, 0, 0},
        {"huge first", 2, 1, 0xFFFFFFFFu, 0, 0},
    };
    for (const row& r : rows) {
        std::memset(context->ps_constants, 0, sizeof context->ps_constants);
        context->ps_const_dirty = 0;
        EXPECT_EQ(gs_set_ps_constants(r.slot, data, r.count, r.first), r.units) << r.name;
        EXPECT_EQ(context->ps_const_dirty, r.units) << r.name;
        if (r.units != 0) {
            EXPECT_EQ(reg(r.first_register)[0], 1.0f) << r.name;
        } else {
            const u8 zero[sizeof context->ps_constants] = {};
            EXPECT_EQ(std::memcmp(context->ps_constants, zero, sizeof zero), 0) << r.name;
        }
    }
    EXPECT_EQ(reg(212)[0], 0.0f);  // the last row cleared it; the first row wrote 211 and 212
}

TEST_F(pixel_constants, matrices_are_transposed_unless_asked) {
    float m[16];
    for (u32 i = 0; i < 16; ++i) {
        m[i] = static_cast<float>(i);
    }
    EXPECT_EQ(gs_set_ps_matrices(0, m, 1, 0), 1ull << 52);
    EXPECT_EQ(reg(208)[1], 4.0f) << "register 208 holds the first column";
    EXPECT_EQ(gs_set_ps_matrices_low(4, m, 1, 1), 1ull << 30);
    EXPECT_EQ(reg(120)[1], 1.0f) << "copied as it is";
    EXPECT_EQ(gs_set_ps_matrices(13, m, 1, 0), 0u) << "past register 223";
    EXPECT_EQ(gs_set_ps_matrices_low(89, m, 1, 0), 0u) << "past register 207";
    EXPECT_EQ(gs_set_ps_matrices(0, nullptr, 1, 0), 0u);
}

TEST(program_units, blocks_become_units) {
    // Blocks 1 and 6 of the vertex stage: registers 16-35 and 128-207.
    u64 expected = 0;
    for (u32 u = 4; u <= 8; ++u) expected |= 1ull << u;
    for (u32 u = 32; u <= 51; ++u) expected |= 1ull << u;
    EXPECT_EQ(gs_vs_units_of((1u << 17) | (1u << 22) | 0xFF), expected);
    EXPECT_EQ(gs_ps_units_of(1u << 23), 0u) << "no pixel block 7";
}

// The system set from containers provided by entry name.
class system_set : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 16, 16, 4, 4, 4, 8, 4, 4};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
        g_containers = &containers;
        previous_ = gs_set_system_shader_source({find, nullptr, nullptr});
    }
    void TearDown() override {
        gs_set_system_shader_source(previous_);
        g_containers = nullptr;
        for (cgs_program_record& r : g_render_system->vertex_programs) r = {};
        for (cgs_program_record& r : g_render_system->pixel_programs) r = {};
        gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }

    static bytes container(const char* magic, u8 key, fixtures::shader_stage stage,
                           u32 description) {
        fixtures::container_plan plan;
        plan.magic = magic;
        plan.key[0] = key;
        fixtures::blob_plan blob;
        blob.stage = stage;
        plan.blob = fixtures::write_shader_blob(blob);
        plan.format_name = std::strcmp(magic, "GSVS") == 0 ? "GSNTDVTX2" : "";
        bytes b = write_shader_container(plan);
        store_le32(b.data() + fixtures::k_container_resource_word, description);
        return b;
    }
    static const void* find(const char* name, u64* size) {
        auto it = g_containers->find(name);
        if (it == g_containers->end()) {
            return nullptr;
        }
        *size = it->second.size();
        return it->second.data();
    }

    static inline std::map<std::string, bytes>* g_containers = nullptr;
    std::map<std::string, bytes> containers;

private:
    gs_system_shader_source previous_;
};

TEST_F(system_set, loads_registers_and_releases) {
    containers["sys_2d"] = container("GSVS", 1, fixtures::shader_stage::vertex, 1u << 17 | 0x3);
    containers["sys_modulatealpha_lanczos"] =
        container("GSPS", 2, fixtures::shader_stage::pixel, 1u << 21 | 0x1);
    containers["sys_fxaa"] = container("GSPS", 3, fixtures::shader_stage::pixel, 1u << 17);
    gs_load_system_shaders();
    gs_system_programs& p = gs_system_program_words();
    EXPECT_EQ(p.vertex[0], 1u);
    EXPECT_EQ(p.vertex[1], 0u) << "a container the source lacks";
    EXPECT_EQ(p.pixel[10], 1u << 16);
    EXPECT_EQ(p.saved_pixel_10, p.pixel[10]);
    EXPECT_EQ(p.fxaa, 2u << 16);

    const cgs_program_record& v = g_render_system->vertex_programs[1];
    EXPECT_EQ(v.mask_word & 0xFFFFFFFF, (1u << 17 | 0x3));
    EXPECT_EQ(v.unit_mask, gs_vs_block_mask(1));
    const cgs_program_record& px = g_render_system->pixel_programs[1];
    EXPECT_EQ(px.unit_mask, gs_ps_block_mask(5)) << "registers 208-223";
    EXPECT_EQ(g_render_system->pixel_programs[2].mask_word, 0u) << "sys_fxaa is not registered";

    p.pixel[10] = p.pixel[0];  // the game swaps in the plain form
    gs_release_system_shaders();
    EXPECT_EQ(p.pixel[10], 0u);
    EXPECT_EQ(gs_add_ref_pixel_shader(1u << 16), 0) << "the saved copy was put back and released";
    EXPECT_EQ(gs_add_ref_vertex_shader(1), 0);
}

TEST_F(system_set, a_refused_container_loads_nothing) {
    bytes bad = container("GSVS", 1, fixtures::shader_stage::vertex, 0);
    bad.resize(40);
    EXPECT_EQ(gs_load_vertex_shader(bad.data(), bad.size(), "cut"), 0u);
    EXPECT_EQ(gs_register_program(0), 0u);
    EXPECT_EQ(gs_register_program(0x1777), 0x1777u) << "a handle naming nothing writes nothing";
    EXPECT_EQ(g_render_system->vertex_programs[0x1777].mask_word, 0u);
}

// Two effects with ids 7 and 9 and their counts; lookups counted.
struct fake_effect {
    u32 id;
    s32 references;
};
fake_effect g_effects[2] = {{7, 1}, {9, 1}};
int g_lookups = 0;

TEST(effect_cache, caches_one_answer_and_forgets_a_released_effect) {
    gs_effect_registry r;
    r.lookup = [](u32 id) -> void* {
        ++g_lookups;
        for (fake_effect& e : g_effects) {
            if (e.id == id && e.references > 0) return &e;
        }
        return nullptr;
    };
    r.find_key = [](u64 key) -> void* { return key == 0x99 ? &g_effects[1] : nullptr; };
    r.id_of = [](const void* e) { return static_cast<const fake_effect*>(e)->id; };
    r.add_ref = [](void* e) { return ++static_cast<fake_effect*>(e)->references; };
    r.release = [](void* e) { return --static_cast<fake_effect*>(e)->references; };
    const gs_effect_registry previous = gs_set_effect_registry(r);
    g_lookups = 0;

    EXPECT_EQ(gs_find_effect(5), nullptr);
    EXPECT_EQ(gs_find_effect(5), nullptr);
    EXPECT_EQ(g_lookups, 1) << "a missing id is cached too";
    EXPECT_EQ(gs_effect_add_ref(7), 2);
    EXPECT_EQ(gs_release_effect(0), 0);
    EXPECT_EQ(gs_release_effect(7), 1);
    EXPECT_EQ(gs_release_effect(7), 0);
    EXPECT_EQ(gs_find_effect(7), nullptr) << "the cache forgot the dead effect";
    EXPECT_EQ(gs_effect_id(0x99), 9u);
    const int before = g_lookups;
    EXPECT_EQ(gs_find_effect(9), &g_effects[1]);
    EXPECT_EQ(g_lookups, before) << "the key look-up filled the cache";
    EXPECT_EQ(gs_effect_id(0x98), 0u);
    gs_set_effect_registry(previous);
}

}  // namespace
