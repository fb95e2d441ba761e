// Corrupt image files: every decoder refuses them with one line naming the
// check, reads nothing outside the file (run under the asan preset), and
// decodes the overruns it is meant to cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/gs/gs_dds.h"
#include "engine/gs/gs_image.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {

using fixtures::bytes;

struct corrupt_case {
    const char* name;
    bytes file;
    const char* check;  // null: the file decodes
};

// The file in a block of exactly its size, so that a read past it is caught.
template <class Decode>
void run_table(const char* what, const std::vector<corrupt_case>& cases, Decode decode) {
    for (const corrupt_case& c : cases) {
        testing_support::debug_capture capture;
        std::vector<u8> exact(c.file.begin(), c.file.end());
        const bool ok = decode(exact.data(), exact.size());
        const auto lines = capture.texts();
        if (c.check == nullptr) {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find(std::string(what) + " refused: " + c.check), std::string::npos)
            << c.name << ": " << lines[0];
        EXPECT_NE(lines[0].find("of " + std::to_string(exact.size())), std::string::npos)
            << lines[0];
    }
}

template <class T>
bool decodes(const u8* p, u64 size) {
    T* image = T::create(p, size);
    cgs_image::release(image);
    return image != nullptr;
}

bytes with(bytes file, std::size_t at, std::initializer_list<u8> values) {
    for (u8 v : values) {
        file.at(at++) = v;
    }
    return file;
}
bytes cut(bytes file, std::size_t n) {
    file.resize(file.size() - n);
    return file;
}

// ---------------------------------------------------------------- TGA

TEST(GsImageCorrupt, Tga) {
    fixtures::tga_plan plain;
    plain.width = 4;
    plain.height = 2;
    plain.pixels.assign(4 * 2 * 4, 9);
    const bytes good = fixtures::tga_file(plain);
    fixtures::tga_plan mapped;
    mapped.type = 1;
    mapped.depth = 8;
    mapped.width = 3;
    mapped.map_first = 1;
    mapped.map_length = 2;
    mapped.map_bits = 24;
    mapped.map.assign(6, 1);
    mapped.pixels = {0, 1, 2};
    fixtures::tga_plan past_map = mapped;
    past_map.pixels = {0, 1, 3};  // first + length
    fixtures::tga_plan rle = plain;
    rle.type = 10;
    for (u32 i = 0; i < rle.pixels.size(); ++i) {
        rle.pixels[i] = u8(i * 7);  // one literal packet of 8 pixels
    }
    const bytes runs = fixtures::tga_file(rle);
    // One run packet of 128 pixels for an image of 8: cut at the buffer's end.
    bytes long_run(good.begin(), good.begin() + 18);
    long_run[2] = 10;
    long_run.insert(long_run.end(), {0xFF, 1, 2, 3, 4});
    // A literal packet of 128 pixels for 8, all present: cut too.
    bytes long_literal(good.begin(), good.begin() + 18);
    long_literal[2] = 10;
    long_literal.push_back(0x7F);
    long_literal.resize(long_literal.size() + 128 * 4, 5);
    fixtures::tga_plan map16 = mapped;
    map16.map_bits = 16;
    map16.map.assign(4, 1);

    run_table(
        "tga: image",
        {
            {"valid", good, nullptr},
            {"header only", bytes(good.begin(), good.begin() + 18), "header shorter than 19 bytes"},
            {"image type 4", with(good, 2, {4}), "image type"},
            {"width 0", with(good, 12, {0, 0}), "width or height outside 1-16384"},
            {"height 16385", with(good, 14, {0x01, 0x40}), "width or height outside 1-16384"},
            {"pixel depth 12", with(good, 16, {12}), "pixel depth"},
            {"pixel depth 8 for true colour", with(good, 16, {8}), "pixel depth"},
            {"image ID past the end", with(good, 0, {200}), "image ID past the end"},
            {"pixels cut", cut(good, 1), "pixel data past the end"},
            {"colour map past the end", with(fixtures::tga_file(mapped), 5, {0xFF, 0xFF}),
             "colour map past the end"},
            {"colour-map entries of 16 bits", fixtures::tga_file(map16), "colour-map entry size"},
            {"index at first + length", fixtures::tga_file(past_map),
             "colour-map index past the map"},
            {"run-length literal cut", cut(runs, 1), "run-length literal past the end"},
            {"run-length data cut", bytes(runs.begin(), runs.begin() + 18 + 17), "run-length"},
            {"run-length huge image", with(runs, 12, {0, 0x40, 0, 0x40}),
             "run-length data too short for the image"},
            {"run past the buffer is cut", long_run, nullptr},
            {"literal past the buffer is cut", long_literal, nullptr},
        },
        decodes<cgs_image_tga>);
}

