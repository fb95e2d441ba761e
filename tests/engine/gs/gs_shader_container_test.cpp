// Stage containers are outside data: every field the reader uses is checked
// against the size it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/gs/gs_shader_container.h"
#include "tools/fixtures/shader_container_writer.h"

namespace {

using namespace vmk;
using fixtures::bytes;

void put32(bytes& b, std::size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

bytes vertex_container() {
    fixtures::container_plan plan;
    plan.bindings = {0x11, 0x22, 0x33};
    plan.descriptors = {1 | 0x5A2u << 7};
    plan.format_name = "GSVTX0";
    plan.key[15] = 7;
    plan.shader_word = u64{1} << 32;
    return write_shader_container(plan);
}

TEST(shader_container, every_stage_reads_its_own_magic) {
    const gs_shader_stage stages[] = {gs_shader_stage::vertex,   gs_shader_stage::pixel,
                                      gs_shader_stage::geometry, gs_shader_stage::hull,
                                      gs_shader_stage::domain,   gs_shader_stage::compute};
    for (const gs_shader_stage stage : stages) {
        SCOPED_TRACE(gs_stage_magic(stage));
        fixtures::container_plan plan;
        plan.magic = gs_stage_magic(stage);
        const bytes c = write_shader_container(plan);
        gs_stage_container out;
        EXPECT_TRUE(gs_stage_container_read(c.data(), c.size(), stage, out, "fixture"));
        EXPECT_EQ(out.bytecode, c.data() + (stage == gs_shader_stage::vertex ? 384 : 128));
        const gs_shader_stage other =
            stage == gs_shader_stage::pixel ? gs_shader_stage::vertex : gs_shader_stage::pixel;
        EXPECT_FALSE(gs_stage_container_read(c.data(), c.size(), other, out, "fixture"));
    }
    const bytes v = vertex_container();
    gs_stage_container out;
    ASSERT_FALSE(gs_stage_container_check(v.data(), v.size(), gs_shader_stage::vertex, out));
    EXPECT_EQ(out.binding_count, 3u);
    EXPECT_EQ(out.bindings[2], 0x33u);
    EXPECT_EQ(out.key.bytes[15], 7);
    EXPECT_EQ(out.shader_word, u64{1} << 32);
    EXPECT_EQ(out.descriptors[0], 1 | 0x5A2u << 7);
    EXPECT_STREQ(out.format_name, "GSVTX0");
}

TEST(shader_container, corrupt_containers_are_refused_by_their_check) {
    struct corruption {
        const char* check;
        void (*apply)(bytes&);
    };
    const corruption cases[] = {
        {"header past the end", [](bytes& b) { b.resize(63); }},
        {"wrong magic for the stage", [](bytes& b) { b[3] = 'P'; }},
        {"version 0x50000 or below", [](bytes& b) { put32(b, 8, 0x50000); }},
        {"binding words past the end",
         [](bytes& b) {
             put32(b, 20, 15);
             b.resize(100);
         }},
        {"vertex descriptors and format name past the end", [](bytes& b) { b.resize(383); }},
        {"vertex format name not terminated",
         [](bytes& b) { std::memset(b.data() + 256, 'G', 128); }},
        {"vertex format name unreadable",
         [](bytes& b) { std::memcpy(b.data() + 256, "GSNVT", 5); }},
        {"vertex element descriptor out of range", [](bytes& b) { put32(b, 132, 65); }},
        {"vertex element descriptor out of range", [](bytes& b) { put32(b, 128, 1 | 10u << 7); }},
        {"no bytecode", [](bytes& b) { put32(b, 28, 0); }},
        {"bytecode past the end", [](bytes& b) { put32(b, 28, static_cast<u32>(b.size())); }},
        {"bytecode past the end", [](bytes& b) { put32(b, 24, 0xFFFFFFF0u); }},
        {"bytecode past the end", [](bytes& b) { b.pop_back(); }},
    };
    for (const corruption& c : cases) {
        SCOPED_TRACE(c.check);
        bytes b = vertex_container();
        c.apply(b);
        const bytes before = b;
        gs_stage_container out;
        const refusal why =
            gs_stage_container_check(b.data(), b.size(), gs_shader_stage::vertex, out);
        ASSERT_TRUE(why);
        EXPECT_STREQ(why.check, c.check);
        EXPECT_FALSE(
            gs_stage_container_read(b.data(), b.size(), gs_shader_stage::vertex, out, "corrupt"));
        EXPECT_EQ(b, before) << "input left untouched";
    }
    gs_stage_container out;
    EXPECT_TRUE(gs_stage_container_check(nullptr, 0, gs_shader_stage::pixel, out));
}

}  // namespace
