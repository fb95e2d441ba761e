#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/fast_math.h"
#include "engine/gs/gs_vertex_decl.h"
#include "engine/gs/gs_vertex_format.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;

struct text_case {
    const char* text;
    u64 word;
    u32 size;
};

TEST(vertex_format, texts_read_into_words_and_sizes) {
    const text_case cases[] = {
        {"GSP0VTX0", 0, 0},
        {"GSVTX", 0x10000003, 20},
        {"GSNTDVTX2", 0x20E02403, 56},
        // "0" unused slot, "4" four floats: described slots, one coordinate.
        {"GSVTX_04", 0xFFFFFF2F18000003ull, 28},
        {"GSWnVTX0", 0x193, 16},
        {"GSVTX3_2h4u1", 0xFFFFF3A438000003ull, 12 + 4 + 4 + 4},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.text);
        const gs_vertex_format_list list = gs_vertex_format_parse(c.text);
        ASSERT_EQ(list.count, 1u);
        EXPECT_EQ(list.words[0], c.word);
        EXPECT_EQ(gs_vertex_size(c.word), c.size);
    }
    // Every element once: position halves x4, weights halves x4, indices,
    // half normal, signed tangent, byte binormal, half colour 0, float colour 1.
    const u64 all = gs_vertex_format_parse("GS2P4hW4hINhTsBuDhSfVTX0").words[0];
    EXPECT_EQ(gs_vertex_size(all), 8u + 8 + 4 + 8 + 4 + 4 + 8 + 16);
    EXPECT_EQ((all >> 19) & 3, 2u);
}

TEST(vertex_format, malformed_texts_give_no_streams) {
    std::string seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen += "GSVTX";
    }
    const char* cases[] = {"",
                           "GS",
                           "XSVTX",
                           "GSNVT",
                           "GSP5VTX",
                           "GSP3hVTX",
                           "GSW3hVTX",
                           "GSVTX9",
                           "GSVTX_5",
                           "GSVTX2_4",
                           "GSVTXQ",
                           "GSVTX_",
                           "GSVTX___GSVTX",
                           "GSVTX_444444444",
                           "GSPVTX",
                           seventeen.c_str()};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(gs_vertex_format_parse(text).count, 0u);
        u32 d[32];
        EXPECT_EQ(gs_vertex_elements_from_text(d, text), 0u);
    }
    EXPECT_EQ(gs_vertex_format_parse(nullptr).count, 0u);
}

TEST(vertex_format, separators_set_the_stream_flags) {
    // Stream 0 reads 0; none or "_" before a stream reads 1, "__" reads 0.
    const gs_vertex_format_list list = gs_vertex_format_parse("GSVTXGS1VTX_GSNVTX__GS3DVTX0");
    ASSERT_EQ(list.count, 4u);
    EXPECT_EQ(list.flag_mask, 0b0110u);
    EXPECT_EQ((list.words[1] >> 19) & 3, 1u);
    EXPECT_EQ(list.words[3], 0x200003u | 3u << 22 | 3u << 19);

    u32 d[32] = {};
    ASSERT_EQ(gs_vertex_elements_from_text(d, "GSVTXGS1VTX_GSNVTX__GS3DVTX0"), 9u);
    EXPECT_EQ((d[2] >> 19) & 0xF, 1u);  // stream 1's position
    EXPECT_EQ((d[2] >> 23) & 1, 1u);
    EXPECT_EQ((d[8] >> 19) & 0xF, 3u);  // stream 3's colour
    EXPECT_EQ((d[8] >> 23) & 1, 0u);
    EXPECT_EQ(d[8] & 0x7F, 25u + 2 * 3);
}

TEST(vertex_format, text_round_trips) {
    const char* texts[] = {"GSVTX",         "GSP0VTX0",   "GSNTDVTX2",        "GSVTX_04",
                           "GSP2hVTX8",     "GSW2nIVTX0", "GS1P4hW2hNuDfVTX", "GSVTX3_4n04h2",
                           "GSP1NsTsBsSVTX"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const gs_vertex_format_list list = gs_vertex_format_parse(text);
        ASSERT_EQ(list.count, 1u);
        char out[k_vertex_format_text_max];
        EXPECT_EQ(gs_vertex_format_text(list.words[0], out, sizeof out), std::strlen(text));
        EXPECT_STREQ(out, text);
    }
    char small[4];
    EXPECT_EQ(gs_vertex_format_text(0x10000003, small, sizeof small), 0u);
}

