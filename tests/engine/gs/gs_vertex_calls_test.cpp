// The element-record form of vertex formats and the declarations made from
// format words.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/gs/gs_vertex_calls.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;

class vertex_calls : public gs_test::context_fixture {};

TEST_F(vertex_calls, element_words_pack_and_unpack) {
    const gs_vertex_element e{3, 12, 40, 1};
    EXPECT_EQ(gs_element_word(e), 3u | 12u << 7 | 1u << 19 | 10u << 24);
    const gs_vertex_element back = gs_element_from_word(gs_element_word(e));
    EXPECT_EQ(std::memcmp(&back, &e, sizeof e), 0);
}

TEST_F(vertex_calls, a_word_expands_to_records_and_a_terminator) {
    u64 words[2] = {};
    ASSERT_EQ(gs_vertex_format_parse(words, "GSNTDVTX2"), 1u);
    gs_vertex_element records[k_vertex_max_elements + 1];
    u32 stride = 0;
    const u32 n = gs_vertex_format_elements(records, &stride, words[0]);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(records[n].usage, k_element_list_end);
    EXPECT_EQ(stride, gs_vertex_format_stride(words[0]));
    EXPECT_EQ(records[0].usage, u32{k_semantic_position});
    EXPECT_EQ(records[0].offset, 0u);
    for (u32 i = 1; i < n; ++i) {
        EXPECT_GT(records[i].offset, records[i - 1].offset) << i;
    }

    // The elements a word shares with itself are all of them.
    cgs_vertex_decl* all = gs_vertex_format_create(words[0]);
    cgs_vertex_decl* common = gs_vertex_format_common(words[0], words[0]);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(common, all) << "the same declaration";
    gs_vertex_decl_release(common);
    gs_vertex_decl_release(all);

    char name[k_vertex_format_text_max];
    EXPECT_STREQ(gs_vertex_format_name(name, words[0]), "GSNTDVTX2");
}

// Records read back from a word make the word's own declaration; a list
// that names what no element has, or never ends, makes none.
TEST_F(vertex_calls, records_make_the_declaration_of_their_word) {
    for (const char* name : {"GSNTDVTX2", "GSVTX", "GSNVTX1"}) {
        u64 words[2] = {};
        ASSERT_EQ(gs_vertex_format_parse(words, name), 1u) << name;
        gs_vertex_element records[k_vertex_max_elements + 1];
        gs_vertex_format_elements(records, nullptr, words[0]);
        cgs_vertex_decl* from_records = gs_vertex_format_from_elements(records);
        cgs_vertex_decl* from_word = gs_vertex_format_create(words[0]);
        ASSERT_NE(from_word, nullptr) << name;
        EXPECT_EQ(from_records, from_word) << name;
        gs_vertex_decl_release(from_records);
        gs_vertex_decl_release(from_word);
    }

    const u32 float3 = gs_vertex_element_format_code(2);
    struct row {
        const char* what;
        gs_vertex_element bad;
    };
    const row rows[] = {{"usage 0", {0, 0, float3, 0}},
                        {"usage past 64", {65, 0, float3, 0}},
                        {"unknown format", {1, 0, 0x12345678, 0}},
                        {"usage index past 15", {1, 0, float3, 16}},
                        {"offset not a multiple of 4", {1, 6, float3, 0}},
                        {"offset past the vertex", {1, 1024, float3, 0}}};
    for (const row& r : rows) {
        const gs_vertex_element list[] = {{1, 0, float3, 0}, r.bad, {k_element_list_end, 0, 0, 0}};
        EXPECT_EQ(gs_vertex_format_from_elements(list), nullptr) << r.what;
    }
    gs_vertex_element endless[k_vertex_max_elements + 1];
    for (u32 i = 0; i <= k_vertex_max_elements; ++i) {
        endless[i] = {1 + i % 64, 0, float3, 0};
    }
    EXPECT_EQ(gs_vertex_format_from_elements(endless), nullptr) << "no terminator in 32";
    EXPECT_EQ(gs_vertex_format_from_elements(nullptr), nullptr);
}

TEST_F(vertex_calls, unknown_programs_have_no_format) {
    EXPECT_EQ(gs_vertex_program_format(0), nullptr);
    EXPECT_EQ(gs_vertex_program_format(0xFFFF), nullptr);
}

}  // namespace
