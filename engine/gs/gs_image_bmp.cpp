// BMP decoding. Little-endian fields: header size (14), width (18), height
// (22; negative for rows stored top-down), bit count (28), compression (30),
// colours used (46), channel masks (54 red, 58 green, 62 blue, 66 alpha). A
// palette of 4-byte entries (B, G, R, unused) follows the info header for 1,
// 4 and 8 bits; rows are padded to 4 bytes. RLE8 (compression 1) and RLE4
// (compression 2) data are expanded to one index per texel first.
#include <cstring>
#include <memory>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/gs/gs_image_decode.h"

namespace vmk {
namespace {

using namespace image_decode;

constexpr const char* k_what = "bmp: image";

constexpr u32 k_bi_rle8 = 1;
constexpr u32 k_bi_rle4 = 2;
constexpr u32 k_bi_bitfields = 3;

// Expands RLE8 or RLE4 data from `at` into `indices` (width × height, stored
// row order, 0 where no run writes). A run that starts at or past the row's
// end fails; one that starts inside is cut at the row's end; an end of line
// or delta past the last row, or the end of bitmap, stops decoding.
refusal expand_runs(const u8* p, u64 size, u64 at, bool four_bits, u32 width, u32 height,
                    u8* indices) {
    u32 x = 0;
    u32 y = 0;
    for (;;) {
        if (!inside(at, 2, size)) {
            return {"run-length data ends early", at};
        }
        const u32 count = p[at];
        const u32 value = p[at + 1];
        const u64 code_at = at;
        at += 2;
        if (count != 0) {
            if (x >= width) {
                return {"run starts past the row's end", code_at};
            }
            u8* row = indices + u64{width} * y;
            const u32 n = count < width - x ? count : width - x;
            for (u32 i = 0; i < n; ++i) {
                const u32 k = x + i;
                row[k] = static_cast<u8>(four_bits ? ((i & 1) ? value & 15 : value >> 4) : value);
            }
            x += n;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            if (++y >= height) {
                return {};
            }
        } else if (value == 1) {  // end of bitmap
            return {};
        } else if (value == 2) {  // delta
            if (!inside(at, 2, size)) {
                return {"run-length delta ends early", at};
            }
            x += p[at];
            y += p[at + 1];
            at += 2;
            if (y >= height) {
                return {};
            }
        } else {  // literal run of `value` indices, padded to an even byte count
            const u32 n = value;
            const u64 bytes = four_bits ? (u64{n} + 1) / 2 : n;
            const u64 padded = (bytes + 1) & ~u64{1};
            if (!inside(at, padded, size)) {
                return {"run-length literal ends early", at};
            }
            if (x >= width) {
                return {"run starts past the row's end", code_at};
            }
            u8* row = indices + u64{width} * y;
            const u32 keep = n < width - x ? n : width - x;
            for (u32 i = 0; i < keep; ++i) {
                const u8 b = p[at + (four_bits ? i / 2 : i)];
                row[x + i] = static_cast<u8>(four_bits ? ((i & 1) ? b & 15 : b >> 4) : b);
            }
            x += keep;
            at += padded;
        }
    }
}

refusal decode(const u8* p, u64 size, cgs_image_bmp& image) {
    if (size <= 54 || std::memcmp(p, "BM", 2) != 0) {
        return {"no BM header", 0};
    }
    const u32 header_size = load_le32(p + 14);
    const s64 width = static_cast<s32>(load_le32(p + 18));
    const s64 stored_height = static_cast<s32>(load_le32(p + 22));
    const u32 bits = load_le16(p + 28);
    const u32 compression = load_le32(p + 30);
    const u32 colours_used = load_le32(p + 46);
    if (header_size < 40 || !inside(14, header_size, size)) {
        return {"info header size", 14};
    }
    const bool bottom_up = stored_height > 0;
    const s64 height = bottom_up ? stored_height : -stored_height;
    if (!side_ok(static_cast<u64>(width < 0 ? 0 : width)) || !side_ok(static_cast<u64>(height))) {
        return {"width or height outside 1-16384", 18};
    }
    const u32 w = static_cast<u32>(width);
    const u32 h = static_cast<u32>(height);
    const bool paletted = bits == 1 || bits == 4 || bits == 8;
    if (!paletted && bits != 16 && bits != 24 && bits != 32) {
        return {"bit count", 28};
    }
    const u64 palette_at = 14 + u64{header_size};
    u64 palette_entries = 0;
    u64 data_at = palette_at;
    if (paletted) {
        const u64 most = u64{1} << bits;
        palette_entries = colours_used != 0 ? colours_used : most;
        if (palette_entries > most) {
            return {"palette larger than the bit count allows", 46};
        }
        data_at += 4 * palette_entries;
        if (data_at > size) {
            return {"palette past the end", palette_at};
        }
    } else if (bits != 24 && compression == k_bi_bitfields && header_size < 52) {
        data_at += 12;
    }
    const bool fields = (bits == 16 || bits == 32) && compression == k_bi_bitfields;
    u32 red_mask = 0;
    u32 alpha_mask = 0;
    if (fields) {
        if (!inside(54, 12, size)) {
            return {"channel masks past the end", 54};
        }
        red_mask = load_le32(p + 54);
        if (header_size > 40) {
            if (!inside(66, 4, size)) {
                return {"alpha mask past the end", 66};
            }
            alpha_mask = load_le32(p + 66);
        }
    }

    const u64 stride = (u64{w} * bits + 31) / 32 * 4;
    const bool rle =
        (bits == 8 && compression == k_bi_rle8) || (bits == 4 && compression == k_bi_rle4);
    std::unique_ptr<u8[]> indices;
    if (rle) {
        indices.reset(new (std::nothrow) u8[u64{w} * h]());
        if (!indices) {
            return {"run-length buffer memory", data_at};
        }
        if (refusal why = expand_runs(p, size, data_at, bits == 4, w, h, indices.get())) {
            return why;
        }
    } else if (!inside(data_at, stride * h, size)) {
        return {"pixel rows past the end", data_at};
    }

    u32 palette[256] = {};
    for (u64 i = 0; i < palette_entries; ++i) {
        const u8* e = p + palette_at + 4 * i;
        palette[i] = rgba(e[2], e[1], e[0], 255);
    }
    if (!image.allocate(w, h)) {
        return {"texel memory", 0};
    }
    auto* texels = reinterpret_cast<u32*>(image.texels());
    for (u32 y = 0; y < h; ++y) {
        u32* dst = texels + u64{w} * (bottom_up ? h - 1 - y : y);
        if (paletted) {
            for (u32 x = 0; x < w; ++x) {
                u32 index;
                if (rle) {
                    index = indices[u64{w} * y + x];
                } else {
                    const u8* row = p + data_at + stride * y;
                    if (bits == 8) {
                        index = row[x];
                    } else if (bits == 4) {
                        index = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
                    } else {
                        index = (row[x / 8] >> (7 - x % 8)) & 1;
                    }
                }
                if (index >= palette_entries) {
                    return {"palette index past the palette", rle ? data_at : data_at + stride * y};
                }
                dst[x] = palette[index];
            }
            continue;
        }
        const u8* src = p + data_at + stride * y;
        if (bits == 24) {
            for (u32 x = 0; x < w; ++x, src += 3) {
                dst[x] = rgba(src[2], src[1], src[0], 255);
            }
        } else if (bits == 32) {
            if (fields && red_mask == 0xFF000000u) {  // A, B, G, R bytes
                for (u32 x = 0; x < w; ++x, src += 4) {
                    dst[x] = rgba(src[3], src[2], src[1], 255);
                }
            } else {
                const u32 alpha = fields ? 0xFF000000u : 0;  // forced opaque with bit fields
                for (u32 x = 0; x < w; ++x, src += 4) {
                    const u32 v = load_le32(src);  // B, G, R, A
                    dst[x] = ((v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16)) | alpha;
                }
            }
        } else if (fields && red_mask == 0xF800) {
            for (u32 x = 0; x < w; ++x, src += 2) {
                dst[x] = from_565(load_le16(src));
            }
        } else if (fields && header_size > 40 && red_mask == 0x0F00) {
            const bool use_alpha = alpha_mask != 0;
            for (u32 x = 0; x < w; ++x, src += 2) {
                dst[x] = from_4444(load_le16(src), use_alpha);
            }
        } else {
            const bool use_alpha = fields && header_size > 40 && alpha_mask != 0;
            for (u32 x = 0; x < w; ++x, src += 2) {
                const u32 v = load_le16(src);
                dst[x] = from_1555(v, !use_alpha || (v & 0x8000) ? 255 : 0);
            }
        }
    }
    return {};
}

}  // namespace

cgs_image_bmp* cgs_image_bmp::create(const void* image, u64 size, isl_allocator* allocator) {
    return image_decode::create<cgs_image_bmp>(k_what, image, size, allocator, nullptr, decode);
}

cgs_image_bmp* cgs_image_bmp::create(const char* path, u32 read_flags, isl_allocator* allocator) {
    return image_decode::create_from_path<cgs_image_bmp>(k_what, path, read_flags, allocator,
                                                         decode);
}

}  // namespace vmk
