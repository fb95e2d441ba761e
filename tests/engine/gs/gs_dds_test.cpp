#include "engine/gs/gs_dds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>

#include "engine/core/allocator.h"
#include "engine/file/buffer.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/engine/gs/image_test_support.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {

using fixtures::bytes;
using fixtures::dds_plan;
using fixtures::fourcc;
using image_test::x5;
using image_test::x6;

struct dds_deleter {
    void operator()(cgs_dds_image* p) const { cgs_dds_image::release(p); }
};
using dds_ptr = std::unique_ptr<cgs_dds_image, dds_deleter>;

// Records made from memory point into it: the files stay for the whole run.
dds_ptr parse(bytes file) {
    static std::list<bytes> kept;
    kept.push_back(std::move(file));
    return dds_ptr(cgs_dds_image::create(kept.back().data(), kept.back().size()));
}

// Frees a converted block after the test.
struct prepared : gs_dds_creation {
    ~prepared() {
        if (converted != nullptr) {
            system_free(converted);
        }
    }
};

dds_plan dxt1(u32 width, u32 height, u32 mips, u64 bytes_of_data) {
    dds_plan plan;
    plan.width = width;
    plan.height = height;
    plan.mip_count = mips;
    plan.fourcc = fourcc("DXT1");
    plan.data.resize(bytes_of_data);
    for (u64 i = 0; i < bytes_of_data; ++i) {
        plan.data[i] = u8(i);
    }
    return plan;
}

TEST(GsDds, SmallestFiles) {
    dds_plan plan = dxt1(1, 1, 0, 0);
    EXPECT_EQ(parse(fixtures::dds_file(plan)), nullptr);  // exactly 128 bytes
    plan.data.resize(8);
    EXPECT_NE(parse(fixtures::dds_file(plan)), nullptr);
    plan.dx10 = true;
    plan.dxgi = 71;
    plan.data.clear();
    EXPECT_EQ(parse(fixtures::dds_file(plan)), nullptr);  // exactly 148 bytes
    plan.data.resize(8);
    EXPECT_NE(parse(fixtures::dds_file(plan)), nullptr);
}

TEST(GsDds, LevelsOfBlockFormatsStopAtOneBlock) {
    // 16 × 16 BC1, 5 levels: 16, 4, then one block for 4 × 4, 2 × 2 and 1 × 1.
    const u64 sizes[] = {128, 32, 8, 8, 8};
    auto image = parse(fixtures::dds_file(dxt1(16, 16, 5, 184)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mip_count(), 5u);
    EXPECT_EQ(image->format(), gs_format_from_dxgi(71));
    u64 at = 128;
    for (u32 l = 0; l < 5; ++l) {
        EXPECT_EQ(image->level(0, l), image->image() + at) << l;
        at += sizes[l];
    }
    EXPECT_EQ(image->level(0, 5), nullptr);
    // One byte fewer and the last level is past the end.
    EXPECT_EQ(parse(fixtures::dds_file(dxt1(16, 16, 5, 183))), nullptr);
    // Block rows and columns round up: a 24 × 24 BC1 file's third level is
    // 6 × 6 texels in 2 × 2 blocks, as creation reads it.
    auto odd = parse(fixtures::dds_file(dxt1(24, 24, 4, 288 + 72 + 32 + 8)));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->level(0, 3), odd->image() + 128 + 288 + 72 + 32);
    EXPECT_EQ(parse(fixtures::dds_file(dxt1(24, 24, 4, 288 + 72 + 32 + 7))), nullptr);
    // Mip count 0 and 1 both mean one level.
    for (u32 mips : {0u, 1u}) {
        auto one = parse(fixtures::dds_file(dxt1(8, 8, mips, 32)));
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->mip_count(), 1u);
    }
}

