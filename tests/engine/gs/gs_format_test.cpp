#include "engine/gs/gs_format.h"

#include <gtest/gtest.h>

namespace vmk {
namespace {

TEST(GsFormat, KnownWords) {
    struct row {
        u32 dxgi;
        gs_format word;
    };
    const row rows[] = {
        {28, 0x8110CD9C},  // R8G8B8A8_UNORM
        {87, 0x8110ED57},  // B8G8R8A8_UNORM
        {71, 0xA0E347},    // BC1_UNORM
        {77, 0xC0E64D},    // BC3_UNORM
        {45, 0x612162D},   // D24_UNORM_S8_UINT
        {56, 0x8108DAB8},  // R16_UNORM
        {61, 0x8104DE3D},  // R8_UNORM (the movie planes)
    };
    for (const row& r : rows) {
        EXPECT_EQ(gs_format_from_dxgi(r.dxgi), r.word) << r.dxgi;
    }
}

TEST(GsFormat, NoFormat) {
    for (u32 dxgi : {0u, 66u, 89u, 100u, 115u, 116u, 117u, 0xFFFFFFFFu}) {
        EXPECT_EQ(gs_format_from_dxgi(dxgi), 0u) << dxgi;
    }
}

TEST(GsFormat, RowsThatTakeAnotherWord) {
    struct row {
        u32 dxgi;
        u32 same_as;
    };
    const row rows[] = {
        {1, 3},   {27, 30}, {60, 62}, {19, 22}, {44, 47}, {70, 71},
        {90, 87}, {92, 88}, {94, 95}, {14, 13}, {38, 37},
    };
    for (const row& r : rows) {
        EXPECT_EQ(gs_format_from_dxgi(r.dxgi), gs_format_from_dxgi(r.same_as)) << r.dxgi;
    }
    // A typeless row still names its family as the resource format.
    EXPECT_EQ(gs_format_resource_dxgi(gs_format_from_dxgi(27)), 27u);
    EXPECT_EQ(gs_format_view_dxgi(gs_format_from_dxgi(27)), 30u);
}

TEST(GsFormat, ClassesAndCapabilities) {
    struct row {
        u32 dxgi;
        u32 klass;
        bool rt;
        bool uav;
        bool depth;
        bool stencil;
    };
    const row rows[] = {
        {20, 5, false, false, true, true},     // D32_FLOAT_S8X24_UINT
        {21, 6, false, false, false, false},   // R32_FLOAT_X8X24_TYPELESS
        {40, 2, false, false, true, false},    // D32_FLOAT
        {41, 2, true, true, false, false},     // R32_FLOAT
        {55, 3, false, false, true, false},    // D16_UNORM
        {63, 3, true, true, false, false},     // R8_SNORM: unsigned normalised as all R8 rows
        {65, 3, true, false, false, false},    // A8_UNORM
        {29, 3, true, false, false, false},    // R8G8B8A8_UNORM_SRGB
        {6, 2, false, true, false, false},     // R32G32B32_FLOAT
        {88, 3, false, true, false, false},    // B8G8R8X8_UNORM
        {46, 9, false, false, false, false},   // R24_UNORM_X8_TYPELESS
        {67, 10, false, false, false, false},  // R9G9B9E5_SHAREDEXP
        {96, 12, false, false, false, false},  // BC6H_SF16
        {26, 2, true, true, false, false},     // R11G11B10_FLOAT
    };
    for (const row& r : rows) {
        const gs_format f = gs_format_from_dxgi(r.dxgi);
        EXPECT_EQ(gs_format_class(f), r.klass) << r.dxgi;
        EXPECT_EQ(gs_format_is_render_target(f), r.rt) << r.dxgi;
        EXPECT_EQ(gs_format_is_unordered_access(f), r.uav) << r.dxgi;
        EXPECT_EQ(gs_format_is_depth(f), r.depth) << r.dxgi;
        EXPECT_EQ(gs_format_has_stencil(f), r.stencil) << r.dxgi;
    }
}

TEST(GsFormat, LevelAndChainSizes) {
    const gs_format bc1 = gs_format_from_dxgi(71);
    const gs_format rgba = gs_format_from_dxgi(28);
    // Block formats: every dimension of 7 or less counts one block.
    EXPECT_EQ(gs_level_size(bc1, 4, 4), 8u);
    EXPECT_EQ(gs_level_size(bc1, 2, 1), 8u);
    EXPECT_EQ(gs_level_size(bc1, 16, 8), 8u * 4 * 2);
    EXPECT_EQ(gs_level_size(bc1, 7, 12), 8u * 1 * 3);
    // 16×16 BC1, five levels: 16×16, 8×8, then three levels that stay at 4×4.
    EXPECT_EQ(gs_mip_chain_size(bc1, 16, 16, 5), 8u * (16 + 4 + 1 + 1 + 1));
    EXPECT_EQ(gs_mip_chain_size(rgba, 4, 2, 3), 4u * (8 + 2 + 1));
    // Sizes that overflow 32 bits are kept whole.
    EXPECT_EQ(gs_level_size(rgba, 0x10000, 0x10000), 0x400000000ull);
}

TEST(GsFormat, SubresourceSelector) {
    const gs_subresource s = gs_make_subresource(3, 0x1234, 5);
    EXPECT_EQ(gs_subresource_mip(s), 3u);
    EXPECT_EQ(gs_subresource_slice(s), 0x1234u);
    EXPECT_EQ(gs_subresource_face(s), 5u);
}

}  // namespace
}  // namespace vmk
