// Texture image files held whole in memory: which kind a file is, and the
// decoders of the four kinds that are turned into 32-bit texels (TGA, BMP,
// Softimage PIC, PVRT). DDS files are parsed, not decoded: engine/gs/gs_dds.h.
//
// Every file is outside input. A decoder reads only inside the image it was
// given, works its sizes in 64 bits, takes widths and heights of 1 to 16,384
// texels only, and refuses an image whose data ends early; a refusal writes
// one line naming the check and the file (engine/file/refusal.h) and gives
// null.
//
// A decoded image holds width × height texels, rows top to bottom, each texel
// the bytes R, G, B, A in memory order (the R8G8B8A8 layout), no row padding.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
class csl_buffer;

// ---------------------------------------------------------------- file kinds

inline constexpr u32 k_image_kind_bmp = 0;
inline constexpr u32 k_image_kind_tga = 2;
inline constexpr u32 k_image_kind_dds = 4;
inline constexpr u32 k_image_kind_pic = 9;
inline constexpr u32 k_image_kind_pvrt = 10;
inline constexpr u32 k_image_kind_unknown = 0x7FFFFFFF;

// The largest width or height a texture may have.
inline constexpr u32 k_image_max_side = 16384;

// The kind of a file, tested in the order DDS, BMP, PIC, PVRT, TGA.
u32 gs_image_file_kind(const void* image, u64 size);
bool gs_is_dds_file(const void* image, u64 size);
bool gs_is_bmp_file(const void* image, u64 size);
bool gs_is_pic_file(const void* image, u64 size);
bool gs_is_pvrt_file(const void* image, u64 size);
bool gs_is_tga_file(const void* image, u64 size);

// ---------------------------------------------------------------- decoded images

// The shape the four decoders share: reference counted, created with one
// reference; the last release frees the texels and the object.
class cgs_image {
public:
    cgs_image(const cgs_image&) = delete;
    cgs_image& operator=(const cgs_image&) = delete;

    u32 width() const { return width_; }
    u32 height() const { return height_; }
    u8* texels() const { return texels_; }
    u64 texel_bytes() const { return u64{width_} * height_ * 4; }

    u32 add_ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The remaining count; null gives 0.
    static u32 release(cgs_image* image);

    // Sizes the image and takes its texels from the allocator (16-byte
    // aligned, not cleared: the decoder writes every texel, or fills them
    // first). False when the memory cannot be had. For the decoders.
    bool allocate(u32 width, u32 height);
    // Sets every texel to `texel` (R in the low byte).
    void fill(u32 texel);

protected:
    explicit cgs_image(isl_allocator* allocator);
    virtual ~cgs_image();

private:
    std::atomic<u32> refs_{1};
    u32 width_ = 0;
    u32 height_ = 0;
    u8* texels_ = nullptr;
    isl_allocator* allocator_;
};

// Truevision TGA: image types 1, 2, 3 (colour-mapped, true colour, grey) and
// their run-length forms 9, 10, 11.
class cgs_image_tga final : public cgs_image {
public:
    static constexpr u32 k_header_bytes = 18;
    // From memory (the caller keeps it) or from a file read with `read_flags`
    // (engine/file/buffer.h). Null allocator: the engine's default.
    static cgs_image_tga* create(const void* image, u64 size, isl_allocator* allocator = nullptr);
    static cgs_image_tga* create(const char* path, u32 read_flags,
                                 isl_allocator* allocator = nullptr);
    // An empty image, for the decoder to fill.
    explicit cgs_image_tga(isl_allocator* allocator) : cgs_image(allocator) {}
    const u8* header() const { return header_; }
    u8* header() { return header_; }

private:
    u8 header_[k_header_bytes] = {};
};

// Windows BMP: 1, 4 and 8 bits with a palette (RLE4, RLE8), 16 bits
// (X1R5G5B5, R5G6B5, A4R4G4B4 through bit fields), 24 and 32 bits.
class cgs_image_bmp final : public cgs_image {
public:
    static cgs_image_bmp* create(const void* image, u64 size, isl_allocator* allocator = nullptr);
    static cgs_image_bmp* create(const char* path, u32 read_flags,
                                 isl_allocator* allocator = nullptr);
    explicit cgs_image_bmp(isl_allocator* allocator) : cgs_image(allocator) {}
};

// Softimage PIC: uncompressed and mixed run-length channel packets.
class cgs_image_pic final : public cgs_image {
public:
    static constexpr u32 k_header_bytes = 104;
    static constexpr u32 k_max_packets = 16;
    struct packet {
        u8 chained;
        u8 bits;
        u8 type;
        u8 channels;  // 0x80 red, 0x40 green, 0x20 blue, 0x10 alpha
    };
    static cgs_image_pic* create(const void* image, u64 size, isl_allocator* allocator = nullptr);
    static cgs_image_pic* create(const char* path, u32 read_flags,
                                 isl_allocator* allocator = nullptr);
    explicit cgs_image_pic(isl_allocator* allocator) : cgs_image(allocator) {}
    const u8* header() const { return header_; }
    u8* header() { return header_; }
    u32 packet_count() const { return packet_count_; }
    const packet* packets() const { return packets_; }
    // Appends a packet; false when 16 are held already.
    bool add_packet(const packet& p);

private:
    u8 header_[k_header_bytes] = {};
    packet packets_[k_max_packets] = {};
    u32 packet_count_ = 0;
};

// PVRT: 16-bit texels (A1R5G5B5, R5G6B5, A4R4G4B4) twiddled, vector
// quantised or row-major, and 8-bit palette indices; an optional "GBIX"
// chunk first.
class cgs_image_pvrt final : public cgs_image {
public:
    static cgs_image_pvrt* create(const void* image, u64 size, isl_allocator* allocator = nullptr);
    static cgs_image_pvrt* create(const char* path, u32 read_flags,
                                  isl_allocator* allocator = nullptr);
    explicit cgs_image_pvrt(isl_allocator* allocator) : cgs_image(allocator) {}
};

// ---------------------------------------------------------------- mip chains

// A buffer (16-byte aligned) holding a copy of the texels followed by every
// smaller level down to 1×1, each level max(1, w / 2) × max(1, h / 2) texels
// of truncated 2×2 averages (a dimension already at 1 uses its only column or
// row twice). Null when the memory cannot be had or the size is 0 or above
// 16,384; `levels` gets the level count.
csl_buffer* gs_build_mip_chain_rgba8(const u8* texels, u32 width, u32 height,
                                     isl_allocator* allocator, u32* levels);

// The bytes of that chain.
u64 gs_mip_chain_rgba8_size(u32 width, u32 height, u32* levels = nullptr);

}  // namespace vmk