TEST(vertex_format, invalid_words_have_no_size_or_elements) {
    const u64 cases[] = {
        3 | 8,                    // three halves
        1 | 8,                    // one half
        8,                        // halves of no position
        5,                        // five components
        3 | 0x10 | 2u << 7,       // type 2 weights
        3 | 0x30 | 1u << 7,       // three half weights
        3 | 0x200000 | 2u << 22,  // type 2 colour
        3 | 0x1000000 | 2u << 25,
        3 | u64{9} << 28,                                    // nine coordinates
        3 | u64{2} << 28 | 0x8000000 | 0xFFFFFFF5ull << 32,  // three halves in slot 0
    };
    for (const u64 word : cases) {
        SCOPED_TRACE(word);
        u32 d[32];
        EXPECT_EQ(gs_vertex_size(word), 0u);
        EXPECT_EQ(gs_vertex_elements_from_word(word, d), 0u);
        u8 in[64] = {}, out[64] = {};
        EXPECT_EQ(gs_vertex_convert(out, 0x10000003, in, word, 1), 0u);
    }
}

TEST(vertex_format, descriptors_carry_code_format_size_and_offset) {
    u32 d[32] = {};
    ASSERT_EQ(gs_vertex_elements_from_text(d, "GSNTDVTX2"), 6u);
    EXPECT_EQ(d[0], 1u | 0x5A2u << 7 | 0u << 24);    // position f32 x3
    EXPECT_EQ(d[1], 13u | 0x5A2u << 7 | 3u << 24);   // normal
    EXPECT_EQ(d[2], 17u | 0x5A2u << 7 | 6u << 24);   // tangent
    EXPECT_EQ(d[3], 25u | 0x1D6u << 7 | 9u << 24);   // colour bytes
    EXPECT_EQ(d[4], 33u | 0x3A1u << 7 | 10u << 24);  // coordinate 0
    EXPECT_EQ(d[5], 34u | 0x3A1u << 7 | 12u << 24);

    ASSERT_EQ(gs_vertex_elements_from_text(d, "GSVTX_04"), 2u);
    EXPECT_EQ(d[1] & 0x7F, 34u);
    EXPECT_EQ(d[1] >> 7 & 0xFFF, 0x7A3u);

    // Lists stop at the 32nd element rather than write past it.
    const u64 wide = gs_vertex_format_parse("GSWIDSVTX8").words[0];
    const u64 words[5] = {wide, wide, wide, 0, 0};
    u32 many[32];
    EXPECT_EQ(gs_vertex_elements_from_words(many, words, 0), 26u);
}

TEST(vertex_format, swap_by_platform_byte_order) {
    const u64 word = gs_vertex_format_parse("GSDVTX_2h").words[0];
    ASSERT_EQ(gs_vertex_size(word), 20u);
    u8 v[20];
    for (u32 i = 0; i < 20; ++i) {
        v[i] = static_cast<u8>(i);
    }
    u8 w[20];
    std::memcpy(w, v, 20);
    gs_vertex_swap(w, word, 1, 2, 6);  // both big-endian
    EXPECT_EQ(std::memcmp(w, v, 20), 0);
    gs_vertex_swap(w, word, 1, 4, 0);  // both little-endian
    EXPECT_EQ(std::memcmp(w, v, 20), 0);
    gs_vertex_swap(w, word, 1, 0, 2);
    const u8 expected[20] = {3,  2,  1,  0,  7, 6, 5, 4, 11, 10, 9, 8,  // floats
                             12, 13, 14, 15,                            // colour bytes
                             17, 16, 19, 18};                           // halves
    EXPECT_EQ(std::memcmp(w, expected, 20), 0);
}

