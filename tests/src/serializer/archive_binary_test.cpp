#include "src/serializer/archive/archive_binary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

using vmk::u32;
using vmk::u8;

class ArchiveBinaryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_startup(), vmk::k_ok); }
    void TearDown() override { mem_teardown(); }

    // A header with the byte-order flag, then the given bytes.
    static std::vector<u8> block(u8 order, std::vector<u8> body) {
        std::vector<u8> b(16, 0);
        b[5] = order;
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
};

TEST_F(ArchiveBinaryTest, ReadsInTheFilesByteOrder) {
    const struct {
        u8 order;
        u32 expected;
    } cases[] = {{0, 0x11223344u}, {1, 0x44332211u}, {0x80, 0x44332211u}};
    for (const auto& c : cases) {
        mem_heap_scope heap(k_heap_instance);
        const std::vector<u8> b = block(c.order, {0x44, 0x33, 0x22, 0x11});
        CArchiveBinaryReader reader(b.data(), static_cast<u32>(b.size()));
        u32 value = 0;
        reader.Value32(&value);
        EXPECT_EQ(value, c.expected) << int{c.order};
        EXPECT_EQ(reader.Position(), 20u);
    }
}

TEST_F(ArchiveBinaryTest, A128BitValueSwapsEachWord) {
    mem_heap_scope heap(k_heap_instance);
    std::vector<u8> body(16);
    for (u8 i = 0; i < 16; ++i) {
        body[i] = i;
    }
    const std::vector<u8> b = block(1, body);
    CArchiveBinaryReader reader(b.data(), static_cast<u32>(b.size()));
    u32 words[4];
    reader.Value128(words);
    EXPECT_EQ(words[0], 0x00010203u);
    EXPECT_EQ(words[3], 0x0C0D0E0Fu);

    CArchiveEndianSwap swap;
    swap.Value128(words);
    EXPECT_EQ(words[0], 0x03020100u);
    float f = 0;
    u32 bits = 0x0000803Fu;  // 1.0f stored big-endian
    std::memcpy(&f, &bits, 4);
    swap.Value32(&f);
    EXPECT_EQ(f, 1.0f);
}

TEST_F(ArchiveBinaryTest, TheCopyIsIndependentOfTheCallersBlock) {
    mem_heap_scope heap(k_heap_instance);
    std::vector<u8> b = block(0, {1, 0, 0, 0});
    CArchiveBinaryReader reader(b.data(), static_cast<u32>(b.size()));
    b[16] = 9;
    b[5] = 1;
    vmk::s32 value = 0;
    reader.Value32(&value);
    EXPECT_EQ(value, 1);
}

// A read that does not fit in what is left gives 0 and does not advance; a
// block too short for a header reads nothing.
TEST_F(ArchiveBinaryTest, ReadsPastTheEndGiveZero) {
    mem_heap_scope heap(k_heap_instance);
    const std::vector<u8> b = block(0, {1, 0, 0, 0, 2, 0, 0});
    CArchiveBinaryReader reader(b.data(), static_cast<u32>(b.size()));
    u32 value = 7;
    reader.Value32(&value);
    EXPECT_EQ(value, 1u);
    value = 7;
    reader.Value32(&value);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(reader.Position(), 20u);
    u32 words[4] = {5, 5, 5, 5};
    reader.Value128(words);
    EXPECT_EQ(words[0] | words[1] | words[2] | words[3], 0u);

    for (u32 size : {0u, 3u, 15u}) {
        const u8 tiny[16] = {0, 0, 0, 0, 0, 1};
        CArchiveBinaryReader short_reader(tiny, size);
        value = 7;
        short_reader.Value32(&value);
        EXPECT_EQ(value, 0u) << size;
    }
}

}  // namespace
