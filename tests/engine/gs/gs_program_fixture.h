// Effects and programs over a recording device: stage containers and effects
// made by the fixture writers, and a context whose tables are small enough
// to fill. Teardown checks that no shader, stage set or program is left.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gs/gs_program.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tools/fixtures/effect_writer.h"
#include "tools/fixtures/shader_container_writer.h"

namespace gs_test {

using fixtures::bytes;
using vmk::u32;
using vmk::u64;
using vmk::u8;

inline bytes stage(const char* magic, u8 key, u32 version = 0x50001) {
    fixtures::container_plan plan;
    plan.magic = magic;
    plan.key[0] = key;
    plan.version = version;
    fixtures::blob_plan blob;
    if (std::strcmp(magic, "GSVS") == 0) {
        blob.stage = fixtures::shader_stage::vertex;
        plan.format_name = "GSNTDVTX2";
    } else if (std::strcmp(magic, "GSPS") == 0) {
        blob.stage = fixtures::shader_stage::pixel;
    } else if (std::strcmp(magic, "GSGS") == 0) {
        blob.stage = fixtures::shader_stage::geometry;
    } else if (std::strcmp(magic, "GSHS") == 0) {
        blob.stage = fixtures::shader_stage::hull;
        blob.control_points = 3;
    } else {
        blob.stage = fixtures::shader_stage::domain;
        blob.control_points = 3;
    }
    plan.blob = fixtures::write_shader_blob(blob);
    return write_shader_container(plan);
}

inline fixtures::effect_plan simple(const char* name, u8 key) {
    fixtures::effect_plan plan;
    plan.name = name;
    plan.vertex = stage("GSVS", key);
    plan.pixel = stage("GSPS", key);
    return plan;
}

class program_fixture : public device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[vmk::k_gs_slot_table_count] = {4, 4, 8, 8, 4, 4, 4, 4, 4, 3};
        ASSERT_TRUE(vmk::gs_slot_tables_create(*system, capacities));
    }
    void TearDown() override {
        for (vmk::avl_hook* root : system->shader_trees) {
            EXPECT_EQ(root, nullptr) << "a shader, stage set or program left behind";
        }
        vmk::gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }
    // The effect in a block of its own size, so that a read past it is seen.
    static u64 create(const bytes& effect) {
        std::vector<u8> exact(effect.begin(), effect.end());
        return vmk::gs_effect_program_create(exact.data(), exact.size(), "fixture.fxo");
    }
    static u64 create(const fixtures::effect_plan& plan) {
        return create(fixtures::write_effect(plan));
    }
};

}  // namespace gs_test