TEST(GsDds, CubesAreFaceMajorAndVolumesHalveTheirDepth) {
    dds_plan cube = dxt1(8, 8, 2, 6 * 40);
    cube.caps2 = 0x200 | 0xFE00;
    auto image = parse(fixtures::dds_file(cube));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind(), k_dds_kind_cube);
    EXPECT_EQ(image->face_count(), 6u);
    for (u32 f = 0; f < 6; ++f) {
        EXPECT_EQ(image->level(f, 0), image->image() + 128 + 40 * f);
        EXPECT_EQ(image->level(f, 1), image->image() + 128 + 40 * f + 32);
    }

    dds_plan volume;
    volume.width = volume.height = volume.depth = 2;
    volume.mip_count = 2;
    volume.bit_count = 32;
    volume.pf_flags = 0x41;
    volume.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    volume.caps2 = 0x200000;
    volume.data.resize(2 * 2 * 2 * 4 + 4);
    image = parse(fixtures::dds_file(volume));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind(), k_dds_kind_volume);
    EXPECT_EQ(image->depth(), 2u);
    EXPECT_EQ(image->format(), gs_format_from_dxgi(87));
    EXPECT_EQ(image->level(0, 1), image->image() + 128 + 32);

    dds_plan block_volume = dxt1(4, 4, 1, 64);
    block_volume.depth = 2;
    block_volume.caps2 = 0x200000;
    EXPECT_EQ(parse(fixtures::dds_file(block_volume)), nullptr);
}

TEST(GsDds, FormatsFromMasksAndCodes) {
    struct row {
        const char* name;
        u32 pf_flags;
        u32 bit_count;
        std::array<u32, 4> masks;
        u32 code;
        u32 dxgi;  // 0: no format code
    };
    const row rows[] = {
        {"BGRX 32", 0x40, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 22, 88},
        {"BGRX 24 (not a power of two)", 0x40, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 0, 0},
        {"BGRA", 0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 21, 87},
        {"G16R16 with RGB", 0x40, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 34, 35},
        {"G16R16 without RGB", 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 64, 37},
        {"RGBA masks load as L8", 0x41, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 50, 0},
        {"A8", 0x2, 8, {0, 0, 0, 0xFF}, 28, 65},
        {"no masks", 0x40, 32, {0, 0, 0, 0}, 0, 0},
    };
    for (const row& r : rows) {
        dds_plan plan;
        plan.width = plan.height = 2;
        plan.pf_flags = r.pf_flags;
        plan.bit_count = r.bit_count;
        plan.masks = r.masks;
        plan.data.resize(64);
        auto image = parse(fixtures::dds_file(plan));
        ASSERT_NE(image, nullptr) << r.name;
        EXPECT_EQ(image->dds_code(), r.code) << r.name;
        EXPECT_EQ(image->format(), r.dxgi != 0 ? gs_format_from_dxgi(r.dxgi) : 0u) << r.name;
    }
    EXPECT_EQ(gs_dds_code_from_format(gs_format_from_dxgi(61)), 50u);  // R8_UNORM
    EXPECT_EQ(gs_dds_code_from_format(gs_format_from_dxgi(71)), fourcc("DXT1"));
    EXPECT_EQ(gs_dds_code_from_format(gs_format_from_dxgi(80)), fourcc("BC4U"));
    EXPECT_EQ(gs_dds_format_from_code(fourcc("ATI2")), gs_format_from_dxgi(83));
    EXPECT_EQ(gs_dds_format_from_code(23), 0u);
    EXPECT_EQ(gs_dds_tag_stored_dxgi(k_dds_tag_a4r4g4b4), 115u);
}

