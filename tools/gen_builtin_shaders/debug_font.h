// The debug overlay's font: an 8 × 8 glyph atlas of 128 × 64 pixels (16
// columns, 8 rows, cell = character code), glyphs of 5 × 7 pixels one column
// in from each cell's left, written as a one-level BC1 DDS (white on black:
// the red channel is the coverage).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/fixtures/image_writer.h"

namespace debug_font {

// One byte per pixel, 1 where a glyph is set (row by row).
std::vector<std::uint8_t> atlas_pixels();
// The BC1 blocks of such pixels, block rows top to bottom.
std::vector<std::uint8_t> bc1_blocks(const std::vector<std::uint8_t>& pixels);
// The whole DDS file: 128 header bytes and 4,096 bytes of blocks.
fixtures::bytes dds();

}  // namespace debug_font
