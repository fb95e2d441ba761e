#include "engine/gs/gs_image.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/file/buffer.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/engine/gs/image_test_support.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {

using fixtures::bytes;
using image_test::rgba;
using image_test::texels_of;
using image_test::x5;
using image_test::x6;

template <class T>
struct image_ptr_deleter {
    void operator()(T* p) const { cgs_image::release(p); }
};
template <class T>
using image_ptr = std::unique_ptr<T, image_ptr_deleter<T>>;

template <class T>
image_ptr<T> decode(const bytes& file) {
    return image_ptr<T>(T::create(file.data(), file.size()));
}

// ---------------------------------------------------------------- kinds

TEST(GsImageKind, DetectionOrderAndThresholds) {
    fixtures::tga_plan tga;
    tga.width = 1;
    tga.height = 1;
    tga.depth = 24;
    tga.pixels = {1, 2, 3};
    bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bytes pic(104, 0);
    pic[0] = 0x53, pic[1] = 0x80, pic[2] = 0xF6, pic[3] = 0x34;
    std::memcpy(pic.data() + 88, "PICT", 4);
    fixtures::tga_plan mapped;  // depth 8: recognised by its footer only
    mapped.type = 1;
    mapped.depth = 8;
    mapped.map_length = 1;
    mapped.map_bits = 24;
    mapped.map = {0, 0, 0};
    mapped.pixels = {0};
    fixtures::tga_plan footer = mapped;
    footer.footer = true;
    struct row {
        const char* name;
        bytes file;
        u32 kind;
    };
    const row rows[] = {
        {"DDS", {'D', 'D', 'S', ' '}, k_image_kind_dds},
        {"DDS of 3 bytes", {'D', 'D', 'S'}, k_image_kind_unknown},
        {"BMP of 54 bytes", bmp, k_image_kind_bmp},
        {"BMP of 53 bytes", bytes(bmp.begin(), bmp.end() - 1), k_image_kind_unknown},
        {"PIC", pic, k_image_kind_pic},
        {"PVRT", fixtures::pvrt_file({}), k_image_kind_pvrt},
        {"GBIX", {'G', 'B', 'I', 'X', 0, 0, 0, 0, 0, 0, 0, 0}, k_image_kind_pvrt},
        {"TGA header", fixtures::tga_file(tga), k_image_kind_tga},
        {"TGA of depth 8 without footer", fixtures::tga_file(mapped), k_image_kind_unknown},
        {"TGA of depth 8 with footer", fixtures::tga_file(footer), k_image_kind_tga},
        {"nothing", bytes(64, 0), k_image_kind_unknown},
    };
    for (const row& r : rows) {
        EXPECT_EQ(gs_image_file_kind(r.file.data(), r.file.size()), r.kind) << r.name;
    }
    bmp[0] = 'D', bmp[1] = 'D', bmp[2] = 'S';  // DDS is tested first
    EXPECT_EQ(gs_image_file_kind(bmp.data(), bmp.size()), k_image_kind_dds);
}

// ---------------------------------------------------------------- TGA

// The picture every orientation stores: 3 × 2, top-down, with a repeated
// pixel for the run-length forms.
constexpr u32 k_picture[2][3] = {
    {rgba(10, 20, 30, 40), rgba(10, 20, 30, 40), rgba(50, 60, 70, 80)},
    {rgba(1, 2, 3, 4), rgba(5, 6, 7, 8), rgba(9, 11, 12, 13)},
};

