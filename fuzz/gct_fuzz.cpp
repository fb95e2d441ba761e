// libFuzzer target for GCTD collision images.
//
// The input is an image. A refused image must come back unchanged; a
// prepared one must prepare again to 1 without a change, and its tree is
// walked with the readers' fixed stack, every run and vertex read in place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/ct/ct_gct.h"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmk;
    std::vector<std::uint8_t> image(data, data + size);
    if (ct_gct_prepare(image.data(), image.size(), "fuzz") == k_fail) {
        check(std::memcmp(image.data(), data, size) == 0);
        return 0;
    }
    const std::vector<std::uint8_t> prepared = image;
    check(ct_gct_prepare(image.data(), image.size(), "fuzz") == 1);
    check(image == prepared);

    const std::uint8_t* b = image.data();
    const std::uint8_t* tree = b + load_le32(b + gct::k_tree_offset);
    const std::uint8_t* prims = b + load_le32(b + gct::k_primitive_offset);
    const std::uint8_t* verts = b + load_le32(b + gct::k_vertex_offset);
    u32 stack[gct::k_walk_slots] = {};
    u32 top = 1;  // slot 0: the empty bottom; slot 1: the root
    volatile float sink = 0;
    while (top > 0) {
        const u32 node = stack[top];
        const std::uint8_t* n = tree + 16 * node;
        const u32 run = load_le32(n), first = load_le32(n + 4);
        for (u32 i = first; i < first + run; ++i) {
            const std::uint8_t* p = prims + 32 * i;
            const u32 kind = load_le32(p) & 0xF;
            check(kind >= 1 && kind <= 4);
            sink = sink + load_unaligned<float>(verts + 12 * load_le32(p + 8) + 8);
        }
        const u32 left = load_le32(n + 8), right = load_le32(n + 12);
        --top;
        if (left != 0) {
            stack[++top] = left;
        }
        if (right != 0) {
            check(top + 1 < gct::k_walk_slots);
            stack[++top] = right;
        }
        check(top < gct::k_walk_slots);
    }
    return 0;
}
