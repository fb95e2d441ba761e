// Helpers of the image decoder tests: texels as words and pictures to store.
#pragma once

#include <cstring>
#include <vector>

#include "engine/core/types.h"
#include "engine/gs/gs_image.h"

namespace vmk::image_test {

// A texel as the 32-bit word its R, G, B, A bytes make in memory.
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

inline std::vector<u32> texels_of(const cgs_image* image) {
    std::vector<u32> out(image->width() * image->height());
    std::memcpy(out.data(), image->texels(), out.size() * 4);
    return out;
}

// The 5-bit and 6-bit expansions the decoders use, written out again.
constexpr u32 x5(u32 f) { return f * 8 + f % 8; }
constexpr u32 x6(u32 g) { return g * 4 + g % 4; }

}  // namespace vmk::image_test
