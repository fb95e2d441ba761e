#include "engine/gs/gs_image.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/core/system.h"
#include "engine/file/buffer.h"

namespace vmk {

// ---------------------------------------------------------------- file kinds

bool gs_is_dds_file(const void* image, u64 size) {
    return image != nullptr && size > 3 && std::memcmp(image, "DDS", 3) == 0;
}

bool gs_is_bmp_file(const void* image, u64 size) {
    return image != nullptr && size > 53 && std::memcmp(image, "BM", 2) == 0;
}

bool gs_is_pic_file(const void* image, u64 size) {
    static constexpr u8 k_magic[4] = {0x53, 0x80, 0xF6, 0x34};
    const auto* p = static_cast<const u8*>(image);
    return p != nullptr && size > 103 && std::memcmp(p, k_magic, 4) == 0 &&
           std::memcmp(p + 88, "PICT", 4) == 0;
}

bool gs_is_pvrt_file(const void* image, u64 size) {
    return image != nullptr && size >= 12 &&
           (std::memcmp(image, "PVRT", 4) == 0 || std::memcmp(image, "GBIX", 4) == 0);
}

bool gs_is_tga_file(const void* image, u64 size) {
    const auto* p = static_cast<const u8*>(image);
    if (p == nullptr || size <= 17) {
        return false;
    }
    static constexpr char k_footer[18] = "TRUEVISION-XFILE.";  // and its zero byte
    if (std::memcmp(p + size - 18, k_footer, 18) == 0) {
        return true;
    }
    const u8 depth = p[16];
    const u8 type = p[2];
    const bool type_ok =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    return (depth == 24 || depth == 32) && type_ok && load_le16(p + 12) <= k_image_max_side &&
           load_le16(p + 14) <= k_image_max_side;
}

u32 gs_image_file_kind(const void* image, u64 size) {
    if (gs_is_dds_file(image, size)) {
        return k_image_kind_dds;
    }
    if (gs_is_bmp_file(image, size)) {
        return k_image_kind_bmp;
    }
    if (gs_is_pic_file(image, size)) {
        return k_image_kind_pic;
    }
    if (gs_is_pvrt_file(image, size)) {
        return k_image_kind_pvrt;
    }
    if (gs_is_tga_file(image, size)) {
        return k_image_kind_tga;
    }
    return k_image_kind_unknown;
}

// ---------------------------------------------------------------- decoded images

cgs_image::cgs_image(isl_allocator* allocator)
    : allocator_(allocator != nullptr ? allocator : context().default_allocator) {}

cgs_image::~cgs_image() {
    if (texels_ != nullptr) {
        allocator_->free(texels_);
    }
}

u32 cgs_image::release(cgs_image* image) {
    if (image == nullptr) {
        return 0;
    }
    const u32 left = image->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete image;
    }
    return left;
}

bool cgs_image::allocate(u32 width, u32 height) {
    if (texels_ != nullptr || width == 0 || height == 0 || width > k_image_max_side ||
        height > k_image_max_side) {
        return false;
    }
    auto* texels = static_cast<u8*>(allocator_->allocate(u64{width} * height * 4, 16));
    if (texels == nullptr) {
        return false;
    }
    texels_ = texels;
    width_ = width;
    height_ = height;
    return true;
}

void cgs_image::fill(u32 texel) {
    const u64 count = u64{width_} * height_;
    for (u64 i = 0; i < count; ++i) {
        std::memcpy(texels_ + i * 4, &texel, 4);
    }
}

bool cgs_image_pic::add_packet(const packet& p) {
    if (packet_count_ >= k_max_packets) {
        return false;
    }
    packets_[packet_count_++] = p;
    return true;
}

// ---------------------------------------------------------------- mip chains

u64 gs_mip_chain_rgba8_size(u32 width, u32 height, u32* levels) {
    u64 total = 0;
    u32 count = 0;
    if (width != 0 && height != 0) {
        for (;;) {
            total += u64{width} * height * 4;
            ++count;
            if (width == 1 && height == 1) {
                break;
            }
            width = width > 1 ? width / 2 : 1;
            height = height > 1 ? height / 2 : 1;
        }
    }
    if (levels != nullptr) {
        *levels = count;
    }
    return total;
}

csl_buffer* gs_build_mip_chain_rgba8(const u8* texels, u32 width, u32 height,
                                     isl_allocator* allocator, u32* levels) {
    if (levels != nullptr) {
        *levels = 0;
    }
    if (texels == nullptr || width == 0 || height == 0 || width > k_image_max_side ||
        height > k_image_max_side) {
        return nullptr;
    }
    u32 count = 0;
    const u64 total = gs_mip_chain_rgba8_size(width, height, &count);
    csl_buffer* chain = csl_buffer_create(static_cast<u32>(total), 16, allocator);
    if (chain == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<u8*>(chain->data());
    std::memcpy(out, texels, u64{width} * height * 4);
    const u8* previous = out;
    u8* level = out + u64{width} * height * 4;
    u32 pw = width;
    u32 ph = height;
    while (pw != 1 || ph != 1) {
        const u32 w = pw > 1 ? pw / 2 : 1;
        const u32 h = ph > 1 ? ph / 2 : 1;
        const u64 pitch = u64{pw} * 4;
        for (u32 y = 0; y < h; ++y) {
            const u8* row0 = previous + pitch * (2 * y);
            const u8* row1 = ph == 1 ? row0 : row0 + pitch;
            u8* dst = level + u64{w} * 4 * y;
            if (pw == 1) {
                for (u32 c = 0; c < 4; ++c) {
                    dst[c] = static_cast<u8>((2 * row0[c] + 2 * row1[c]) >> 2);
                }
                continue;
            }
            for (u32 x = 0; x < w; ++x) {
                const u8* a = row0 + 8 * x;
                const u8* b = row1 + 8 * x;
                for (u32 c = 0; c < 4; ++c) {
                    dst[4 * x + c] = static_cast<u8>((a[c] + a[c + 4] + b[c] + b[c + 4]) >> 2);
                }
            }
        }
        previous = level;
        level += u64{w} * h * 4;
        pw = w;
        ph = h;
    }
    if (levels != nullptr) {
        *levels = count;
    }
    return chain;
}

}  // namespace vmk