// ---------------------------------------------------------------- BMP

TEST(GsImageCorrupt, Bmp) {
    fixtures::bmp_plan plain;
    plain.width = 3;
    plain.height = 2;
    plain.bits = 24;
    plain.data = fixtures::bmp_rows({bytes(9, 1), bytes(9, 2)});
    const bytes good = fixtures::bmp_file(plain);
    fixtures::bmp_plan paletted;
    paletted.width = 2;
    paletted.bits = 8;
    paletted.colours_used = 2;
    paletted.palette = {0x102030, 0x405060};
    paletted.data = fixtures::bmp_rows({{1, 2}});
    fixtures::bmp_plan short_palette = paletted;
    short_palette.colours_used = 0;  // 256 entries meant, 2 present
    fixtures::bmp_plan big_palette = paletted;
    big_palette.colours_used = 257;
    auto rle = [](bytes stream) {
        fixtures::bmp_plan plan;
        plan.width = 4;
        plan.height = 2;
        plan.bits = 8;
        plan.compression = 1;
        plan.colours_used = 8;
        plan.palette.assign(8, 0x112233);
        plan.data = std::move(stream);
        return fixtures::bmp_file(plan);
    };
    fixtures::bmp_plan fields;
    fields.bits = 16;
    fields.compression = 3;
    fields.masks = {0xF800, 0x7E0, 0x1F, 0};
    fields.data = fixtures::bmp_rows({{1, 2}});
    const bytes with_fields = fixtures::bmp_file(fields);

    run_table(
        "bmp: image",
        {
            {"valid", good, nullptr},
            {"54 bytes", bytes(good.begin(), good.begin() + 54), "no BM header"},
            {"no BM", with(good, 0, {'B', 'N'}), "no BM header"},
            {"info header of 12 bytes", with(good, 14, {12, 0, 0, 0}), "info header size"},
            {"info header past the end", with(good, 14, {0, 1, 0, 0}), "info header size"},
            {"width 0", with(good, 18, {0, 0, 0, 0}), "width or height outside 1-16384"},
            {"width negative", with(good, 18, {0xFF, 0xFF, 0xFF, 0xFF}), "width or height outside"},
            {"height -2^31", with(good, 22, {0, 0, 0, 0x80}), "width or height outside 1-16384"},
            {"height 2^30", with(good, 22, {0, 0, 0, 0x40}), "width or height outside 1-16384"},
            {"bit count 7", with(good, 28, {7}), "bit count"},
            {"rows cut", cut(good, 1), "pixel rows past the end"},
            {"palette past the end", fixtures::bmp_file(short_palette), "palette past the end"},
            {"palette of 257 for 8 bits", fixtures::bmp_file(big_palette),
             "palette larger than the bit count allows"},
            {"palette index past the palette", fixtures::bmp_file(paletted),
             "palette index past the palette"},
            {"masks past the end", bytes(with_fields.begin(), with_fields.begin() + 60),
             "channel masks past the end"},
            {"run-length data without an end", rle({4, 1}), "run-length data ends early"},
            {"run starts past the row's end", rle({0, 2, 5, 0, 1, 1, 0, 1}),
             "run starts past the row's end"},
            {"literal cut", rle({0, 4, 1, 2}), "run-length literal ends early"},
            {"delta cut", rle({0, 2, 1}), "run-length delta ends early"},
            {"run-length index past the palette", rle({1, 9, 0, 1}),
             "palette index past the palette"},
            {"run past the row's end is cut", rle({9, 1, 0, 1}), nullptr},
            {"literal past the row's end is cut", rle({2, 1, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1}),
             nullptr},
            {"delta past the last row stops", rle({1, 1, 0, 2, 0, 7, 9, 9}), nullptr},
            {"end of line past the last row stops", rle({0, 0, 0, 0, 9}), nullptr},
        },
        decodes<cgs_image_bmp>);
}

// ---------------------------------------------------------------- PIC