TEST(GsImageTga, EveryOrientationAndTrueColourTypeGivesThePictureTopDown) {
    for (u8 type : {2, 10}) {
        for (u8 depth : {24, 32}) {
            for (u8 descriptor : {0x00, 0x20, 0x10, 0x30}) {
                fixtures::tga_plan plan;
                plan.type = type;
                plan.depth = depth;
                plan.width = 3;
                plan.height = 2;
                plan.descriptor = descriptor;
                plan.id = {'i', 'd'};
                const bool top_down = descriptor & 0x20;
                const bool right_to_left = descriptor & 0x10;
                for (u32 s = 0; s < 2; ++s) {
                    for (u32 c = 0; c < 3; ++c) {
                        const u32 t = k_picture[top_down ? s : 1 - s][right_to_left ? 2 - c : c];
                        plan.pixels.insert(plan.pixels.end(), {u8(t >> 16), u8(t >> 8), u8(t)});
                        if (depth == 32) {
                            plan.pixels.push_back(u8(t >> 24));
                        }
                    }
                }
                auto image = decode<cgs_image_tga>(fixtures::tga_file(plan));
                ASSERT_NE(image, nullptr);
                ASSERT_EQ(image->width(), 3u);
                ASSERT_EQ(image->height(), 2u);
                const auto got = texels_of(image.get());
                for (u32 i = 0; i < 6; ++i) {
                    const u32 want = k_picture[i / 3][i % 3];
                    EXPECT_EQ(got[i], depth == 24 ? (want | 0xFF000000u) : want)
                        << "type " << int(type) << " depth " << int(depth) << " descriptor "
                        << int(descriptor) << " texel " << i;
                }
            }
        }
    }
}

TEST(GsImageTga, SixteenBitPixels) {
    const u16 pixels[] = {0x8000, 0x7FFF, 0x7C00, 0x0421};
    const u32 want[] = {rgba(0, 0, 0, 0), rgba(255, 255, 255, 255), rgba(255, 0, 0, 255),
                        rgba(9, 9, 9, 255)};
    for (u8 type : {2, 10}) {
        fixtures::tga_plan plan;
        plan.type = type;
        plan.depth = 16;
        plan.width = 4;
        for (u16 p : pixels) {
            fixtures::append16le(plan.pixels, p);
        }
        auto image = decode<cgs_image_tga>(fixtures::tga_file(plan));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(texels_of(image.get()), std::vector<u32>(std::begin(want), std::end(want)));
    }
}

TEST(GsImageTga, ColourMappedAndGrey) {
    for (u8 type : {1, 9}) {
        for (u8 bits : {24, 32}) {
            fixtures::tga_plan plan;
            plan.type = type;
            plan.depth = 8;
            plan.width = 5;
            plan.map_first = 2;
            plan.map_length = 3;
            plan.map_bits = bits;
            std::vector<u32> want = {rgba(255, 255, 255, 255)};
            for (u32 e = 0; e < 3; ++e) {
                const u8 b = u8(10 * e), g = u8(10 * e + 1), r = u8(10 * e + 2), a = u8(10 * e + 3);
                plan.map.insert(plan.map.end(), {b, g, r});
                if (bits == 32) {
                    plan.map.push_back(a);
                }
            }
            plan.pixels = {1, 2, 3, 4, 4};
            for (u32 index : {2u, 3u, 4u, 4u}) {
                const u32 e = index - 2;
                want.push_back(rgba(10 * e + 2, 10 * e + 1, 10 * e, bits == 32 ? 10 * e + 3 : 255));
            }
            auto image = decode<cgs_image_tga>(fixtures::tga_file(plan));
            ASSERT_NE(image, nullptr) << int(type) << " " << int(bits);
            EXPECT_EQ(texels_of(image.get()), want) << int(type) << " " << int(bits);
        }
    }
    for (u8 type : {3, 11}) {
        for (u8 depth : {8, 16}) {
            fixtures::tga_plan plan;
            plan.type = type;
            plan.depth = depth;
            plan.width = 3;
            for (u8 g : {7, 7, 200}) {
                plan.pixels.push_back(g);
                if (depth == 16) {
                    plan.pixels.push_back(0xEE);
                }
            }
            auto image = decode<cgs_image_tga>(fixtures::tga_file(plan));
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(texels_of(image.get()),
                      (std::vector<u32>{rgba(7, 7, 7, 255), rgba(7, 7, 7, 255),
                                        rgba(200, 200, 200, 255)}));
        }
    }
}

// ---------------------------------------------------------------- BMP

