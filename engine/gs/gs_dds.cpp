#include "engine/gs/gs_dds.h"

#include <bit>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/file/buffer.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_image_decode.h"

namespace vmk {
namespace {

using image_decode::inside;
using image_decode::side_ok;

constexpr const char* k_what = "dds: image";

// Header fields.
constexpr u32 k_flags_height = 0x2;
constexpr u32 k_pf_fourcc = 0x4;
constexpr u32 k_pf_rgb = 0x40;
constexpr u32 k_caps2_cube = 0x200;
constexpr u32 k_caps2_volume = 0x200000;
constexpr u32 k_dx10_misc_cube = 0x4;

struct format_row {
    u32 code;
    u32 masks[4];  // red, green, blue, alpha
    u32 dxgi;      // 0: no device format (a conversion applies, or none)
};

// Searched first row first in both directions.
constexpr format_row k_rows[] = {
    {dds_fourcc("DXT1"), {}, 71},
    {dds_fourcc("DXT3"), {}, 74},
    {dds_fourcc("DXT2"), {}, 74},
    {dds_fourcc("DXT5"), {}, 77},
    {dds_fourcc("DXT4"), {}, 77},
    {dds_fourcc("BC4U"), {}, 80},
    {dds_fourcc("BC4S"), {}, 81},
    {dds_fourcc("BC5U"), {}, 83},
    {dds_fourcc("BC5S"), {}, 84},
    {114, {}, 41},
    {113, {}, 10},
    {116, {}, 2},
    {112, {}, 34},
    {77, {}, 45},
    {75, {}, 45},
    {22, {0xFF0000, 0xFF00, 0xFF, 0}, 88},
    {21, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 87},
    {23, {0xF800, 0x7E0, 0x1F, 0}, 0},
    {24, {0x7C00, 0x3E0, 0x1F, 0}, 86},
    {25, {0x7C00, 0x3E0, 0x1F, 0x8000}, 0},
    {26, {0xF00, 0xF0, 0xF, 0xF000}, 0},
    {28, {0, 0, 0, 0xFF}, 65},
    {50, {0xFF, 0, 0, 0}, 0},
    {51, {0xFF, 0, 0, 0xFF00}, 0},
    {34, {0xFFFF, 0xFFFF0000, 0, 0}, 35},
    {64, {0xFFFF, 0xFFFF0000, 0, 0}, 37},
    {80, {0, 0xFFFF, 0, 0}, 55},
    {50, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 61},
    {dds_fourcc("ATI1"), {}, 80},
    {dds_fourcc("ATI2"), {}, 83},
};

constexpr u32 k_code_r5g6b5 = 23;
constexpr u32 k_code_a1r5g5b5 = 25;
constexpr u32 k_code_a4r4g4b4 = 26;
constexpr u32 k_code_l8 = 50;
constexpr u32 k_code_a8l8 = 51;
constexpr u32 k_code_g16r16 = 34;
constexpr u32 k_code_v16u16 = 64;

constexpr u32 k_dxgi_bc3 = 77;
constexpr u32 k_dxgi_bc4_unorm = 80;
constexpr u32 k_dxgi_bc4_snorm = 81;

// Texel bytes of a level chain of `levels` levels halving to 1.
u64 chain_texels(u32 width, u32 height, u32 levels) {
    u64 total = 0;
    for (u32 l = 0; l < levels; ++l) {
        total += u64{width} * height;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

}  // namespace

u32 gs_dds_tag_stored_dxgi(u32 tag) {
    static constexpr u32 k_stored[8] = {0, 86, 85, 115, 49, 61, 77, 80};
    return tag < 8 ? k_stored[tag] : 0;
}

gs_format gs_dds_format_from_code(u32 dds_code) {
    for (const format_row& row : k_rows) {
        if (row.code == dds_code) {
            return row.dxgi != 0 ? gs_format_from_dxgi(row.dxgi) : 0;
        }
    }
    return 0;
}

u32 gs_dds_code_from_format(gs_format format) {
    if (format == 0) {
        return 0;
    }
    const u32 dxgi = gs_format_view_dxgi(format);
    for (const format_row& row : k_rows) {
        if (row.dxgi == dxgi) {
            return row.code;
        }
    }
    return 0;
}

u32 gs_dds_code_from_masks(u32 red, u32 green, u32 blue, u32 alpha) {
    if ((red | green | blue | alpha) == 0) {
        return 0;  // the rows without masks name compressed and float formats
    }
    for (const format_row& row : k_rows) {
        if (row.masks[0] == red && row.masks[1] == green && row.masks[2] == blue &&
            row.masks[3] == alpha) {
            return row.code;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the parsed record

cgs_dds_image::~cgs_dds_image() {
    if (buffer_ != nullptr) {
        csl_buffer::release(buffer_);
    }
}

u32 cgs_dds_image::release(cgs_dds_image* image) {
    if (image == nullptr) {
        return 0;
    }
    const u32 left = image->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete image;
    }
    return left;
}

cgs_dds_image* cgs_dds_image::create_named(const void* image, u64 size, csl_buffer* buffer,
                                           const char* file) {
    auto* record = new (std::nothrow) cgs_dds_image();
    if (record == nullptr) {
        return nullptr;
    }
    if (failed(record->parse(image, size, file))) {
        delete record;
        return nullptr;
    }
    if (buffer != nullptr) {
        buffer->add_ref();
        record->buffer_ = buffer;
    }
    return record;
}

cgs_dds_image* cgs_dds_image::create(csl_buffer* buffer) {
    if (buffer == nullptr || buffer->state() != k_buffer_ready) {
        return nullptr;
    }
    return create_named(buffer->data(), buffer->size(), buffer, buffer->path());
}

cgs_dds_image* cgs_dds_image::create(const void* image, u64 size) {
    return create_named(image, size, nullptr, nullptr);
}

cgs_dds_image* cgs_dds_image::create(const char* path, u32 read_flags) {
    csl_buffer* file = csl_buffer_load_file(path, read_flags | 0x90000000u, nullptr);
    if (file == nullptr) {
        return nullptr;
    }
    cgs_dds_image* record = create_named(file->data(), file->size(), file, path);
    csl_buffer::release(file);
    return record;
}

result cgs_dds_image::parse(const void* image, u64 size, const char* file) {
    const auto* p = static_cast<const u8*>(image);
    auto refuse = [&](const char* check, u64 offset) {
        report_refusal(k_what, {check, offset}, size, file, image);
        std::memset(levels_, 0, sizeof levels_);
        format_ = 0;
        mip_count_ = face_count_ = width_ = height_ = depth_ = kind_ = 0;
        image_ = nullptr;
        size_ = 0;
        return k_fail;
    };
    if (p == nullptr || size <= k_dds_header_bytes) {
        return refuse("file of 128 bytes or fewer", 0);
    }
    if (std::memcmp(p, "DDS ", 4) != 0) {
        return refuse("no DDS magic", 0);
    }
    if (load_le32(p + 4) != 124) {
        return refuse("header size not 124", 4);
    }
    const u32 header_flags = load_le32(p + 8);
    u32 height = load_le32(p + 12);
    const u32 width = load_le32(p + 16);
    u32 depth = 1;
    const u32 pf_flags = load_le32(p + 80);
    const u32 bit_count = load_le32(p + 88);
    const u32 caps2 = load_le32(p + 112);

    u32 code = 0;
    if (pf_flags & k_pf_fourcc) {
        code = load_le32(p + 84);
    } else if (std::has_single_bit(bit_count)) {
        code = gs_dds_code_from_masks(load_le32(p + 92), load_le32(p + 96), load_le32(p + 100),
                                      load_le32(p + 104));
        if (code == k_code_g16r16 && !(pf_flags & k_pf_rgb)) {
            code = k_code_v16u16;
        }
    }
    dds_code_ = code;
    dxgi_ = 0;
    u32 kind = k_dds_kind_2d;
    u32 faces = 1;
    u64 data = k_dds_header_bytes;
    gs_format format = 0;
    if (code == dds_fourcc("DX10")) {
        if (size <= k_dds_dx10_header_bytes) {
            return refuse("\"DX10\" file of 148 bytes or fewer", k_dds_header_bytes);
        }
        dxgi_ = load_le32(p + 128);
        format = gs_format_from_dxgi(dxgi_);
        switch (load_le32(p + 132)) {
            case 2:
                if ((header_flags & k_flags_height) && height != 1) {
                    return refuse("one-dimensional texture of more than one row", 12);
                }
                height = 1;
                kind = k_dds_kind_1d;
                break;
            case 3:
                if (load_le32(p + 136) & k_dx10_misc_cube) {
                    kind = k_dds_kind_cube;
                    faces = 6;
                }
                break;
            case 4:
                kind = k_dds_kind_volume;
                depth = load_le32(p + 24);
                break;
            default:
                return refuse("resource dimension", 132);
        }
        data = k_dds_dx10_header_bytes;
    } else {
        format = gs_dds_format_from_code(code);
        if (caps2 & k_caps2_cube) {
            kind = k_dds_kind_cube;
            faces = 6;
        } else if (caps2 & k_caps2_volume) {
            if (gs_format_is_compressed(format)) {
                return refuse("block-compressed volume", 112);
            }
            kind = k_dds_kind_volume;
            depth = load_le32(p + 24);
        }
    }
    if (!side_ok(width) || !side_ok(height)) {
        return refuse("width or height outside 1-16384", 12);
    }
    if (depth == 0 || depth > k_dds_max_depth) {
        return refuse("volume depth outside 1-2048", 24);
    }
    const u32 stored_mips = load_le32(p + 28);
    const u32 mips = stored_mips > 1 ? stored_mips : 1;
    if (mips > k_dds_max_levels) {
        return refuse("more than 16 mip levels", 28);
    }
    format_ = format;
    mip_count_ = mips;
    face_count_ = faces;
    width_ = width;
    height_ = height;
    depth_ = depth;
    kind_ = kind;
    size_ = size;
    image_ = p;
    data_offset_ = data;
    sampler_hint_ = load_le32(p + 36) == dds_fourcc("VMKE") ? load_le32(p + 40) : 0;
    std::memset(levels_, 0, sizeof levels_);
    if (format == 0) {
        return k_ok;  // a conversion checks its own levels
    }
    const bool block = gs_format_is_compressed(format);
    const u32 floor = block ? 4 : 1;
    u64 at = data;
    for (u32 face = 0; face < faces; ++face) {
        u32 w = width;
        u32 h = height;
        u32 d = depth;
        for (u32 level = 0; level < mips; ++level) {
            // Block rows and columns are rounded up, as the file stores them
            // and as creation reads them.
            const u64 columns = block ? (w + 3) / 4 : w;
            const u64 rows = block ? (h + 3) / 4 : h;
            const u64 bytes = gs_format_bytes_per_element(format) * columns * rows * d;
            if (!inside(at, bytes, size)) {
                return refuse("mip level past the end", at);
            }
            levels_[face][level] = p + at;
            at += bytes;
            w = w / 2 < floor ? floor : w / 2;
            h = h / 2 < floor ? floor : h / 2;
            d = d > 1 ? d / 2 : 1;
        }
    }
    return k_ok;
}

// ---------------------------------------------------------------- block decoding

namespace {

void alpha_palette(u32 e0, u32 e1, u8 out[8]) {
    out[0] = static_cast<u8>(e0);
    out[1] = static_cast<u8>(e1);
    if (e0 > e1) {
        for (u32 k = 1; k <= 6; ++k) {
            out[k + 1] = static_cast<u8>((e0 * (7 - k) + e1 * k + 3) / 7);
        }
    } else {
        for (u32 k = 1; k <= 4; ++k) {
            out[k + 1] = static_cast<u8>((e0 * (5 - k) + e1 * k + 2) / 5);
        }
        out[6] = 0;
        out[7] = 255;
    }
}

// The 16 interpolated values of an 8-byte alpha (BC4) block, row-major.
void alpha_block(const u8* b, u8 out[16]) {
    u8 palette[8];
    alpha_palette(b[0], b[1], palette);
    u64 bits = 0;
    for (u32 i = 0; i < 6; ++i) {
        bits |= u64{b[2 + i]} << (8 * i);
    }
    for (u32 t = 0; t < 16; ++t) {
        out[t] = palette[(bits >> (3 * t)) & 7];
    }
}

// Walks the blocks of each level; `block_bytes` per block, `decode(block,
// texels[16])` gives 32-bit texels, written clipped to the level.
template <class Decode>
bool decode_chain(const u8* blocks, u64 bytes, u32 width, u32 height, u32 levels, u32 block_bytes,
                  u8* out, Decode decode) {
    u64 at = 0;
    for (u32 l = 0; l < levels; ++l) {
        const u32 bw = (width + 3) / 4;
        const u32 bh = (height + 3) / 4;
        if (!inside(at, u64{bw} * bh * block_bytes, bytes)) {
            return false;
        }
        for (u32 by = 0; by < bh; ++by) {
            for (u32 bx = 0; bx < bw; ++bx) {
                u32 texels[16];
                decode(blocks + at, texels);
                at += block_bytes;
                for (u32 y = 0; y < 4 && 4 * by + y < height; ++y) {
                    for (u32 x = 0; x < 4 && 4 * bx + x < width; ++x) {
                        std::memcpy(out + 4 * (u64{width} * (4 * by + y) + 4 * bx + x),
                                    &texels[4 * y + x], 4);
                    }
                }
            }
        }
        out += u64{width} * height * 4;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return true;
}

}  // namespace

bool gs_decode_bc4(const u8* blocks, u64 bytes, u32 width, u32 height, u32 levels, u8* out) {
    return decode_chain(blocks, bytes, width, height, levels, 8, out,
                        [](const u8* b, u32 texels[16]) {
                            u8 grey[16];
                            alpha_block(b, grey);
                            for (u32 t = 0; t < 16; ++t) {
                                texels[t] = grey[t] * 0x01010101u;
                            }
                        });
}

bool gs_decode_bc3(const u8* blocks, u64 bytes, u32 width, u32 height, u32 levels, u8* out) {
    return decode_chain(
        blocks, bytes, width, height, levels, 16, out, [](const u8* b, u32 texels[16]) {
            u8 alpha[16];
            alpha_block(b, alpha);
            const u32 c0 = load_le16(b + 8);
            const u32 c1 = load_le16(b + 10);
            const u32 indices = load_le32(b + 12);
            u32 colour[4][3];  // r, g, b
            const u32 e0[3] = {image_decode::expand5(c0 >> 11 & 31),
                               image_decode::expand6(c0 >> 5 & 63), image_decode::expand5(c0 & 31)};
            const u32 e1[3] = {image_decode::expand5(c1 >> 11 & 31),
                               image_decode::expand6(c1 >> 5 & 63), image_decode::expand5(c1 & 31)};
            for (u32 c = 0; c < 3; ++c) {
                colour[0][c] = e0[c];
                colour[1][c] = e1[c];
                colour[2][c] = (2 * e0[c] + e1[c] + 1) / 3;
                colour[3][c] = (e0[c] + 2 * e1[c] + 1) / 3;
            }
            for (u32 t = 0; t < 16; ++t) {
                const u32* k = colour[(indices >> (2 * t)) & 3];
                // B, G, R, A in memory.
                texels[t] = k[2] | (k[1] << 8) | (k[0] << 16) | (u32{alpha[t]} << 24);
            }
        });
}

// ---------------------------------------------------------------- creation arguments

namespace {

// A legacy 8- or 16-bit texel as B, G, R, A bytes (a little-endian word).
u32 legacy_texel(u32 code, u32 v) {
    using image_decode::expand5;
    using image_decode::expand6;
    auto bgra = [](u32 r, u32 g, u32 b, u32 a) { return b | (g << 8) | (r << 16) | (a << 24); };
    switch (code) {
        case k_code_r5g6b5:
            return bgra(expand5(v >> 11 & 31), expand6(v >> 5 & 63), expand5(v & 31), 255);
        case k_code_a1r5g5b5:
            return bgra(expand5(v >> 10 & 31), expand5(v >> 5 & 31), expand5(v & 31),
                        (v & 0x8000) ? 255 : 0);
        case k_code_a4r4g4b4:
            return bgra((v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17, (v >> 12 & 15) * 17);
        case k_code_l8:
            return bgra(v, v, v, 255);
        default:  // A8L8
            return bgra(v & 0xFF, v & 0xFF, v & 0xFF, v >> 8);
    }
}

void* alloc_block(u64 bytes) { return bytes == 0 ? nullptr : system_alloc(bytes, 16); }

}  // namespace

result gs_dds_prepare(const cgs_dds_image& image, gs_dds_creation* out) {
    if (out == nullptr) {
        return k_fail;
    }
    *out = {};
    if (image.image() == nullptr || image.kind() == 0) {
        return k_fail;
    }
    out->kind = image.kind();
    out->width = image.width();
    out->height = image.height();
    out->depth = image.depth();
    out->mip_count = image.mip_count();
    const u8* p = image.image();
    const u64 size = image.size();
    const u32 faces = image.face_count();
    const u32 mips = image.mip_count();
    const u64 chain = chain_texels(image.width(), image.height(), mips);
    auto refuse = [&](const char* check, u64 offset) {
        report_refusal(k_what, {check, offset}, size, nullptr, p);
        if (out->converted != nullptr) {
            system_free(out->converted);
        }
        *out = {};
        return k_fail;
    };

    const gs_format format = image.format();
    if (format != 0) {
        const u32 dxgi = gs_format_view_dxgi(format);
        const bool bc4 = dxgi == k_dxgi_bc4_unorm || dxgi == k_dxgi_bc4_snorm;
        const bool xgxr = dxgi == k_dxgi_bc3 && load_le32(p + 88) == dds_fourcc("xGxR");
        if (!bc4 && !xgxr) {
            out->format = format;
            out->data = image.level(0, 0);
            return k_ok;
        }
        if (image.kind() == k_dds_kind_volume && image.depth() > 1) {
            return refuse("block conversion of a volume", 24);
        }
        const u64 bytes = chain * 4 * faces;
        out->converted = alloc_block(bytes);
        if (out->converted == nullptr) {
            return refuse("conversion memory", 0);
        }
        std::memset(out->converted, 0, bytes);
        out->converted_bytes = bytes;
        auto* dst = static_cast<u8*>(out->converted);
        for (u32 face = 0; face < faces; ++face) {
            const u8* src = image.level(face, 0);
            const u64 left = size - static_cast<u64>(src - p);
            const bool ok =
                bc4 ? gs_decode_bc4(src, left, image.width(), image.height(), mips, dst)
                    : gs_decode_bc3(src, left, image.width(), image.height(), mips, dst);
            if (!ok) {
                return refuse("conversion source past the end", static_cast<u64>(src - p));
            }
            dst += chain * 4;
        }
        if (xgxr) {
            out->format = gs_format_from_dxgi(gs_formats::k_dxgi_b8g8r8a8_unorm);
            out->source_tag = k_dds_tag_bc3_xgxr;
        } else if (dxgi == k_dxgi_bc4_unorm) {
            out->format = gs_format_from_dxgi(gs_formats::k_dxgi_r8g8b8a8_unorm);
            out->source_tag = k_dds_tag_bc4;
        } else {
            out->format = gs_format_from_dxgi(gs_formats::k_dxgi_r8g8b8a8_snorm);
            out->source_tag = k_dds_tag_none;
        }
        out->data = out->converted;
        return k_ok;
    }

    const u32 code = image.dds_code();
    u32 tag = 0;
    u32 texel = 2;
    switch (code) {
        case k_code_r5g6b5:
            tag = k_dds_tag_r5g6b5;
            break;
        case k_code_a1r5g5b5:
            tag = k_dds_tag_a1r5g5b5;
            break;
        case k_code_a4r4g4b4:
            tag = k_dds_tag_a4r4g4b4;
            break;
        case k_code_a8l8:
            tag = k_dds_tag_a8l8;
            break;
        case k_code_l8:
            tag = k_dds_tag_l8;
            texel = 1;
            break;
        default:
            return refuse("format without a device format or a conversion", 84);
    }
    if (image.kind() != k_dds_kind_2d && image.kind() != k_dds_kind_cube) {
        return refuse("conversion of a texture that is not two-dimensional or a cube", 112);
    }
    const u64 count = chain * faces;
    const u64 from = image.data_offset();
    if (!inside(from, count * texel, size)) {
        return refuse("conversion source past the end", from);
    }
    out->converted = alloc_block(count * 4);
    if (out->converted == nullptr) {
        return refuse("conversion memory", 0);
    }
    out->converted_bytes = count * 4;
    auto* dst = static_cast<u32*>(out->converted);
    const u8* src = p + from;
    if (texel == 1) {
        for (u64 i = 0; i < count; ++i) {
            dst[i] = legacy_texel(code, src[i]);
        }
    } else {
        for (u64 i = 0; i < count; ++i) {
            dst[i] = legacy_texel(code, load_le16(src + 2 * i));
        }
    }
    out->format = gs_format_from_dxgi(gs_formats::k_dxgi_b8g8r8a8_unorm);
    out->source_tag = tag;
    out->data = out->converted;
    return k_ok;
}

}  // namespace vmk
