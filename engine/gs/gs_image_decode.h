// What the image decoders share: the refusal they report, the colour
// expansions of the 16-bit texel formats, and the glue that turns a decoder
// into the from-memory and from-path constructors.
#pragma once

#include <new>

#include "engine/core/types.h"
#include "engine/file/buffer.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_image.h"

namespace vmk::image_decode {

// A 5-bit field f as 8 bits: f << 3 | (f & 7); a 6-bit field g: g << 2 | (g & 3).
constexpr u32 expand5(u32 f) { return (f << 3) | (f & 7); }
constexpr u32 expand6(u32 g) { return (g << 2) | (g & 3); }

// Texels as 32-bit words (R in the low byte: the memory order on this
// little-endian engine).
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

// X1R5G5B5 with the alpha bit given by the caller's rule.
constexpr u32 from_1555(u32 p, u32 alpha) {
    return rgba(expand5((p >> 10) & 31), expand5((p >> 5) & 31), expand5(p & 31), alpha);
}
constexpr u32 from_565(u32 p) {
    return rgba(expand5(p >> 11 & 31), expand6(p >> 5 & 63), expand5(p & 31), 255);
}
constexpr u32 from_4444(u32 p, bool use_alpha) {
    return rgba((p >> 8 & 15) * 17, (p >> 4 & 15) * 17, (p & 15) * 17,
                use_alpha ? (p >> 12 & 15) * 17 : 255);
}

// True when width and height are 1 to 16,384.
constexpr bool side_ok(u64 n) { return n >= 1 && n <= k_image_max_side; }

// True when [offset, offset + bytes) lies in a block of `size` bytes.
constexpr bool inside(u64 offset, u64 bytes, u64 size) {
    return offset <= size && bytes <= size - offset;
}

// Runs `decode(image, bytes, size, object)` on a new object; reports a refusal
// under `what` and gives null.
template <class T, class Decode>
T* create(const char* what, const void* image, u64 size, isl_allocator* allocator, const char* file,
          Decode decode) {
    if (image == nullptr) {
        size = 0;
    }
    T* object = new (std::nothrow) T(allocator);
    if (object == nullptr) {
        return nullptr;
    }
    const refusal why = decode(static_cast<const u8*>(image), size, *object);
    if (why) {
        report_refusal(what, why, size, file, image);
        cgs_image::release(object);
        return nullptr;
    }
    return object;
}

// Reads the file, then decodes it as above.
template <class T, class Decode>
T* create_from_path(const char* what, const char* path, u32 read_flags, isl_allocator* allocator,
                    Decode decode) {
    csl_buffer* file = csl_buffer_load_file(path, read_flags, nullptr);
    if (file == nullptr) {
        return nullptr;
    }
    T* image = create<T>(what, file->data(), file->size(), allocator, path, decode);
    csl_buffer::release(file);
    return image;
}

}  // namespace vmk::image_decode