TEST(GsImageBmp, TrueColourRowOrdersAndPadding) {
    // 3 × 2, stored bottom-up (positive height) or top-down (negative).
    for (bool bottom_up : {true, false}) {
        fixtures::bmp_plan plan;
        plan.width = 3;
        plan.height = bottom_up ? 2 : -2;
        plan.bits = 24;
        std::vector<bytes> rows(2);
        for (u32 s = 0; s < 2; ++s) {
            const u32 y = bottom_up ? 1 - s : s;
            for (u32 x = 0; x < 3; ++x) {
                const u32 t = k_picture[y][x];
                rows[s].insert(rows[s].end(), {u8(t >> 16), u8(t >> 8), u8(t)});
            }
        }
        plan.data = fixtures::bmp_rows(rows);
        auto image = decode<cgs_image_bmp>(fixtures::bmp_file(plan));
        ASSERT_NE(image, nullptr);
        const auto got = texels_of(image.get());
        for (u32 i = 0; i < 6; ++i) {
            EXPECT_EQ(got[i], k_picture[i / 3][i % 3] | 0xFF000000u) << bottom_up << " " << i;
        }
    }
}

TEST(GsImageBmp, PixelKindsOf16And32Bits) {
    struct row {
        const char* name;
        u16 bits;
        u32 compression;
        u32 header_size;
        std::array<u32, 4> masks;
        bytes pixel;  // one stored pixel
        u32 want;
    };
    const row rows[] = {
        {"32 plain keeps alpha", 32, 0, 40, {}, {1, 2, 3, 4}, rgba(3, 2, 1, 4)},
        {"32 fields A B G R",
         32,
         3,
         40,
         {0xFF000000, 0xFF0000, 0xFF00, 0},
         {9, 1, 2, 3},
         rgba(3, 2, 1, 255)},
        {"32 fields B G R X",
         32,
         3,
         40,
         {0xFF0000, 0xFF00, 0xFF, 0},
         {1, 2, 3, 9},
         rgba(3, 2, 1, 255)},
        {"565", 16, 3, 40, {0xF800, 0x7E0, 0x1F, 0}, {0x41, 0x88}, rgba(x5(17), x6(2), x5(1), 255)},
        {"4444 with alpha mask",
         16,
         3,
         56,
         {0x0F00, 0xF0, 0xF, 0xF000},
         {0x21, 0x43},
         rgba(51, 34, 17, 68)},
        {"4444 without alpha mask",
         16,
         3,
         56,
         {0x0F00, 0xF0, 0xF, 0},
         {0x21, 0x43},
         rgba(51, 34, 17, 255)},
        {"1555 plain is opaque", 16, 0, 40, {}, {0x21, 0x04}, rgba(x5(1), x5(1), x5(1), 255)},
        {"1555 alpha mask, bit clear",
         16,
         3,
         56,
         {0x7C00, 0x3E0, 0x1F, 0x8000},
         {0x21, 0x04},
         rgba(9, 9, 9, 0)},
        {"1555 alpha mask, bit set",
         16,
         3,
         56,
         {0x7C00, 0x3E0, 0x1F, 0x8000},
         {0x21, 0x84},
         rgba(9, 9, 9, 255)},
        {"1555 fields, 40-byte header",
         16,
         3,
         40,
         {0x7C00, 0x3E0, 0x1F, 0},
         {0x21, 0x04},
         rgba(9, 9, 9, 255)},
    };
    for (const row& r : rows) {
        fixtures::bmp_plan plan;
        plan.bits = r.bits;
        plan.compression = r.compression;
        plan.header_size = r.header_size;
        plan.masks = r.masks;
        plan.data = fixtures::bmp_rows({r.pixel});
        auto image = decode<cgs_image_bmp>(fixtures::bmp_file(plan));
        ASSERT_NE(image, nullptr) << r.name;
        EXPECT_EQ(texels_of(image.get())[0], r.want) << r.name;
    }
}

std::vector<u32> palette_of(u32 n) {
    std::vector<u32> p;
    for (u32 i = 0; i < n; ++i) {
        p.push_back((i * 3) << 16 | (i * 5 % 256) << 8 | (i * 7 % 256));
    }
    return p;
}
u32 palette_texel(u32 i) { return rgba(i * 3 % 256, i * 5 % 256, i * 7 % 256, 255); }

