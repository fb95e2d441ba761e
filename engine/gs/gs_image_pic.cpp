// Softimage PIC decoding. The big-endian header: magic 0x5380F634 (0), "PICT"
// (88), width (92), height (94), ratio (96), fields (100); channel packets of
// 4 bytes (chained, bits per channel, type, channel mask) from 104 until one
// that is not chained. Each row holds every packet's data in turn: type 0
// one byte per named channel per pixel, type 2 mixed runs (c < 128: c + 1
// literal pixels; c = 128: a 16-bit count and one pixel; c > 128: c - 127
// copies of one pixel), cut at the row's width.
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/gs/gs_image_decode.h"

namespace vmk {
namespace {

using namespace image_decode;

constexpr const char* k_what = "pic: image";

// Channel masks in the order their bytes are stored, and each one's byte in
// the RGBA texel.
constexpr u8 k_channel_bits[4] = {0x80, 0x40, 0x20, 0x10};

struct channels {
    u32 count = 0;
    u32 offset[4] = {};
};

channels channels_of(u32 mask) {
    channels c;
    for (u32 i = 0; i < 4; ++i) {
        if (mask & k_channel_bits[i]) {
            c.offset[c.count++] = i;
        }
    }
    return c;
}

void put(u8* texel, const channels& c, const u8* src) {
    for (u32 i = 0; i < c.count; ++i) {
        texel[c.offset[i]] = src[i];
    }
}

refusal decode(const u8* p, u64 size, cgs_image_pic& image) {
    static constexpr u8 k_magic[4] = {0x53, 0x80, 0xF6, 0x34};
    if (size <= 103 || std::memcmp(p, k_magic, 4) != 0 || std::memcmp(p + 88, "PICT", 4) != 0) {
        return {"no PIC header", 0};
    }
    std::memcpy(image.header(), p, cgs_image_pic::k_header_bytes);
    const u32 width = load_be16(p + 92);
    const u32 height = load_be16(p + 94);
    if (!side_ok(width) || !side_ok(height)) {
        return {"width or height outside 1-16384", 92};
    }
    u64 at = cgs_image_pic::k_header_bytes;
    for (;;) {
        if (!inside(at, 4, size)) {
            return {"channel packets past the end", at};
        }
        const cgs_image_pic::packet packet{p[at], p[at + 1], p[at + 2], p[at + 3]};
        if (packet.type != 0 && packet.type != 2) {
            return {"channel packet type", at + 2};
        }
        if (!image.add_packet(packet)) {
            return {"more than 16 channel packets", at};
        }
        at += 4;
        if (packet.chained == 0) {
            break;
        }
    }
    // Every row holds each plain packet's bytes and at least one count byte
    // and one pixel of each run packet: a file too short for that fails
    // before the texels are taken.
    u64 row_least = 0;
    for (u32 k = 0; k < image.packet_count(); ++k) {
        const cgs_image_pic::packet& packet = image.packets()[k];
        const u32 count = channels_of(packet.channels).count;
        row_least += packet.type == 0 ? u64{width} * count : 1 + count;
    }
    if ((size - at) / height < row_least) {
        return {"pixel data ends early", at};
    }
    // Channels no packet names keep black, opaque.
    if (!image.allocate(width, height)) {
        return {"texel memory", 0};
    }
    image.fill(rgba(0, 0, 0, 255));
    u8* texels = image.texels();
    for (u32 y = 0; y < height; ++y) {
        u8* row = texels + u64{width} * 4 * y;
        for (u32 k = 0; k < image.packet_count(); ++k) {
            const cgs_image_pic::packet& packet = image.packets()[k];
            const channels c = channels_of(packet.channels);
            if (packet.type == 0) {
                if (!inside(at, u64{width} * c.count, size)) {
                    return {"pixel data ends early", at};
                }
                for (u32 x = 0; x < width; ++x, at += c.count) {
                    put(row + 4 * x, c, p + at);
                }
                continue;
            }
            u32 x = 0;
            while (x < width) {
                if (at >= size) {
                    return {"run-length data ends early", at};
                }
                const u32 head = p[at++];
                if (head < 128) {
                    const u64 n = u64{head} + 1;
                    if (!inside(at, n * c.count, size)) {
                        return {"run-length literal ends early", at};
                    }
                    const u64 keep = n < width - x ? n : width - x;
                    for (u64 i = 0; i < keep; ++i) {
                        put(row + 4 * (x + i), c, p + at + i * c.count);
                    }
                    x += static_cast<u32>(keep);
                    at += n * c.count;
                    continue;
                }
                u64 n = head - 127;
                if (head == 128) {
                    if (!inside(at, 2, size)) {
                        return {"run-length count ends early", at};
                    }
                    n = load_be16(p + at);
                    at += 2;
                }
                if (!inside(at, c.count, size)) {
                    return {"run-length pixel ends early", at};
                }
                const u64 keep = n < width - x ? n : width - x;
                for (u64 i = 0; i < keep; ++i) {
                    put(row + 4 * (x + i), c, p + at);
                }
                x += static_cast<u32>(keep);
                at += c.count;
            }
        }
    }
    return {};
}

}  // namespace

cgs_image_pic* cgs_image_pic::create(const void* image, u64 size, isl_allocator* allocator) {
    return image_decode::create<cgs_image_pic>(k_what, image, size, allocator, nullptr, decode);
}

cgs_image_pic* cgs_image_pic::create(const char* path, u32 read_flags, isl_allocator* allocator) {
    return image_decode::create_from_path<cgs_image_pic>(k_what, path, read_flags, allocator,
                                                         decode);
}

}  // namespace vmk