TEST(GsDds, Dx10Dimensions) {
    struct row {
        const char* name;
        u32 dimension;
        u32 misc;
        u32 header_flags;
        u32 height;
        bool ok;
        u32 kind;
        u32 faces;
    };
    const row rows[] = {
        {"1D without height flag", 2, 0, 0x1, 5, true, k_dds_kind_1d, 1},
        {"1D with height 1", 2, 0, 0x3, 1, true, k_dds_kind_1d, 1},
        {"1D with height 2", 2, 0, 0x3, 2, false, 0, 0},
        {"2D", 3, 0, 0x3, 4, true, k_dds_kind_2d, 1},
        {"cube", 3, 4, 0x3, 4, true, k_dds_kind_cube, 6},
        {"volume", 4, 0, 0x3, 4, true, k_dds_kind_volume, 1},
        {"dimension 5", 5, 0, 0x3, 4, false, 0, 0},
    };
    for (const row& r : rows) {
        dds_plan plan;
        plan.dx10 = true;
        plan.dxgi = 28;
        plan.width = 4;
        plan.height = r.height;
        plan.depth = 1;
        plan.header_flags = r.header_flags;
        plan.dimension = r.dimension;
        plan.misc = r.misc;
        plan.data.resize(6 * 4 * 4 * 4);
        auto image = parse(fixtures::dds_file(plan));
        ASSERT_EQ(image != nullptr, r.ok) << r.name;
        if (image) {
            EXPECT_EQ(image->kind(), r.kind) << r.name;
            EXPECT_EQ(image->face_count(), r.faces) << r.name;
            EXPECT_EQ(image->dxgi(), 28u);
            EXPECT_EQ(image->data_offset(), 148u);
            if (r.kind == k_dds_kind_1d) {
                EXPECT_EQ(image->height(), 1u);
            }
        }
    }
}

TEST(GsDds, SamplerHintAndPlainPreparation) {
    dds_plan plan = dxt1(4, 4, 1, 8);
    plan.sampler_tag = fourcc("VMKE");
    plan.sampler_hint = 0x1234;
    auto image = parse(fixtures::dds_file(plan));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sampler_hint(), 0x1234u);
    prepared c;
    ASSERT_EQ(gs_dds_prepare(*image, &c), k_ok);
    EXPECT_EQ(c.data, image->image() + 128);  // used as stored
    EXPECT_EQ(c.converted, nullptr);
    EXPECT_EQ(c.format, gs_format_from_dxgi(71));
    EXPECT_EQ(c.kind, k_dds_kind_2d);
    EXPECT_EQ(c.source_tag, 0u);

    plan.sampler_tag = fourcc("VMKF");
    EXPECT_EQ(parse(fixtures::dds_file(plan))->sampler_hint(), 0u);
}

// B, G, R, A bytes as a word.
constexpr u32 bgra(u32 r, u32 g, u32 b, u32 a) { return b | g << 8 | r << 16 | a << 24; }

