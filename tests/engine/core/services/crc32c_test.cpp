#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/services/crc32c.h"

namespace vmk {
namespace {

// Bit by bit, straight from the definition.
u32 reference_crc32c(const void* data, std::size_t size) {
    u32 crc = 0xFFFFFFFFu;
    const auto* p = static_cast<const u8*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
    }
    return ~crc;
}

std::vector<u8> random_bytes(std::size_t size, u32 seed) {
    std::mt19937 generator(seed);
    std::vector<u8> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<u8>(generator());
    }
    return bytes;
}

TEST(Crc32c, KnownValues) {
    std::vector<u8> zeros(32, 0x00);
    std::vector<u8> ones(32, 0xFF);
    std::vector<u8> ascending(32);
    std::vector<u8> descending(32);
    for (u8 i = 0; i < 32; ++i) {
        ascending[i] = i;
        descending[i] = static_cast<u8>(31 - i);
    }
    const std::string check = "123456789";
    struct {
        const void* data;
        std::size_t size;
        u32 expected;
    } cases[] = {
        {"", 0, 0u},
        {check.data(), check.size(), 0xE3069283u},
        {zeros.data(), zeros.size(), 0x8A9136AAu},
        {ones.data(), ones.size(), 0x62A8AB43u},
        {ascending.data(), ascending.size(), 0x46DD794Eu},
        {descending.data(), descending.size(), 0x113FDB5Cu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32c(c.data, c.size), c.expected);
        EXPECT_EQ(crc32c_update_table(0, c.data, c.size), c.expected);
        if (crc32c_hardware_available()) {
            EXPECT_EQ(crc32c_update_hardware(0, c.data, c.size), c.expected);
        }
    }
}

// Every length around the 8/4/2/1 tails, at every alignment, by both paths.
TEST(Crc32c, PathsAgreeWithReferenceAtEveryLengthAndAlignment) {
    ASSERT_TRUE(crc32c_hardware_available()) << "the build targets processors with SSE4.2";
    const std::vector<u8> bytes = random_bytes(4096 + 16, 7);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 80; ++n) {
        sizes.push_back(n);
    }
    sizes.push_back(1000);
    sizes.push_back(4096);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (const std::size_t size : sizes) {
            const u8* p = bytes.data() + offset;
            const u32 expected = reference_crc32c(p, size);
            ASSERT_EQ(crc32c_update_table(0, p, size), expected) << offset << " " << size;
            ASSERT_EQ(crc32c_update_hardware(0, p, size), expected) << offset << " " << size;
            ASSERT_EQ(crc32c(p, size), expected);
        }
    }
}

TEST(Crc32c, UpdateContinuesASumAcrossPieces) {
    const std::vector<u8> bytes = random_bytes(300, 11);
    const u32 whole = crc32c(bytes.data(), bytes.size());
    for (std::size_t split = 0; split <= bytes.size(); split += 7) {
        const u32 first = crc32c(bytes.data(), split);
        EXPECT_EQ(crc32c_update(first, bytes.data() + split, bytes.size() - split), whole);
        EXPECT_EQ(crc32c_update_table(crc32c_update_table(0, bytes.data(), split),
                                      bytes.data() + split, bytes.size() - split),
                  whole);
    }
    // A null or empty piece leaves the sum as it was.
    EXPECT_EQ(crc32c_update(whole, nullptr, 10), whole);
    EXPECT_EQ(crc32c_update(whole, bytes.data(), 0), whole);
}

}  // namespace
}  // namespace vmk