TEST(vertex_format, convert_writes_target_storage) {
    // Float normal, tangent and binormal to signed bytes: 0 -> 127, 1 -> 254,
    // and the tangent's w carries the handedness.
    const u64 from = gs_vertex_format_parse("GSNTBVTX0").words[0];
    const u64 to = gs_vertex_format_parse("GSNsTsBsVTX0").words[0];
    const float src[12] = {1, 2, 3, 0, 1, 0, 1, 0, 0, 0, 0, 1};
    u8 dst[24] = {};
    ASSERT_EQ(gs_vertex_convert(dst, to, src, from, 1), 1u);
    float pos[3];
    std::memcpy(pos, dst, 12);
    EXPECT_EQ(pos[2], 3.0f);
    const u8 normal[4] = {127, 254, 127, 127};
    const u8 tangent[4] = {254, 127, 127, 0};  // cross(n, t) is -z, binormal +z: w -1
    const u8 binormal[4] = {127, 127, 254, 127};
    EXPECT_EQ(std::memcmp(dst + 12, normal, 4), 0);
    EXPECT_EQ(std::memcmp(dst + 16, tangent, 4), 0);
    EXPECT_EQ(std::memcmp(dst + 20, binormal, 4), 0);

    // Two floats to four: the missing components keep the defaults 0, 1;
    // absent colour reads white, written as bytes; halves through the half
    // conversion.
    const float xy[2] = {0.5f, -2.0f};
    u8 out[16 + 4 + 8] = {};
    const u64 target = gs_vertex_format_parse("GSP4DVTX_2h").words[0];
    ASSERT_EQ(gs_vertex_convert(out, target, xy, gs_vertex_format_parse("GSP2VTX0").words[0], 1),
              1u);
    float p4[4];
    std::memcpy(p4, out, 16);
    EXPECT_EQ(p4[0], 0.5f);
    EXPECT_EQ(p4[1], -2.0f);
    EXPECT_EQ(p4[2], 0.0f);
    EXPECT_EQ(p4[3], 1.0f);
    EXPECT_EQ(out[16], 255);
    EXPECT_EQ(out[19], 255);
    u16 h;
    std::memcpy(&h, out + 20, 2);
    EXPECT_EQ(h, float_to_half(0.0f));

    // Equal words copy; several vertices advance both sides.
    const float three[6] = {1, 2, 3, 4, 5, 6};
    float copy[6] = {};
    EXPECT_EQ(gs_vertex_convert(copy, 3, three, 3, 2), 2u);
    EXPECT_EQ(std::memcmp(copy, three, sizeof three), 0);
    u16 halves[8] = {};
    EXPECT_EQ(gs_vertex_convert(halves, 4 | 8, three, 3, 2), 2u);
    EXPECT_EQ(half_to_float(halves[4]), 4.0f);
    EXPECT_EQ(half_to_float(halves[7]), 1.0f);
}

// ---- declarations ----

class vertex_decl_fixture : public gs_test::context_fixture {};

TEST_F(vertex_decl_fixture, equal_keys_share_one_object) {
    cgs_vertex_decl* a = gs_vertex_decl_from_text("GSNTDVTX2");
    cgs_vertex_decl* b = gs_vertex_decl_from_word(gs_vertex_format_parse("GSNTDVTX2").words[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references.load(), 2);
    EXPECT_EQ(a->stream_count, 1u);
    EXPECT_EQ(a->strides[0], 56u);
    EXPECT_EQ(a->stream_words[0], 0x20E02403u);
    EXPECT_EQ(gs_vertex_decl_release(a), 1);
    EXPECT_EQ(gs_vertex_decl_release(b), 0);
    EXPECT_EQ(system->shader_trees[k_tree_vertex_formats], nullptr);
}

TEST_F(vertex_decl_fixture, empty_declaration_only_from_its_exact_text) {
    cgs_vertex_decl* empty = gs_vertex_decl_from_text("GSP0VTX0");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->id, k_empty_vertex_decl_id);
    EXPECT_EQ(empty->stream_count, 0u);
    EXPECT_EQ(empty->element_count, 0u);
    gs_vertex_decl_release(empty);
    EXPECT_EQ(gs_vertex_decl_from_text("GSP0VTX0GSP0VTX0"), nullptr);
    EXPECT_EQ(gs_vertex_decl_from_text("GSNVT"), nullptr);
    EXPECT_EQ(gs_vertex_decl_from_word(0), nullptr);
}