TEST(GsDds, LegacyFormatsConvertToBgra) {
    struct row {
        const char* name;
        u32 bit_count;
        std::array<u32, 4> masks;
        std::vector<u32> stored;  // two texels
        std::vector<u32> want;
        u32 tag;
    };
    const row rows[] = {
        {"R5G6B5",
         16,
         {0xF800, 0x7E0, 0x1F, 0},
         {0xF800, 0x0821},
         {bgra(255, 0, 0, 255), bgra(x5(1), x6(1), x5(1), 255)},
         k_dds_tag_r5g6b5},
        {"A1R5G5B5",
         16,
         {0x7C00, 0x3E0, 0x1F, 0x8000},
         {0x8421, 0x7C00},
         {bgra(9, 9, 9, 255), bgra(255, 0, 0, 0)},
         k_dds_tag_a1r5g5b5},
        {"A4R4G4B4",
         16,
         {0xF00, 0xF0, 0xF, 0xF000},
         {0x1234, 0xF00F},
         {bgra(34, 51, 68, 17), bgra(0, 0, 255, 255)},
         k_dds_tag_a4r4g4b4},
        {"L8",
         8,
         {0xFF, 0, 0, 0},
         {7, 200},
         {bgra(7, 7, 7, 255), bgra(200, 200, 200, 255)},
         k_dds_tag_l8},
        {"A8L8",
         16,
         {0xFF, 0, 0, 0xFF00},
         {0x1007, 0xFFC8},
         {bgra(7, 7, 7, 16), bgra(200, 200, 200, 255)},
         k_dds_tag_a8l8},
    };
    for (const row& r : rows) {
        dds_plan plan;
        plan.width = 2;
        plan.height = 1;
        plan.bit_count = r.bit_count;
        plan.pf_flags = 0x40;
        plan.masks = r.masks;
        for (u32 v : r.stored) {
            if (r.bit_count == 8) {
                plan.data.push_back(u8(v));
            } else {
                fixtures::append16le(plan.data, v);
            }
        }
        plan.data.resize(plan.data.size() + 1);  // files end after more than 128 bytes
        auto image = parse(fixtures::dds_file(plan));
        ASSERT_NE(image, nullptr) << r.name;
        EXPECT_EQ(image->format(), 0u) << r.name;
        prepared c;
        ASSERT_EQ(gs_dds_prepare(*image, &c), k_ok) << r.name;
        EXPECT_EQ(c.format, gs_format_from_dxgi(87)) << r.name;
        EXPECT_EQ(c.source_tag, r.tag) << r.name;
        ASSERT_EQ(c.converted_bytes, 8u) << r.name;
        EXPECT_EQ(c.data, c.converted);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.converted) % 16, 0u);
        const u32* t = static_cast<const u32*>(c.converted);
        EXPECT_EQ(std::vector<u32>(t, t + 2), r.want) << r.name;
    }
}

TEST(GsDds, LuminanceCubeConvertsEveryFaceAndLevel) {
    dds_plan plan;
    plan.width = plan.height = 2;
    plan.mip_count = 2;
    plan.bit_count = 8;
    plan.masks = {0xFF, 0, 0, 0};
    plan.caps2 = 0xFE00;
    for (u32 i = 0; i < 6 * 5; ++i) {
        plan.data.push_back(u8(i * 8));
    }
    auto image = parse(fixtures::dds_file(plan));
    ASSERT_NE(image, nullptr);
    prepared c;
    ASSERT_EQ(gs_dds_prepare(*image, &c), k_ok);
    EXPECT_EQ(c.kind, k_dds_kind_cube);
    ASSERT_EQ(c.converted_bytes, 6u * 5 * 4);
    const u32* t = static_cast<const u32*>(c.converted);
    for (u32 i = 0; i < 30; ++i) {
        EXPECT_EQ(t[i], bgra(i * 8, i * 8, i * 8, 255)) << i;
    }
}

// An alpha (BC4) block: endpoints and 16 three-bit indices.
bytes alpha_block(u8 e0, u8 e1, const u8 (&indices)[16]) {
    bytes b = {e0, e1};
    u64 bits = 0;
    for (u32 t = 0; t < 16; ++t) {
        bits |= u64{indices[t]} << (3 * t);
    }
    for (u32 i = 0; i < 6; ++i) {
        b.push_back(u8(bits >> (8 * i)));
    }
    return b;
}

// The value of an alpha index, written from the rule: k / 7 or k / 5 of the
// way, rounded to nearest; 0 and 255 in the five-step form.
u32 alpha_value(u32 e0, u32 e1, u32 index) {
    if (index < 2) {
        return index == 0 ? e0 : e1;
    }
    const u32 k = index - 1;
    if (e0 > e1) {
        return u32(std::lround(e0 + (double(e1) - e0) * k / 7));
    }
    if (index >= 6) {
        return index == 6 ? 0 : 255;
    }
    return u32(std::lround(e0 + (double(e1) - e0) * k / 5));
}

constexpr u8 k_indices[16] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};

