#include "engine/ct/ct_gct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using namespace vmk;

bytes image(std::uint32_t version, bool big, std::uint32_t count = 24, std::uint32_t groups = 2) {
    fixtures::gctd_plan plan = fixtures::gctd_sample(count, groups);
    plan.version = version;
    plan.big_endian = big;
    return fixtures::gctd_file(plan);
}

TEST(Gctd, EveryOrderAndVersionPreparesToTheSameImage) {
    bytes reference;
    for (std::uint32_t version : {0x10003u, 0x10007u, 0x10008u}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (big ? " big" : " little"));
            bytes b = image(version, big);
            ASSERT_EQ(ct_gct_prepare(b.data(), b.size()), 0);
            EXPECT_EQ(b[5], 0);
            EXPECT_EQ(b[7], 0xFF);
            EXPECT_EQ(load_le32(&b[8]), version);  // the version stays as stored
            store_le32(&b[8], 0x10008);
            if (reference.empty()) {
                reference = b;
            }
            EXPECT_EQ(b, reference);

            const bytes prepared = b;
            EXPECT_EQ(ct_gct_prepare(b.data(), b.size()), 1);
            EXPECT_EQ(b, prepared);
        }
    }
    // The prepared fields: each primitive's own index, its attribute and mask
    // where the current layout keeps them, the key's sum little-endian.
    const fixtures::gctd_layout l = fixtures::gctd_layout_of(reference);
    const std::uint32_t count = load_le32(&reference[gct::k_primitive_count]);
    ASSERT_EQ(count, 24u);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &reference[l.primitives + 32 * i];
        EXPECT_EQ((load_le32(p) >> 4) & 0x3FFFF, i);
        EXPECT_EQ(load_le32(p + 4) & 0xFFFFFF00u, 0x100u);
        EXPECT_EQ(load_le32(&reference[l.primitive_bounds + 32 * i + 28]) >> 31, 1u);
    }
    EXPECT_EQ(load_le16(&reference[gct::k_name_key]), 's' + 't' + 'a' + 'g' + 'e');
    EXPECT_EQ(load_le16(&reference[l.names + 32]), 'g' + '1');
}

TEST(Gctd, NoGroupsAndAnEmptyTreePrepare) {
    bytes little = image(0x10008, false, 0, 0);
    bytes big = image(0x10008, true, 0, 0);
    EXPECT_EQ(ct_gct_prepare(little.data(), little.size()), 0);
    EXPECT_EQ(ct_gct_prepare(big.data(), big.size()), 0);
    EXPECT_EQ(big, little);
}

// Each case corrupts a raw image; preparation must refuse it and leave every
// byte as stored.
struct corrupt_case {
    const char* name;
    std::function<void(bytes&, const fixtures::gctd_layout&, std::size_t& size)> edit;
};

void put(bytes& b, std::size_t at, std::uint32_t v) { store_le32(&b[at], v); }
std::uint32_t get(const bytes& b, std::size_t at) { return load_le32(&b[at]); }

std::size_t first_of_kind(const bytes& b, const fixtures::gctd_layout& l, std::uint32_t kind) {
    for (std::uint32_t i = 0;; ++i) {
        if ((get(b, l.primitives + 32 * i) & 0xF) == kind) {
            return l.primitives + 32 * i;
        }
    }
}

TEST(Gctd, CorruptImagesAreRefusedUnchanged) {
    const std::vector<corrupt_case> cases = {
        {"short buffer", [](bytes&, auto&, std::size_t& size) { size = 255; }},
        {"wrong magic", [](bytes& b, auto&, std::size_t&) { std::memcpy(b.data(), "DTCG", 4); }},
        {"total size past the buffer",
         [](bytes& b, auto&, std::size_t& size) { put(b, 12, std::uint32_t(size + 4)); }},
        {"total size below header and names",
         [](bytes& b, auto&, std::size_t&) { put(b, 12, 256 + 64 - 4); }},
        {"65 groups", [](bytes& b, auto&, std::size_t&) { put(b, 96, 65); }},
        {"tree depth too small", [](bytes& b, auto&, std::size_t&) { put(b, 52, get(b, 52) - 1); }},
        {"tree depth huge", [](bytes& b, auto&, std::size_t&) { put(b, 52, 257); }},
        {"tree offset past the body",
         [](bytes& b, auto& l, std::size_t&) { put(b, 16, l.names - 8); }},
        {"tree offset wraps", [](bytes& b, auto&, std::size_t&) { put(b, 16, 0xFFFFFFF0u); }},
        {"primitives past the body",
         [](bytes& b, auto& l, std::size_t&) { put(b, 24, l.names - 32); }},
        {"primitive count past the body",
         [](bytes& b, auto&, std::size_t&) { put(b, 28, get(b, 28) + 1000); }},
        {"primitive offset off the word grid",
         [](bytes& b, auto&, std::size_t&) { put(b, 24, get(b, 24) + 2); }},
        {"vertex pool past the body",
         [](bytes& b, auto& l, std::size_t&) { put(b, 40, l.names + 4); }},
        {"group matrices past the body",
         [](bytes& b, auto& l, std::size_t&) { put(b, 104, l.names - 64); }},
        {"offset inside the header", [](bytes& b, auto&, std::size_t&) { put(b, 36, 128); }},
        {"child past the array",
         [](bytes& b, auto& l, std::size_t&) { put(b, l.tree + 8, 100000); }},
        {"cycle",
         [](bytes& b, auto& l, std::size_t&) { put(b, l.tree + 16 * (l.nodes - 1) + 8, 1); }},
        {"run past the primitives",
         [](bytes& b, auto& l, std::size_t&) {
             put(b, l.tree, 2);
             put(b, l.tree + 4, get(b, 28) - 1);
         }},
        {"vertex past the pool",
         [](bytes& b, auto& l, std::size_t&) {
             put(b, first_of_kind(b, l, 1) + 8, l.vertex_count + 100);
         }},
        {"orbox vertex past the pool",
         [](bytes& b, auto& l, std::size_t&) { put(b, first_of_kind(b, l, 4) + 16, 0x7FFFFFFF); }},
        {"kind 0",
         [](bytes& b, auto& l, std::size_t&) {
             put(b, l.primitives + 32, get(b, l.primitives + 32) & ~0xFu);
         }},
        {"kind 5", [](bytes& b, auto& l,
                      std::size_t&) { put(b, l.primitives, (get(b, l.primitives) & ~0xFu) | 5); }},
        {"group root not in the tree", [](bytes& b, auto&, std::size_t&) { b[161] = 200; }},
    };
    for (bool prepared : {false, true}) {
        for (const corrupt_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prepared ? " (marked prepared)" : ""));
            bytes b = image(0x10008, false);
            if (prepared) {
                ASSERT_EQ(ct_gct_prepare(b.data(), b.size()), 0);
            }
            const fixtures::gctd_layout l = fixtures::gctd_layout_of(b);
            std::size_t size = b.size();
            c.edit(b, l, size);
            const bytes before = b;
            EXPECT_EQ(ct_gct_prepare(b.data(), size, "case.gct"), k_fail);
            EXPECT_EQ(b, before);
        }
    }
}

TEST(Gctd, BigEndianFieldsAreCheckedInTheirOrder) {
    bytes b = image(0x10003, true);
    b[99] = 65;  // group count 65, big-endian
    const bytes before = b;
    EXPECT_EQ(ct_gct_prepare(b.data(), b.size()), k_fail);
    EXPECT_EQ(b, before);
}

}  // namespace
