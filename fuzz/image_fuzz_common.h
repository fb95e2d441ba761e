// What the image decoder fuzz targets share: a decoded image must have the
// size its header claims and texels that can all be read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gs/gs_image.h"
#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"

namespace fuzz {

inline void silence_debug_output() {
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
}

// Decodes with T; on success checks the size against `width`, `height` (when
// not 0) and reads every texel.
template <class T>
void decode_and_check(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                      std::uint32_t height) {
    T* image = T::create(data, size);
    if (image == nullptr) {
        return;
    }
    check(image->width() >= 1 && image->width() <= vmk::k_image_max_side);
    check(image->height() >= 1 && image->height() <= vmk::k_image_max_side);
    check(width == 0 || image->width() == width);
    check(height == 0 || image->height() == height);
    check(image->texel_bytes() == std::uint64_t{image->width()} * image->height() * 4);
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < image->texel_bytes(); ++i) {
        sum += image->texels()[i];
    }
    volatile std::uint32_t keep = sum;
    (void)keep;
    vmk::cgs_image::release(image);
}

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8; }
inline std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

}  // namespace fuzz