TEST(GsImageBmp, PalettedRows) {
    struct row {
        u16 bits;
        u32 width;
        bytes stored;  // one row
        std::vector<u32> indices;
    };
    const row rows[] = {
        {1, 10, {0b10110000, 0b01000000}, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {4, 3, {0x1F, 0x20}, {1, 15, 2}},
        {8, 3, {200, 0, 7}, {200, 0, 7}},
    };
    for (const row& r : rows) {
        fixtures::bmp_plan plan;
        plan.bits = r.bits;
        plan.width = s32(r.width);
        plan.palette = palette_of(1u << r.bits);
        plan.data = fixtures::bmp_rows({r.stored});
        auto image = decode<cgs_image_bmp>(fixtures::bmp_file(plan));
        ASSERT_NE(image, nullptr) << r.bits;
        std::vector<u32> want;
        for (u32 i : r.indices) {
            want.push_back(palette_texel(i));
        }
        EXPECT_EQ(texels_of(image.get()), want) << r.bits;
    }
}

TEST(GsImageBmp, RunLengthRows) {
    struct row {
        const char* name;
        u16 bits;
        u32 compression;
        bytes stream;
        std::vector<u32> rows_bottom_up;  // indices, 4 × 3
    };
    const row rows[] = {
        {"RLE8 runs, literal, end of line, end of bitmap",
         8,
         1,
         {2, 5, 0, 3, 7, 8, 9, 0, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1},
         {5, 5, 7, 8, 1, 2, 3, 0, 0, 0, 0, 0}},
        {"RLE8 run cut at the row's end",
         8,
         1,
         {3, 1, 5, 2, 0, 1},
         {1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE8 delta", 8, 1, {1, 4, 0, 2, 1, 1, 1, 6, 0, 1}, {4, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0}},
        {"RLE8 delta past the last row stops",
         8,
         1,
         {1, 4, 0, 2, 0, 9},
         {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE8 end of line past the last row stops",
         8,
         1,
         {0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4 alternating run and literal",
         4,
         2,
         {3, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1},
         {1, 2, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        fixtures::bmp_plan plan;
        plan.width = 4;
        plan.height = 3;
        plan.bits = r.bits;
        plan.compression = r.compression;
        plan.palette = palette_of(1u << r.bits);
        plan.data = r.stream;
        auto image = decode<cgs_image_bmp>(fixtures::bmp_file(plan));
        ASSERT_NE(image, nullptr) << r.name;
        std::vector<u32> want(12);
        for (u32 s = 0; s < 3; ++s) {
            for (u32 x = 0; x < 4; ++x) {
                want[(2 - s) * 4 + x] = palette_texel(r.rows_bottom_up[s * 4 + x]);
            }
        }
        EXPECT_EQ(texels_of(image.get()), want) << r.name;
    }
}

// ---------------------------------------------------------------- PIC

TEST(GsImagePic, PlainAndMixedRunPackets) {
    fixtures::pic_plan plan;
    plan.width = 5;
    plan.height = 2;
    plan.packets = {{1, 8, 0, 0xE0}, {0, 8, 2, 0x10}};  // RGB plain, then alpha runs
    std::vector<u32> want;
    const u8 alpha[2][5] = {{9, 8, 8, 8, 7}, {6, 6, 6, 6, 6}};
    for (u32 y = 0; y < 2; ++y) {
        for (u32 x = 0; x < 5; ++x) {
            const u8 r = u8(10 * y + x), g = u8(100 + x), b = u8(200 + y);
            plan.data.insert(plan.data.end(), {r, g, b});
            want.push_back(rgba(r, g, b, alpha[y][x]));
        }
        if (y == 0) {
            // One literal (c = 0), three repeats (c = 130), and a long run
            // (c = 128) of 1,000 cut at the row's end.
            plan.data.insert(plan.data.end(), {0, 9, 130, 8, 128, 0x03, 0xE8, 7});
        } else {
            plan.data.insert(plan.data.end(), {255, 6});  // 128 repeats, cut at 5
        }
    }
    auto image = decode<cgs_image_pic>(fixtures::pic_file(plan));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(texels_of(image.get()), want);
    EXPECT_EQ(image->packet_count(), 2u);
}

TEST(GsImagePic, ChannelsNoPacketNamesStayBlackAndOpaque) {
    fixtures::pic_plan plan;
    plan.width = 2;
    plan.packets = {{0, 8, 0, 0x40}};  // green only
    plan.data = {33, 44};
    auto image = decode<cgs_image_pic>(fixtures::pic_file(plan));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(texels_of(image.get()), (std::vector<u32>{rgba(0, 33, 0, 255), rgba(0, 44, 0, 255)}));
}

// ---------------------------------------------------------------- PVRT

u32 pvrt16(u32 type, u32 v) {
    switch (type) {
        case 0:
            return rgba(x5(v >> 10 & 31), x5(v >> 5 & 31), x5(v & 31), v & 0x8000 ? 255 : 0);
        case 1:
            return rgba(x5(v >> 11 & 31), x6(v >> 5 & 63), x5(v & 31), 255);
        default:
            return rgba((v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17, (v >> 12 & 15) * 17);
    }
}

// A texel value for (x, y) that differs everywhere.
u16 value_at(u32 x, u32 y) { return u16(0x1234 + 977 * x + 31 * y); }

TEST(GsImagePvrt, SixteenBitLayouts) {
    struct row {
        const char* name;
        u8 layout;
        u16 width;
        u16 height;
        bool gbix;
    };
    const row rows[] = {
        {"twiddled square", 1, 4, 4, false},
        {"twiddled square with mips", 2, 2, 2, false},
        {"twiddled rectangle wide", 13, 8, 2, false},
        {"twiddled rectangle tall", 13, 2, 4, true},
        {"row-major", 9, 3, 2, true},
    };
    for (const row& r : rows) {
        for (u8 type : {0, 1, 2}) {
            fixtures::pvrt_plan plan;
            plan.gbix = r.gbix;
            plan.gbix_length = 12;
            plan.pixel_type = type;
            plan.layout = r.layout;
            plan.width = r.width;
            plan.height = r.height;
            const u32 m = std::min(r.width, r.height);
            plan.data.resize(u64{r.width} * r.height * 2);
            for (u32 y = 0; y < r.height; ++y) {
                for (u32 x = 0; x < r.width; ++x) {
                    u64 at = u64{r.width} * y + x;
                    if (r.layout == 1 || r.layout == 2) {
                        at = fixtures::pvrt_twiddle(x, y);
                    } else if (r.layout == 13) {
                        at = fixtures::pvrt_twiddle(x % m, y % m) +
                             u64{m} * ((x - x % m) + (y - y % m));
                    }
                    plan.data[2 * at] = u8(value_at(x, y));
                    plan.data[2 * at + 1] = u8(value_at(x, y) >> 8);
                }
            }
            auto image = decode<cgs_image_pvrt>(fixtures::pvrt_file(plan));
            ASSERT_NE(image, nullptr) << r.name;
            const auto got = texels_of(image.get());
            for (u32 y = 0; y < r.height; ++y) {
                for (u32 x = 0; x < r.width; ++x) {
                    // Rows are stored bottom first.
                    EXPECT_EQ(got[(r.height - 1 - y) * r.width + x], pvrt16(type, value_at(x, y)))
                        << r.name << " type " << int(type) << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(GsImagePvrt, VectorQuantisedLayouts) {
    for (u8 layout : {3, 16}) {
        fixtures::pvrt_plan plan;
        plan.pixel_type = 1;
        plan.layout = layout;
        plan.width = plan.height = 4;
        const u32 entries = layout == 3 ? 256 : 16;
        for (u32 e = 0; e < entries; ++e) {
            for (u32 t = 0; t < 4; ++t) {  // top-left, bottom-left, top-right, bottom-right
                fixtures::append16le(plan.data, 0x100 * e + t);
            }
        }
        const u8 cell_entry[2][2] = {{3, 7}, {11, 15}};  // [cy][cx]
        plan.data.resize(plan.data.size() + 4);
        for (u32 cy = 0; cy < 2; ++cy) {
            for (u32 cx = 0; cx < 2; ++cx) {
                plan.data[entries * 8 + fixtures::pvrt_twiddle(cx, cy)] = cell_entry[cy][cx];
            }
        }
        auto image = decode<cgs_image_pvrt>(fixtures::pvrt_file(plan));
        ASSERT_NE(image, nullptr) << int(layout);
        const auto got = texels_of(image.get());
        for (u32 y = 0; y < 4; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                const u32 t = (x % 2) * 2 + (y % 2);
                const u32 v = 0x100 * cell_entry[y / 2][x / 2] + t;
                EXPECT_EQ(got[(3 - y) * 4 + x], pvrt16(1, v))
                    << int(layout) << " " << x << "," << y;
            }
        }
    }
}

TEST(GsImagePvrt, PaletteLayouts) {
    for (u8 layout : {5, 6}) {
        fixtures::pvrt_plan plan;
        plan.pixel_type = 6;
        plan.layout = layout;
        plan.width = 3;
        plan.height = 2;
        const u32 entries = layout == 5 ? 256 : 16;
        for (u32 e = 0; e < entries; ++e) {
            fixtures::append32le(plan.data, 0x01020304u * (e + 1));
        }
        const u8 indices[6] = {0, 1, 15, 3, 3, 9};
        plan.data.insert(plan.data.end(), std::begin(indices), std::end(indices));
        auto image = decode<cgs_image_pvrt>(fixtures::pvrt_file(plan));
        ASSERT_NE(image, nullptr) << int(layout);
        std::vector<u32> want;
        for (u8 i : indices) {
            want.push_back(0x01020304u * (i + 1u));  // rows as stored, top first
        }
        EXPECT_EQ(texels_of(image.get()), want) << int(layout);
    }
}

// ---------------------------------------------------------------- mip chains

// Chains and files live in engine buffers, which need the engine started.
using GsImageEngine = testing::FileLayer;

TEST_F(GsImageEngine, MipChainLevelsAndTruncatedAverages) {
    // 3 × 1: the 1 × 1 level averages texels 0 and 1 only, each used twice.
    const u32 row[3] = {rgba(10, 0, 255, 1), rgba(21, 3, 254, 2), rgba(200, 200, 200, 200)};
    u32 levels = 0;
    csl_buffer* chain =
        gs_build_mip_chain_rgba8(reinterpret_cast<const u8*>(row), 3, 1, nullptr, &levels);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(levels, 2u);
    EXPECT_EQ(chain->size(), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chain->data()) % 16, 0u);
    const u32* t = static_cast<const u32*>(chain->data());
    EXPECT_EQ(t[3], rgba(15, 1, 254, 1));
    csl_buffer::release(chain);

    // 4 × 2 → 2 × 1 → 1 × 1.
    std::vector<u32> picture(8);
    for (u32 i = 0; i < 8; ++i) {
        picture[i] = rgba(i * 30, 255 - i, i, 100);
    }
    chain = gs_build_mip_chain_rgba8(reinterpret_cast<const u8*>(picture.data()), 4, 2, nullptr,
                                     &levels);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(levels, 3u);
    t = static_cast<const u32*>(chain->data());
    auto average = [](u32 a, u32 b, u32 c, u32 d) {
        u32 out = 0;
        for (u32 s = 0; s < 32; s += 8) {
            out |= (((a >> s & 255) + (b >> s & 255) + (c >> s & 255) + (d >> s & 255)) / 4) << s;
        }
        return out;
    };
    const u32 l1a = average(picture[0], picture[1], picture[4], picture[5]);
    const u32 l1b = average(picture[2], picture[3], picture[6], picture[7]);
    EXPECT_EQ(t[8], l1a);
    EXPECT_EQ(t[9], l1b);
    EXPECT_EQ(t[10], average(l1a, l1b, l1a, l1b));
    csl_buffer::release(chain);

    EXPECT_EQ(gs_mip_chain_rgba8_size(256, 64, &levels),
              4u * (256 * 64 + 128 * 32 + 64 * 16 + 32 * 8 + 16 * 4 + 8 * 2 + 4 + 2 + 1));
    EXPECT_EQ(levels, 9u);
    gs_mip_chain_rgba8_size(1, 1, &levels);
    EXPECT_EQ(levels, 1u);
}

TEST_F(GsImageEngine, DecodersReadFilesByPath) {
    fixtures::tga_plan tga;
    tga.depth = 24;
    tga.pixels = {1, 2, 3};
    const bytes file = fixtures::tga_file(tga);
    put("a.tga", std::string(file.begin(), file.end()));
    auto image = image_ptr<cgs_image_tga>(cgs_image_tga::create(at("a.tga").c_str(), 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(texels_of(image.get())[0], rgba(3, 2, 1, 255));
    EXPECT_EQ(image->header()[2], 2);
    EXPECT_EQ(cgs_image_tga::create(at("missing.tga").c_str(), 0), nullptr);
}

}  // namespace
}  // namespace vmk
