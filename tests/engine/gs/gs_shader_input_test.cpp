// Packed bytecode, semantic tables and input signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gs/gs_shader_input.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;

std::vector<u8> pack(const std::vector<u32>& words) {
    const u32 size = static_cast<u32>(words.size() * 4);
    std::vector<u8> out(gs_pack_words(nullptr, words.data(), size));
    EXPECT_EQ(gs_pack_words(out.data(), words.data(), size), out.size());
    return out;
}

std::vector<u32> unpack(const std::vector<u8>& packed) {
    const u32 size = gs_unpack_words(nullptr, 0, packed.data(), static_cast<u32>(packed.size()));
    std::vector<u32> words(size / 4);
    EXPECT_EQ(gs_unpack_words(words.data(), size, packed.data(), static_cast<u32>(packed.size())),
              size);
    return words;
}

TEST(packed_bytecode, each_word_takes_its_form) {
    struct form_case {
        u32 word;
        std::vector<u8> bytes;
    };
    const form_case cases[] = {
        {0, {0x01}},
        {63, {0xBF}},
        {64, {0x60, 0x40}},
        {8191, {0x7F, 0xFF}},
        {8192, {0x40, 0x20, 0x00}},
        {0x1FFFFF, {0x5F, 0xFF, 0xFF}},
        {0x200000, {0xE0, 0x20, 0x00, 0x00}},
        {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x20000000, {0xC1, 0x20, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0xC1, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(pack({c.word}), c.bytes);
        EXPECT_EQ(unpack(c.bytes), std::vector<u32>{c.word});
    }
}

TEST(packed_bytecode, runs_and_groups_split_at_their_limits) {
    EXPECT_EQ(pack(std::vector<u32>(64, 0)), (std::vector<u8>{0x3F, 0x01}));
    // 33 literal words: a group of 31, then one of 2.
    const std::vector<u32> large(33, 0x30000000);
    const std::vector<u8> packed = pack(large);
    ASSERT_EQ(packed.size(), 1 + 31 * 4 + 1 + 2 * 4u);
    EXPECT_EQ(packed[0], 0xC0 | 31);
    EXPECT_EQ(packed[125], 0xC0 | 2);
    EXPECT_EQ(unpack(packed), large);
    // A group takes the following words above 0xFFFF only.
    EXPECT_EQ(pack({0x20000000, 0x10000, 5}),
              (std::vector<u8>{0xC2, 0x20, 0, 0, 0, 0, 1, 0, 0, 0x85}));

    std::vector<u32> mixed;
    for (u32 i = 0; i < 3000; ++i) {
        mixed.push_back(i % 7 == 0 ? 0 : i * i * i * 2654435761u >> (i % 32));
    }
    EXPECT_EQ(unpack(pack(mixed)), mixed);
    // A size that is no multiple of 4 drops the tail.
    const u8 odd[10] = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9};
    EXPECT_EQ(gs_pack_words(nullptr, odd, sizeof odd), 2u);
}

TEST(packed_bytecode, unpacking_stays_within_its_data_and_room) {
    const std::vector<u8> packed = pack({0x1234, 0x20000000, 0x300000, 0, 0, 7});
    const u32 full = 6 * 4;
    u32 room[8];
    for (u32 cut = 1; cut < packed.size(); ++cut) {
        const u32 n = gs_unpack_words(room, sizeof room, packed.data(), cut);
        EXPECT_TRUE(n == 0 || n < full) << cut;  // a cut code fails; a cut between codes is short
    }
    EXPECT_EQ(gs_unpack_words(room, full - 4, packed.data(), static_cast<u32>(packed.size())), 0u);
    EXPECT_EQ(gs_unpack_words(room, full, packed.data(), static_cast<u32>(packed.size())), full);
    const u8 lying[] = {0xDF, 1, 2, 3};  // 31 literal words promised, 3 bytes there
    EXPECT_EQ(gs_unpack_words(nullptr, 0, lying, sizeof lying), 0u);
    const u8 zeros[] = {0x3F};
    EXPECT_EQ(gs_unpack_words(room, sizeof room, zeros, 1), 0u);  // 63 words, room for 8
}

TEST(semantics, codes_and_table_names) {
    struct code_case {
        const char* name;
        u32 index;
        u32 code;
    };
    const code_case codes[] = {{"texcoord", 3, 36},  {"COLOR", 8, 0},       {"Sv_Position", 0, 1},
                               {"NORMAL", 4, 0},     {"NORMAL", 3, 16},     {"BLENDINDICES", 0, 9},
                               {"TEXCOORD", 31, 64}, {"SV_VertexID", 0, 0}, {"", 0, 0}};
    for (const code_case& c : codes) {
        EXPECT_EQ(gs_semantic_code(c.name, c.index), c.code) << c.name << c.index;
    }
    EXPECT_EQ(gs_semantic_code(nullptr, 0), 0u);

    u32 index = 99;
    EXPECT_EQ(gs_semantic_find("BLENDWEIGHT", &index), 8u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(gs_semantic_find("texcoord2", &index), 4u);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(gs_semantic_find("WEIRDNAME", nullptr), 0u);
    EXPECT_EQ(gs_semantic_find("POSITIONTPOSITIONTPOSITIONT", nullptr), 0u);  // cut, not found
    EXPECT_STREQ(gs_semantic_name(10), "POSITIONT");
    EXPECT_EQ(gs_semantic_name(11), nullptr);
    char name[4];
    EXPECT_EQ(gs_semantic_split(name, sizeof name, "color12"), 12u);
    EXPECT_STREQ(name, "COL");
}

class signature_fixture : public gs_test::device_fixture {};

TEST_F(signature_fixture, equal_words_share_a_signature) {
    u32 words[32] = {1 | 0x5A2u << 7, 13 | 0x5A2u << 7 | 3u << 24};
    cgs_input_signature* a = gs_input_signature_get(words);
    cgs_input_signature* b = gs_input_signature_get(words);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references.load(), 2);
    EXPECT_EQ(a->used, 2u);
    words[31] = 1;  // the last slot alone differs
    cgs_input_signature* c = gs_input_signature_get(words);
    EXPECT_NE(c, a);
    EXPECT_NE(c->id, a->id);
    EXPECT_EQ(gs_input_signature_addref(c), 2);
    EXPECT_EQ(gs_input_signature_release(a), 1);
    EXPECT_EQ(gs_input_signature_release(b), 0);
    EXPECT_EQ(gs_input_signature_release(c), 1);
    gs_input_signature_cache_clear(*system);  // teardown frees the rest (counted)
    EXPECT_EQ(system->input_signatures, nullptr);
}

}  // namespace
