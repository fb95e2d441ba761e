#include "engine/gs/gs_format.h"

#include <array>

#include "platform/gpu/formats.h"

namespace vmk {
namespace {

namespace gf = platform::gpu::formats;
using platform::gpu::DXGI_FORMAT;
using platform::gpu::DXGI_FORMAT_UNKNOWN;

// Numeric class per DXGI number below 100 (by its suffix, with the depth,
// packed and block formats in their own classes). Numbers 100 and up are
// video formats and have no format code.
constexpr u8 k_classes[100] = {
    0,                             // UNKNOWN
    0,  2,  0,  1,                 // R32G32B32A32
    0,  2,  0,  1,                 // R32G32B32
    0,  2,  3,  0, 4, 1,           // R16G16B16A16
    0,  2,  0,  1,                 // R32G32
    7,  5,  6,  7,                 // R32G8X24, D32_FLOAT_S8X24, R32_FLOAT_X8X24, X32_G8X24
    0,  3,  0,                     // R10G10B10A2
    2,                             // R11G11B10_FLOAT
    0,  3,  3,  0, 4, 1,           // R8G8B8A8
    0,  2,  3,  0, 4, 1,           // R16G16
    0,  2,  2,  0, 1,              // R32, D32_FLOAT
    7,  8,  9,  7,                 // R24G8, D24_UNORM_S8, R24_X8, X24_G8
    0,  3,  0,  4, 1,              // R8G8
    0,  2,  3,  3, 0, 4, 1,        // R16, D16_UNORM
    3,  3,  3,  3, 3,              // R8 (all unsigned normalised)
    3,                             // A8_UNORM
    0,                             // R1_UNORM
    10,                            // R9G9B9E5_SHAREDEXP
    3,  3,                         // R8G8_B8G8, G8R8_G8B8
    0,  3,  3,  0, 3, 3, 0, 3, 3,  // BC1, BC2, BC3
    0,  3,  4,  0, 3, 4,           // BC4, BC5
    3,  3,  3,  3, 0,              // B5G6R5, B5G5R5A1, B8G8R8A8, B8G8R8X8, XR_BIAS
    0,  3,  0,  3,                 // B8G8R8A8 and B8G8R8X8 typeless and SRGB
    11, 11, 12, 0, 3, 3,           // BC6H, BC7
};

bool in(u32 v, u32 first, u32 last) { return v >= first && v <= last; }

bool render_target(u32 f) {
    return in(f, 1, 4) || in(f, 9, 18) || in(f, 23, 39) || in(f, 41, 43) || in(f, 48, 54) ||
           in(f, 56, 65) || f == 87 || f == 90 || f == 91;
}

bool unordered_access(u32 f) {
    if (f == 29 || f == 65 || f == 91) {
        return false;
    }
    return render_target(f) || in(f, 5, 8) || f == 88 || f == 92;
}

u32 word_of(u32 f) {
    const gf::info& info = gf::describe(static_cast<DXGI_FORMAT>(f));
    if (f >= 100 || info.bytes == 0 || f == 89) {
        return 0;  // unknown, R1_UNORM, XR_BIAS, video formats
    }
    u32 w = f;
    w |= u32{info.family != DXGI_FORMAT_UNKNOWN ? static_cast<u32>(info.family) : f}
         << k_format_resource_shift;
    w |= u32{k_classes[f]} << k_format_class_shift;
    w |= u32{info.bytes} << k_format_bytes_shift;
    if (info.block) {
        w |= k_format_compressed_bit;
    }
    if (render_target(f)) {
        w |= k_format_render_target_bit;
    }
    if (f == 20 || f == 40 || f == 45 || f == 55) {
        w |= k_format_depth_bit;
    }
    if (f == 20 || f == 45) {
        w |= k_format_stencil_bit;
    }
    if (unordered_access(f)) {
        w |= k_format_unordered_access_bit;
    }
    return w;
}

// Rows that give exactly the word of another member of their family: the
// typeless formats, and the 16-bit signed integers that read as normalised.
constexpr std::array<std::array<u8, 2>, 24> k_same_as = {{
    {1, 3},   {5, 7},   {9, 12},  {15, 17}, {19, 22}, {23, 25}, {27, 30}, {33, 36},
    {39, 42}, {44, 47}, {48, 50}, {53, 57}, {60, 62}, {70, 71}, {73, 74}, {76, 77},
    {79, 80}, {82, 83}, {90, 87}, {92, 88}, {94, 95}, {97, 98}, {14, 13}, {38, 37},
}};

struct dxgi_table {
    std::array<gs_format, k_dxgi_format_count> words{};
    dxgi_table() {
        for (u32 f = 0; f < k_dxgi_format_count; ++f) {
            words[f] = word_of(f);
        }
        for (const auto& [from, to] : k_same_as) {
            words[from] = words[to];
        }
    }
};

}  // namespace

gs_format gs_format_from_dxgi(u32 dxgi) {
    static const dxgi_table table;
    return dxgi < k_dxgi_format_count ? table.words[dxgi] : 0;
}

}  // namespace vmk
