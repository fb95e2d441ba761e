// libFuzzer target for the motion clip exporter.
//
// The input is a motion file; the last four bytes pick the cut's start and
// length. A file that prepares is cut, for every motion, at that range and
// at the whole motion: every clip must be a multiple of 2,048 bytes, prepare
// cleanly itself (the exporter writes only what the loader accepts), and keep
// the source's motion count of rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_gmt_export.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;
using namespace vmk;

void cut_and_check(const std::vector<u8>& block, u32 motion, s32 a, s32 b) {
    u8* image = nullptr;
    u32 size = 0;
    if (gs_gmt_build_clip(block.data(), "fuzz_clip.gmt", motion, a, b, &image, &size) != k_ok) {
        check(image == nullptr && size == 0);
        return;
    }
    check(size % 2048 == 0 && size > k_gmt_header_size);
    std::vector<u8> clip(image, image + size);
    system_free(image);
    check(gs_gmt_relocate(clip.data(), size, "clip") == k_ok);
    const gmt_header& h = *gmt_header_of(clip.data());
    const gmt_header& source = *gmt_header_of(block.data());
    check(h.motion_count() == 1);
    check(h.motions()[0].row_count == source.motions()[motion].row_count);
    check(h.motions()[0].frame_count == static_cast<u32>(b - a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 0x7FFFFFFF) {
        return 0;
    }
    std::vector<u8> block(data, data + size - 4);
    if (gs_gmt_relocate(block.data(), static_cast<u32>(block.size()), "fuzz") != k_ok) {
        return 0;
    }
    const std::uint8_t* pick = data + size - 4;
    const s32 a = pick[0] | pick[1] << 8;
    const s32 length = pick[2] | pick[3] << 8;
    const gmt_header& h = *gmt_header_of(block.data());
    for (u32 m = 0; m < h.motion_count() && m < 8; ++m) {
        cut_and_check(block, m, a, a + length > 0xFFFF ? 0xFFFF : a + length);
        cut_and_check(block, m, 0, static_cast<s32>(h.motions()[m].frame_count & 0xFFFF));
    }
    return 0;
}
