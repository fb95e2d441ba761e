// PVRT decoding. An optional "GBIX" chunk (its length at 4) comes first; the
// "PVRT" chunk holds the pixel type (byte 8), the data layout (byte 9), width
// (12) and height (14), then the data at 16. Layouts: 1 and 2 twiddled
// squares, 3 and 4 vector quantised (a 256-entry codebook of 2×2 blocks),
// 16 and 17 small vector quantised, 13 twiddled rectangles, 5 and 6 a 256- or
// 16-entry palette of 32-bit texels before 8-bit indices; every other layout
// is row-major. Pixel types: 0 A1R5G5B5, 1 R5G6B5, 2 A4R4G4B4 (rows stored
// bottom first), 6 palette indices (rows top first).
#include <bit>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/gs/gs_image_decode.h"

namespace vmk {
namespace {

using namespace image_decode;

constexpr const char* k_what = "pvrt: image";

// Spreads the low 16 bits of v to the even bit positions.
constexpr u32 spread(u32 v) {
    v &= 0xFFFF;
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    return (v | (v << 1)) & 0x55555555;
}

// The twiddled position of column x, row y: row bits even, column bits odd.
constexpr u32 twiddle(u32 x, u32 y) { return spread(y) | (spread(x) << 1); }

// A 16-bit texel of pixel type 0, 1 or 2.
u32 texel16(u32 type, u32 v) {
    switch (type) {
        case 0:
            return from_1555(v, (v & 0x8000) ? 255 : 0);
        case 1:
            return from_565(v);
        default:
            return from_4444(v, true);
    }
}

bool square_power_of_two(u32 width, u32 height) {
    return width == height && std::has_single_bit(width);
}

refusal decode(const u8* p, u64 size, cgs_image_pvrt& image) {
    u64 at = 0;
    if (inside(0, 8, size) && std::memcmp(p, "GBIX", 4) == 0) {
        at = u64{load_le32(p + 4)} + 8;
    }
    if (!inside(at, 16, size) || std::memcmp(p + at, "PVRT", 4) != 0) {
        return {"no PVRT chunk", at};
    }
    const u32 type = p[at + 8];
    const u32 layout = p[at + 9];
    const u32 width = load_le16(p + at + 12);
    const u32 height = load_le16(p + at + 14);
    if (!side_ok(width) || !side_ok(height)) {
        return {"width or height outside 1-16384", at + 12};
    }
    if (type > 2 && type != 6) {
        return {"pixel type", at + 8};
    }
    u64 data = at + 16;
    const u8* palette = nullptr;
    u32 palette_entries = 0;
    if (layout == 5 || layout == 6) {
        palette_entries = layout == 5 ? 256 : 16;
        if (!inside(data, u64{palette_entries} * 4, size)) {
            return {"palette past the end", data};
        }
        palette = p + data;
        data += u64{palette_entries} * 4;
    }
    if (type == 6 && palette == nullptr) {
        return {"palette indices without a palette", at + 9};
    }
    const u64 count = u64{width} * height;
    // Texels are allocated once the data is known to be there.
    u32* texels = nullptr;
    auto allocate = [&] {
        if (!image.allocate(width, height)) {
            return false;
        }
        texels = reinterpret_cast<u32*>(image.texels());
        return true;
    };
    // Types 0-2 store their rows bottom first.
    const bool reversed = type != 6;
    auto put = [&](u32 x, u32 y, u32 texel) {
        texels[u64{width} * (reversed ? height - 1 - y : y) + x] = texel;
    };
    constexpr refusal k_no_memory{"texel memory", 0};

    if (layout == 1 || layout == 2) {
        if (!square_power_of_two(width, height)) {
            return {"twiddled square not a power of two", at + 12};
        }
        if (!inside(data, count * 2, size)) {
            return {"texel data ends early", data};
        }
        if (!allocate()) {
            return k_no_memory;
        }
        for (u32 y = 0; y < height; ++y) {
            for (u32 x = 0; x < width; ++x) {
                put(x, y, texel16(type, load_le16(p + data + 2 * u64{twiddle(x, y)})));
            }
        }
        return {};
    }
    if (layout == 13) {
        const u32 m = width < height ? width : height;
        if (!std::has_single_bit(m) || width % m != 0 || height % m != 0) {
            return {"twiddled rectangle not made of power-of-two squares", at + 12};
        }
        if (!inside(data, count * 2, size)) {
            return {"texel data ends early", data};
        }
        if (!allocate()) {
            return k_no_memory;
        }
        for (u32 y = 0; y < height; ++y) {
            for (u32 x = 0; x < width; ++x) {
                const u64 offset = twiddle(x % m, y % m) + u64{m} * ((x - x % m) + (y - y % m));
                put(x, y, texel16(type, load_le16(p + data + 2 * offset)));
            }
        }
        return {};
    }
    if (layout == 3 || layout == 4 || layout == 16 || layout == 17) {
        if (!square_power_of_two(width, height) || width < 2) {
            return {"vector-quantised image not a power-of-two square", at + 12};
        }
        u32 entries = 256;
        if (layout >= 16) {
            entries = width < 16 ? 16 : width > 256 ? 256 : width;
            if (entries == 64) {
                entries = 128;
            }
        }
        const u64 codebook = data;
        const u64 indices = codebook + u64{entries} * 8;
        const u32 cells = width / 2;
        if (!inside(codebook, u64{entries} * 8 + u64{cells} * cells, size)) {
            return {"codebook or indices past the end", codebook};
        }
        if (!allocate()) {
            return k_no_memory;
        }
        for (u32 cy = 0; cy < cells; ++cy) {
            for (u32 cx = 0; cx < cells; ++cx) {
                const u32 index = p[indices + twiddle(cx, cy)];
                if (index >= entries) {
                    return {"codebook index past the codebook", indices + twiddle(cx, cy)};
                }
                const u8* e = p + codebook +
                              u64{index} * 8;  // top-left, bottom-left, top-right, bottom-right
                put(2 * cx, 2 * cy, texel16(type, load_le16(e)));
                put(2 * cx, 2 * cy + 1, texel16(type, load_le16(e + 2)));
                put(2 * cx + 1, 2 * cy, texel16(type, load_le16(e + 4)));
                put(2 * cx + 1, 2 * cy + 1, texel16(type, load_le16(e + 6)));
            }
        }
        return {};
    }
    // Row-major.
    if (type == 6) {
        if (!inside(data, count, size)) {
            return {"texel data ends early", data};
        }
        if (!allocate()) {
            return k_no_memory;
        }
        for (u64 i = 0; i < count; ++i) {
            const u32 index = p[data + i];
            if (index >= palette_entries) {
                return {"palette index past the palette", data + i};
            }
            texels[i] = load_le32(palette + 4 * u64{index});
        }
        return {};
    }
    if (!inside(data, count * 2, size)) {
        return {"texel data ends early", data};
    }
    if (!allocate()) {
        return k_no_memory;
    }
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            put(x, y, texel16(type, load_le16(p + data + 2 * (u64{width} * y + x))));
        }
    }
    return {};
}

}  // namespace

cgs_image_pvrt* cgs_image_pvrt::create(const void* image, u64 size, isl_allocator* allocator) {
    return image_decode::create<cgs_image_pvrt>(k_what, image, size, allocator, nullptr, decode);
}

cgs_image_pvrt* cgs_image_pvrt::create(const char* path, u32 read_flags, isl_allocator* allocator) {
    return image_decode::create_from_path<cgs_image_pvrt>(k_what, path, read_flags, allocator,
                                                          decode);
}

}  // namespace vmk
