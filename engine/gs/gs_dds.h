// DDS files: the parsed record a texture is created from, the table between
// DDS format codes and DXGI formats, and the load-time conversion of the
// legacy formats the device has no format for.
//
// Parsing checks the header and that every level of every face it records
// lies in the file; the record's subresource table then points into the file
// image, which is used as stored. A file whose format has no format code (0)
// parses with no levels recorded: only a conversion (gs_dds_prepare) may use
// it, and the conversion first checks that the stored levels it reads fit the
// file.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "engine/gs/gs_format.h"

namespace vmk {

class csl_buffer;

// Dimension kinds of a parsed file (and of texture creation).
inline constexpr u32 k_dds_kind_1d = 1;
inline constexpr u32 k_dds_kind_2d = 2;
inline constexpr u32 k_dds_kind_cube = 3;
inline constexpr u32 k_dds_kind_volume = 4;
inline constexpr u32 k_dds_kind_1d_array = 9;
inline constexpr u32 k_dds_kind_2d_array = 10;
inline constexpr u32 k_dds_kind_cube_array = 11;

inline constexpr u32 k_dds_header_bytes = 128;
inline constexpr u32 k_dds_dx10_header_bytes = 148;
inline constexpr u32 k_dds_max_faces = 6;
inline constexpr u32 k_dds_max_levels = 16;
// The largest depth of a volume the device record holds.
inline constexpr u32 k_dds_max_depth = 2048;

// A four-character code as the 32-bit word the file stores.
constexpr u32 dds_fourcc(const char (&s)[5]) {
    return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24;
}

// Source encoding tags: what a converted texture was stored as.
inline constexpr u32 k_dds_tag_none = 0;
inline constexpr u32 k_dds_tag_a1r5g5b5 = 1;
inline constexpr u32 k_dds_tag_r5g6b5 = 2;
inline constexpr u32 k_dds_tag_a4r4g4b4 = 3;
inline constexpr u32 k_dds_tag_a8l8 = 4;
inline constexpr u32 k_dds_tag_l8 = 5;
inline constexpr u32 k_dds_tag_bc3_xgxr = 6;
inline constexpr u32 k_dds_tag_bc4 = 7;
// The DXGI format a tag's texture is stored as (for memory sizes); 0 for tag 0.
u32 gs_dds_tag_stored_dxgi(u32 tag);

// ---------------------------------------------------------------- the format table

// The format code of a DDS code (a four-character code or a number), from
// the first table row with that code; 0 when none, or when the row has no
// device format (a conversion applies).
gs_format gs_dds_format_from_code(u32 dds_code);
// The DDS code of the first row whose format is the view format of `format`; 0
// when none.
u32 gs_dds_code_from_format(gs_format format);
// The DDS code of the first row with exactly these masks (rows without masks
// are not matched); 0 when none.
u32 gs_dds_code_from_masks(u32 red, u32 green, u32 blue, u32 alpha);

// ---------------------------------------------------------------- the parsed record

class cgs_dds_image {
public:
    cgs_dds_image(const cgs_dds_image&) = delete;
    cgs_dds_image& operator=(const cgs_dds_image&) = delete;

    // From a file buffer (a reference is taken), from memory (the caller keeps
    // it) or from a path (read with flags 0x90000000 or'ed in). Null when the
    // file is refused.
    static cgs_dds_image* create(csl_buffer* buffer);
    static cgs_dds_image* create(const void* image, u64 size);
    static cgs_dds_image* create(const char* path, u32 read_flags);

    u32 add_ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The last release also releases the buffer. Null gives 0.
    static u32 release(cgs_dds_image* image);

    // Parses an image into this record: 0, or k_fail (the record is then
    // left empty). `file` names the source in the refusal line, when known.
    result parse(const void* image, u64 size, const char* file = nullptr);

    u32 dds_code() const { return dds_code_; }
    u32 dxgi() const { return dxgi_; }
    gs_format format() const { return format_; }
    u32 mip_count() const { return mip_count_; }
    u32 face_count() const { return face_count_; }
    u32 width() const { return width_; }
    u32 height() const { return height_; }
    u32 depth() const { return depth_; }
    u32 kind() const { return kind_; }
    u64 size() const { return size_; }
    const u8* image() const { return image_; }
    csl_buffer* buffer() const { return buffer_; }
    // The sampler-hint word (tag "VMKE"), or 0.
    u32 sampler_hint() const { return sampler_hint_; }
    // Start of the texel data (128, or 148 after a "DX10" header).
    u64 data_offset() const { return data_offset_; }
    // Level `level` of face `face`; null for levels not recorded.
    const u8* level(u32 face, u32 level) const {
        return face < k_dds_max_faces && level < k_dds_max_levels ? levels_[face][level] : nullptr;
    }

private:
    cgs_dds_image() = default;
    ~cgs_dds_image();
    static cgs_dds_image* create_named(const void* image, u64 size, csl_buffer* buffer,
                                       const char* file);

    std::atomic<u32> refs_{1};
    u32 dds_code_ = 0;
    u32 dxgi_ = 0;
    gs_format format_ = 0;
    u32 mip_count_ = 0;
    u32 face_count_ = 0;
    u32 width_ = 0;
    u32 height_ = 0;
    u32 depth_ = 0;
    u32 kind_ = 0;
    u32 sampler_hint_ = 0;
    u64 size_ = 0;
    u64 data_offset_ = 0;
    csl_buffer* buffer_ = nullptr;
    const u8* image_ = nullptr;
    const u8* levels_[k_dds_max_faces][k_dds_max_levels] = {};
};

// ---------------------------------------------------------------- creation arguments

struct gs_dds_creation {
    u32 kind = 0;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 0;
    u32 mip_count = 0;
    gs_format format = 0;
    u32 source_tag = k_dds_tag_none;
    // The texel data to create from: the file's own levels, or `converted`.
    const void* data = nullptr;
    // A 16-byte-aligned block of converted texels (system_alloc) that the
    // caller frees with system_free after creation; null when none.
    void* converted = nullptr;
    u64 converted_bytes = 0;
};

// The creation arguments of a parsed record, converting the legacy formats
// (R5G6B5, A1R5G5B5, A4R4G4B4, L8, A8L8, BC4, BC3 "xGxR") to 32-bit texels.
// The record stays the caller's. 0, or k_fail when the file's format has no
// device format and no conversion, or its stored levels do not fit the file.
result gs_dds_prepare(const cgs_dds_image& image, gs_dds_creation* out);

// Block decoding of one level chain: `levels` levels of `width` × `height`
// texels halving to 1, each level (width + 3) / 4 × (height + 3) / 4 blocks
// read from `blocks` (`bytes` of them), four bytes written per texel to `out`
// (sized for the whole chain). BC4 writes
// its grey value to all four bytes; BC3 writes B, G, R, A. False when the
// blocks run past `bytes`.
bool gs_decode_bc4(const u8* blocks, u64 bytes, u32 width, u32 height, u32 levels, u8* out);
bool gs_decode_bc3(const u8* blocks, u64 bytes, u32 width, u32 height, u32 levels, u8* out);

}  // namespace vmk