TEST_F(vertex_decl_fixture, streams_above_two_take_a_word_table) {
    cgs_vertex_decl* two = gs_vertex_decl_from_text("GSVTXGS1NVTX0");
    cgs_vertex_decl* three = gs_vertex_decl_from_text("GSVTX_GS1NVTX0__GS2DVTX0");
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(two->stream_words, two->inline_words);
    EXPECT_NE(three->stream_words, three->inline_words);
    EXPECT_EQ(three->stream_count, 3u);
    EXPECT_EQ(three->stream_words[1], 0x403u | 1u << 19);
    EXPECT_EQ(three->stream_words[2], 0x200003u | 3u << 22 | 2u << 19);
    EXPECT_EQ(three->strides[2], 16u);
    EXPECT_EQ(gs_vertex_decl_release(two), 0);
    EXPECT_EQ(gs_vertex_decl_release(three), 0);  // the table goes with it (asan)
}

TEST_F(vertex_decl_fixture, texture_slots_and_elements_are_found) {
    // Coordinates in slots 0 and 2: count 2, slot 1 unused, slots described.
    u32 d[32] = {};
    d[0] = 1 | 2u << 7 | 11u << 14;             // position f32 x3
    d[1] = 33 | 1u << 7 | 7u << 14 | 3u << 24;  // coordinate 0
    d[2] = 35 | 1u << 7 | 7u << 14 | 5u << 24;  // coordinate 2
    cgs_vertex_decl* decl = gs_vertex_decl_get(d);
    ASSERT_NE(decl, nullptr);
    const u64 w = decl->stream_words[0];
    EXPECT_EQ((w >> 28) & 0xF, 2u);
    EXPECT_EQ((w >> 36) & 0xF, 0xFu);
    EXPECT_EQ(w & 0x8000000, 0x8000000u);
    EXPECT_EQ(gs_vertex_size(w), 28u);
    EXPECT_EQ(decl->strides[0], 28u);

    gs_vertex_element_record r;
    EXPECT_EQ(gs_vertex_decl_find_element(decl, 35, r), 0u);
    EXPECT_STREQ(r.name, "TEXCOORD2");
    EXPECT_EQ(r.format, 0x81208790u);
    EXPECT_EQ(r.offset, 5u);
    EXPECT_EQ(gs_vertex_decl_find_element(decl, 13, r), 1u);
    EXPECT_STREQ(r.name, "NORMAL");
    EXPECT_EQ(r.format, k_missing_element_format);
    EXPECT_STREQ(gs_vertex_semantic_name(36), "TEXCOORD3");
    gs_vertex_decl_release(decl);
}

TEST_F(vertex_decl_fixture, refuses_descriptors_out_of_range) {
    u32 bad_format[32] = {1 | 10u << 7};
    u32 bad_semantic[32] = {65 | 2u << 7};
    EXPECT_EQ(gs_vertex_decl_get(bad_format), nullptr);
    EXPECT_EQ(gs_vertex_decl_get(bad_semantic), nullptr);
    u32 semantics[32] = {200};
    EXPECT_EQ(gs_vertex_decl_from_semantics(semantics), nullptr);
}

TEST_F(vertex_decl_fixture, semantic_lists_lay_out_in_order) {
    u32 words[32] = {};
    words[0] = 1 | 0x02u << 24;  // half mask: format 4, 16 bytes
    words[3] = 36;               // format 0, 32 bytes
    cgs_vertex_decl* decl = gs_vertex_decl_from_semantics(words);
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->descriptors[0], 1u | 4u << 7 | 1u << 12 | 15u << 14);
    EXPECT_EQ(decl->descriptors[3], 36u | 1u << 12 | 31u << 14 | 4u << 24);
    EXPECT_EQ(decl->strides[0], 48u);
    gs_vertex_decl_release(decl);

    // Thirty-two wide slots: 1,024 bytes a vertex, kept whole.
    for (u32& w : words) {
        w = 40;
    }
    decl = gs_vertex_decl_from_semantics(words);
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->strides[0], 1024u);
    gs_vertex_decl_release(decl);
}

}  // namespace