TEST(GsImageCorrupt, Pic) {
    fixtures::pic_plan plan;
    plan.width = 3;
    plan.height = 2;
    plan.packets = {{0, 8, 0, 0xF0}};
    plan.data.assign(3 * 2 * 4, 7);
    const bytes good = fixtures::pic_file(plan);
    fixtures::pic_plan runs = plan;
    runs.packets = {{0, 8, 2, 0xF0}};
    runs.data = {130, 1, 2, 3, 4, 0, 9, 9, 9, 9};  // second row missing
    fixtures::pic_plan cut_literal = runs;
    cut_literal.data = {2,  1,  2,  3, 4, 5, 6, 7, 8, 9,
                        10, 11, 12, 2, 1, 2, 3, 4, 5};  // row 2 stops inside
    fixtures::pic_plan many = plan;
    many.packets.assign(17, {1, 8, 0, 0x80});
    many.packets.back()[0] = 0;
    fixtures::pic_plan long_runs = plan;
    long_runs.packets = {{0, 8, 2, 0x80}};
    long_runs.data = {255, 1, 128, 0xFF, 0xFF, 2};  // 128 and 65,535 copies, cut at 3
    fixtures::pic_plan unnamed = plan;
    unnamed.packets = {{1, 8, 0, 0}, {0, 8, 2, 0}};  // no channels at all
    unnamed.data = {130, 130};                       // three copies of an empty pixel per row

    run_table(
        "pic: image",
        {
            {"valid", good, nullptr},
            {"103 bytes", bytes(good.begin(), good.begin() + 103), "no PIC header"},
            {"no PICT", with(good, 88, {'P', 'I', 'C', 'S'}), "no PIC header"},
            {"width 0", with(good, 92, {0, 0}), "width or height outside 1-16384"},
            {"height 16385", with(good, 94, {0x40, 0x01}), "width or height outside 1-16384"},
            {"packet type 1", with(good, 106, {1}), "channel packet type"},
            {"chained past the end", with(bytes(good.begin(), good.begin() + 108), 104, {1}),
             "channel packets past the end"},
            {"17 packets", fixtures::pic_file(many), "more than 16 channel packets"},
            {"plain data cut", cut(good, 1), "pixel data ends early"},
            {"runs cut", fixtures::pic_file(runs), "run-length data ends early"},
            {"literal cut", fixtures::pic_file(cut_literal), "run-length literal ends early"},
            {"too short for its rows", with(cut(good, 20), 106, {2}), "pixel data ends early"},
            {"runs past the row are cut", fixtures::pic_file(long_runs), nullptr},
            {"packets without channels", fixtures::pic_file(unnamed), nullptr},
        },
        decodes<cgs_image_pic>);
}

// ---------------------------------------------------------------- PVRT

TEST(GsImageCorrupt, Pvrt) {
    auto file = [](u8 type, u8 layout, u16 w, u16 h, u64 data_bytes, u8 fill = 0) {
        fixtures::pvrt_plan plan;
        plan.pixel_type = type;
        plan.layout = layout;
        plan.width = w;
        plan.height = h;
        plan.data.assign(data_bytes, fill);
        return fixtures::pvrt_file(plan);
    };
    fixtures::pvrt_plan gbix;
    gbix.gbix = true;
    gbix.data.assign(2, 0);
    bytes palette16 = file(6, 6, 2, 1, 64 + 2);
    palette16.back() = 16;

    run_table(
        "pvrt: image",
        {
            {"valid", file(1, 9, 2, 2, 8), nullptr},
            {"GBIX length past the end",
             with(fixtures::pvrt_file(gbix), 4, {0xFF, 0xFF, 0xFF, 0xFF}), "no PVRT chunk"},
            {"width 0", file(1, 9, 0, 2, 8), "width or height outside 1-16384"},
            {"height 20000", file(1, 9, 2, 20000, 8), "width or height outside 1-16384"},
            {"pixel type 3", file(3, 9, 2, 2, 8), "pixel type"},
            {"indices without a palette", file(6, 9, 2, 2, 8), "palette indices without a palette"},
            {"texels cut", file(1, 9, 2, 2, 7), "texel data ends early"},
            {"twiddled square 4 × 2", file(1, 1, 4, 2, 16), "twiddled square not a power of two"},
            {"twiddled square 3 × 3", file(1, 1, 3, 3, 18), "twiddled square not a power of two"},
            {"twiddled square cut", file(1, 1, 4, 4, 31), "texel data ends early"},
            {"twiddled rectangle 6 × 4", file(1, 13, 6, 4, 48), "twiddled rectangle"},
            {"twiddled rectangle 8 × 3", file(1, 13, 8, 3, 48), "twiddled rectangle"},
            {"vector-quantised 4 × 2", file(1, 3, 4, 2, 2048 + 4), "vector-quantised image"},
            {"codebook cut", file(1, 3, 4, 4, 2048 + 3), "codebook or indices past the end"},
            {"codebook index past the codebook", file(1, 16, 4, 4, 128 + 4, 200),
             "codebook index past the codebook"},
            {"palette cut", file(6, 5, 2, 2, 1000), "palette past the end"},
            {"palette index past 16 entries", palette16, "palette index past the palette"},
            {"indices cut", file(6, 6, 2, 2, 64 + 3), "texel data ends early"},
        },
        decodes<cgs_image_pvrt>);
}

