// TGA decoding. The 18-byte header: ID length (0), colour-map type (1), image
// type (2), colour-map first index (3), length (5) and entry bits (7), width
// (12), height (14), pixel depth (16), descriptor (17; bit 4 right to left,
// bit 5 top to bottom). The image ID follows, then the colour map of types 1
// and 9, then the pixels; types 9-11 are run-length packets of 1-128 pixels.
#include <cstring>
#include <memory>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/gs/gs_image_decode.h"

namespace vmk {
namespace {

using namespace image_decode;

constexpr const char* k_what = "tga: image";

// Expands run-length packets into `out` (`bytes` bytes); refuses data that
// ends before the buffer is full.
refusal expand_runs(const u8* p, u64 size, u64 at, u8* out, u64 bytes, u32 pixel) {
    u64 filled = 0;
    while (filled < bytes) {
        if (at >= size) {
            return {"run-length data ends early", at};
        }
        const u32 head = p[at++];
        const u64 count = (head & 0x7F) + 1;
        const u64 room = (bytes - filled) / pixel;
        const u64 n = count < room ? count : room;
        if (head & 0x80) {
            if (!inside(at, pixel, size)) {
                return {"run-length pixel past the end", at};
            }
            for (u64 i = 0; i < n; ++i) {
                std::memcpy(out + filled + i * pixel, p + at, pixel);
            }
            at += pixel;
        } else {
            if (!inside(at, count * pixel, size)) {
                return {"run-length literal past the end", at};
            }
            std::memcpy(out + filled, p + at, n * pixel);
            at += count * pixel;
        }
        filled += n * pixel;
    }
    return {};
}

// One stored row of `width` pixels into the texel row `dst`, which runs
// right to left when `step` is -1.
template <class Convert>
void put_row(const u8* __restrict src, u32 width, u32 pixel, u32* __restrict dst, int step,
             Convert convert) {
    if (step == 1) {
        for (u32 x = 0; x < width; ++x, src += pixel) {
            dst[x] = convert(src);
        }
    } else {
        u32* d = dst + width - 1;
        for (u32 x = 0; x < width; ++x, src += pixel) {
            *d-- = convert(src);
        }
    }
}

refusal decode(const u8* p, u64 size, cgs_image_tga& image) {
    if (size < 19) {
        return {"header shorter than 19 bytes", 0};
    }
    std::memcpy(image.header(), p, cgs_image_tga::k_header_bytes);
    const u32 id_length = p[0];
    const u32 type = p[2];
    const u32 map_first = load_le16(p + 3);
    const u32 map_length = load_le16(p + 5);
    const u32 map_bits = p[7];
    const u32 width = load_le16(p + 12);
    const u32 height = load_le16(p + 14);
    const u32 depth = p[16];
    const u32 descriptor = p[17];

    const bool mapped = type == 1 || type == 9;
    const bool truecolour = type == 2 || type == 10;
    const bool grey = type == 3 || type == 11;
    if (!mapped && !truecolour && !grey) {
        return {"image type", 2};
    }
    if (!side_ok(width) || !side_ok(height)) {
        return {"width or height outside 1-16384", 12};
    }
    const u32 pixel = depth / 8;
    if (depth % 8 != 0 || pixel == 0 || pixel > 4 || (truecolour && pixel < 2)) {
        return {"pixel depth", 16};
    }
    u64 at = 18 + u64{id_length};
    const u8* map = nullptr;
    const u32 entry = map_bits / 8;
    if (mapped) {
        if (map_bits != 24 && map_bits != 32) {
            return {"colour-map entry size", 7};
        }
        if (!inside(at, u64{map_length} * entry, size)) {
            return {"colour map past the end", at};
        }
        map = p + at;
        at += u64{map_length} * entry;
    }
    if (at > size) {
        return {"image ID past the end", 18};
    }

    const u64 bytes = u64{width} * height * pixel;
    const u8* pixels = p + at;
    std::unique_ptr<u8[]> expanded;
    if (type >= 9) {
        // Every packet (a byte and at least one pixel) gives at most 128 pixels.
        const u64 pixels_count = u64{width} * height;
        if (size - at < (pixels_count + 127) / 128 * (1 + u64{pixel})) {
            return {"run-length data too short for the image", at};
        }
        expanded.reset(new (std::nothrow) u8[bytes]);
        if (!expanded) {
            return {"run-length buffer memory", at};
        }
        if (refusal why = expand_runs(p, size, at, expanded.get(), bytes, pixel)) {
            return why;
        }
        pixels = expanded.get();
    } else if (!inside(at, bytes, size)) {
        return {"pixel data past the end", at};
    }

    // A colour-map index at or past first + length has no entry.
    if (mapped) {
        for (u64 i = 0; i < bytes; i += pixel) {
            const u32 index = pixels[i];
            if (index >= map_first && index - map_first >= map_length) {
                return {"colour-map index past the map", type >= 9 ? at : at + i};
            }
        }
    }
    if (!image.allocate(width, height)) {
        return {"texel memory", 0};
    }
    auto* texels = reinterpret_cast<u32*>(image.texels());
    const bool right_to_left = (descriptor & 0x10) != 0;
    const bool top_down = (descriptor & 0x20) != 0;
    const int step = right_to_left ? -1 : 1;
    const u64 row_bytes = u64{width} * pixel;
    for (u32 y = 0; y < height; ++y) {
        const u8* src = pixels + row_bytes * y;
        u32* dst = texels + u64{width} * (top_down ? y : height - 1 - y);
        if (mapped) {
            put_row(src, width, pixel, dst, step, [map, map_first, entry](const u8* s) -> u32 {
                const u32 index = s[0];
                if (index < map_first) {
                    return rgba(255, 255, 255, 255);
                }
                const u8* e = map + u64{index - map_first} * entry;
                return rgba(e[2], e[1], e[0], entry == 4 ? e[3] : 255);
            });
        } else if (grey) {
            put_row(src, width, pixel, dst, step,
                    [](const u8* s) { return rgba(s[0], s[0], s[0], 255); });
        } else if (pixel == 2) {
            put_row(src, width, pixel, dst, step, [](const u8* s) {
                const u32 v = load_le16(s);
                return from_1555(v, (v & 0x8000) ? 0 : 255);
            });
        } else if (pixel == 3) {
            put_row(src, width, pixel, dst, step,
                    [](const u8* s) { return rgba(s[2], s[1], s[0], 255); });
        } else {
            put_row(src, width, pixel, dst, step, [](const u8* s) {
                const u32 v = load_le32(s);  // B, G, R, A
                return (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
            });
        }
    }
    return {};
}

}  // namespace

cgs_image_tga* cgs_image_tga::create(const void* image, u64 size, isl_allocator* allocator) {
    return image_decode::create<cgs_image_tga>(k_what, image, size, allocator, nullptr, decode);
}

cgs_image_tga* cgs_image_tga::create(const char* path, u32 read_flags, isl_allocator* allocator) {
    return image_decode::create_from_path<cgs_image_tga>(k_what, path, read_flags, allocator,
                                                         decode);
}

}  // namespace vmk