TEST(GsDds, Bc4ConvertsToGreyTexels) {
    for (bool snorm : {false, true}) {
        for (auto [e0, e1] : {std::pair<u8, u8>{200, 100}, {10, 250}}) {
            // 8 × 8, two levels: four blocks, then one block for 4 × 4.
            dds_plan plan;
            plan.width = plan.height = 8;
            plan.mip_count = 2;
            plan.fourcc = fourcc(snorm ? "BC4S" : "BC4U");
            for (u32 b = 0; b < 5; ++b) {
                const bytes block = alpha_block(e0, e1, k_indices);
                plan.data.insert(plan.data.end(), block.begin(), block.end());
            }
            auto image = parse(fixtures::dds_file(plan));
            ASSERT_NE(image, nullptr);
            prepared c;
            ASSERT_EQ(gs_dds_prepare(*image, &c), k_ok);
            EXPECT_EQ(c.format, gs_format_from_dxgi(snorm ? 31 : 28));
            EXPECT_EQ(c.source_tag, snorm ? 0u : k_dds_tag_bc4);
            ASSERT_EQ(c.converted_bytes, (64u + 16) * 4);
            const u32* t = static_cast<const u32*>(c.converted);
            for (u32 i = 0; i < 80; ++i) {
                const u32 w = i < 64 ? 8 : 4;
                const u32 j = i < 64 ? i : i - 64;
                const u32 g = alpha_value(e0, e1, k_indices[(j / w % 4) * 4 + j % w % 4]);
                EXPECT_EQ(t[i], g * 0x01010101u) << int(e0) << " texel " << i;
            }
        }
    }
}

TEST(GsDds, Bc3WithXgxrTagConverts) {
    dds_plan plan;
    plan.width = plan.height = 4;
    plan.fourcc = fourcc("DXT5");
    plan.bit_count = fourcc("xGxR");
    bytes block = alpha_block(10, 250, k_indices);
    fixtures::append16le(block, 0xF800);  // red
    fixtures::append16le(block, 0x001F);  // blue
    u32 colour_bits = 0;
    for (u32 t = 0; t < 16; ++t) {
        colour_bits |= (t % 4) << (2 * t);
    }
    fixtures::append32le(block, colour_bits);
    plan.data = block;
    auto image = parse(fixtures::dds_file(plan));
    ASSERT_NE(image, nullptr);
    prepared c;
    ASSERT_EQ(gs_dds_prepare(*image, &c), k_ok);
    EXPECT_EQ(c.format, gs_format_from_dxgi(87));
    EXPECT_EQ(c.source_tag, k_dds_tag_bc3_xgxr);
    const u32 r[4] = {255, 0, u32(std::lround(255 * 2 / 3.0)), u32(std::lround(255 / 3.0))};
    const u32* t = static_cast<const u32*>(c.converted);
    for (u32 i = 0; i < 16; ++i) {
        const u32 k = i % 4;
        EXPECT_EQ(t[i], bgra(r[k], 0, 255 - r[k], alpha_value(10, 250, k_indices[i]))) << i;
    }
    // Without the tag a BC3 file is used as stored.
    plan.bit_count = 0;
    auto plain = parse(fixtures::dds_file(plan));
    prepared d;
    ASSERT_EQ(gs_dds_prepare(*plain, &d), k_ok);
    EXPECT_EQ(d.converted, nullptr);
}

using GsDdsEngine = testing::FileLayer;

TEST_F(GsDdsEngine, RecordsHoldTheirFileBuffer) {
    const bytes file = fixtures::dds_file(dxt1(4, 4, 1, 8));
    put("t.dds", std::string(file.begin(), file.end()));
    auto image = dds_ptr(cgs_dds_image::create(at("t.dds").c_str(), 0));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->buffer(), nullptr);
    EXPECT_EQ(image->buffer()->ref_count(), 1u);  // the record's own
    EXPECT_EQ(image->level(0, 0), static_cast<const u8*>(image->buffer()->data()) + 128);
    EXPECT_EQ(cgs_dds_image::create(at("none.dds").c_str(), 0), nullptr);
}

}  // namespace
}  // namespace vmk