// ---------------------------------------------------------------- DDS

bool dds_parses_and_prepares(const u8* p, u64 size) {
    cgs_dds_image* image = cgs_dds_image::create(p, size);
    if (image == nullptr) {
        return false;
    }
    gs_dds_creation c;
    const result r = gs_dds_prepare(*image, &c);
    if (c.converted != nullptr) {
        system_free(c.converted);
    }
    cgs_dds_image::release(image);
    return succeeded(r);
}

TEST(GsImageCorrupt, Dds) {
    fixtures::dds_plan dxt1;
    dxt1.width = dxt1.height = 8;
    dxt1.mip_count = 2;
    dxt1.fourcc = fixtures::fourcc("DXT1");
    dxt1.data.assign(40, 3);
    const bytes good = fixtures::dds_file(dxt1);
    fixtures::dds_plan l8;
    l8.width = l8.height = 4;
    l8.mip_count = 3;
    l8.bit_count = 8;
    l8.masks = {0xFF, 0, 0, 0};
    l8.data.assign(16 + 4 + 1, 7);
    const bytes luminance = fixtures::dds_file(l8);
    fixtures::dds_plan bc4 = dxt1;
    bc4.fourcc = fixtures::fourcc("BC4U");
    fixtures::dds_plan dx10;
    dx10.dx10 = true;
    dx10.dxgi = 28;
    dx10.width = dx10.height = 2;
    dx10.data.assign(16, 1);
    fixtures::dds_plan volume = l8;
    volume.masks = {0xFF0000, 0xFF00, 0xFF, 0};
    volume.bit_count = 32;
    volume.mip_count = 1;
    volume.caps2 = 0x200000;
    volume.depth = 3000;
    fixtures::dds_plan bc4_volume = dx10;
    bc4_volume.dxgi = 80;
    bc4_volume.dimension = 4;
    bc4_volume.width = bc4_volume.height = 4;
    bc4_volume.depth = 2;
    bc4_volume.data.assign(16, 1);
    fixtures::dds_plan r8 = dx10;  // a DXGI format with no conversion: refused at preparation
    r8.dxgi = 89;

    run_table(
        "dds: image",
        {
            {"valid", good, nullptr},
            {"valid L8", luminance, nullptr},
            {"128 bytes", bytes(good.begin(), good.begin() + 128), "file of 128 bytes or fewer"},
            {"no magic", with(good, 3, {'X'}), "no DDS magic"},
            {"header size 125", with(good, 4, {125}), "header size not 124"},
            {"width 16385", with(good, 16, {0x01, 0x40}), "width or height outside 1-16384"},
            {"height 2^32 - 1", with(good, 12, {0xFF, 0xFF, 0xFF, 0xFF}),
             "width or height outside"},
            {"width 0", with(good, 16, {0, 0}), "width or height outside 1-16384"},
            {"17 mip levels", with(good, 28, {17}), "more than 16 mip levels"},
            {"level past the end", cut(good, 1), "mip level past the end"},
            {"BC4 level past the end", cut(fixtures::dds_file(bc4), 1), "mip level past the end"},
            {"volume depth 3000", fixtures::dds_file(volume), "volume depth outside 1-2048"},
            {"conversion source past the end", cut(luminance, 2), "conversion source past the end"},
            {"DX10 dimension 1", with(fixtures::dds_file(dx10), 132, {1}), "resource dimension"},
            {"DX10 format without a conversion", fixtures::dds_file(r8),
             "format without a device format or a conversion"},
            {"BC4 volume", fixtures::dds_file(bc4_volume), "block conversion of a volume"},
        },
        dds_parses_and_prepares);
}

}  // namespace
}  // namespace vmk
